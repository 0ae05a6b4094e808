/*
 * Tests the folder watcher at two levels. WatchFixture calls handle_events directly with made-up
 * create and modify events and an injected clock. It then checks which files reach the fake naming
 * service, what the recording app handle was sent and what the rename history holds. WatchDir runs
 * watch_dir on its own thread over real folders, configured through the watch preference file, and
 * waits on reload-search-page events for renames to finish. It stops the thread through its stop
 * token before reading the standard error it captured. Captured standard error lets tests check
 * the log lines and print them when an assertion fails.
 */
#include "watch/folder_watcher.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <thread>

#include "core/history_commands.hpp"
#include "core/index_schema.hpp"
#include "core/search_index.hpp"
#include "support/filled_main_state.hpp"
#include "unit/rename/run_fixture.hpp"

namespace quillory {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace quillory::testing;
using std::chrono::system_clock;

// The longest wait for real notifications and renames; a test fails instead of hanging past it.
constexpr auto k_wait = 20s;

// Each event carries a single path, which is the path the handler reads.
FsEvent create(const fs::path& p) { return {FsEventKind::create, {p.string()}}; }
FsEvent modify(const fs::path& p) { return {FsEventKind::modify, {p.string()}}; }

// Builds the preference JSON as a watchPaths array of folder and prefix pairs, the form watch_dir
// reads from the app data folder.
std::string preference_json(const std::vector<WatchFolderFilePattern>& entries) {
    Json paths = Json::array();
    for (const auto& e : entries)
        paths.push_back(
            {{"folderPath", e.folderPath}, {"fileNameStartsWith", e.fileNameStartsWith}});
    return Json{{"watchPaths", paths}}.dump();
}

// A watched folder `files` with the prefix "Capture", a filled MainState and the
// fake naming service answering every request with "Tidy name".
class WatchFixture : public RunFixture {
protected:
    MainState state;
    // One entry, the fixture's files folder with the prefix Capture; tests replace watchPaths to
    // try other entries.
    WatchFolderConfig config{{{files.string(), "Capture"}}};

    void SetUp() override {
        RunFixture::SetUp();
        ASSERT_TRUE(fill_main_state(state, app_data));
        // Every rename request gets the same answer, so each renamed file becomes Tidy name with
        // its own extension.
        service.set_fallback(FakeNamingService::rename_answer("any", "Tidy name"));
    }

    // Captures standard error around the call into err, so later assertions can print what the
    // handler logged.
    void handle(const EventBatch& batch, const WallClock& now = system_wall_clock()) {
        ::testing::internal::CaptureStderr();
        handle_events(batch, app, state, config, now);
        err = ::testing::internal::GetCapturedStderr();
    }

    std::size_t requests() const { return service.service_requests().size(); }
    // Reads new_file_name_full_path from each recent history row and sorts the paths, so tests
    // compare them without depending on row order.
    std::vector<std::string> history_paths() const {
        auto recent = get_recently_renamed_images(state.db);
        EXPECT_TRUE(recent) << recent.error();
        std::vector<std::string> out;
        if (recent)
            for (const auto& row : *recent) out.push_back(row["new_file_name_full_path"]);
        std::sort(out.begin(), out.end());
        return out;
    }
    std::vector<std::string> event_names() const {
        std::vector<std::string> out;
        for (const auto& r : app.records())
            if (r.kind == RecordingAppHandle::Record::Kind::event) out.push_back(r.name);
        return out;
    }

    std::string err;
};

// A single create event makes a rename queue holding only that file; the file is renamed, recorded
// in the history, and no copy of the original is kept.
TEST_F(WatchFixture, ANewFileWithThePrefixIsRenamedThroughAQueueOfOne) {
    const auto shot = add_image("Capture-1.png");
    handle({create(shot)});

    ASSERT_EQ(requests(), 1u) << err;
    EXPECT_EQ(service.service_requests()[0].path, "/rename");
    EXPECT_EQ(file_names(), std::vector<std::string>{"Tidy name.png"});
    const auto records = app.records();
    // The first three records fix the order: the queue, the count of added images, then the queue
    // again as the run starts.
    ASSERT_GE(records.size(), 3u);
    EXPECT_EQ(records[0].name, "rename-selected-files");
    EXPECT_EQ(records[0].payload, to_json(queue_for({shot})));
    EXPECT_EQ(records[1].name, "images-added");
    EXPECT_EQ(records[1].payload, 1);
    EXPECT_EQ(records[2].name, "rename-selected-files");  // the run has started
    EXPECT_EQ(app.events_named("notification").back(), "Renaming completed");
    EXPECT_EQ(history_paths(), std::vector<std::string>{(files / "Tidy name.png").string()});
    EXPECT_FALSE(fs::exists(app_data / "revert")) << "no copy of the original is kept";
}

TEST_F(WatchFixture, WhichCreatedFilesAreTaken) {
    struct Case {
        const char* name;
        std::vector<std::string> existing;  // files in the folder ("sub/x" below it)
        std::vector<WatchFolderFilePattern> entries;
        std::string event_path;  // relative to the folder
        std::size_t renamed;
        // Set when the only notification expected is that no supported images were created.
        bool unsupported_notice = false;
    };
    const std::string f = files.string();
    // Prefixes match case-sensitively and only for files directly in the folder, and a folder
    // written with a closing slash matches nothing. A hidden name counts only once the name
    // without one leading dot exists and fits the prefix. Two entries that both fit handle the
    // file once, and unsupported files or new folders give a notice instead of a rename.
    const std::vector<Case> cases = {
        {"prefix", {"Capture-1.png"}, {{f, "Capture"}}, "Capture-1.png", 1},
        {"wrong case", {"capture-1.png"}, {{f, "Capture"}}, "capture-1.png", 0},
        {"sub-folder", {"sub/Capture-1.png"}, {{f, "Capture"}}, "sub/Capture-1.png", 0},
        {"trailing slash", {"Capture-1.png"}, {{f + "/", "Capture"}}, "Capture-1.png", 0},
        {"empty prefix", {"anything.jpg"}, {{f, ""}}, "anything.jpg", 1},
        {"hidden name now in place", {"Capture-1.png"}, {{f, "Capture"}}, ".Capture-1.png", 1},
        {"hidden name not yet in place", {".Capture-1.png"}, {{f, "Capture"}}, ".Capture-1.png", 0},
        {"only one dot dropped", {".Capture-1.png"}, {{f, ".Capture"}}, "..Capture-1.png", 1},
        {"missing file", {}, {{f, "Capture"}}, "Capture-1.png", 0},
        {"name not UTF-8", {"Capture-\xff.png"}, {{f, "Capture"}}, "Capture-\xff.png", 0},
        {"two entries, handled once",
         {"Capture-1.png"},
         {{f, "Cap"}, {f, "Capture"}},
         "Capture-1.png",
         1},
        {"second entry matches", {"Shot-1.png"}, {{f, "Capture"}, {f, "Shot"}}, "Shot-1.png", 1},
        {"unsupported file", {"Capture-notes.txt"}, {{f, "Capture"}}, "Capture-notes.txt", 0, true},
        {"new folder", {"Capture-stuff/"}, {{f, "Capture"}}, "Capture-stuff", 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty folder holding only an empty sub folder, so no file from
        // an earlier case can match.
        fs::remove_all(files);
        fs::create_directories(files / "sub");
        for (const auto& name : c.existing) {
            if (name.ends_with('/'))
                fs::create_directories(files / name);
            else
                add_image(name);
        }
        config.watchPaths = c.entries;
        // A fresh handle per case keeps its events apart, while requests are counted as a
        // difference because the fake service is shared across cases.
        RecordingAppHandle fresh(app_data);
        fresh.endpoint = service_endpoint();
        const std::size_t before = requests();
        ::testing::internal::CaptureStderr();
        handle_events({create(files / c.event_path)}, fresh, state, config);
        err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(requests() - before, c.renamed) << err;
        EXPECT_EQ(fresh.events_named("images-added").size(), c.renamed);
        // The unsupported notice must appear exactly when the case expects it, and as the only
        // notification.
        EXPECT_EQ(fresh.events_named("notification") ==
                      std::vector<Json>{Json("No supported images created")},
                  c.unsupported_notice);
    }
}

TEST_F(WatchFixture, OnlyCreateAndModifyCountAndOnlyTheFirstPath) {
    const auto shot = add_image("Capture-1.png");
    const auto other = add_image("Other.png");
    // Remove, access and other events are ignored, and a create with no path is skipped. Only the
    // first path of an event counts, here Other.png, which lacks the prefix.
    handle({{FsEventKind::remove, {shot}},
            {FsEventKind::access, {shot}},
            {FsEventKind::other, {shot}},
            {FsEventKind::create, {}},
            {FsEventKind::create, {other, shot}}});
    EXPECT_EQ(requests(), 0u);
    EXPECT_TRUE(app.records().empty());

    // With the prefixed file as the first path, the same kind of event is taken.
    handle({{FsEventKind::create, {shot, other}}});
    EXPECT_EQ(requests(), 1u);
}

TEST_F(WatchFixture, AModifiedFileIsTakenWhileYoungAndNeverWhenTheAppGaveItItsPath) {
    const auto shot = add_image("Capture-2.png");
    // Read after the file was written, so born + 15s is at least 15 seconds past its birth time.
    const auto born = system_clock::now();
    // The history table does not exist yet: the age alone decides.
    handle({modify(shot)}, [born] { return born + 15s; });
    EXPECT_EQ(requests(), 0u) << "15 seconds is too old";
    // Fourteen seconds is still young enough, so the file is renamed.
    handle({modify(shot)}, [born] { return born + 14s; });
    EXPECT_EQ(requests(), 1u) << err;
    const auto renamed = files / "Tidy name.png";
    ASSERT_TRUE(fs::exists(renamed));

    // The renamed file is where the history says the application put it.
    config.watchPaths = {{files.string(), ""}};
    // The renamed file is young, but the history records it as the app's own rename, and gone.png
    // does not exist. None of these events makes a request, even with an empty prefix.
    handle({modify(renamed), create(files / "gone.png"), modify(files / "gone.png")},
           [born] { return born; });
    EXPECT_EQ(requests(), 1u);
    EXPECT_EQ(file_names(), std::vector<std::string>{"Tidy name.png"});
}

TEST_F(WatchFixture, VideosGetLongerButOnlyWithTheirExactExtension) {
    config.watchPaths = {{files.string(), ""}};
    const auto lower = add_file("Capture-3.mp4", "not really a video");
    const auto upper = add_file("Capture-4.MP4", "not really a video");
    const auto born = system_clock::now();
    // A video with its exact lower-case extension is still new at 40 seconds but not at 51. The
    // upper-case name gets no such allowance: refused at 40, taken at 14.
    EXPECT_TRUE(modify_event_is_new_file(lower, state, [born] { return born + 40s; }));
    EXPECT_FALSE(modify_event_is_new_file(lower, state, [born] { return born + 51s; }));
    EXPECT_FALSE(modify_event_is_new_file(upper, state, [born] { return born + 40s; }));
    EXPECT_TRUE(modify_event_is_new_file(upper, state, [born] { return born + 14s; }));
    // A missing file and a path that is not UTF-8 are never new.
    EXPECT_FALSE(modify_event_is_new_file(files / "missing.png", state, [born] { return born; }));
    EXPECT_FALSE(modify_event_is_new_file(files.string() + "/bad\xff.png", state));
}

TEST_F(WatchFixture, AFailedEmissionIsReportedAndTheWatcherGoesOn) {
    const auto shot = add_image("Capture-1.png");
    const auto next = add_image("Capture-2.png");
    // fail_emit makes every emission fail; each file logs one line, and no rename starts.
    app.fail_emit = true;
    handle({create(shot), create(next)});
    EXPECT_EQ(err, "emit failed\nemit failed\n");
    EXPECT_EQ(requests(), 0u);
}

TEST(LogErrors, OneLinePerErrorInOrder) {
    ::testing::internal::CaptureStderr();
    log_errors({Error("watched folder was removed: /w"), Error("queue overflowed")});
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Error watching directory: watched folder was removed: /w\n"
              "Error watching directory: queue overflowed\n");
}

// --- The watcher as setup starts it: real folders, real notifications --------

class WatchDir : public WatchFixture {
protected:
    // Runs watch_dir; a jthread passes its stop token to it, and TearDown stops and joins it.
    std::jthread watcher;

    void SetUp() override {
        WatchFixture::SetUp();
        ::testing::internal::CaptureStderr();
        capturing = true;
    }
    void TearDown() override {
        stop();
        WatchFixture::TearDown();
    }

    void write_preference(const std::vector<WatchFolderFilePattern>& entries) {
        write_app_file("watch_preference.json", preference_json(entries));
    }
    // Returns once the folders are registered, or the watcher has ended.
    void start(WatchOptions options = {}) {
        // Shared so the thread can still set the promise after start returns. The thread also sets
        // it once watch_dir returns, so a watcher that ends before registering any folder still
        // releases start. The future_error a second set_value throws is ignored.
        auto ready = std::make_shared<std::promise<void>>();
        options.on_watching = [ready] { ready->set_value(); };
        watcher = std::jthread([this, options, ready](std::stop_token stop) {
            watch_dir(app, state, stop, options);
            try {
                ready->set_value();
            } catch (const std::future_error&) {
            }
        });
        ready->get_future().wait();
    }
    // Stops the watcher and gives what it wrote to standard error.
    std::string stop() {
        // request_stop signals the token given to watch_dir, and join waits until watch_dir has
        // returned.
        if (watcher.joinable()) {
            watcher.request_stop();
            watcher.join();
        }
        if (capturing) {
            capturing = false;
            err = ::testing::internal::GetCapturedStderr();
        }
        return err;
    }
    // Waits until the history holds n rows, then a little longer than a quiet
    // time, so that anything the renames themselves set off has been handled.
    bool wait_for_renames(std::size_t n) {
        const auto end = std::chrono::steady_clock::now() + k_wait;
        // Counts reload-search-page events as finished renames, polling every 20 ms until the
        // deadline.
        while (app.events_named("reload-search-page").size() < n) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(20ms);
        }
        // The extra second and a half lets events caused by the renames be handled too, so an
        // unwanted second request would already show.
        std::this_thread::sleep_for(1500ms);
        return true;
    }
    // True while standard error is being captured, so stop() reads the capture only once even when
    // called again by TearDown.
    bool capturing = false;
};

TEST_F(WatchDir, RenamesANewFileOnceAndNeverItsOwnRename) {
    // An empty prefix would take the renamed file too, unless the history says
    // the application put it there.
    write_preference({{files.string(), ""}});
    // The empty prefix also fits Tidy name.png, so a single request shows the watcher did not take
    // the file it had renamed itself.
    start();
    add_image("Capture-1.png");
    ASSERT_TRUE(wait_for_renames(1)) << stop();
    EXPECT_EQ(requests(), 1u) << stop();
    EXPECT_EQ(file_names(), std::vector<std::string>{"Tidy name.png"});
    EXPECT_EQ(app.events_named("images-added"), std::vector<Json>{Json(1)});
    stop();
}

// Whether renameat2 here answers RENAME_NOREPLACE with EINVAL, as FUSE, NFS and 9p do
// (and the renameat2 shim that the watch_rename_by_link test preloads).
bool renames_by_link(const fs::path& folder) {
    // Probes the folder's file system with a throwaway rename; both probe names are removed
    // whichever way it went.
    write_bytes(folder / "probe-a", "a");
    // Success, or a failure with any errno other than EINVAL, counts as an ordinary rename.
    const bool refused = ::renameat2(AT_FDCWD, (folder / "probe-a").c_str(), AT_FDCWD,
                                     (folder / "probe-b").c_str(), RENAME_NOREPLACE) != 0 &&
                         errno == EINVAL;
    fs::remove(folder / "probe-a");
    fs::remove(folder / "probe-b");
    return refused;
}

TEST_F(WatchDir, WhereARenameIsALinkAndAnUnlinkTheWatcherRenamesAFileOnce) {
    if (!renames_by_link(dir.path())) {
        GTEST_SKIP() << "renameat2 here refuses to replace by itself; the watch_rename_by_link "
                        "test runs this with a shim that makes it fail with EINVAL";
    }
    // The link that the rename makes is a create event, and an empty prefix fits it.
    write_preference({{files.string(), ""}});
    start();
    add_image("Capture-1.png");
    ASSERT_TRUE(wait_for_renames(1)) << stop();
    std::this_thread::sleep_for(1500ms);  // a second request would have come by now
    EXPECT_EQ(requests(), 1u) << stop();
    EXPECT_EQ(file_names(), std::vector<std::string>{"Tidy name.png"});
    stop();
}

// An ext4 image made with 128-byte inodes keeps no birth times, so the age test reads
// the earlier of the modification and change times, as the rename run does.
class WatchDirOnExt4 : public WatchDir {
protected:
    void SetUp() override {
        WatchDir::SetUp();
        const fs::path image = dir / "ext4.img";
        // Each step is chained with &&, so the first one that fails gives a nonzero status and the
        // test is skipped; the paths are quoted for the shell.
        const std::string made = "truncate -s 16M '" + image.string() +
                                 "' && mkfs.ext4 -q -F -I 128 '" + image.string() +
                                 "' >/dev/null 2>&1 && mount -o loop '" + image.string() + "' '" +
                                 files.string() + "' 2>/dev/null";
        if (std::system(made.c_str()) != 0) {
            GTEST_SKIP() << "this machine cannot loop-mount an ext4 image (it needs root and a "
                            "loop device): the watcher without birth times is not tried here";
        }
        // Only a mounted image is unmounted in TearDown.
        mounted = true;
    }
    void TearDown() override {
        // The watcher is stopped while the image is still mounted over the files folder, before
        // the unmount.
        stop();
        if (mounted) {
            EXPECT_EQ(std::system(("umount '" + files.string() + "'").c_str()), 0);
        }
        WatchDir::TearDown();
    }
    bool mounted = false;
};

TEST_F(WatchDirOnExt4, FilesMovedInAndSavedThenRenamedAreTaken) {
    struct statx st {};
    // Confirms the mounted file system keeps no birth time, since otherwise the fallback would not
    // be exercised.
    ASSERT_EQ(::statx(AT_FDCWD, files.c_str(), 0, STATX_BTIME, &st), 0);
    ASSERT_FALSE(st.stx_mask & STATX_BTIME) << "the image keeps birth times";
    write_preference({{files.string(), "Capture"}});
    fs::create_directories(files / "elsewhere");
    start();
    // Made elsewhere on the same file system, then moved in.
    const auto made = add_image("elsewhere/Capture-1.png");
    // The move stays on one file system and keeps the modification time from when the file was
    // written elsewhere.
    fs::rename(made, files / "Capture-1.png");
    // Written under a temporary name and renamed, as GIO and Qt's QSaveFile save.
    const auto saved = add_image(".goutputstream-4XJ2T1");
    fs::rename(saved, files / "Capture-2.png");
    // Both files must be renamed, and no name starting with Capture may remain.
    ASSERT_TRUE(wait_for_renames(2)) << stop();
    EXPECT_EQ(requests(), 2u);
    const auto names = file_names();
    // Counted by prefix, since the second rename to the same answer may end with a different name.
    EXPECT_EQ(std::ranges::count_if(
                  names, [](const std::string& n) { return n.starts_with("Tidy name"); }),
              2)
        << ::testing::PrintToString(names);
    EXPECT_EQ(
        std::ranges::count_if(names, [](const std::string& n) { return n.starts_with("Capture"); }),
        0)
        << ::testing::PrintToString(names);
    stop();
}

TEST_F(WatchDir, AFileWrittenUnderAHiddenNameIsTakenUnderItsFinalName) {
    write_preference({{files.string(), "Capture"}});
    start();
    const auto hidden = add_image(".Capture-5.png");
    // The file reaches its final name only by rename, and only that name is sent to the service.
    fs::rename(hidden, files / "Capture-5.png");
    // Below the folder, or with another name: left alone.
    fs::create_directories(files / "sub");
    add_image("sub/Capture-6.png");
    add_image("capture-7.png");
    ASSERT_TRUE(wait_for_renames(1)) << stop();
    EXPECT_EQ(requests(), 1u);
    ASSERT_EQ(service.service_requests().size(), 1u);
    // The request body names the final file, not the hidden one.
    EXPECT_EQ(service.service_requests()[0].json()["file_name"], "Capture-5.png");
    // sub remains as a folder, and the lower-case file is kept because prefixes match
    // case-sensitively.
    EXPECT_EQ(file_names(), (std::vector<std::string>{"Tidy name.png", "capture-7.png", "sub"}));
    stop();
}

TEST_F(WatchDir, TwoFilesInARowAreRenamedInRunsOfTheirOwnOneAfterTheOther) {
    write_preference({{files.string(), "Capture"}});
    // Answers are given in queue order, so the first rename gets First and the second gets Second.
    service.answer_next(FakeNamingService::rename_answer("a", "First"));
    auto second = FakeNamingService::rename_answer("b", "Second");
    bool first_recorded_before_second = false;
    // Runs just before the second answer is sent and checks that the first rename is already in
    // the history, so the two runs cannot overlap.
    second.before_answer = [&] {
        first_recorded_before_second =
            get_file_creation_time_in_seconds(state, (files / "First.png").string()).has_value();
    };
    service.answer_next(second);
    start();
    const auto a = add_image("Capture-a.png");
    const auto b = add_image("Capture-b.png");
    ASSERT_TRUE(wait_for_renames(2)) << stop();
    EXPECT_TRUE(first_recorded_before_second);
    // Each file gets its own run: two images-added events of 1, not one event of 2.
    EXPECT_EQ(app.events_named("images-added"), (std::vector<Json>{Json(1), Json(1)}));
    const auto queues = app.events_named("rename-selected-files");
    // The first queue holds only a; b's own queue appears later among the queue events.
    EXPECT_EQ(queues.front(), to_json(queue_for({a})));
    EXPECT_NE(std::find(queues.begin(), queues.end(), to_json(queue_for({b}))), queues.end());
    EXPECT_EQ(history_paths(), (std::vector<std::string>{(files / "First.png").string(),
                                                         (files / "Second.png").string()}));
    stop();
}

TEST_F(WatchDir, AFolderMissingAtStartEndsTheWatcher) {
    // One folder exists and one does not; the missing one makes watch_dir log a line and return.
    write_preference({{files.string(), "Capture"}, {(dir / "gone").string(), "Capture"}});
    start();
    watcher.join();  // ends by itself
    EXPECT_EQ(stop(), "Error watching folder \"" + (dir / "gone").string() +
                          "\": No such file or directory (os error 2)\n");
}

TEST_F(WatchDir, WithoutAPreferenceTheWatcherEndsAtOnce) {
    start();
    watcher.join();
    // With no preference file, watch_dir logs that the file is missing and returns.
    EXPECT_EQ(stop(),
              "Error getting file watch config: File watch preference file does not "
              "exist: " +
                  (app_data / "watch_preference.json").string() + "\n");
}

TEST_F(WatchDir, AWatchedFolderDeletedWhileWatchedIsAnErrorLineAndWatchingGoesOn) {
    const auto other = dir / "other";
    fs::create_directories(other);
    write_preference({{files.string(), "Capture"}, {other.string(), "Capture"}});
    start();
    // Removing one watched folder is logged, while the other folder is still watched, as its
    // single request shows.
    fs::remove_all(files);
    // Waits for the rename in the other folder without failing on timeout; the request count is
    // checked afterwards instead.
    const auto end = std::chrono::steady_clock::now() + k_wait;
    write_bytes(other / "Capture-1.png", png_image(4, 3));
    while (app.events_named("reload-search-page").empty() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(20ms);
    EXPECT_EQ(requests(), 1u);
    EXPECT_NE(stop().find(
                  "Error watching directory: watched folder was removed: " + files.string() + "\n"),
              std::string::npos)
        << err;
}

TEST_F(WatchDir, AWatchedFolderRemovedAndMadeAgainIsWatchedAgain) {
    write_preference({{files.string(), "Capture"}});
    start();
    fs::remove_all(files);
    // Gives the watcher time to notice the removal before the folder is made again.
    std::this_thread::sleep_for(200ms);
    fs::create_directories(files);
    add_image("Capture-1.png");
    ASSERT_TRUE(wait_for_renames(1)) << stop();
    EXPECT_EQ(requests(), 1u);
    EXPECT_EQ(file_names(), std::vector<std::string>{"Tidy name.png"});
    const std::string err = stop();
    EXPECT_NE(
        err.find("Error watching directory: watched folder was removed: " + files.string() + "\n"),
        std::string::npos)
        << err;
    // Both the removal and the return of the folder must be logged, each on its own line.
    EXPECT_NE(err.find("Error watching directory: watched folder was made again and is watched "
                       "again: " +
                       files.string() + "\n"),
              std::string::npos)
        << err;
}

TEST_F(WatchDir, TheTaskStopsItsThreadChannelAndDebouncerWhenItsOwnerGoes) {
    write_preference({{files.string(), "Capture"}});
    // Owned through a unique_ptr so the test can destroy the task and check that nothing runs
    // afterwards.
    auto task = std::make_unique<WatchTask>();
    std::promise<void> ready;
    WatchOptions options;
    options.on_watching = [&ready] { ready.set_value(); };
    task->start(app, state, options);
    ready.get_future().wait();
    EXPECT_TRUE(task->running());
    add_image("Capture-1.png");  // pending in the debouncer when the stop comes
    const auto before = std::chrono::steady_clock::now();
    // stop must return within a second even with a file pending, and running must be false
    // afterwards.
    EXPECT_TRUE(task->stop());
    EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);
    EXPECT_FALSE(task->running());
    task.reset();
    // Waits as long as wait_for_renames does after a rename, then checks that no request came.
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(requests(), 0u) << "nothing is handled after the stop";
    // The fixture's own watcher thread was never started, so stop only ends the capture, and
    // nothing may have been logged.
    EXPECT_EQ(stop(), "");
}

}  // namespace
}  // namespace quillory
