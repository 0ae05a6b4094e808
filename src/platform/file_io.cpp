#include "platform/file_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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

Result<std::string> read_to_end(int fd) {
    // Read straight into the text; the size of a regular file is a hint, it may change.
    struct stat st {};
    std::size_t capacity = 1 << 16;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
        capacity = static_cast<std::size_t>(st.st_size) + 1;
    std::string out;
    std::size_t filled = 0;
    int error_number = 0;
    for (bool more = true; more;) {
        // Grows without zero-filling the room that the read is about to overwrite.
        out.resize_and_overwrite(std::max(capacity, filled * 2), [&](char* data, std::size_t room) {
            while (filled < room) {
                const ssize_t n = ::read(fd, data + filled, room - filled);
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
    if (error_number != 0) return fail(os_error_text(error_number));
    return out;
}

Result<std::string> read_whole_file(const std::string& path) {
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return fail(os_error_text(errno));
    return read_to_end(fd.get());
}

}  // namespace quillory
