#pragma once

#include <string>

namespace quillory {

// The payload of an event whose text is made only when the event goes out:
// the whole of something that changes often (the queue), of which most
// versions are overtaken before anyone takes them. It stands for one version
// and never changes once emitted; text() may be called from any thread, as
// often as wanted.
class EventPayload {
public:
    virtual ~EventPayload() = default;
    // The payload as compact JSON.
    virtual const std::string& text() const = 0;
};

}  // namespace quillory
