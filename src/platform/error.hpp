#pragma once

#include <expected>
#include <string>
#include <utility>
#include <vector>

namespace quillory {

// The one error type: an outermost message and the chain of causes below it.
// message() is what queue entries and notifications show; report() is the whole
// chain, what "Error: " lines print.
class Error {
public:
    Error() = default;
    explicit Error(std::string message) : message_(std::move(message)) {}

    const std::string& message() const { return message_; }
    const std::vector<std::string>& causes() const { return causes_; }

    // "message: cause: cause ..." in the order outermost first.
    std::string report() const;

    // Wraps this error under a new outermost message.
    Error context(std::string outer) &&;
    Error context(std::string outer) const&;

private:
    std::string message_;
    std::vector<std::string> causes_;
};

template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string message) {
    return std::unexpected<Error>(Error(std::move(message)));
}

// Adds context to the error of a failed result, leaving a value untouched.
template <class T>
Result<T> with_context(Result<T> result, std::string outer) {
    if (result) return result;
    return std::unexpected<Error>(std::move(result.error()).context(std::move(outer)));
}

}  // namespace quillory
