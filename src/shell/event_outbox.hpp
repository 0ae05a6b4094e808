#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/event_payload.hpp"

namespace quillory {

// Events on their way to the pages, in the order they were sent. An event
// named as a snapshot carries the whole of something (the queue), so of those
// only the latest not yet handed over is kept: a busy page gets the newest one,
// never a backlog. Every other event is handed over each time, and a snapshot
// waiting goes out before any later event of another name. Once a batch is
// handed over, the next waits until the taker acknowledges it. Not thread-safe.
class EventOutbox {
public:
    struct Event {
        std::string name;
        std::string payload;
        // When set, the payload's text, made when first asked for.
        std::shared_ptr<const EventPayload> made_later;

        std::string_view text() const { return made_later ? made_later->text() : payload; }
    };

    explicit EventOutbox(std::vector<std::string> snapshot_names);

    void push(std::string name, std::string payload);
    void push(std::string name, std::shared_ptr<const EventPayload> payload);
    void push(Event event);
    // Everything waiting, oldest first; nothing while a batch is unacknowledged.
    std::vector<Event> take();
    // The taker is done with count more of the events handed over.
    void acknowledge(std::size_t count);
    // The taker is a new one (a page loaded again): what the old one was
    // handed is gone with it.
    void forget_handed_over();

    std::size_t waiting() const { return waiting_.size(); }

private:
    bool is_snapshot(const std::string& name) const;

    std::vector<std::string> snapshot_names_;
    std::deque<Event> waiting_;
    std::size_t unacknowledged_ = 0;
};

}  // namespace quillory
