// The folder watcher under a burst of 1,000 new files in one watched folder.
//
// BM_WatcherIntake: how fast the watcher takes the burst in, beside a bare inotify
// read of the same burst (the ratio is the watcher's own cost), how many events
// per second it sustains, none lost, and what it holds in memory while the
// debouncer keeps the whole burst.
//
// BM_WatchAndRename: the whole road with the naming service answering at once:
// time from the burst until every file is renamed and recorded, beside the same
// 1,000 rename runs started directly (the ratio is what watching adds), every
// file renamed exactly once.
#include <benchmark/benchmark.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "core/history_commands.hpp"
#include "core/history_db.hpp"
#include "core/index_schema.hpp"
#include "core/search_index.hpp"
#include "platform/debouncer.hpp"
#include "platform/fs_watcher.hpp"
#include "rename/rename_recording.hpp"
#include "rename/rename_response.hpp"
#include "rename/service_request.hpp"
#include "support/fake_naming_service.hpp"
#include "support/filled_main_state.hpp"
#include "support/recording_app_handle.hpp"
#include "support/temp_dir.hpp"
#include "unit/rename/test_images.hpp"
#include "watch/folder_watcher.hpp"

namespace {

namespace fs = std::filesystem;
using namespace quillory;
using namespace quillory::testing;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Every burst writes this many files, and every check of loss or completeness compares against it.
constexpr int k_files = 1000;
// The upper bound on every wait, so a lost event ends a run instead of hanging it.
constexpr auto k_give_up = 600s;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Resident memory of the process in kilobytes.
long resident_kb() {
    // The second field of statm is the resident page count.
    long pages = 0, resident = 0;
    if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    // Pages are turned into kilobytes; for example, 4096-byte pages give a factor of 4, so 2500
    // pages are 10000 kB. If the file cannot be opened or parsed, the result is 0.
    return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

// The burst: k_files small images written one after the other.
std::vector<std::string> burst(const fs::path& folder, const std::string& image) {
    // The names run from Capture-0.png to Capture-999.png; the "Capture" prefix is what the watch
    // preference and RenameSetup::outcome both look for.
    std::vector<std::string> paths;
    paths.reserve(k_files);
    for (int i = 0; i < k_files; ++i) {
        paths.push_back((folder / ("Capture-" + std::to_string(i) + ".png")).string());
        // The temporary stream is closed at the end of this statement, so each file is fully
        // written before the next one is created.
        std::ofstream(paths.back(), std::ios::binary) << image;
    }
    return paths;
}

// Counts create events and every event, for a waiter.
struct Tally {
    std::mutex mutex;
    std::condition_variable changed;
    // A set, so a path reported as created more than once counts once.
    std::set<std::string> created;
    std::size_t events = 0;

    void take(const FsEvent& event) {
        std::lock_guard lock(mutex);
        ++events;
        // at(0) throws if a create event carries no path.
        if (event.kind == FsEventKind::create) created.insert(event.paths.at(0));
        changed.notify_all();
    }
    std::size_t creates() {
        std::lock_guard lock(mutex);
        return created.size();
    }
    // Returns false if fewer than n distinct creates arrive within k_give_up.
    bool wait_for_creates(std::size_t n) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, k_give_up, [&] { return created.size() >= n; });
    }
};

// Reads raw inotify events of folder until k_files creates were seen; gives the
// number of events read.
std::size_t bare_inotify_read(int fd) {
    // The buffer is aligned for inotify_event, so the records cast out of it have aligned fields.
    alignas(inotify_event) char buffer[64 * 1024];
    std::size_t creates = 0, events = 0;
    while (creates < static_cast<std::size_t>(k_files)) {
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        // A failing read, or one that returns nothing, ends the loop even before all creates are
        // seen.
        if (got <= 0) break;
        for (char* at = buffer; at < buffer + got;) {
            auto* event = reinterpret_cast<inotify_event*>(at);
            ++events;
            if (event->mask & IN_CREATE) ++creates;
            // Each record is the fixed header plus len bytes of name, padding included, so this
            // moves to the next record.
            at += sizeof(inotify_event) + event->len;
        }
    }
    return events;
}

void BM_WatcherIntake(benchmark::State& state) {
    const std::string image = png_image(64, 48);
    for (auto _ : state) {
        // A fresh folder each pass; each stage below uses its own subfolder, so no stage sees
        // another's files.
        TempDir dir;
        // Baseline: inotify read bare, same mask as a plain watch of one folder.
        fs::create_directories(dir / "bare");
        // Without IN_NONBLOCK, the reader thread blocks in read until events arrive.
        const int fd = ::inotify_init1(IN_CLOEXEC);
        ::inotify_add_watch(fd, (dir / "bare").c_str(),
                            IN_CREATE | IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO |
                                IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF);
        // The clock starts before the reader is launched and the burst is written, so, like the
        // watcher's time, it covers writing the files as well as reading the events.
        auto bare_start = Clock::now();
        auto reader = std::async(std::launch::async, [fd] { return bare_inotify_read(fd); });
        burst(dir / "bare", image);
        // get() blocks until the reader has counted k_files creates or read has failed.
        const std::size_t bare_events = reader.get();
        const double bare_ms = ms_since(bare_start);
        ::close(fd);

        // The platform watcher, without debouncing.
        fs::create_directories(dir / "watched");
        Tally tally;
        auto watcher = FsWatcher::create(
            {.event = [&tally](FsEvent e) { tally.take(e); }, .error = [](Error) {}});
        // Errors reported by the watcher are ignored; loss shows up instead in the "lost" counter.
        if (!watcher || !(*watcher)->watch_recursive((dir / "watched").string())) {
            state.SkipWithError("watcher not started");
            return;
        }
        auto watcher_start = Clock::now();
        burst(dir / "watched", image);
        // The result is not checked: on a timeout, watcher_ms grows to about k_give_up and "lost"
        // counts the missing creates.
        tally.wait_for_creates(k_files);
        const double watcher_ms = ms_since(watcher_start);
        // The watcher is released before the debouncer stage, so its events cannot mix into the
        // next tally.
        watcher->reset();

        // The debouncer holding the whole burst, then releasing it.
        fs::create_directories(dir / "debounced");
        Tally released;
        std::atomic<std::size_t> batches = 0;
        // Taken before the debouncer is created, so the growth includes its setup as well as the
        // held events.
        const long rss_before = resident_kb();
        // Every message counts as a batch, but only EventBatch alternatives carry events to tally.
        auto debouncer = Debouncer::create({}, [&](DebouncedMessage message) {
            ++batches;
            if (auto* events = std::get_if<EventBatch>(&message))
                for (const auto& e : *events) released.take(e);
        });
        if (!debouncer || !(*debouncer)->watcher().watch_recursive((dir / "debounced").string())) {
            state.SkipWithError("debouncer not started");
            return;
        }
        auto debounce_start = Clock::now();
        burst(dir / "debounced", image);
        // Sampled while the whole burst is held, before the first event ripens.
        while ((*debouncer)->pending() < static_cast<std::size_t>(k_files) &&
               released.creates() == 0 && Clock::now() - debounce_start < k_give_up)
            std::this_thread::sleep_for(1ms);
        const long rss_held = resident_kb();
        // This can be below k_files if release began before all events were pending.
        const std::size_t held = (*debouncer)->pending();
        released.wait_for_creates(k_files);
        const double debounced_ms = ms_since(debounce_start);
        debouncer->reset();

        // The reported time is the watcher's alone; the bare and debounced times go into counters.
        state.SetIterationTime(watcher_ms / 1000);
        state.counters["bare_inotify_ms"] = bare_ms;
        state.counters["watcher_ms"] = watcher_ms;
        // For example, 120 ms for the watcher against 100 ms bare gives 1.20.
        state.counters["watcher_vs_bare"] = watcher_ms / bare_ms;
        state.counters["raw_events"] = static_cast<double>(tally.events);
        state.counters["bare_events"] = static_cast<double>(bare_events);
        // This counts every raw event, not only creates; for example, 3000 events in 150 ms give
        // 20000 events per second.
        state.counters["events_per_s"] = tally.events / (watcher_ms / 1000);
        // Read without the lock, which is fine here because the watcher was released above.
        state.counters["lost"] = static_cast<double>(k_files - tally.created.size());
        state.counters["debounced_held"] = static_cast<double>(held);
        state.counters["debounced_ms"] = debounced_ms;
        state.counters["debounced_lost"] = static_cast<double>(k_files - released.created.size());
        state.counters["debounced_batches"] = static_cast<double>(batches.load());
        state.counters["watcher_rss_kb"] = static_cast<double>(rss_held - rss_before);
        std::printf(
            "intake: watcher %.1f ms, bare inotify %.1f ms, ratio %.2f; %.0f events/s; "
            "lost %zu; debouncer held %zu events in %ld kB, released all in %.0f ms\n",
            watcher_ms, bare_ms, watcher_ms / bare_ms, tally.events / (watcher_ms / 1000),
            k_files - tally.created.size(), held, rss_held - rss_before, debounced_ms);
    }
}

// Counts the runs that ended recorded, without keeping their payloads.
class CountingAppHandle : public RecordingAppHandle {
public:
    using RecordingAppHandle::RecordingAppHandle;
    // Only the reload-search-page event counts as a recorded run; every other event is dropped and
    // still returns success.
    Result<void> emit(std::string_view event, const Json&) override {
        if (event == k_reload_search_page_event) {
            std::lock_guard lock(mutex_);
            ++recorded_;
            changed_.notify_all();
        }
        return {};
    }
    // The queue's payloads are not made at all.
    Result<void> emit_payload(std::string_view, std::shared_ptr<const EventPayload>) override {
        return {};
    }
    // Returns false if fewer than n runs are recorded within k_give_up.
    bool wait_for(int n) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, k_give_up, [&] { return recorded_ >= n; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int recorded_ = 0;
};

// Member order matters: dir comes before the paths built from it, and app_data before app, which
// is constructed with it. ready() must succeed before use.
struct RenameSetup {
    TempDir dir;
    fs::path app_data = dir / "app";
    fs::path files = dir / "files";
    MainState slots;
    CountingAppHandle app{app_data};

    bool ready() {
        fs::create_directories(files);
        fs::create_directories(app_data);
        // False when fill_main_state fails; the caller then skips the benchmark.
        return fill_main_state(slots, app_data).has_value();
    }
    // Rows recorded and files left with their old names.
    std::pair<std::int64_t, std::size_t> outcome() {
        // The row count is -1 when the count query fails; left counts files still named
        // "Capture-…", which are the ones not renamed.
        auto count = count_total_images_in_db(slots.db);
        std::size_t left = 0;
        for (const auto& e : fs::directory_iterator(files))
            if (e.path().filename().string().starts_with("Capture-")) ++left;
        return {count ? count->get<std::int64_t>() : -1, left};
    }
};

void BM_WatchAndRename(benchmark::State& state) {
    FakeNamingService service;
    // Every request gets the same answer, so no file needs its own rule.
    service.set_fallback(FakeNamingService::rename_answer("any", "Tidy name"));
    // These variables point the rename code at the fake service, with a token.
    setenv(k_service_url_variable, service.base_url().c_str(), 1);
    setenv(k_service_token_variable, "bench-token", 1);
    const std::string image = png_image(64, 48);

    for (auto _ : state) {
        // Baseline: the same runs, one file each, started directly.
        RenameSetup direct;
        if (!direct.ready()) {
            state.SkipWithError("state not filled");
            return;
        }
        // The burst is written before the clock starts, so direct_ms covers only the rename runs,
        // while watch_ms also includes writing the burst.
        const auto paths = burst(direct.files, image);
        auto direct_start = Clock::now();
        for (const auto& path : paths)
            (void)rename_images_and_update_db_and_index({path}, {fresh_queue_entry(path)},
                                                        direct.slots, direct.app);
        const double direct_ms = ms_since(direct_start);
        const auto [direct_rows, direct_left] = direct.outcome();

        // The watcher taking the burst.
        RenameSetup watched;
        if (!watched.ready()) {
            state.SkipWithError("state not filled");
            return;
        }
        // Written before the task starts: one watched folder, limited to names starting with
        // "Capture", which is what the burst writes.
        std::ofstream(watched.app_data / "watch_preference.json") << Json{
            {"watchPaths",
             Json::array({{{"folderPath", watched.files.string()},
                           {"fileNameStartsWith", "Capture"}}})}}.dump();
        // The service keeps requests across iterations, so the difference gives this iteration's
        // requests.
        const std::size_t requests_before = service.service_requests().size();
        const long rss_before = resident_kb();
        std::promise<void> watching;
        WatchOptions options;
        options.on_watching = [&watching] { watching.set_value(); };
        WatchTask task;
        task.start(watched.app, watched.slots, options);
        // Waiting for on_watching before the burst ensures the watch is active, so the first files
        // are not missed.
        watching.get_future().wait();
        auto watch_start = Clock::now();
        burst(watched.files, image);
        // Waits for k_files recorded runs, or gives up after k_give_up.
        const bool all = watched.app.wait_for(k_files);
        const double watch_ms = ms_since(watch_start);
        // Taken right after the runs end, before the quiet time below.
        const long rss_after = resident_kb();
        // Whatever the renames themselves set off is handled within a quiet time.
        std::this_thread::sleep_for(1500ms);
        // Stopped before outcome() so the database and folder do not change while they are read.
        task.stop();
        const auto [rows, left] = watched.outcome();
        const std::size_t requests = service.service_requests().size() - requests_before;

        state.SetIterationTime(watch_ms / 1000);
        state.counters["direct_ms"] = direct_ms;
        state.counters["watched_ms"] = watch_ms;
        state.counters["watched_vs_direct"] = watch_ms / direct_ms;
        state.counters["files_per_s"] = k_files / (watch_ms / 1000);
        state.counters["recorded"] = static_cast<double>(rows);
        state.counters["requests"] = static_cast<double>(requests);
        state.counters["left_unrenamed"] = static_cast<double>(left);
        state.counters["rss_growth_kb"] = static_cast<double>(rss_after - rss_before);
        std::printf(
            "rename: watched %.0f ms, direct %.0f ms, ratio %.2f; %s; %lld recorded, "
            "%zu requests, %zu left (direct: %lld recorded, %zu left); rss +%ld kB\n",
            watch_ms, direct_ms, watch_ms / direct_ms, all ? "all runs ended" : "TIMED OUT",
            static_cast<long long>(rows), requests, left, static_cast<long long>(direct_rows),
            direct_left, rss_after - rss_before);
        // Passes only if every run ended, with exactly k_files rows, exactly k_files requests (no
        // file sent twice) and no file left with its old name.
        if (!all || rows != k_files || requests != static_cast<std::size_t>(k_files) || left != 0)
            state.SkipWithError("a file was lost or renamed twice");
    }
    unsetenv(k_service_url_variable);
    unsetenv(k_service_token_variable);
}

// One iteration each; with UseManualTime, the reported time is the value passed to
// SetIterationTime.
BENCHMARK(BM_WatcherIntake)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WatchAndRename)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
