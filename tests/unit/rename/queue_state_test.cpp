/*
 * Tests update_file_state, which changes the queue entry matching a key, emits the whole queue as
 * a "rename-selected-files" event, sets the "progress" tray title and writes queue.json away from
 * the caller's thread. Also covered are delete_queue_file and PublishedQueue, whose unrecorded-
 * journal files keep successes on disk. The fixture roots a RecordingAppHandle in a temporary
 * folder, so tests can read the events and titles it recorded. queue_file_text calls
 * wait_for_queue_file before reading, so it sees every update made so far. The start, renamed and
 * failed helpers fix update_file_state's flag arguments for the three transitions an entry goes
 * through.
 */
#include "rename/queue_state.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "rename/rename_response.hpp"
#include "support/recording_app_handle.hpp"
#include "support/temp_dir.hpp"

namespace quillory {
namespace {

namespace fs = std::filesystem;
using testing::RecordingAppHandle;
using testing::TempDir;

class QueueState : public ::testing::Test {
protected:
    TempDir dir;
    // Rooted at the temporary folder, which is where queue.json is written.
    RecordingAppHandle app{dir.path()};
    fs::path queue_file() const { return dir / "queue.json"; }

    // What queue.json holds once the updates made so far are written.
    std::optional<std::string> queue_file_text() const {
        // Waits for the pending writes first, so a read right after an update sees that update.
        wait_for_queue_file();
        // nullopt means the file is gone, which tests tell apart from a file that exists.
        if (!fs::exists(queue_file())) return std::nullopt;
        std::ifstream in(queue_file());
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // One fresh entry per path, in the order given; a path may appear twice.
    static std::vector<RenameResponse> queue_of(std::initializer_list<const char*> paths) {
        std::vector<RenameResponse> queue;
        for (const char* p : paths) queue.push_back(fresh_queue_entry(p));
        return queue;
    }

    // Marks the entry in progress, not yet a success, with no progress text, no new name and an
    // empty error.
    void start(std::vector<RenameResponse>& q, const std::string& key) {
        update_file_state(q, true, false, std::nullopt, std::nullopt, "", key, app);
    }
    // Marks the entry a success renamed to `to`, which ends up stored as its new_file_name.
    void renamed(std::vector<RenameResponse>& q, const std::string& key, const std::string& to) {
        update_file_state(q, false, true, std::nullopt, to, "", key, app);
    }
    // Neither in progress nor a success, with `why` as the error.
    void failed(std::vector<RenameResponse>& q, const std::string& key, const std::string& why) {
        update_file_state(q, false, false, std::nullopt, std::nullopt, why, key, app);
    }
};

TEST_F(QueueState, StartingAnEntryPublishesItEverywhere) {
    auto queue = queue_of({"/d/a.png", "/d/b.png"});
    start(queue, "/d/a.png");

    // The started entry as emitted: file_name is the path given to queue_of, it is in progress,
    // and the other fields are null or empty.
    const Json expected_entry = Json::parse(
        R"({"new_file_full_path":null,"old_file_full_path":"/d/a.png","file_name":"/d/a.png",)"
        R"("new_file_name":"","rename_in_progress":true,"success":false,"error":"",)"
        R"("ocr_texts":null,"image_understanding":null,"keywords":null,"progress":null})");
    const auto events = app.events_named("rename-selected-files");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0][0], expected_entry);
    // The untouched second entry carries the placeholder name.
    EXPECT_EQ(events[0][1]["new_file_name"], "Yet to be renamed");
    // queue.json holds the same compact JSON as the emitted payload.
    EXPECT_EQ(queue_file_text(), to_compact_json(events[0]));
    // The title counts successes over all entries: none of 2.
    EXPECT_EQ(app.tray_titles("progress"), std::vector<std::string>{"Queue Progress: 0/2"});
}

TEST_F(QueueState, TitlesAndQueueFileOverAQueuesLife) {
    auto queue = queue_of({"/d/a.png", "/d/b.png", "/d/c.png"});
    start(queue, "/d/a.png");
    renamed(queue, "/d/a.png", "/d/Invoice.png");
    start(queue, "/d/b.png");
    failed(queue, "/d/b.png", "Quota exceeded");
    start(queue, "/d/c.png");
    renamed(queue, "/d/c.png", "/d/Plan.png");
    // One title per update; only the two successes raise the count, and the failure of b leaves it
    // at 1/3.
    EXPECT_EQ(app.tray_titles("progress"),
              (std::vector<std::string>{"Queue Progress: 0/3", "Queue Progress: 1/3",
                                        "Queue Progress: 1/3", "Queue Progress: 1/3",
                                        "Queue Progress: 1/3", "Queue Progress: 2/3"}));
    const Json stored = Json::parse(*queue_file_text());
    ASSERT_EQ(stored.size(), 3u);
    EXPECT_EQ(stored[0]["new_file_name"], "/d/Invoice.png");
    EXPECT_EQ(stored[1]["error"], "Quota exceeded");
    // A failed entry keeps an empty new name and success false.
    EXPECT_EQ(stored[1]["new_file_name"], "");
    EXPECT_EQ(stored[1]["success"], false);
    EXPECT_EQ(stored[2]["success"], true);
    // Each replaced queue is gone with its replacement: no temporary file stays.
    std::vector<std::string> left;
    // Any file whose name starts with queue.json, such as a temporary written beside it, would
    // show up here.
    for (const auto& entry : fs::directory_iterator(dir.path()))
        if (entry.path().filename().string().starts_with("queue.json"))
            left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"queue.json"});
}

TEST_F(QueueState, EveryEntrySucceededRemovesTheQueueFileAndResetsTheTitle) {
    auto queue = queue_of({"/d/a.png"});
    start(queue, "/d/a.png");
    // While an entry is unfinished, the file exists.
    ASSERT_TRUE(queue_file_text());
    ::testing::internal::CaptureStdout();
    // The only entry succeeds, so every entry has succeeded and the file is removed, with the
    // result printed on stdout.
    renamed(queue, "/d/a.png", "/d/Invoice.png");
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_FALSE(queue_file_text());
    EXPECT_EQ(out, "Queue file removed: Ok(())\n");
    // Once the file is removed, the title falls to 0/0.
    EXPECT_EQ(app.tray_titles("progress").back(), "Queue Progress: 0/0");
    // The final update is still emitted, showing the success.
    EXPECT_EQ(app.events_named("rename-selected-files").back()[0]["success"], true);
}

TEST_F(QueueState, ProgressComesAndGoesAndOnlyTheFirstOfTwoEqualKeysChanges) {
    auto queue = queue_of({"/d/v.mp4", "/d/v.mp4"});
    // Both entries share the key; only the first one is changed.
    update_file_state(queue, true, false, "Extracting frames 40%", std::nullopt, "", "/d/v.mp4",
                      app);
    EXPECT_EQ(queue[0].progress, "Extracting frames 40%");
    EXPECT_FALSE(queue[1].progress);
    EXPECT_EQ(queue[1].new_file_name, "Yet to be renamed");
    // A start with no progress text clears the progress to null.
    start(queue, "/d/v.mp4");
    EXPECT_FALSE(queue[0].progress);
    EXPECT_EQ(app.events_named("rename-selected-files").back()[0]["progress"], Json());
}

TEST_F(QueueState, RemovingAMissingQueueFileOnlyReportsIt) {
    ::testing::internal::CaptureStdout();
    // With no queue.json present, the removal only prints the OS not-found error on stdout and
    // records nothing on the handle.
    delete_queue_file(app);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(out.starts_with("Queue file removed: Err(Os { code: 2, kind: NotFound, message: "))
        << out;
    EXPECT_TRUE(app.records().empty());
}

TEST_F(QueueState, ShellFailuresDoNotStopTheUpdate) {
    // Both the event emit and the tray title call fail.
    app.fail_emit = true;
    app.fail_tray_title = true;
    auto queue = queue_of({"/d/a.png", "/d/b.png"});
    ::testing::internal::CaptureStderr();
    start(queue, "/d/a.png");
    const std::string err = ::testing::internal::GetCapturedStderr();
    // The queue still changes and the file is still written; the emit failure goes to stderr.
    EXPECT_EQ(queue[0].rename_in_progress, true);
    EXPECT_TRUE(queue_file_text());
    EXPECT_NE(err.find("emit failed"), std::string::npos);
}

// The writes leave the caller's thread: a reader must still only ever see
// whole queues, each at least as late as the one before, and the removal must
// come after every write asked for before it.
TEST_F(QueueState, ReadersSeeWholeQueuesInOrderAndTheRemovalComesLast) {
    // Only v's progress changes, so entry 0 always carries the latest step number.
    auto queue = queue_of({"/d/v.mp4", "/d/a.png"});
    constexpr int k_updates = 300;
    std::atomic<bool> done{false};
    std::vector<std::string> faults;
    int reads = 0;
    // Polls queue.json until done, recording a fault for any read that does not parse, lacks
    // exactly two entries or a progress text, or shows a step lower than the last one seen.
    std::thread reader([&] {
        int last_seen = -1;
        while (!done.load()) {
            std::ifstream in(queue_file());
            // A missing file is skipped.
            if (!in) continue;
            const std::string text{std::istreambuf_iterator<char>(in), {}};
            ++reads;
            Json stored;
            try {
                stored = Json::parse(text);
            } catch (const std::exception&) {
                faults.push_back("not a whole queue: " + text);
                continue;
            }
            if (!stored.is_array() || stored.size() != 2 || !stored[0]["progress"].is_string()) {
                faults.push_back("unexpected queue: " + text);
                continue;
            }
            // The progress is the update's number as text, for example "299".
            const int step = std::stoi(stored[0]["progress"].get<std::string>());
            if (step < last_seen)
                faults.push_back(std::to_string(step) + " after " + std::to_string(last_seen));
            last_seen = step;
        }
    });
    for (int i = 0; i < k_updates; ++i)
        update_file_state(queue, true, false, std::to_string(i), std::nullopt, "", "/d/v.mp4", app);
    // After waiting, the file must hold the last of the 300 updates.
    wait_for_queue_file();
    const Json after_updates = Json::parse(*queue_file_text());
    EXPECT_EQ(after_updates[0]["progress"], std::to_string(k_updates - 1));

    // Queued behind more writes, the removal still has the last word.
    for (int i = 0; i < k_updates; ++i)
        update_file_state(queue, true, false, std::to_string(k_updates + i), std::nullopt, "",
                          "/d/v.mp4", app);
    // a succeeds first; v's success then makes every entry a success, which triggers the removal.
    renamed(queue, "/d/a.png", "/d/Plan.png");
    ::testing::internal::CaptureStdout();
    renamed(queue, "/d/v.mp4", "/d/Trip.mp4");
    const std::string out = ::testing::internal::GetCapturedStdout();
    done.store(true);
    reader.join();
    EXPECT_EQ(out, "Queue file removed: Ok(())\n");
    // The file is gone even though 300 writes were queued before the removal.
    EXPECT_FALSE(queue_file_text());
    EXPECT_TRUE(faults.empty()) << faults.size() << " faults, first: " << faults.front();
    EXPECT_GT(reads, 0);
    // One event per update: 600 progress updates plus the two renames.
    EXPECT_EQ(app.events_named("rename-selected-files").size(), 2u * k_updates + 2);
}

TEST_F(QueueState, AFailedWriteIsReportedAndTheNextOneStillLands) {
    // A handle on a folder that does not exist, so its write fails.
    RecordingAppHandle lost(dir / "no such folder");
    auto queue = queue_of({"/d/a.png", "/d/b.png"});
    ::testing::internal::CaptureStderr();
    // The write fails and is reported on stderr, the title is still set, and the folder is not
    // created.
    update_file_state(queue, true, false, std::nullopt, std::nullopt, "", "/d/a.png", lost);
    wait_for_queue_file();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "Queue update not published: No such file or directory (os error 2)\n");
    EXPECT_EQ(lost.tray_titles("progress"), std::vector<std::string>{"Queue Progress: 0/2"});
    EXPECT_FALSE(fs::exists(dir / "no such folder"));

    // The queue kept the change made through the failed handle, so this write through `app` lands
    // with b in progress.
    start(queue, "/d/b.png");
    ASSERT_TRUE(queue_file_text());
    EXPECT_EQ(Json::parse(*queue_file_text())[1]["rename_in_progress"], true);
}

// Writes for two folders, queued in turn and partly made by the waiting
// thread: each folder ends with its own last queue.
TEST_F(QueueState, WritesForTwoFoldersEachLandInTheirOwn) {
    TempDir other_dir;
    RecordingAppHandle other(other_dir.path());
    auto here = queue_of({"/d/a.png", "/d/b.png"});
    auto there = queue_of({"/e/a.png", "/e/b.png"});
    // Updates for the two folders alternate, 200 of each.
    for (int i = 0; i < 200; ++i) {
        update_file_state(here, true, false, std::to_string(i), std::nullopt, "", "/d/a.png", app);
        update_file_state(there, true, false, std::to_string(i), std::nullopt, "", "/e/a.png",
                          other);
    }
    update_file_state(here, true, false, "last", std::nullopt, "", "/d/a.png", app);
    // queue_file_text waits for the pending writes before it reads.
    EXPECT_EQ(Json::parse(*queue_file_text())[0]["progress"], "last");
    // The other folder is read only after that wait.
    std::ifstream in(other_dir / "queue.json");
    const Json there_stored = Json::parse(std::string(std::istreambuf_iterator<char>(in), {}));
    EXPECT_EQ(there_stored[0]["file_name"], "/e/a.png");
    // The other folder holds its own last queue, not the one written here.
    EXPECT_EQ(there_stored[0]["progress"], "199");
}

// Runs are detached tasks: a process that ends right after an update still
// leaves queue.json with it.
TEST_F(QueueState, AProcessEndingAfterItsUpdatesLeavesTheLastOne) {
    // The threadsafe style re-runs the test binary for the child, which is why the folder is
    // handed over through the environment.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The exiting process runs this test again from the top: it takes the
    // folder of the first one from the environment.
    constexpr const char* k_folder = "QUILLORY_TEST_EXIT_FOLDER";
    // In the re-run child, this holds the parent's folder; in the parent it is unset, so its own
    // folder is used.
    const char* given = std::getenv(k_folder);
    const fs::path folder = given ? fs::path(given) : dir.path();
    ::setenv(k_folder, folder.c_str(), 1);
    RecordingAppHandle there(folder);
    auto queue = queue_of({"/d/a.png", "/d/b.png"});
    // The child makes 50 updates and exits at once; the parent then reads what it left.
    EXPECT_EXIT(
        {
            for (int i = 0; i < 50; ++i)
                update_file_state(queue, true, false, std::to_string(i), std::nullopt, "",
                                  "/d/a.png", there);
            if (given) fs::remove_all(dir.path());  // its own, left by exit
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    ::unsetenv(k_folder);
    std::ifstream in(folder / "queue.json");
    const std::string text{std::istreambuf_iterator<char>(in), {}};
    ASSERT_FALSE(text.empty());
    // The last of the 50 updates, numbered from 0, is "49".
    EXPECT_EQ(Json::parse(text)[0]["progress"], "49");
}

// Keeps the payloads of the queue events unmade, as a page too busy to take
// them would leave them.
class HoldingAppHandle : public RecordingAppHandle {
public:
    using RecordingAppHandle::RecordingAppHandle;
    // Keeps each payload pointer without making its text, and reports success.
    Result<void> emit_payload(std::string_view,
                              std::shared_ptr<const EventPayload> payload) override {
        held.push_back(std::move(payload));
        return {};
    }
    std::vector<std::shared_ptr<const EventPayload>> held;
};

// A published queue keeps entry texts between updates: every payload must
// still be the whole queue as it was at its own update, whenever it is made,
// and queue.json must end with the last one.
TEST_F(QueueState, APublishedQueueGivesEachUpdateItsOwnWholeQueue) {
    // The holder is rooted in the fixture's folder, so queue.json and any journal land there.
    HoldingAppHandle holder(dir.path());
    std::vector<RenameResponse> queue;
    for (int i = 0; i < 150; ++i)
        queue.push_back(fresh_queue_entry("/d/" + std::to_string(i) + ".png"));
    std::vector<std::string> expected;
    {
        // The publication lives only for this block, so it has ended before the checks.
        PublishedQueue published(queue, holder);
        // The keys repeat 0 and 149, and 70 fails, so successes come from 0, 1, 64 and 149: four
        // distinct entries.
        for (int i : {0, 1, 64, 149, 149, 70, 0}) {
            const std::string key = "/d/" + std::to_string(i) + ".png";
            update_file_state(queue, true, false, "step " + std::to_string(expected.size()),
                              std::nullopt, "", key, holder);
            // The expected text is taken right after each update, as the queue stood then.
            expected.push_back(to_queue_json_text(queue));
            update_file_state(queue, false, i != 70, std::nullopt, "/d/N" + std::to_string(i),
                              i == 70 ? "Quota exceeded" : "", key, holder);
            expected.push_back(to_queue_json_text(queue));
        }
        // A key that matches no entry still produces one more payload.
        update_file_state(queue, true, false, std::nullopt, std::nullopt, "", "/d/none.png",
                          holder);
        expected.push_back(to_queue_json_text(queue));
    }
    ASSERT_EQ(holder.held.size(), expected.size());
    // Compared from last to first, so earlier payloads have their text made after later ones.
    for (std::size_t i = expected.size(); i-- > 0;)
        EXPECT_EQ(holder.held[i]->text(), expected[i]) << "update " << i;
    EXPECT_EQ(queue_file_text(), expected.back());
    // Four successes over 150 entries, as counted from the keys above.
    EXPECT_EQ(holder.tray_titles("progress").back(), "Queue Progress: 4/150");
    // What the journal held is in queue.json now: it went with the publication.
    for (const auto& entry : fs::directory_iterator(dir.path()))
        EXPECT_FALSE(entry.path().filename().string().starts_with("unrecorded-")) << entry.path();
}

// Killed right after a success: the entry is on disk though queue.json may
// not be written yet.
TEST_F(QueueState, ASuccessOfAPublishedQueueIsInItsJournalAtOnce) {
    auto queue = queue_of({"/d/a.png", "/d/b.png"});
    // A publication is in force for the rest of the test.
    PublishedQueue published(queue, app);
    start(queue, "/d/a.png");
    renamed(queue, "/d/a.png", "/d/Invoice.png");
    // Exactly one journal file, whose name starts with "unrecorded-", must hold the success.
    std::vector<fs::path> journals;
    for (const auto& entry : fs::directory_iterator(dir.path()))
        if (entry.path().filename().string().starts_with("unrecorded-")) journals.push_back(entry);
    ASSERT_EQ(journals.size(), 1u);
    EXPECT_TRUE(journals[0].string().ends_with(".jsonl"));
    std::ifstream in(journals[0]);
    const std::string text{std::istreambuf_iterator<char>(in), {}};
    // The journal holds the succeeded entry as one line of compact JSON.
    EXPECT_EQ(text, to_compact_json(to_json(queue[0])) + "\n");
}

}  // namespace
}  // namespace quillory
