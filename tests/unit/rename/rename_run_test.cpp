/*
 * Drives get_new_names_gpt, the loop that sends each queued file to a naming service and renames
 * it, using RunFixture's fake service, recording app handle and temporary folders. Each test seeds
 * files and settings under the app data folder and queues answers on the fake service. It then
 * runs the loop over a queue built by queue_for and checks the returned records, the queue entries
 * changed in place, the files on disk, queue.json and the events sent. The cases cover the stop
 * word, the request body, per-file failures that let the run go on, failures that end it, rules
 * for the new name, symbolic links, and reading the next file while a request is still pending.
 */
#include "rename/rename_run.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "media/video_branch.hpp"
#include "platform/http_transfer.hpp"
#include "rename/base64.hpp"
#include "rename/queue_state.hpp"
#include "run_fixture.hpp"

namespace quillory {
namespace {

using namespace quillory::testing;
using Answer = FakeNamingService::Answer;

// Fixture whose run helper passes the shared app handle. Its raw helper builds an answer from just
// a status and a body, without the response shape that rename_answer adds.
class RenameRun : public RunFixture {
protected:
    Result<std::vector<RenameResponse>> run(const std::vector<std::string>& paths,
                                            std::vector<RenameResponse>& queue) {
        // No link rule is passed here; the chosen-selection part of the link test shows that a
        // link given this way is read through.
        return get_new_names_gpt(paths, queue, app);
    }
    static Answer raw(int status, std::string body) {
        Answer a;
        a.status = status;
        a.body = std::move(body);
        return a;
    }
};

// With no paths, the stop file is neither read nor cleared, no event is sent and no record is
// returned.
TEST_F(RenameRun, EmptyListDoesNothing) {
    write_app_file("stop_queue.txt", "stop");
    std::vector<RenameResponse> queue;
    auto results = run({}, queue);
    ASSERT_TRUE(results);
    EXPECT_TRUE(results->empty());
    EXPECT_TRUE(app.records().empty());
    EXPECT_EQ(app_file("stop_queue.txt"), "stop");
}

// A stop found before the first file clears the stop file, deletes queue.json, leaves the file
// under its old name and sends nothing to the service.
TEST_F(RenameRun, StopBeforeTheFirstFileClearsTheQueue) {
    const auto a = add_image("a.png");
    write_app_file("stop_queue.txt", "stop");
    write_app_file("queue.json", "[]");
    auto queue = queue_for({a});
    auto results = run({a}, queue);
    ASSERT_TRUE(results);
    EXPECT_TRUE(results->empty());
    EXPECT_EQ(app_file("stop_queue.txt"), "");
    // queue.json must be gone afterwards, not just emptied.
    EXPECT_FALSE(app_file("queue.json"));
    EXPECT_TRUE(service.requests().empty());
    EXPECT_EQ(file_names(), std::vector<std::string>{"a.png"});
    EXPECT_EQ(queue[0].new_file_name, "Yet to be renamed");

    const auto records = app.records();
    // Exactly three events in this order: the progress text, queue-cleared with a null payload,
    // and rename-selected-files with an empty array of records.
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].name, "progress");
    EXPECT_EQ(records[0].payload, "Queue Progress: 0/0");
    EXPECT_EQ(records[1].name, "queue-cleared");
    EXPECT_EQ(records[1].payload, Json());
    EXPECT_EQ(records[2].name, "rename-selected-files");
    EXPECT_EQ(records[2].payload, Json::array());
}

// When the stop events cannot be sent, the run returns the emit error, but the stop file has
// already been cleared by then.
TEST_F(RenameRun, AStopWhoseEventsCannotBeSentEndsTheRun) {
    const auto a = add_image("a.png");
    write_app_file("stop_queue.txt", "stop");
    app.fail_emit = true;
    auto queue = queue_for({a});
    auto results = run({a}, queue);
    ASSERT_FALSE(results);
    EXPECT_EQ(results.error().message(), "emit failed");
    EXPECT_EQ(app_file("stop_queue.txt"), "");
}

TEST_F(RenameRun, OnlyTheExactWordStops) {
    // Only content that is exactly stop halts the run. A trailing newline, a capital letter, a
    // leading space, empty content, a longer word or a leading non-UTF-8 byte all let the file be
    // renamed, and the stop file stays as written.
    for (const std::string content : {"stop\n", "Stop", " stop", "", "stopp", "\xFFstop"}) {
        SCOPED_TRACE(content);
        const auto a = add_image("a.png");
        write_app_file("stop_queue.txt", content);
        service.answer_next(FakeNamingService::rename_answer("a.png", "Renamed"));
        auto queue = queue_for({a});
        auto results = run({a}, queue);
        ASSERT_TRUE(results);
        EXPECT_EQ(results->size(), 1u);
        EXPECT_EQ(app_file("stop_queue.txt"), content);
        // Removes the renamed file before the next content is tried, so each pass starts with only
        // a.png.
        std::filesystem::remove((*results)[0].new_file_full_path.value());
    }
}

// A single image request must go to /rename with the bearer token and exactly five body keys in
// this order. The body carries the raw file name including non-ASCII text, the prompt file's text
// unchanged with its newline, and the file bytes in base64.
TEST_F(RenameRun, ImageRequestCarriesNamePromptBase64SettingsAndMetadata) {
    const std::string bytes = png_image(37, 21);
    const auto a = add_file("Screen Shot ü.png", bytes);
    write_app_file("custom_prompt.txt", "Use dates first\n");
    write_app_file(
        "conf/keys.json",
        R"({"openai_config":{"api_key":"sk-1","extra":1},"use_vendara_models":true,"added":"x"})");
    service.answer_next(FakeNamingService::rename_answer("Screen Shot ü.png", "Renamed"));
    auto queue = queue_for({a});
    ASSERT_TRUE(run({a}, queue));

    const auto requests = service.service_requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, "/rename");
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer test-token");
    const Json body = requests[0].json();
    std::vector<std::string> keys;
    for (const auto& [key, value] : body.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"file_name", "file_rename_preference_prompt",
                                              "base64", "api_config", "meta"}));
    EXPECT_EQ(body["file_name"], "Screen Shot ü.png");
    EXPECT_EQ(body["file_rename_preference_prompt"], "Use dates first\n");
    EXPECT_EQ(body["base64"], encode_base64(bytes));
    // The settings are cut down to the known keys. The extra key inside openai_config and the
    // unknown top-level key are dropped, and the absent azure_openai_config is written as null.
    EXPECT_EQ(
        body["api_config"].dump(),
        R"({"openai_config":{"api_key":"sk-1"},"azure_openai_config":null,"use_vendara_models":true})");
    EXPECT_EQ(body["meta"]["image_dimension"], "37x21");
    // The creation time is a time stamp with optional fractional seconds and a numeric offset.
    EXPECT_TRUE(
        std::regex_match(body["meta"]["file_created_at"].get<std::string>(),
                         std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d(\.\d+)? [+-]\d\d:\d\d)")));
    // Position 2 is just after the opening {" of the dump, so file_created_at must be the first
    // key of meta.
    EXPECT_EQ(body["meta"].dump().find("file_created_at"), 2u);
}

// Tells absent apart from empty. A missing prompt file gives null and an empty one gives an empty
// string. A keys.json holding {} gives an object of three nulls, while no keys.json at all makes
// api_config itself null.
TEST_F(RenameRun, MissingSettingFilesAreNullAndAnEmptyPromptIsEmpty) {
    const auto a = add_image("a.png");
    const auto b = add_image("b.png");
    write_app_file("conf/keys.json", "{}");
    service.set_fallback(FakeNamingService::rename_answer("x", "Renamed"));
    auto queue = queue_for({a});
    ASSERT_TRUE(run({a}, queue));
    write_app_file("custom_prompt.txt", "");
    std::filesystem::remove(app_data / "conf/keys.json");
    auto queue_b = queue_for({b});
    ASSERT_TRUE(run({b}, queue_b));

    const auto requests = service.service_requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].json()["file_rename_preference_prompt"], Json());
    EXPECT_EQ(requests[0].json()["api_config"].dump(),
              R"({"openai_config":null,"azure_openai_config":null,"use_vendara_models":null})");
    EXPECT_EQ(requests[1].json()["file_rename_preference_prompt"], "");
    EXPECT_EQ(requests[1].json()["api_config"], Json());
}

// The returned record keeps the bare old name and the bare new name with the extension added back.
// The queue entry's new_file_name holds the full new path, and the OCR texts come through as
// answered.
TEST_F(RenameRun, RenamedFileKeepsFullPathInQueueAndBareNameInItsRecord) {
    const auto a = add_image("IMG_1.png");
    service.answer_next(FakeNamingService::rename_answer(
        "IMG_1.png", "Invoice March", {"Total", "42"}, "An invoice", {"invoice"}));
    auto queue = queue_for({a});
    auto results = run({a}, queue);
    ASSERT_TRUE(results);
    ASSERT_EQ(results->size(), 1u);
    const std::string renamed = (files / "Invoice March.png").string();
    EXPECT_EQ(file_names(), std::vector<std::string>{"Invoice March.png"});
    const RenameResponse& record = (*results)[0];
    EXPECT_EQ(record.file_name, "IMG_1.png");
    EXPECT_EQ(record.new_file_name, "Invoice March.png");
    EXPECT_EQ(record.old_file_full_path, a);
    EXPECT_EQ(record.new_file_full_path, renamed);
    EXPECT_EQ(record.ocr_texts, (std::vector<std::string>{"Total", "42"}));
    EXPECT_EQ(queue[0].new_file_name, renamed);
    EXPECT_EQ(queue[0].success, true);
    EXPECT_EQ(queue[0].error, "");

    const auto records = app.records();
    // Four events in order: the queue with this file in progress, the progress text before the
    // request, the queue with the new full path, and the final progress text.
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[0].payload[0]["rename_in_progress"], true);
    EXPECT_EQ(records[1].payload, "Queue Progress: 0/1");
    EXPECT_EQ(records[2].payload[0]["new_file_name"], renamed);
    EXPECT_EQ(records[3].payload, "Queue Progress: 0/0");
}

// Each case gives a bad answer for a.png and then a good one for b.png. The run must still
// succeed, rename only b, and mark a as failed and no longer in progress with an empty new name.
// Only the error-status cases send the service's text as a notification, twice each.
TEST_F(RenameRun, FailedAnswersMarkTheFileAndTheRunGoesOn) {
    struct Case {
        const char* name;
        Answer answer;
        std::string error_start;  // the entry's error begins with it
        std::vector<std::string> notifications;
    };
    // An answer that redirects back to itself; the run reports it as a send error.
    Answer loop = FakeNamingService::rename_answer("a.png", "X");
    loop.redirect_loop = true;
    // A 307 that points at another host and port. It must be refused, not followed.
    Answer elsewhere = raw(307, "");
    elsewhere.location = "http://127.0.0.2:9/rename";
    // The delay shows that a slow error answer is waited for and handled like a quick one.
    Answer slow_failure = FakeNamingService::error_answer(503, "Busy");
    slow_failure.delay = std::chrono::milliseconds(150);
    // Sizes: 600 << 10 is 614400 bytes, and two such texts make 1228800, over the 1048576 bytes of
    // 1 MiB. (1 << 20) + 1 is 1048577. 17 << 20 spaces are 17 MiB, over the 16 MiB limit on a
    // whole answer. A 200 answer whose response is missing or badly shaped fails with the same
    // reader messages rename_response_from_text gives, and column 68 in the duplicate case counts
    // from the start of the whole body.
    const std::vector<Case> cases = {
        {"500 with text",
         FakeNamingService::error_answer(500, "Quota exceeded"),
         "Quota exceeded",
         {"Quota exceeded", "Quota exceeded"}},
        {"500 without text", raw(500, "{}"), "", {"", ""}},
        {"slow 503", slow_failure, "Busy", {"Busy", "Busy"}},
        {"200 without response", raw(200, R"({"ok":1})"), "invalid type: null", {}},
        {"response without new name",
         FakeNamingService::rename_answer(Json{{"file_name", "a.png"}}),
         "missing field `new_file_name`",
         {}},
        {"file_name null",
         FakeNamingService::rename_answer(Json{{"file_name", nullptr}, {"new_file_name", "b"}}),
         "invalid type: null",
         {}},
        {"response array too short",
         FakeNamingService::rename_answer(Json::array({nullptr, nullptr})),
         "invalid length 2, expected struct RenameResponse with 11 elements",
         {}},
        {"response with a key given twice",
         raw(200, R"({"response":{"file_name":"a.png","new_file_name":"X","new_file_name":"Y"}})"),
         "duplicate field `new_file_name` at line 1 column 68",
         {}},
        {"response a number",
         FakeNamingService::rename_answer(Json(5)),
         "invalid type: integer `5`, expected struct RenameResponse",
         {}},
        {"body not json", raw(200, "<html>"), "error decoding response body", {}},
        {"204 empty", raw(204, ""), "error decoding response body", {}},
        {"redirect loop", loop, "error sending request", {}},
        {"redirect to another origin", elsewhere, std::string(k_redirect_refused), {}},
        {"ocr_texts over 1 MiB",
         FakeNamingService::rename_answer(
             "a.png", "X", {std::string(600 << 10, 'o'), std::string(600 << 10, 'o')}),
         "The service's answer is too large: `ocr_texts` holds 1228800 bytes, more than 1 MiB",
         {}},
        {"image_understanding over 1 MiB",
         FakeNamingService::rename_answer("a.png", "X", {}, std::string((1 << 20) + 1, 'u')),
         "The service's answer is too large: `image_understanding` holds 1048577 bytes",
         {}},
        {"answer over 16 MiB",
         raw(200, std::string(17 << 20, ' ')),
         "The service's answer is larger than 16 MiB",
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new recording handle for each case keeps each case's notifications apart, while it
        // shares the app data folder and the fake service.
        RecordingAppHandle fresh(app_data);
        fresh.endpoint = service_endpoint();
        const auto a = add_image("a.png");
        const auto b = add_image("b.png");
        service.answer_next(c.answer);
        service.answer_next(FakeNamingService::rename_answer("b.png", "Good"));
        auto queue = queue_for({a, b});
        auto results = get_new_names_gpt({a, b}, queue, fresh);
        ASSERT_TRUE(results) << results.error().report();
        ASSERT_EQ(results->size(), 1u);
        EXPECT_EQ((*results)[0].new_file_name, "Good.png");
        EXPECT_EQ(file_names(), (std::vector<std::string>{"Good.png", "a.png"}));
        EXPECT_EQ(queue[0].success, false);
        EXPECT_EQ(queue[0].rename_in_progress, false);
        EXPECT_EQ(queue[0].new_file_name, "");
        ASSERT_TRUE(queue[0].error);
        EXPECT_TRUE(queue[0].error->starts_with(c.error_start)) << *queue[0].error;
        // When the expected start is empty, the error must be exactly empty and not merely begin
        // with nothing.
        if (c.error_start.empty()) {
            EXPECT_EQ(*queue[0].error, "");
        }
        // The run returns once queue.json holds its last update.
        EXPECT_EQ(app_file("queue.json"), to_queue_json_text(queue));
        EXPECT_EQ(fresh.events_named("notification").size(), c.notifications.size());
        // Bounding by both sizes keeps the index in range even when the count check above has
        // already failed.
        for (std::size_t i = 0;
             i < c.notifications.size() && i < fresh.events_named("notification").size(); ++i)
            EXPECT_EQ(fresh.events_named("notification")[i], Json(c.notifications[i]));
        // Removes b's renamed file so the next case's listing shows only its own results.
        std::filesystem::remove(files / "Good.png");
    }
}

// A settings file that cannot be read fails only the current file. Nothing is sent, no record is
// returned, the file keeps its name, and the entry's error begins with the reader's message.
TEST_F(RenameRun, BrokenSettingFilesFailThatFileWithTheReadersMessage) {
    struct Case {
        const char* file;
        std::string content;
        std::string error_start;
    };
    // Covers broken JSON, a string where a boolean belongs, a missing api_key, a repeated
    // openai_config, and a prompt file that is not valid UTF-8. The repeated unknown key a is not
    // the one reported; only the known duplicate is.
    const std::vector<Case> cases = {
        {"conf/keys.json", "{broken", "syntax error while parsing object key"},
        {"conf/keys.json", R"({"use_vendara_models":"true"})",
         "invalid type: string \"true\", expected a boolean"},
        {"conf/keys.json", R"({"openai_config":{}})", "missing field `api_key`"},
        {"conf/keys.json", R"({"a":1,"a":2,"openai_config":{"api_key":"k"},"openai_config":null})",
         "duplicate field `openai_config`"},
        {"custom_prompt.txt", "caf\xE9", "stream did not contain valid UTF-8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content);
        // Both settings files are removed first, so each case sees only its own broken file.
        std::filesystem::remove(app_data / "conf/keys.json");
        std::filesystem::remove(app_data / "custom_prompt.txt");
        write_app_file(c.file, c.content);
        const auto a = add_image("a.png");
        const auto before = service.service_requests().size();
        auto queue = queue_for({a});
        auto results = run({a}, queue);
        ASSERT_TRUE(results);
        EXPECT_TRUE(results->empty());
        EXPECT_EQ(service.service_requests().size(), before);
        ASSERT_TRUE(queue[0].error);
        EXPECT_TRUE(queue[0].error->starts_with(c.error_start)) << *queue[0].error;
        EXPECT_EQ(file_names(), std::vector<std::string>{"a.png"});
    }
}

// A proposed name must stay a plain name in the same folder. One with a slash, or an absolute
// path, is refused: the refusal goes to stderr with an Error: prefix and the file stays in place.
// Any other name gets the original extension, so .. becomes ...png and an empty name becomes .png.
// A name already taken, even by the file itself, gets a dash and ten characters added.
TEST_F(RenameRun, ProposedNamesStayInTheFolderAndReplaceNothing) {
    struct Case {
        const char* name;
        std::string proposed;
        std::string expected;  // regular expression of the new name; "" for a refusal
    };
    const std::vector<Case> cases = {
        {"slash", "../outside", ""},
        {"absolute", "/tmp/elsewhere", ""},
        {"dots", "..", R"(\.\.\.png)"},
        {"empty", "", R"(\.png)"},
        {"own name", "a", R"(a-[_0-9a-zA-Z-]{10}\.png)"},
        {"taken", "keep", R"(keep-[_0-9a-zA-Z-]{10}\.png)"},
    };
    const auto keep = add_file("keep.png", "precious");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto a = add_image("a.png");
        service.answer_next(FakeNamingService::rename_answer("a.png", c.proposed));
        auto queue = queue_for({a});
        ::testing::internal::CaptureStderr();
        auto results = run({a}, queue);
        const std::string err = ::testing::internal::GetCapturedStderr();
        ASSERT_TRUE(results);
        if (c.expected.empty()) {
            EXPECT_TRUE(results->empty());
            EXPECT_TRUE(std::filesystem::exists(a));
            EXPECT_TRUE(err.starts_with("Error: ")) << err;
            ASSERT_TRUE(queue[0].error);
            EXPECT_NE(queue[0].error->find("refused"), std::string::npos);
        } else {
            ASSERT_EQ(results->size(), 1u);
            EXPECT_TRUE(std::regex_match((*results)[0].new_file_name, std::regex(c.expected)))
                << (*results)[0].new_file_name;
            EXPECT_EQ(std::filesystem::path(*(*results)[0].new_file_full_path).parent_path(),
                      files);
            std::filesystem::remove(*(*results)[0].new_file_full_path);
        }
        // keep.png must never be overwritten, whatever name was proposed.
        EXPECT_EQ(read_bytes(keep), "precious");
    }
    // Only the app and files folders remain under the temporary folder, so no refused name created
    // anything outside them.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2);  // app, files
}

// The kind is chosen from the extension compared in lower case, so .PNG is an image, .MOV a video
// and .PDF a document. Only the image reaches /rename. The video and the document, whose contents
// are not real, fail on their own entries without ending the run.
TEST_F(RenameRun, KindIsChosenByTheLowerCasedExtension) {
    const auto photo = add_image("Photo.PNG");
    const auto clip = add_file("Clip.MOV", "not really a video");
    const auto report = add_file("Report.PDF", "not really a pdf");
    service.set_fallback(FakeNamingService::rename_answer("x", "Named"));
    auto queue = queue_for({photo, clip, report});
    // A video branch is set here; without one, a video ends the run, as the next test shows.
    set_video_branch(&run_video_branch);
    ::testing::internal::CaptureStdout();
    auto results = run({photo, clip, report}, queue);
    ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(results);
    ASSERT_EQ(results->size(), 1u);
    EXPECT_EQ((*results)[0].old_file_full_path, photo);
    for (const auto& request : service.service_requests()) {
        if (request.path == "/rename") {
            EXPECT_EQ(request.json()["file_name"], "Photo.PNG");
        }
    }
    // The other two went through their own branches and failed visibly.
    for (std::size_t i : {1u, 2u}) {
        EXPECT_EQ(queue[i].success, false);
        ASSERT_TRUE(queue[i].error);
        EXPECT_FALSE(queue[i].error->empty());
    }
    EXPECT_EQ(file_kind("/a/Clip.MOV"), FileKind::video);
    EXPECT_EQ(file_kind("/a/Report.PDF"), FileKind::document);
    EXPECT_EQ(file_kind("/a/x.docx"), FileKind::document);
    EXPECT_EQ(file_kind("/a/x.XLSX"), FileKind::document);
    EXPECT_EQ(file_kind("/a/x.webm"), FileKind::video);
    EXPECT_EQ(file_kind("/a/x.mp4"), FileKind::video);
    EXPECT_EQ(file_kind("/a/x.gif"), FileKind::image);
}

// With no video branch set, the video ends the run with k_no_video_branch before the later image
// is sent.
TEST_F(RenameRun, VideoWithoutAVideoBranchEndsTheRun) {
    const auto clip = add_file("Clip.mov", "not really a video");
    const auto later = add_image("Later.png");
    set_video_branch(nullptr);
    auto queue = queue_for({clip, later});
    auto results = run({clip, later}, queue);
    ASSERT_FALSE(results);
    EXPECT_EQ(results.error().message(), k_no_video_branch);
    EXPECT_TRUE(service.service_requests().empty()) << "the later image is not sent";
}

// A file with no extension, an extension that is not UTF-8, or a path that does not exist ends the
// whole run with that error. The first file stays renamed, and the later entries keep the
// placeholder while their files stay on disk.
TEST_F(RenameRun, FailuresThatEndTheRunLeaveLaterFilesUntouched) {
    struct Case {
        const char* name;
        std::function<std::string()> make_bad;
        std::string error;  // the run's error message begins with it
    };
    const std::vector<Case> cases = {
        {"no extension", [&] { return add_file("README", "text"); }, "File name not found"},
        {"extension not UTF-8", [&] { return add_file("x.\xFF", "x"); },
         "File name is not valid UTF-8"},
        {"file gone", [&] { return (files / "gone.png").string(); }, "No such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto first = add_image("first.png");
        const auto bad = c.make_bad();
        const auto last = add_image("last.png");
        service.answer_next(FakeNamingService::rename_answer("first.png", "First"));
        auto queue = queue_for({first, bad, last});
        auto results = run({first, bad, last}, queue);
        ASSERT_FALSE(results);
        EXPECT_TRUE(results.error().message().starts_with(c.error)) << results.error().message();
        EXPECT_EQ(queue[0].success, true);
        EXPECT_EQ(queue[1].new_file_name, "Yet to be renamed");
        EXPECT_EQ(queue[2].new_file_name, "Yet to be renamed");
        EXPECT_TRUE(std::filesystem::exists(last));
        // Empties the files folder so each case starts without the previous case's files.
        for (const auto& e : std::filesystem::directory_iterator(files))
            std::filesystem::remove(e.path());
    }
}

// A .png whose content is not an image fails only its own entry, with the image size error, and no
// request is sent for it. The files on either side of it are still renamed.
TEST_F(RenameRun, APictureWithoutAReadableSizeFailsAloneAndTheRunGoesOn) {
    const auto first = add_image("first.png");
    const auto bad = add_file("text.png", "plain text");
    const auto last = add_image("last.png");
    service.answer_next(FakeNamingService::rename_answer("first.png", "First"));
    service.answer_next(FakeNamingService::rename_answer("last.png", "Last"));
    auto queue = queue_for({first, bad, last});
    auto results = run({first, bad, last}, queue);
    ASSERT_TRUE(results) << results.error().report();
    ASSERT_EQ(results->size(), 2u);
    EXPECT_EQ(file_names(), (std::vector<std::string>{"First.png", "Last.png", "text.png"}));
    EXPECT_EQ(queue[0].success, true);
    EXPECT_EQ(queue[1].success, false);
    EXPECT_EQ(queue[1].rename_in_progress, false);
    EXPECT_EQ(queue[1].new_file_name, "");
    ASSERT_TRUE(queue[1].error);
    EXPECT_TRUE(queue[1].error->starts_with("Unable to read the image size: ")) << *queue[1].error;
    EXPECT_EQ(queue[2].success, true);
    EXPECT_EQ(service.service_requests().size(), 2u) << "the unreadable picture is not sent";
    EXPECT_EQ(app_file("queue.json"), to_queue_json_text(queue));
}

// With LinkRule::refuse, a symbolic link to a file outside the folder is turned away for every
// kind of file, nothing is sent, and both the link and its target stay. The error may end up on
// the entry or as the run's error, so both places are read.
TEST_F(RenameRun, ALinkIsReadThroughWhereChosenAndTurnedAwayWhereNobodyChoseIt) {
    // Targets outside the renamed folder, as a link dropped into a watched folder would have.
    const auto outside = dir / "outside";
    std::filesystem::create_directories(outside);
    struct Case {
        const char* name;
        std::string bytes;
    };
    const std::vector<Case> cases = {
        {"Capture-a.png", png_image(4, 3)},
        {"Capture-b.pdf", "not really a pdf"},
        {"Capture-c.mov", "not really a video"},
    };
    set_video_branch(&run_video_branch);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto target = outside / c.name;
        {
            std::ofstream out(target, std::ios::binary);
            out << c.bytes;
        }
        const auto link = (files / c.name).string();
        std::filesystem::create_symlink(target, link);
        auto queue = queue_for({link});
        ::testing::internal::CaptureStdout();
        auto results = get_new_names_gpt({link}, queue, app, LinkRule::refuse);
        ::testing::internal::GetCapturedStdout();
        const std::string error = results ? queue[0].error.value_or("") : results.error().message();
        EXPECT_EQ(error, "The file is a symbolic link");
        EXPECT_TRUE(service.service_requests().empty()) << "nothing of the target is sent";
        EXPECT_TRUE(std::filesystem::is_symlink(link));
        EXPECT_TRUE(std::filesystem::exists(target));
        std::filesystem::remove(link);
    }

    // The same link in the user's selection is read through.
    const auto chosen = (files / "chosen.png").string();
    std::filesystem::create_symlink(outside / "Capture-a.png", chosen);
    service.answer_next(FakeNamingService::rename_answer("chosen.png", "Chosen"));
    auto queue = queue_for({chosen});
    auto results = run({chosen}, queue);
    ASSERT_TRUE(results) << results.error().report();
    EXPECT_EQ(service.service_requests().size(), 1u);
    EXPECT_EQ(queue[0].success, true);
}

// The stop word is written while the second answer is served, so the check before the third file
// stops the run. Two records come back, the last three entries keep the placeholder, queue-cleared
// is sent once, the stop file is cleared and only two requests go out.
TEST_F(RenameRun, StopBeforeTheThirdOfFiveReturnsTheTwoRecords) {
    std::vector<std::string> paths;
    for (int i = 0; i < 5; ++i) paths.push_back(add_image("IMG_" + std::to_string(i) + ".png"));
    service.answer_next(FakeNamingService::rename_answer("IMG_0.png", "Zero"));
    Answer second = FakeNamingService::rename_answer("IMG_1.png", "One");
    second.before_answer = [this] { write_app_file("stop_queue.txt", "stop"); };
    service.answer_next(second);
    auto queue = queue_for(paths);
    auto results = run(paths, queue);
    ASSERT_TRUE(results);
    ASSERT_EQ(results->size(), 2u);
    EXPECT_EQ((*results)[1].new_file_name, "One.png");
    for (int i = 2; i < 5; ++i) EXPECT_EQ(queue[i].new_file_name, "Yet to be renamed");
    EXPECT_EQ(app.events_named("queue-cleared").size(), 1u);
    EXPECT_EQ(app_file("stop_queue.txt"), "");
    EXPECT_EQ(service.service_requests().size(), 2u);
}

// A picture is read while the service still answers for the one before it;
// what is sent is the picture as it stands at its own turn.
TEST_F(RenameRun, APictureChangedWhileTheOneBeforeIsWithTheServiceIsSentAsItIsThen) {
    // b's bytes are replaced while a's answer is held back, so b's request shows which version of
    // b was read.
    const auto a = add_image("a.png");
    const auto b = add_image("b.png", 4, 3);
    const std::string changed = png_image(9, 7);
    Answer first = FakeNamingService::rename_answer("a.png", "First");
    // Long enough for the read of b, which starts with the request for a.
    first.delay = std::chrono::milliseconds(200);
    first.before_answer = [&] { write_bytes(b, changed); };
    service.answer_next(first);
    service.answer_next(FakeNamingService::rename_answer("b.png", "Second"));
    auto queue = queue_for({a, b});
    auto results = run({a, b}, queue);
    ASSERT_TRUE(results) << results.error().report();
    ASSERT_EQ(results->size(), 2u);
    const auto requests = service.service_requests();
    ASSERT_EQ(requests.size(), 2u);
    // The base64 of the changed bytes and the 9x7 size show that b was read after the change, not
    // before it.
    EXPECT_EQ(requests[1].json()["base64"], encode_base64(changed));
    EXPECT_EQ(requests[1].json()["meta"]["image_dimension"], "9x7");
}

// Where the rename before touches the next path, the run goes as though the
// files were taken one after the other.
TEST_F(RenameRun, ANextPathThatTheRenameBeforeTakesOrGivesIsReadAfterIt) {
    {
        // The same path given twice: the first rename moves the file away, so the second turn
        // finds no file and ends the run after a single request.
        SCOPED_TRACE("the same picture twice");
        const auto a = add_image("a.png");
        service.answer_next(FakeNamingService::rename_answer("a.png", "Once"));
        auto queue = queue_for({a, a});
        auto results = run({a, a}, queue);
        ASSERT_FALSE(results);
        EXPECT_TRUE(results.error().message().starts_with("No such file or directory"))
            << results.error().message();
        EXPECT_EQ(service.service_requests().size(), 1u);
        EXPECT_EQ(file_names(), std::vector<std::string>{"Once.png"});
        // Removes the renamed file so the second case starts with an empty folder.
        std::filesystem::remove(files / "Once.png");
    }
    {
        // A path that does not exist yet, but that the first rename creates, is read after that
        // rename. Both renames succeed and only Again.png remains.
        SCOPED_TRACE("a path that the rename before makes");
        const auto a = add_image("a.png");
        const auto made = (files / "Made.png").string();
        service.answer_next(FakeNamingService::rename_answer("a.png", "Made"));
        service.answer_next(FakeNamingService::rename_answer("Made.png", "Again"));
        auto queue = queue_for({a, made});
        auto results = run({a, made}, queue);
        ASSERT_TRUE(results) << results.error().report();
        ASSERT_EQ(results->size(), 2u);
        const auto requests = service.service_requests();
        ASSERT_EQ(requests.size(), 3u);  // with the one of the case before
        EXPECT_EQ(requests[2].json()["file_name"], "Made.png");
        EXPECT_EQ(file_names(), std::vector<std::string>{"Again.png"});
    }
}

// image_request_body must give exactly what dumping a JSON object with the same five keys in the
// same order gives, including escaped quotes, a newline and non-ASCII text.
TEST(ImageRequestBody, EqualsTheCompactFormOfTheSameObject) {
    FileMetadata meta{"2024-05-01 14:03:22 +00:00", "1x2"};
    const Json keys = Json{{"openai_config", nullptr},
                           {"azure_openai_config", nullptr},
                           {"use_vendara_models", false}};
    Json expected = Json::object();
    expected["file_name"] = "a \"q\" /ü.png";
    expected["file_rename_preference_prompt"] = "line\nnext";
    expected["base64"] = "QUJD+/==";
    expected["api_config"] = keys;
    expected["meta"] = to_json(meta);
    EXPECT_EQ(image_request_body("a \"q\" /ü.png", "line\nnext", "QUJD+/==", keys, meta).text(),
              expected.dump());
}

}  // namespace
}  // namespace quillory
