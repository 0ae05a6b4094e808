#pragma once

#include <string>
#include <utility>

#include "platform/error.hpp"

namespace quillory {

// Owns one file descriptor and closes it when dropped, so no error path closes by hand.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release() { return std::exchange(fd_, -1); }
    void reset(int fd = -1);

private:
    int fd_ = -1;
};

struct Pipe {
    UniqueFd read;
    UniqueFd write;
};

// A pipe whose two ends are close-on-exec, so no child started meanwhile inherits them.
Result<Pipe> make_pipe();

// The text of a system error number in the form "No such file or directory (os error 2)".
std::string os_error_text(int error_number);

// Everything left to read from fd, until its end; the error is os_error_text of the failure.
Result<std::string> read_to_end(int fd);

// The whole content of a file; the error is os_error_text of the failure.
Result<std::string> read_whole_file(const std::string& path);

}  // namespace quillory
