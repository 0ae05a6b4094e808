/*
 * Tests three pieces that carry file-system changes. FsWatcher watches a folder tree and calls a
 * sink with FsEvent values or Errors. Channel passes values between threads and closes once every
 * sender is gone. DebounceQueue holds events per path until the path has been quiet, and Debouncer
 * combines a watcher, a queue and a clock to send EventBatch and ErrorBatch messages. Recorder and
 * Batches gather callbacks under a mutex and let a test block on a condition variable with a
 * timeout, and ManualClock lets the debouncing tests decide when time passes.
 */
#include "platform/fs_watcher.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "platform/channel.hpp"
#include "platform/debouncer.hpp"
#include "support/temp_dir.hpp"

namespace quillory {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::TempDir;

// One upper bound for every wait; a wait ends as soon as its condition holds, so this only costs
// time when a test fails.
constexpr auto k_wait = 5s;

// Keeps what a watcher delivered, for a test to wait on.
class Recorder {
public:
    // Both callbacks capture this, so the Recorder must outlive the watcher that holds the sink.
    // In the fixture it is declared before the watcher and is therefore destroyed after it.
    FsWatcherSink sink() {
        return {.event =
                    [this](FsEvent event) {
                        std::lock_guard lock(mutex_);
                        events_.push_back(std::move(event));
                        // notify_all after each push wakes any waiter whose predicate may now
                        // hold.
                        changed_.notify_all();
                    },
                .error =
                    [this](Error error) {
                        std::lock_guard lock(mutex_);
                        errors_.push_back(error.report());
                        changed_.notify_all();
                    }};
    }

    // Waits until an event like this one has come; false after k_wait.
    bool wait_for(const FsEvent& expected) {
        std::unique_lock lock(mutex_);
        // The predicate is checked under the lock before sleeping and after each wakeup, so an
        // event that arrived before the call is found at once.
        return changed_.wait_for(lock, k_wait, [&] {
            return std::find(events_.begin(), events_.end(), expected) != events_.end();
        });
    }
    bool wait_for_error(const std::string& text) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, k_wait, [&] {
            return std::find(errors_.begin(), errors_.end(), text) != errors_.end();
        });
    }
    // Returns a copy, so callers can iterate without holding the lock.
    std::vector<FsEvent> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    // Builds failure text: each event as its numeric kind and first path, then each error.
    std::string describe() const {
        std::lock_guard lock(mutex_);
        std::string out;
        for (const auto& e : events_)
            out += std::to_string(static_cast<int>(e.kind)) + ":" +
                   (e.paths.empty() ? "" : e.paths[0]) + "\n";
        for (const auto& e : errors_) out += "error:" + e + "\n";
        return out;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<FsEvent> events_;
    std::vector<std::string> errors_;
};

void write_text(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Expected events carry exactly one path and are compared with delivered events by FsEvent
// equality.
FsEvent created(const fs::path& p) { return {FsEventKind::create, {p.string()}}; }
FsEvent modified(const fs::path& p) { return {FsEventKind::modify, {p.string()}}; }
FsEvent removed(const fs::path& p) { return {FsEventKind::remove, {p.string()}}; }

// Each test gets a fresh root with an existing sub folder, already watched recursively before the
// test body runs.
class FsWatcherTest : public ::testing::Test {
protected:
    TempDir dir;
    fs::path root = dir / "watched";
    Recorder recorder;
    std::unique_ptr<FsWatcher> watcher;

    void SetUp() override {
        fs::create_directories(root / "sub");
        auto made = FsWatcher::create(recorder.sink());
        ASSERT_TRUE(made) << made.error().report();
        watcher = std::move(*made);
        // sub exists before watching starts, which the first step of the later-folders test relies
        // on.
        ASSERT_TRUE(watcher->watch_recursive(root.string()));
    }
};

TEST_F(FsWatcherTest, FilesGiveCreateModifyAndRemoveWithTheirPaths) {
    write_text(root / "a.png", "x");
    EXPECT_TRUE(recorder.wait_for(created(root / "a.png"))) << recorder.describe();
    EXPECT_TRUE(recorder.wait_for(modified(root / "a.png"))) << recorder.describe();
    fs::remove(root / "a.png");
    EXPECT_TRUE(recorder.wait_for(removed(root / "a.png"))) << recorder.describe();
}

TEST_F(FsWatcherTest, AMoveIntoPlaceIsAModifyOfBothNames) {
    write_text(dir / "outside.png", "x");
    // A rename from outside the tree is expected as a modify of the new name.
    fs::rename(dir / "outside.png", root / "moved-in.png");
    EXPECT_TRUE(recorder.wait_for(modified(root / "moved-in.png"))) << recorder.describe();

    write_text(root / ".hidden.png", "x");
    // A rename inside the tree is expected as a modify of both the old and the new name, after the
    // create from writing.
    fs::rename(root / ".hidden.png", root / "hidden.png");
    EXPECT_TRUE(recorder.wait_for(created(root / ".hidden.png"))) << recorder.describe();
    EXPECT_TRUE(recorder.wait_for(modified(root / ".hidden.png"))) << recorder.describe();
    EXPECT_TRUE(recorder.wait_for(modified(root / "hidden.png"))) << recorder.describe();
}

TEST_F(FsWatcherTest, FoldersBelowAreWatchedAlsoWhenTheyAppearLater) {
    write_text(root / "sub" / "old-sub.png", "x");
    EXPECT_TRUE(recorder.wait_for(created(root / "sub" / "old-sub.png"))) << recorder.describe();

    // Folders made after watching began must be reported and also watched, so a file created two
    // levels down is seen.
    fs::create_directories(root / "new" / "deeper");
    EXPECT_TRUE(recorder.wait_for(created(root / "new"))) << recorder.describe();
    EXPECT_TRUE(recorder.wait_for(created(root / "new" / "deeper"))) << recorder.describe();
    write_text(root / "new" / "deeper" / "late.png", "x");
    EXPECT_TRUE(recorder.wait_for(created(root / "new" / "deeper" / "late.png")))
        << recorder.describe();

    // A folder moved within the tree is followed under its new name.
    fs::rename(root / "new", root / "renamed");
    EXPECT_TRUE(recorder.wait_for(modified(root / "renamed"))) << recorder.describe();
    write_text(root / "renamed" / "deeper" / "after-move.png", "x");
    EXPECT_TRUE(recorder.wait_for(created(root / "renamed" / "deeper" / "after-move.png")))
        << recorder.describe();
    // No event may carry the old folder path for the file written after the move.
    for (const auto& event : recorder.events())
        EXPECT_EQ(event.paths[0].find(root.string() + "/new/deeper/after"), std::string::npos);
}

TEST_F(FsWatcherTest, ARemovedWatchedFolderIsReportedAsAnError) {
    // Removing the watched root itself must reach the sink's error callback, naming the root.
    fs::remove_all(root);
    EXPECT_TRUE(recorder.wait_for_error("watched folder was removed: " + root.string()))
        << recorder.describe();
}

TEST(FsWatcher, AFolderThatCannotBeWatchedFailsWithTheSystemsText) {
    TempDir dir;
    Recorder recorder;
    auto watcher = FsWatcher::create(recorder.sink());
    ASSERT_TRUE(watcher);
    auto missing = (*watcher)->watch_recursive((dir / "missing").string());
    ASSERT_FALSE(missing);
    // The error text is the system's own message with its number; a plain file fails with its own
    // "Not a directory" text.
    EXPECT_EQ(missing.error().report(), "No such file or directory (os error 2)");
    write_text(dir / "file", "x");
    auto file = (*watcher)->watch_recursive((dir / "file").string());
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error().report(), "Not a directory (os error 20)");
}

TEST(Channel, DeliversInOrderThenClosesWhenTheSendersAreGone) {
    // make returns a connected sender and receiver.
    auto [sender, receiver] = Channel<int>::make();
    {
        auto moved = std::move(sender);
        // Senders can be copied, and the channel stays open while any copy exists.
        auto copy = moved;
        moved.send(1);
        copy.send(2);
    }
    EXPECT_EQ(receiver.receive(), 1);
    EXPECT_EQ(receiver.receive(), 2);
    // After both senders were destroyed at the end of the block, receive returns the queued values
    // in order, then nullopt instead of blocking.
    EXPECT_EQ(receiver.receive(), std::nullopt);
}

TEST(Channel, CloseWakesABlockedReceive) {
    auto [sender, receiver] = Channel<int>::make();
    std::optional<int> got = 7;
    std::thread waiting([&receiver, &got] { got = receiver.receive(); });
    // The sleep lets the thread reach the blocking receive first; got starts at 7, so nullopt
    // proves receive returned.
    std::this_thread::sleep_for(20ms);
    receiver.close();
    waiting.join();
    EXPECT_EQ(got, std::nullopt);
    // After close, send returns false even though a sender still exists.
    EXPECT_FALSE(sender.send(3));
}

// --- Debouncing -------------------------------------------------------------

using Clock = std::chrono::steady_clock;

TEST(DebounceQueue, ReleasesAPathOnceItHasBeenQuietAndMergesItsModifies) {
    // All times are built from a fixed start, so the queue tests never read the real clock.
    const auto t0 = Clock::time_point{} + 100s;
    const auto quiet = 1000ms;
    const auto create = [](std::string p) { return FsEvent{FsEventKind::create, {std::move(p)}}; };
    const auto modify = [](std::string p) { return FsEvent{FsEventKind::modify, {std::move(p)}}; };
    const auto remove = [](std::string p) { return FsEvent{FsEventKind::remove, {std::move(p)}}; };

    DebounceQueue queue;
    queue.add(create("/w/a.png"), t0);
    queue.add(modify("/w/a.png"), t0 + 300ms);  // merged into the create
    queue.add(modify("/w/b.png"), t0 + 100ms);
    queue.add(modify("/w/b.png"), t0 + 200ms);  // merged into the modify
    queue.add(FsEvent{FsEventKind::other, {}}, t0 + 100ms);
    queue.add(FsEvent{FsEventKind::other, {}}, t0 + 100ms);  // no path: never merged
    queue.add(remove("/w/c.png"), t0);
    queue.add(create("/w/c.png"), t0 + 50ms);  // a new file after a removal stays apart
    // Eight adds leave six entries: a.png and b.png each merged once, the two path-less events
    // kept apart, and c.png's remove and create kept as two.
    EXPECT_EQ(queue.size(), 6u);

    // A path is ripe once now minus its last touch reaches quiet. The earliest touches were at t0,
    // so at t0 + 999 ms nothing qualifies.
    EXPECT_TRUE(queue.take_ripe(t0 + 999ms, quiet).empty());
    // c.png was last touched at t0 + 50 ms; both its events go together, in order.
    EXPECT_EQ(queue.take_ripe(t0 + 1050ms, quiet),
              (EventBatch{remove("/w/c.png"), create("/w/c.png")}));
    // The two path-less events, both added at t0 + 100 ms, ripen together at t0 + 1100 ms.
    EXPECT_EQ(queue.take_ripe(t0 + 1100ms, quiet),
              (EventBatch{FsEvent{FsEventKind::other, {}}, FsEvent{FsEventKind::other, {}}}));
    // b.png was last touched at t0 + 200 ms, so it is ripe at t0 + 1299 ms, while a.png, touched
    // at t0 + 300 ms, is 1 ms short.
    EXPECT_EQ(queue.take_ripe(t0 + 1299ms, quiet), (EventBatch{modify("/w/b.png")}));
    // The merged a.png entry keeps the create kind; the later modify only moved its time.
    EXPECT_EQ(queue.take_ripe(t0 + 1300ms, quiet), (EventBatch{create("/w/a.png")}));
    EXPECT_EQ(queue.size(), 0u);

    // A path that keeps changing is held until it is quiet.
    queue.add(modify("/w/d.png"), t0 + 2000ms);
    queue.add(modify("/w/d.png"), t0 + 2900ms);
    // At t0 + 3500 ms the last modify is 600 ms old. At t0 + 3900 ms it is exactly 1000 ms old and
    // is released.
    EXPECT_TRUE(queue.take_ripe(t0 + 3500ms, quiet).empty());
    EXPECT_EQ(queue.take_ripe(t0 + 3900ms, quiet), (EventBatch{modify("/w/d.png")}));
}

// A clock that stands still until the test moves it.
struct ManualClock {
    // Ticks start at one hour and are shared through the shared_ptr, so clocks handed out earlier
    // see later advances and stay valid if the ManualClock goes first.
    std::shared_ptr<std::atomic<Clock::rep>> ticks =
        std::make_shared<std::atomic<Clock::rep>>(Clock::duration(1h).count());
    DebounceClock clock() const {
        // The lambda captures the shared_ptr by value, not the ManualClock.
        return [t = ticks] { return Clock::time_point(Clock::duration(t->load())); };
    }
    void advance(Clock::duration by) { ticks->fetch_add(by.count()); }
};

// Collects what a debouncer sends, for a test to wait on.
struct Batches {
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<DebouncedMessage> messages;

    // Captures this, so Batches must outlive the debouncer; each message is pushed under the mutex
    // and waiters are woken.
    Debouncer::Send send() {
        return [this](DebouncedMessage message) {
            std::lock_guard lock(mutex);
            messages.push_back(std::move(message));
            arrived.notify_all();
        };
    }
    bool wait_for_count(std::size_t n, Clock::duration within = k_wait) {
        std::unique_lock lock(mutex);
        return arrived.wait_for(lock, within, [&] { return messages.size() >= n; });
    }
};

TEST(Debouncer, HoldsEventsUntilTheClockSaysTheyAreRipeAndSendsErrorsApart) {
    TempDir dir;
    fs::create_directories(dir / "w");
    ManualClock clock;
    Batches batches;
    auto debouncer =
        Debouncer::create({.quiet = 1000ms, .tick = 10ms, .clock = clock.clock()}, batches.send());
    ASSERT_TRUE(debouncer) << debouncer.error().report();
    ASSERT_TRUE((*debouncer)->watcher().watch_recursive((dir / "w").string()));

    write_text(dir / "w" / "shot.png", "x");
    // Polls in real time until the first event reaches the queue, for up to k_wait.
    for (auto end = Clock::now() + k_wait; (*debouncer)->pending() == 0 && Clock::now() < end;)
        std::this_thread::sleep_for(5ms);
    std::this_thread::sleep_for(50ms);  // the write's modify follows its create
    ASSERT_EQ((*debouncer)->pending(), 1u) << "create and modify of one file are merged";
    // The manual clock has not moved since the events came, so 999 ms leaves them 1 ms short.
    clock.advance(999ms);
    EXPECT_FALSE(batches.wait_for_count(1, 100ms)) << "nothing is ripe before the quiet time";
    // The last millisecond makes the entry exactly quiet-old, and it is sent as one EventBatch.
    clock.advance(1ms);
    ASSERT_TRUE(batches.wait_for_count(1));
    {
        std::lock_guard lock(batches.mutex);
        const auto* events = std::get_if<EventBatch>(&batches.messages[0]);
        ASSERT_NE(events, nullptr);
        EXPECT_EQ(*events,
                  (EventBatch{{FsEventKind::create, {(dir / "w" / "shot.png").string()}}}));
    }

    // Errors are not held back by the quiet time.
    fs::remove_all(dir / "w");
    ASSERT_TRUE(batches.wait_for_count(2));
    std::lock_guard lock(batches.mutex);
    const auto* errors = std::get_if<ErrorBatch>(&batches.messages[1]);
    ASSERT_NE(errors, nullptr);
    ASSERT_EQ(errors->size(), 1u);
    EXPECT_EQ((*errors)[0].report(), "watched folder was removed: " + (dir / "w").string());
}

TEST(Debouncer, DroppingItStopsItsThreadsAndDropsItsSender) {
    TempDir dir;
    auto [sender, receiver] = Channel<DebouncedMessage>::make();
    // The Send callback owns the only sender, so destroying the debouncer, and the callback with
    // it, closes the channel.
    auto debouncer = Debouncer::create(
        {}, [s = std::move(sender)](DebouncedMessage message) { s.send(std::move(message)); });
    ASSERT_TRUE(debouncer);
    ASSERT_TRUE((*debouncer)->watcher().watch_recursive(dir.path().string()));
    // The write leaves an event pending when reset runs.
    write_text(dir / "pending.png", "x");
    std::this_thread::sleep_for(50ms);
    // reset destroys the debouncer. Its threads and callback must be gone by the time receive runs
    // for the channel to report closed.
    debouncer->reset();
    // The channel closed: the receive returns at once, and nothing ripe came later.
    EXPECT_EQ(receiver.receive(), std::nullopt);
}

}  // namespace
}  // namespace quillory
