/*
 * Holds file-system events back until their path has been quiet long enough, then hands them on in
 * batches. Watcher callbacks add events and errors under the debouncer's mutex. A thread of the
 * debouncer's own wakes every tick, takes the ripe events and the errors under that mutex, and
 * calls send without it. DebounceQueue keeps arrival order in a list and per-path state in a map
 * whose entries point into that list.
 */
#include "platform/debouncer.hpp"

namespace quillory {

namespace {

constexpr int k_default_ticks_per_quiet_time = 4;

// Example: a create followed by a modify of the same path keeps only the create, and two modifies
// keep the first. A delete after a create is kept unless the two events are equal.
bool merges_into(const FsEvent& later, const FsEvent& pending) {
    if (later == pending) return true;
    return later.kind == FsEventKind::modify &&
           (pending.kind == FsEventKind::create || pending.kind == FsEventKind::modify);
}

}  // namespace

void DebounceQueue::add(FsEvent event, std::chrono::steady_clock::time_point at) {
    // A path never holds a NUL byte, so these keys cannot meet a path's.
    std::string key =
        event.paths.empty() ? std::string(1, '\0') + std::to_string(unnamed_++) : event.paths[0];
    auto [state, fresh] = paths_.try_emplace(key);
    state->second.last_activity = at;
    if (!fresh && merges_into(event, state->second.last_event->event)) return;
    state->second.last_event = events_.insert(events_.end(), Pending{std::move(event), key});
    ++state->second.pending;
}

EventBatch DebounceQueue::take_ripe(std::chrono::steady_clock::time_point now,
                                    std::chrono::milliseconds quiet) {
    EventBatch ripe;
    for (auto it = events_.begin(); it != events_.end();) {
        auto state = paths_.find(it->key);
        if (now - state->second.last_activity < quiet) {
            ++it;
            continue;
        }
        ripe.push_back(std::move(it->event));
        // All events of a path share its last_activity, so at a given now they ripen together. The
        // last one taken brings pending to zero and erases the state, so last_event never refers
        // to an erased list element.
        if (--state->second.pending == 0) paths_.erase(state);
        it = events_.erase(it);
    }
    return ripe;
}

Result<std::unique_ptr<Debouncer>> Debouncer::create(DebouncerSettings settings, Send send) {
    std::unique_ptr<Debouncer> debouncer(new Debouncer(std::move(settings), std::move(send)));
    Debouncer* self = debouncer.get();
    auto watcher = FsWatcher::create({
        .event =
            [self](FsEvent event) {
                const auto at = self->settings_.clock();
                std::lock_guard lock(self->mutex_);
                self->queue_.add(std::move(event), at);
            },
        .error =
            [self](Error error) {
                std::lock_guard lock(self->mutex_);
                self->errors_.push_back(std::move(error));
            },
    });
    if (!watcher) return std::unexpected(std::move(watcher.error()));
    debouncer->watcher_ = std::move(*watcher);
    debouncer->thread_ = std::thread([self] { self->tick_loop(); });
    return debouncer;
}

Debouncer::Debouncer(DebouncerSettings settings, Send send)
    : settings_(std::move(settings)), send_(std::move(send)) {}

Debouncer::~Debouncer() {
    // The watcher goes first so that nothing is added while the thread stops.
    watcher_.reset();
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

std::size_t Debouncer::pending() const {
    std::lock_guard lock(mutex_);
    return queue_.size();
}

void Debouncer::tick_loop() {
    const auto tick = settings_.tick.value_or(settings_.quiet / k_default_ticks_per_quiet_time);
    std::unique_lock lock(mutex_);
    // wait_for returns true only once stopping_ is set, which ends the loop; each timeout runs one
    // tick.
    while (!wake_.wait_for(lock, tick, [this] { return stopping_; })) {
        // The clear is needed because a moved-from vector is left valid but in an unspecified
        // state.
        ErrorBatch errors = std::move(errors_);
        errors_.clear();
        EventBatch ripe = queue_.take_ripe(settings_.clock(), settings_.quiet);
        // The lock is dropped while send runs, so watcher callbacks can keep adding in the
        // meantime.
        lock.unlock();
        if (!errors.empty()) send_(std::move(errors));
        if (!ripe.empty()) send_(std::move(ripe));
        lock.lock();
    }
}

}  // namespace quillory
