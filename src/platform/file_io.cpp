#include "platform/file_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace quillory {

void UniqueFd::reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

Result<Pipe> make_pipe() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return fail(os_error_text(errno));
    return Pipe{UniqueFd(ends[0]), UniqueFd(ends[1])};
}

std::string os_error_text(int error_number) {
    char buffer[256];
    // The GNU form returns a pointer that may or may not be the buffer.
    const char* text = strerror_r(error_number, buffer, sizeof buffer);
    return std::string(text) + " (os error " + std::to_string(error_number) + ")";
}

namespace {

constexpr std::string_view k_not_regular = "Not a regular file";
constexpr std::string_view k_is_link = "The file is a symbolic link";
constexpr std::string_view k_too_large = "The file is larger than ";

// Reads fd into out until its end or until out holds more than limit bytes, starting
// with room for capacity; gives 0 or the errno of the failed read.
int read_into(int fd, std::string& out, std::size_t capacity, std::size_t limit) {
    std::size_t filled = 0;
    int error_number = 0;
    for (bool more = true; more && filled <= limit;) {
        // Grows without zero-filling the room that the read is about to overwrite.
        const std::size_t room = std::min(std::max(capacity, filled * 2), limit + 1);
        out.resize_and_overwrite(room, [&](char* data, std::size_t size) {
            while (filled < size) {
                const ssize_t n = ::read(fd, data + filled, size - filled);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) {
                    error_number = n < 0 ? errno : 0;
                    more = false;
                    break;
                }
                filled += static_cast<std::size_t>(n);
            }
            return filled;
        });
    }
    return error_number;
}

}  // namespace

Result<std::string> read_to_end(int fd) {
    // Read straight into the text; the size of a regular file is a hint, it may change.
    struct stat st {};
    std::size_t capacity = 1 << 16;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
        capacity = static_cast<std::size_t>(st.st_size) + 1;
    std::string out;
    if (int error_number = read_into(fd, out, capacity, SIZE_MAX - 1); error_number != 0)
        return fail(os_error_text(error_number));
    return out;
}

Result<void> require_regular_file(const std::string& path, LinkRule links) {
    struct stat st {};
    const int got =
        links == LinkRule::follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
    if (got != 0) return fail(os_error_text(errno));
    if (S_ISLNK(st.st_mode)) return fail(std::string(k_is_link));
    if (S_ISDIR(st.st_mode)) return fail(os_error_text(EISDIR));
    if (!S_ISREG(st.st_mode)) return fail(std::string(k_not_regular));
    return {};
}

std::string size_text(std::size_t bytes) {
    if (bytes != 0 && bytes % k_mib == 0) return std::to_string(bytes / k_mib) + " MiB";
    return std::to_string(bytes) + " bytes";
}

Result<BoundedFile> open_bounded_file(const std::string& path, std::size_t max_bytes,
                                      LinkRule links) {
    int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
    if (links == LinkRule::refuse) flags |= O_NOFOLLOW;
    UniqueFd fd(::open(path.c_str(), flags));
    if (!fd) {
        if (errno == ELOOP && links == LinkRule::refuse) return fail(std::string(k_is_link));
        return fail(os_error_text(errno));
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return fail(os_error_text(errno));
    if (S_ISDIR(st.st_mode)) return fail(os_error_text(EISDIR));
    if (!S_ISREG(st.st_mode)) return fail(std::string(k_not_regular));
    if (static_cast<std::size_t>(st.st_size) > max_bytes)
        return fail(std::string(k_too_large) + size_text(max_bytes));
    return BoundedFile{std::move(fd), static_cast<std::size_t>(st.st_size)};
}

Result<std::string> read_whole_file(const std::string& path, std::size_t max_bytes,
                                    LinkRule links) {
    auto file = open_bounded_file(path, max_bytes, links);
    if (!file) return std::unexpected(file.error());
    // One byte past the bound tells a file that grew after the fstat.
    std::string out;
    const int error_number = read_into(file->fd.get(), out, file->size + 1, max_bytes);
    if (out.size() > max_bytes) return fail(std::string(k_too_large) + size_text(max_bytes));
    if (error_number != 0) return fail(os_error_text(error_number));
    return out;
}

}  // namespace quillory
