/*
 * Exercises the rename-selected flow against a recording app handle and a fake naming service.
 * selection_paths and filter_supported_extensions narrow a raw selection to absolute paths with
 * supported extensions. initiate_rename_selected_file_process then queues those paths, copies the
 * originals into app_data/revert, renames them through the service, and writes history rows and a
 * search index into MainState. The RenameSelected fixture fills that state before each test and
 * captures the console around each start, so error output can be checked. Other tests cover early
 * exits that only notify, failures before the run, the revert folder, backup errors, a failed
 * final event and the threaded entry point.
 */
#include "rename/rename_selected.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/history_commands.hpp"
#include "core/search_command.hpp"
#include "run_fixture.hpp"
#include "support/filled_main_state.hpp"
#include "support/office_fixtures.hpp"

namespace quillory {
namespace {

using namespace quillory::testing;
using Kind = RecordingAppHandle::Record::Kind;

// Each expected list is its selection minus the entries that are not absolute paths. Empty
// strings, relative names and URLs are dropped. Absolute paths are kept byte for byte, including
// inner spaces, a trailing blank, a newline, odd characters and a trailing slash.
TEST(SelectionPaths, AbsolutePathsKeptAsTheyAreOthersDroppedNonUtf8Fails) {
    struct Case {
        std::vector<std::string> selection, paths;
    };
    const std::vector<Case> cases = {
        {{}, {}},
        {{"/a.png"}, {"/a.png"}},
        {{"/shot<-|->victim.png", "relative.png", "", "/ends with blank.png ", "/line\n"},
         {"/shot<-|->victim.png", "/ends with blank.png ", "/line\n"}},
        {{"http://host/clip.mp4", "/d/"}, {"/d/"}},
    };
    for (const auto& c : cases) {
        auto paths = selection_paths(c.selection);
        ASSERT_TRUE(paths);
        EXPECT_EQ(*paths, c.paths);
    }
    // The first entry is valid, yet the whole call fails rather than returning a one-element list.
    auto bad = selection_paths({"/ok.png", "/bad\xff\xfe.png"});
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message(), "The selection is not valid UTF-8");
}

// Extensions are compared case-insensitively (PNG, MOV, Pdf, XLSX, JPG), and only the last one
// counts, so tricky.png.txt and a.tar.gz drop out. A bare .png name counts as having no extension.
// The old .doc format, a non-UTF-8 extension and a trailing dot are all dropped. A non-ASCII stem
// is kept, and so is x.png/ despite its slash. Output keeps input order.
TEST(FilterSupportedExtensions, KeepsSupportedKindsInInputOrder) {
    const std::vector<std::string> paths = {
        "/p/IMG.PNG",       "/p/notes.txt", "/p/clip.MOV", "/p/Photos",    "/p/x.png/",
        "/p/.png",          "/p/a.tar.gz",  "/p/r.Pdf",    "/p/s.XLSX",    "/p/l.docx",
        "/p/old.doc",       "/p/v.webm",    "/p/v.mp4",    "/p/g.gif",     "/p/w.webp",
        "/p/j.jpeg",        "/p/j.jpg",     "/p/bad.\xff", "/p/trailing.", "/p/ü.JPG",
        "/p/tricky.png.txt"};
    EXPECT_EQ(
        filter_supported_extensions(paths),
        (std::vector<std::string>{"/p/IMG.PNG", "/p/clip.MOV", "/p/x.png/", "/p/r.Pdf", "/p/s.XLSX",
                                  "/p/l.docx", "/p/v.webm", "/p/v.mp4", "/p/g.gif", "/p/w.webp",
                                  "/p/j.jpeg", "/p/j.jpg", "/p/ü.JPG"}));
}

class RenameSelected : public RunFixture {
protected:
    // Holds the database and the search index/schema that a run writes into; the tests read them
    // back afterwards.
    MainState state;

    // The fixture's folders must exist before fill_main_state runs. A failed fill stops the test
    // here.
    void SetUp() override {
        RunFixture::SetUp();
        auto filled = fill_main_state(state, app_data);
        ASSERT_TRUE(filled) << filled.error().report();
    }

    // Stdout is swallowed and stderr is kept in err, where the run reports failures with an
    // "Error: " prefix. The process's own result is returned untouched.
    Result<void> start(RecordingAppHandle& handle) {
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        auto done = initiate_rename_selected_file_process(handle, state);
        ::testing::internal::GetCapturedStdout();
        err = ::testing::internal::GetCapturedStderr();
        return done;
    }

    // Returns an empty list when revert was never created. The names are sorted because
    // directory_iterator order is unspecified.
    std::vector<std::string> revert_names() const {
        std::vector<std::string> out;
        if (!std::filesystem::exists(app_data / "revert")) return out;
        for (const auto& e : std::filesystem::directory_iterator(app_data / "revert"))
            out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }

    // Holds the stderr of the most recent start call; each call replaces it.
    std::string err;
};

// notes.txt is selected but unsupported, so only two files reach the service. The two queued
// answers are consumed in selection order: Sunset for the image, Spring budget for the PDF.
TEST_F(RenameSelected, TheWholeRoadFromSelectionToHistory) {
    const auto shot = add_image("Shot 1.PNG");
    const auto notes = add_file("notes.txt", "not for us");
    const auto report = add_file("report.pdf", pdf_bytes({"Budget for the spring term"}));
    app.selection = {shot, notes, report};
    service.answer_next(FakeNamingService::rename_answer("Shot 1.PNG", "Sunset", {"SALE"},
                                                         "a beach at dusk", {"beach"}));
    service.answer_next(FakeNamingService::rename_answer("report.pdf", "Spring budget"));

    ASSERT_TRUE(start(app)) << err;

    // What the pages and the desktop saw first, in order.
    const auto records = app.records();
    ASSERT_GE(records.size(), 5u);
    EXPECT_EQ(records[0].kind, Kind::event);
    EXPECT_EQ(records[0].name, "notification");
    // The count is 2, not 3, because filtering happens before the queue is announced.
    EXPECT_EQ(records[0].payload, "2 files added to the queue");
    EXPECT_EQ(records[1].kind, Kind::notification);
    EXPECT_EQ(records[1].name, "2 files added to the queue");
    EXPECT_EQ(records[1].payload, "");
    EXPECT_EQ(records[2].name, "rename-selected-files");
    // The first queue event must equal fresh entries for shot and report, in selection order.
    EXPECT_EQ(records[2].payload, to_json(queue_for({shot, report})));
    EXPECT_EQ(records[3].name, "images-added");
    EXPECT_EQ(records[3].payload, 2);
    EXPECT_EQ(records[4].name, "rename-selected-files");  // the run's first update
    EXPECT_EQ(records[4].payload[0]["rename_in_progress"], true);
    // And last, the recording's.
    const auto events = app.events_named("notification");
    EXPECT_EQ(events.back(), "Renaming completed");
    EXPECT_EQ(records.back().name, "reload-search-page");

    // The originals in revert, the files renamed beside the untouched one.
    EXPECT_EQ(revert_names(), (std::vector<std::string>{"Shot 1.PNG", "report.pdf"}));
    // The backup is byte-identical to the 4x3 PNG that add_image wrote.
    EXPECT_EQ(read_bytes(app_data / "revert" / "Shot 1.PNG"), png_image(4, 3));
    // The new names keep the original extension with its case (.PNG), and the unsupported file
    // stays as it was.
    EXPECT_EQ(file_names(),
              (std::vector<std::string>{"Spring budget.pdf", "Sunset.PNG", "notes.txt"}));

    // Two history rows and a searchable index.
    auto recent = get_recently_renamed_images(state.db);
    ASSERT_TRUE(recent) << recent.error();
    ASSERT_EQ(recent->size(), 2u);
    std::vector<std::string> renamed;
    for (const auto& row : *recent) renamed.push_back(row["new_file_name_full_path"]);
    std::sort(renamed.begin(), renamed.end());
    EXPECT_EQ(renamed, (std::vector<std::string>{(files / "Spring budget.pdf").string(),
                                                 (files / "Sunset.PNG").string()}));
    // The word beach comes only from the first answer's description and tags, so finding
    // Sunset.PNG shows that this metadata was indexed under the new name.
    auto hits = search_index(state.index, state.schema, "beach");
    ASSERT_TRUE(hits) << hits.error();
    EXPECT_NE(hits->dump().find("Sunset.PNG"), std::string::npos);
}

// Every case stops before queueing anything: exactly two records, no revert folder and no service
// request. Empty, blank and relative entries leave no paths at all and get the "No images
// selected" text. Absolute paths that all fail the extension filter (a .txt file and a folder with
// a trailing slash) get the "supported" wording.
TEST_F(RenameSelected, EmptyAndUnsupportedSelectionsOnlyTellTheUser) {
    struct Case {
        std::vector<std::string> selection;
        std::string title, body;
    };
    add_file("notes.txt", "x");
    std::filesystem::create_directories(files / "Photos");
    const std::vector<Case> cases = {
        {{}, "No images selected", "Please select images to rename"},
        {{""}, "No images selected", "Please select images to rename"},
        {{"notes.txt"}, "No images selected", "Please select images to rename"},
        {{(files / "notes.txt").string(), (files / "Photos").string() + "/"},
         "No supported images selected",
         "Please select supported images to rename"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        // Each case gets a fresh handle so its records start empty. It shares app_data and the
        // fake service with the fixture, so it needs the service endpoint assigned by hand.
        RecordingAppHandle handle(app_data);
        handle.endpoint = service_endpoint();
        handle.selection = c.selection;
        ASSERT_TRUE(start(handle));
        const auto records = handle.records();
        ASSERT_EQ(records.size(), 2u);
        EXPECT_EQ(records[0].kind, Kind::event);
        EXPECT_EQ(records[0].name, "notification");
        EXPECT_EQ(records[0].payload, c.title);
        EXPECT_EQ(records[1].kind, Kind::notification);
        EXPECT_EQ(records[1].name, c.title);
        EXPECT_EQ(records[1].payload, c.body);
        EXPECT_FALSE(std::filesystem::exists(app_data / "revert"));
        // The service is shared across cases, so an empty request list proves that no case sent
        // anything.
        EXPECT_TRUE(service.requests().empty());
    }
}

// Covers three failures before any event: the selection cannot be read, an entry is not UTF-8, or
// the very first emit fails. Each returns an error and leaves no records, no revert folder, no
// service request, and a.png with its name.
TEST_F(RenameSelected, FailuresBeforeTheRunEndItSilently) {
    const auto shot = add_image("a.png");
    struct Case {
        const char* label;
        std::vector<std::string> selection;
        bool fail_selection, fail_emit;
    };
    for (const Case& c :
         {Case{"unreadable", {}, true, false}, Case{"not UTF-8", {"/p/\xff.png"}, false, false},
          Case{"events fail", {shot}, false, true}}) {
        SCOPED_TRACE(c.label);
        RecordingAppHandle handle(app_data);
        handle.endpoint = service_endpoint();
        handle.selection = c.selection;
        handle.fail_selection = c.fail_selection;
        handle.fail_emit = c.fail_emit;
        EXPECT_FALSE(start(handle));
        // A failed emit is not recorded, so even the first notification is absent when fail_emit
        // is set.
        EXPECT_TRUE(handle.records().empty());
        EXPECT_FALSE(std::filesystem::exists(app_data / "revert"));
        EXPECT_TRUE(service.requests().empty());
        EXPECT_EQ(file_names(), std::vector<std::string>{"a.png"});
    }
}

// Both files are named same.pdf but live in different folders. Revert is flat by file name, so the
// second backup overwrites the first. Further down, a single file still gets the plural wording "1
// files".
TEST_F(RenameSelected, OneFileIsStillFilesAndSameNamesReplaceEachOtherInRevert) {
    std::filesystem::create_directories(files / "other");
    const auto first = add_file("same.pdf", pdf_bytes({"first"}));
    const auto second = add_file("other/same.pdf", pdf_bytes({"second copy"}));
    app.selection = {first, second};
    service.answer_next(FakeNamingService::rename_answer("same.pdf", "One"));
    service.answer_next(FakeNamingService::rename_answer("same.pdf", "Two"));
    ASSERT_TRUE(start(app));
    EXPECT_EQ(app.events_named("notification").front(), "2 files added to the queue");
    EXPECT_EQ(revert_names(), std::vector<std::string>{"same.pdf"});
    // The later file in selection order is the one left in revert.
    EXPECT_EQ(read_bytes(app_data / "revert" / "same.pdf"), pdf_bytes({"second copy"}));

    // A second run on the same app_data, with only one file selected.
    RecordingAppHandle single(app_data);
    single.endpoint = service_endpoint();
    single.selection = {add_image("b.png")};
    service.answer_next(FakeNamingService::rename_answer("b.png", "Bee"));
    ASSERT_TRUE(start(single));
    EXPECT_EQ(single.events_named("notification").front(), "1 files added to the queue");
    EXPECT_EQ(single.events_named("images-added"), std::vector<Json>{Json(1)});
    EXPECT_EQ(revert_names(), std::vector<std::string>{"b.png"});  // emptied first
}

// A folder already inside revert makes the backup fail. The rename still goes ahead, and nothing
// reaches stderr.
TEST_F(RenameSelected, AFolderInRevertStopsTheBackupButNotTheRun) {
    std::filesystem::create_directories(app_data / "revert" / "kept folder");
    const auto shot = add_image("a.png");
    app.selection = {shot};
    service.answer_next(FakeNamingService::rename_answer("a.png", "Renamed"));
    ASSERT_TRUE(start(app));
    // Only the existing folder remains; a.png was never copied, so the backup stopped before
    // copying.
    EXPECT_EQ(revert_names(), std::vector<std::string>{"kept folder"});
    EXPECT_EQ(file_names(), std::vector<std::string>{"Renamed.png"});
    EXPECT_TRUE(err.empty()) << err;  // the backup's failure is not shown
}

// backup_files_in_app_data hands its errors back to the caller: no known app data directory, a
// path with no file name, a file name that is not UTF-8, or a missing source file.
TEST_F(RenameSelected, BackupFailuresAreGivenBack) {
    RecordingAppHandle unknown(app_data);
    unknown.endpoint = service_endpoint();
    unknown.app_data_known = false;
    // It fails even with an empty path list, so the directory is resolved before any path is
    // looked at.
    auto no_dir = backup_files_in_app_data(unknown, {});
    ASSERT_FALSE(no_dir);
    EXPECT_EQ(no_dir.error().message(), "Unable to determine app data directory");

    auto root = backup_files_in_app_data(app, {"/"});
    ASSERT_FALSE(root);
    EXPECT_EQ(root.error().message(), "File name not found for /");
    auto bad = backup_files_in_app_data(app, {"/p/\xff.png"});
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message(), "File name is not valid UTF-8 for /p/\xff.png");

    const auto kept = add_file("kept.png", "k");
    // kept.png is copied before gone.png fails, so list order decides which copies exist after an
    // error.
    auto missing = backup_files_in_app_data(app, {kept, (files / "gone.png").string()});
    ASSERT_FALSE(missing);
    EXPECT_EQ(revert_names(), std::vector<std::string>{"kept.png"});  // copies before it stay
}

// A handle on which one event cannot be sent.
class RefusingHandle : public RecordingAppHandle {
public:
    RefusingHandle(std::filesystem::path app_data, std::string refused)
        : RecordingAppHandle(std::move(app_data)), refused_(std::move(refused)) {}
    // Only the event named refused_ fails, with the text "window gone". Every other event goes
    // through to the recording base class, which never sees the refused one.
    Result<void> emit(std::string_view event, const Json& payload) override {
        if (event == refused_) return fail("window gone");
        return RecordingAppHandle::emit(event, payload);
    }

private:
    std::string refused_;
};

TEST_F(RenameSelected, AFailedRunIsReportedAndNotified) {
    // The only error a run gives back: its final events could not be sent.
    RefusingHandle handle(app_data, "reload-search-page");
    handle.endpoint = service_endpoint();
    handle.selection = {add_image("a.png")};
    service.answer_next(FakeNamingService::rename_answer("a.png", "Renamed"));
    // start still succeeds. The run's failure is not returned but written to stderr and sent as
    // one last notification.
    ASSERT_TRUE(start(handle));
    const auto notes = handle.events_named("notification");
    ASSERT_GE(notes.size(), 2u);
    // "Renaming completed" is sent before the refused reload event, and the failure notice comes
    // after it.
    EXPECT_EQ(notes[notes.size() - 2], "Renaming completed");
    const std::string message = notes.back();
    EXPECT_FALSE(message.empty());
    EXPECT_TRUE(err.starts_with("Error: ")) << err;
    // Stderr carries the notified message and the underlying cause, and ends with a newline.
    EXPECT_NE(err.find(message), std::string::npos) << err;
    EXPECT_NE(err.find("window gone"), std::string::npos) << err;
    EXPECT_TRUE(err.ends_with("\n"));
}

// start_rename_selected_task returns a joinable thread. Joining it waits for the whole run, after
// which exactly one reload event and the rename are visible. stderr is not captured here.
TEST_F(RenameSelected, TheTaskRunsOnItsOwnThread) {
    const auto shot = add_image("a.png");
    app.selection = {shot};
    service.answer_next(FakeNamingService::rename_answer("a.png", "Async"));
    start_rename_selected_task(app, state).join();
    EXPECT_EQ(app.events_named("reload-search-page").size(), 1u);
    EXPECT_EQ(file_names(), std::vector<std::string>{"Async.png"});
}

}  // namespace
}  // namespace quillory
