/*
 * Tests the document branch of the rename run, where PDF, docx and xlsx files are read into text,
 * sent to the fake naming service at "/doc_rename" as one JSON body, and renamed from its answer.
 * Each test makes files and a queue through RunFixture and queues a service answer with
 * answer_next before the run. It then checks the recorded service requests, the queue entries, the
 * emitted events and the captured output. A bad document or a failing answer is expected to fail
 * only its own queue entry while the run itself still returns success.
 */
#include "rename/rename_doc.hpp"

#include <gtest/gtest.h>

#include "rename/rename_run.hpp"
#include "run_fixture.hpp"
#include "support/office_fixtures.hpp"

namespace quillory {
namespace {

using namespace quillory::testing;
using Answer = FakeNamingService::Answer;
using Kind = RecordingAppHandle::Record::Kind;

// Adds a run helper that keeps the run's standard output in out and its error output in err, so
// tests can compare the exact printed lines.
class DocumentBranch : public RunFixture {
protected:
    // Runs the files through the rename run with standard output and error captured.
    Result<std::vector<RenameResponse>> run(const std::vector<std::string>& paths,
                                            std::vector<RenameResponse>& queue) {
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        // Both captures are read back before the result is returned, so out and err hold only this
        // run's output.
        auto results = get_new_names_gpt(paths, queue, app);
        out = ::testing::internal::GetCapturedStdout();
        err = ::testing::internal::GetCapturedStderr();
        return results;
    }
    std::string out, err;
};

TEST_F(DocumentBranch, EachKindIsSentAsADocAndRenamed) {
    struct Case {
        std::string name;
        std::string bytes;
        std::string content;
        std::string file_type;
    };
    // The expected content shows how each kind is flattened. In a PDF, runs of spaces and newlines
    // become one space. In a docx, text runs and paragraphs are joined with no separator ("Dear" +
    // " Ann" + "Regards"). An xlsx gives a summary of all sheet names, the first sheet's row and
    // column counts and header row, and its top 10 rows padded with empty rows. file_type keeps
    // the extension's case, as in "PDF" and "Xlsx".
    const std::vector<Case> cases = {
        {"Report.PDF", pdf_bytes({"Quarterly   report\nfor the board"}),
         "Quarterly report for the board", "PDF"},
        {"letter.docx", docx_bytes({{{"Dear"}, {" Ann"}}, {{"Regards"}}}), "Dear AnnRegards",
         "docx"},
        {"book.Xlsx", xlsx_bytes({{"Costs", {{"A1", "Item"}, {"A2", "Tea"}}}, {"Notes", {}}}),
         "All sheet names: [\"Costs\", \"Notes\"]\nRows count: 2\nColumns count: 1\n"
         "Column names: [\"Item\"]\nTop 10 "
         "rows:\n[\"Item\"]\n[\"Tea\"]\n[]\n[]\n[]\n[]\n[]\n[]\n[]\n[]\n",
         "Xlsx"},
    };
    // The text of this prompt file is expected as file_rename_preference_prompt in every request
    // body.
    write_app_file("custom_prompt.txt", "Short names");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = add_file(c.name, c.bytes);
        // The service is shared across cases, so the count taken before the run lets each case
        // check that exactly one new request was made.
        const std::size_t before = service.service_requests().size();
        service.answer_next(FakeNamingService::rename_answer(c.name, "Named " + c.file_type,
                                                             {"seen"}, "a document", {"doc"}));
        auto queue = queue_for({path});
        auto results = run({path}, queue);
        ASSERT_TRUE(results) << results.error().report();

        const auto requests = service.service_requests();
        ASSERT_EQ(requests.size(), before + 1);
        EXPECT_EQ(requests.back().path, "/doc_rename");
        // The body must equal this JSON in compact form; images is empty and api_config is null
        // for every kind here.
        Json expected_doc = {{"words_limit", 500},
                             {"content", c.content},
                             {"images", Json::array()},
                             {"file_type", c.file_type},
                             {"file_name", c.name}};
        Json expected = {{"file_rename_preference_prompt", "Short names"},
                         {"doc", expected_doc},
                         {"api_config", nullptr}};
        EXPECT_EQ(requests.back().body, to_compact_json(expected));

        ASSERT_EQ(results->size(), 1u);
        // The target is the answer's name plus the old extension with its case kept. For
        // "Report.PDF" that is "Named PDF.PDF".
        const std::string renamed = (files / ("Named " + c.file_type + "." + c.file_type)).string();
        EXPECT_TRUE(std::filesystem::exists(renamed));
        EXPECT_EQ((*results)[0].new_file_full_path, renamed);
        EXPECT_EQ(queue[0].success, true);
        EXPECT_EQ(queue[0].new_file_name, renamed);

        // The queue update between them writes its own line.
        EXPECT_EQ(out, "Processing doc file: " + path + "\nQueue file removed: Ok(())\n" +
                           "Doc file processed: DONE!  ----->" + path + " pushed -> " +
                           to_debug_text((*results)[0]) + "\n");
        // The renamed file is removed so that each case starts with only its own file in the
        // folder.
        std::filesystem::remove(renamed);
    }
}

TEST_F(DocumentBranch, TheEntryPassesThroughInProgressFirst) {
    const std::string path = add_file("a.pdf", pdf_bytes({"words"}));
    service.answer_next(FakeNamingService::rename_answer("a.pdf", "Done"));
    auto queue = queue_for({path});
    ASSERT_TRUE(run({path}, queue));
    // Two queue events are expected: the first marks the entry in progress with success false and
    // an empty name and error, and the second reports success.
    const auto queues = app.events_named("rename-selected-files");
    ASSERT_EQ(queues.size(), 2u);
    EXPECT_EQ(queues[0][0]["rename_in_progress"], true);
    EXPECT_EQ(queues[0][0]["success"], false);
    EXPECT_EQ(queues[0][0]["new_file_name"], "");
    EXPECT_EQ(queues[0][0]["error"], "");
    EXPECT_EQ(queues[1][0]["success"], true);
}

TEST_F(DocumentBranch, BadDocumentsFailTheirFileAndTheRunGoesOn) {
    const std::string docx = docx_bytes({{{"text"}}});
    struct Case {
        std::string name;
        std::string bytes;
        std::string message_start;
    };
    // Each case pairs a file that cannot be read with the start of its error text. The files
    // include a truncated docx archive, a workbook named as docx, a docx named as xlsx, and a
    // workbook whose sheets list is empty.
    const std::vector<Case> cases = {
        {"notes.pdf", "just text", "Not a readable PDF document"},
        {"locked.pdf", pdf_bytes({"secret"}, true), "PDF is password-protected"},
        {"text.docx", "just text", "Not a readable zip archive: "},
        {"cut.docx", docx.substr(0, docx.size() / 2), "Not a readable zip archive: "},
        {"sheet.docx", xlsx_bytes({{"S", {}}}), "Not a Word document: no word/document.xml"},
        {"letter.xlsx", docx, "Not an Excel workbook: "},
        {"empty.xlsx", zip_bytes({{"xl/workbook.xml", "<workbook><sheets/></workbook>"}}),
         "No sheets found"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh handle for each case makes the notification list hold only this case's events.
        RecordingAppHandle fresh(app_data);
        fresh.endpoint = service_endpoint();
        const std::string bad = add_file(c.name, c.bytes);
        const std::string good = add_file("good.pdf", pdf_bytes({"fine words"}));
        const std::size_t before = service.service_requests().size();
        service.answer_next(FakeNamingService::rename_answer("good.pdf", "Fine"));
        // The bad file is queued first and the good one second, so the bad entry is at index 0.
        auto queue = queue_for({bad, good});
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        auto results = get_new_names_gpt({bad, good}, queue, fresh);
        const std::string written = ::testing::internal::GetCapturedStdout();
        ::testing::internal::GetCapturedStderr();
        ASSERT_TRUE(results) << results.error().report();

        // The bad file fails while it is being read, before any request, so only the good file
        // reaches the service.
        ASSERT_EQ(service.service_requests().size(), before + 1);  // only the good file
        ASSERT_EQ(results->size(), 1u);
        EXPECT_EQ((*results)[0].new_file_name, "Fine.pdf");
        EXPECT_EQ(queue[0].success, false);
        EXPECT_EQ(queue[0].new_file_name, "");
        ASSERT_TRUE(queue[0].error);
        EXPECT_TRUE(queue[0].error->starts_with(c.message_start)) << *queue[0].error;
        // Exactly one notification is expected, and it carries the same text as the queue entry's
        // error.
        EXPECT_EQ(fresh.events_named("notification"), std::vector<Json>{Json(*queue[0].error)});
        EXPECT_NE(written.find("Error in doc renaming: " + *queue[0].error), std::string::npos)
            << written;
        // A file that failed to read is left on disk under its old name.
        EXPECT_TRUE(std::filesystem::exists(bad));
        std::filesystem::remove(files / "Fine.pdf");
        std::filesystem::remove(bad);
    }
}

TEST_F(DocumentBranch, AFailingStatusIsNotifiedAndFailsTheFile) {
    struct Case {
        const char* label;
        Answer answer;
        std::string text;
    };
    // A 500 status with an empty JSON object as its body gives no error text, so the expected
    // error is the empty string.
    Answer bare;
    bare.status = 500;
    bare.body = "{}";
    for (const Case& c : {Case{"with text", FakeNamingService::error_answer(500, "Quota exceeded"),
                               "Quota exceeded"},
                          Case{"without text", bare, ""}}) {
        SCOPED_TRACE(c.label);
        RecordingAppHandle fresh(app_data);
        fresh.endpoint = service_endpoint();
        const std::string path = add_file("a.docx", docx_bytes({{{"words"}}}));
        service.answer_next(c.answer);
        auto queue = queue_for({path});
        ::testing::internal::CaptureStdout();
        auto results = get_new_names_gpt({path}, queue, fresh);
        ::testing::internal::GetCapturedStdout();
        ASSERT_TRUE(results);
        // The run still returns success, but with no renamed file.
        EXPECT_TRUE(results->empty());
        EXPECT_EQ(queue[0].error, c.text);
        EXPECT_EQ(queue[0].success, false);
        // From the service call, from the document request and from the branch.
        EXPECT_EQ(fresh.events_named("notification"), std::vector<Json>(3, Json(c.text)));
    }
}

TEST_F(DocumentBranch, ProcessDocFileRefusesOtherKindsAfterMarkingTheEntry) {
    // Old Office kinds, a pptx, a name without an extension and a non-UTF-8 extension are all
    // refused with the same message.
    for (const char* name : {"old.doc", "old.xls", "slides.pptx", "noextension", "bad.\xff"}) {
        SCOPED_TRACE(name);
        RecordingAppHandle fresh(app_data);
        fresh.endpoint = service_endpoint();
        // The file is never written, because the refusal comes before any read.
        const std::string path = (files / name).string();
        auto queue = queue_for({path});
        auto answer = process_doc_file(path, fresh, queue);
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error().message(), "Unsupported file type");
        // The entry is marked in progress and one queue event is sent before the refusal, so the
        // mark stays on the entry.
        EXPECT_EQ(queue[0].rename_in_progress, true);
        EXPECT_EQ(fresh.events_named("rename-selected-files").size(), 1u);
    }
}

TEST_F(DocumentBranch, ABrokenSettingsFileFailsTheDocument) {
    // A settings file that cannot be parsed makes process_doc_file fail before any request reaches
    // the service.
    write_app_file("conf/keys.json", "{not json");
    const std::string path = add_file("a.pdf", pdf_bytes({"words"}));
    auto queue = queue_for({path});
    auto answer = process_doc_file(path, app, queue);
    ASSERT_FALSE(answer);
    EXPECT_TRUE(service.service_requests().empty());
}

}  // namespace
}  // namespace quillory
