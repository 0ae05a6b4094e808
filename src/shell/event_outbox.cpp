/*
 * Queues events in arrival order and hands them over as whole batches, one outstanding batch at a
 * time. take moves everything waiting into a batch and records its size; acknowledge counts that
 * down, and forget_handed_over drops it for a reloaded page.
 */
#include "shell/event_outbox.hpp"

#include <algorithm>
#include <utility>

namespace quillory {

EventOutbox::EventOutbox(std::vector<std::string> snapshot_names)
    : snapshot_names_(std::move(snapshot_names)) {}

bool EventOutbox::is_snapshot(const std::string& name) const {
    return std::find(snapshot_names_.begin(), snapshot_names_.end(), name) != snapshot_names_.end();
}

void EventOutbox::push(std::string name, std::string payload) {
    push(Event{std::move(name), std::move(payload), nullptr});
}

void EventOutbox::push(std::string name, std::shared_ptr<const EventPayload> payload) {
    push(Event{std::move(name), {}, std::move(payload)});
}

void EventOutbox::push(Event event) {
    // Only the last one waiting can give way: one before another event keeps
    // its place, so that event is never seen beside an older whole.
    if (!waiting_.empty() && waiting_.back().name == event.name && is_snapshot(event.name)) {
        waiting_.back() = std::move(event);
        return;
    }
    waiting_.push_back(std::move(event));
}

std::vector<EventOutbox::Event> EventOutbox::take() {
    // While any of the last batch is unacknowledged nothing goes out, so pushes keep collecting
    // and snapshots keep folding.
    if (unacknowledged_ > 0 || waiting_.empty()) return {};
    std::vector<Event> batch(std::make_move_iterator(waiting_.begin()),
                             std::make_move_iterator(waiting_.end()));
    waiting_.clear();
    unacknowledged_ = batch.size();
    return batch;
}

void EventOutbox::acknowledge(std::size_t count) {
    // Clamped, so acknowledging more than was handed over leaves zero instead of a wrapped count.
    unacknowledged_ -= std::min(count, unacknowledged_);
}

void EventOutbox::forget_handed_over() { unacknowledged_ = 0; }

}  // namespace quillory
