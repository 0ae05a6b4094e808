#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <variant>
#include <vector>

#include "platform/error.hpp"
#include "platform/fs_watcher.hpp"

namespace quillory {

using DebounceClock = std::function<std::chrono::steady_clock::time_point()>;

// What a debouncer sends: ripe events in arrival order, or the watcher's errors.
using EventBatch = std::vector<FsEvent>;
using ErrorBatch = std::vector<Error>;
using DebouncedMessage = std::variant<EventBatch, ErrorBatch>;

// The events of a debouncer not yet released, keyed by their first path (an event
// without paths is a key of its own). An event is ripe once its path has been quiet
// for the quiet time. A modify of a path whose last pending event is a create or a
// modify is merged into it, as is a repeat of the last pending event; both only
// move the path's quiet time on. Not thread-safe.
class DebounceQueue {
public:
    void add(FsEvent event, std::chrono::steady_clock::time_point at);
    // The ripe events in arrival order, removed from the queue.
    EventBatch take_ripe(std::chrono::steady_clock::time_point now,
                         std::chrono::milliseconds quiet);
    std::size_t size() const { return events_.size(); }

private:
    struct Pending {
        FsEvent event;
        std::string key;
    };
    struct PathState {
        std::chrono::steady_clock::time_point last_activity;
        std::list<Pending>::iterator last_event;
        std::size_t pending = 0;
    };

    std::list<Pending> events_;
    std::unordered_map<std::string, PathState> paths_;
    std::uint64_t unnamed_ = 0;
};

struct DebouncerSettings {
    std::chrono::milliseconds quiet{1000};
    // How often ripe events are looked for; none means a quarter of the quiet time.
    std::optional<std::chrono::milliseconds> tick;
    DebounceClock clock = [] { return std::chrono::steady_clock::now(); };
};

// A file-system watcher whose events are held until they are ripe and then sent
// in batches from a thread of the debouncer's own, every tick: first the errors
// gathered since the last tick (undelayed, as one batch), then the ripe events.
// `send` is called only on that thread and is dropped with the debouncer, after
// the watcher and the thread have stopped.
class Debouncer {
public:
    using Send = std::function<void(DebouncedMessage)>;

    static Result<std::unique_ptr<Debouncer>> create(DebouncerSettings settings, Send send);
    ~Debouncer();
    Debouncer(const Debouncer&) = delete;
    Debouncer& operator=(const Debouncer&) = delete;

    // Register folders here.
    FsWatcher& watcher() { return *watcher_; }

    // Events held now, for measurements.
    std::size_t pending() const;

private:
    Debouncer(DebouncerSettings settings, Send send);
    void tick_loop();

    DebouncerSettings settings_;
    Send send_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    DebounceQueue queue_;
    ErrorBatch errors_;
    std::thread thread_;
    std::unique_ptr<FsWatcher> watcher_;
};

}  // namespace quillory
