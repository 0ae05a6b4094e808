/*
 * Keeps an error as its outermost message plus a chain of causes. context puts a new message on
 * top of that chain, and report joins everything outermost first.
 */
#include "platform/error.hpp"

namespace quillory {

std::string Error::report() const {
    std::string out = message_;
    for (const auto& cause : causes_) {
        out += ": ";
        out += cause;
    }
    return out;
}

Error Error::context(std::string outer) && {
    Error wrapped(std::move(outer));
    wrapped.causes_.reserve(causes_.size() + 1);
    // Wrapping "read" in "load" gives causes ["read"], so report() prints "load: read".
    wrapped.causes_.push_back(std::move(message_));
    for (auto& cause : causes_) wrapped.causes_.push_back(std::move(cause));
    return wrapped;
}

Error Error::context(std::string outer) const& {
    Error copy = *this;
    return std::move(copy).context(std::move(outer));
}

}  // namespace quillory
