#pragma once

#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

#include "core/app_handle.hpp"
#include "core/main_state.hpp"
#include "platform/debouncer.hpp"
#include "watch/file_age.hpp"
#include "watch/watch_preference.hpp"

namespace quillory {

inline constexpr std::string_view k_config_error_prefix = "Error getting file watch config: ";
inline constexpr std::string_view k_watcher_error_prefix = "Error creating watcher: ";
inline constexpr std::string_view k_register_error_prefix = "Error watching folder ";
inline constexpr std::string_view k_watching_error_prefix = "Error watching directory: ";

// A modify makes a file new only while it is younger than this many whole seconds.
inline constexpr std::uint64_t k_video_age_limit_seconds = 50;
inline constexpr std::uint64_t k_file_age_limit_seconds = 15;

// What the watcher reads from its surroundings; tests set the clocks.
struct WatchOptions {
    WallClock now = system_wall_clock();
    // Quiet time 1 second; ripe events looked for every quarter of it.
    DebouncerSettings debounce;
    // Called once every folder is registered, before the first event is taken.
    std::function<void()> on_watching;
};

// The folder watcher: reads the preference, watches its folders through the
// debouncer and renames each new matching file through a rename run of its own,
// one event at a time. Blocks until the channel closes or stop is requested (the
// rename run in progress is finished first); failures are written to standard
// error. Call it on a thread of its own.
void watch_dir(AppHandle& app, MainState state, std::stop_token stop = {},
               const WatchOptions& options = {});

// The files the watcher has sent to a rename run in this process, known by device,
// inode and modification time, which a rename or a link keeps. Where a file system
// cannot rename without replacing, the rename links the new name and unlinks the old
// one, and the link is a create event: this is how the watcher knows the file as its
// own and does not take it again.
class TakenFiles {
public:
    static constexpr std::size_t k_kept = 4096;  // the oldest are forgotten past this

    void add(const struct stat& st);
    bool contains(const struct stat& st) const;

private:
    struct Key {
        dev_t device;
        ino_t inode;
        std::int64_t mtime_seconds;
        long mtime_nanoseconds;
        bool operator==(const Key&) const = default;
    };
    static Key key_of(const struct stat& st);
    std::deque<Key> keys_;
};

// Handles the events of one batch in order, each to its end (its rename run
// included) before the next; stops early when stop is requested. With `taken`, a
// create event for a file the watcher already sent is left alone.
void handle_events(const EventBatch& batch, AppHandle& app, const MainState& state,
                   const WatchFolderConfig& config, const WallClock& now = system_wall_clock(),
                   std::stop_token stop = {}, TakenFiles* taken = nullptr);

// Whether a modified file is new: not the new path of an earlier rename by the
// application and younger than its age limit. Both lookups are made first.
bool modify_event_is_new_file(const std::string& path, const MainState& state,
                              const WallClock& now = system_wall_clock());

// One candidate file: matched by its parent folder and name (a leading "." of the
// name dropped) against the first entry that fits, then renamed when it exists and
// is supported, unless `taken` holds it (the file is recorded there as it is sent).
// Failures are reported inside.
void handle_create_event(const std::string& path, const MainState& state, AppHandle& app,
                         const WatchFolderConfig& config, TakenFiles* taken = nullptr);

// Writes "Error watching directory: " and each error on a line of standard error.
void log_errors(const ErrorBatch& errors);

// The watcher as the entry runs it: a thread of its own that is stopped and
// joined when the owner goes, so the thread, its channel and the debouncer end
// with the process. A rename run in progress is waited for up to k_stop_wait.
class WatchTask {
public:
    static constexpr std::chrono::seconds k_stop_wait{10};

    WatchTask() = default;
    ~WatchTask() { stop(); }
    WatchTask(const WatchTask&) = delete;
    WatchTask& operator=(const WatchTask&) = delete;

    // Starts watch_dir at most once; `app` must outlive this object.
    void start(AppHandle& app, MainState state, WatchOptions options = {});
    // Asks the watcher to end and waits for it; true when it ended in time.
    bool stop();
    bool running() const;

private:
    std::jthread thread_;
    std::optional<std::future<void>> done_;
};

}  // namespace quillory
