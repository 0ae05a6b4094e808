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

// Whether a link at the path's last component is read through (the user chose that
// path) or refused (nobody chose the link).
enum class LinkRule { refuse, follow };

// Bounds of the whole-file reads of outside content.
inline constexpr std::size_t k_mib = std::size_t{1} << 20;
inline constexpr std::size_t k_max_preference_bytes = 1 * k_mib;  // settings and keys
inline constexpr std::size_t k_max_image_bytes = 256 * k_mib;     // sent whole, as base64
inline constexpr std::size_t k_max_document_bytes = 256 * k_mib;  // PDF, DOCX and XLSX

// The whole content of a regular file of at most max_bytes. Opened without blocking,
// so a fifo or a device is refused at once instead of stalling or filling memory. The
// error is os_error_text of the failure, "Not a regular file", "The file is a
// symbolic link" (LinkRule::refuse), or "The file is larger than N MiB".
Result<std::string> read_whole_file(const std::string& path, std::size_t max_bytes,
                                    LinkRule links = LinkRule::refuse);

// The same file opened and checked as read_whole_file does, with the same errors,
// for a reader that reads only the parts it needs. Its size is the one at opening.
struct BoundedFile {
    UniqueFd fd;
    std::size_t size = 0;
};
Result<BoundedFile> open_bounded_file(const std::string& path, std::size_t max_bytes,
                                      LinkRule links = LinkRule::refuse);

// Fails unless path leads to a regular file: what a program handed the path would
// otherwise wait on, as a fifo, or read without end. A link is followed, or refused
// with "The file is a symbolic link".
Result<void> require_regular_file(const std::string& path, LinkRule links = LinkRule::follow);

// "N MiB" for whole mebibytes, else "N bytes": how a bound is named in errors.
std::string size_text(std::size_t bytes);

}  // namespace quillory
