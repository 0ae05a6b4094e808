#include "rename/path_parts.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace quillory {

namespace {

// Offsets of the last normal component, after trailing separators and "."
// components are set aside; [begin, end) is empty when there is none.
struct LastComponent {
    std::size_t begin = 0;
    std::size_t end = 0;
    bool found = false;
};

LastComponent last_component(std::string_view path) {
    std::size_t end = path.size();
    while (end > 0) {
        while (end > 0 && path[end - 1] == '/') --end;
        std::size_t begin = end;
        while (begin > 0 && path[begin - 1] != '/') --begin;
        const std::string_view part = path.substr(begin, end - begin);
        if (part == ".") {
            end = begin;
            continue;
        }
        if (part.empty() || part == "..") return {};
        return {begin, end, true};
    }
    return {};
}

}  // namespace

std::optional<std::string_view> path_file_name(std::string_view path) {
    const LastComponent last = last_component(path);
    if (!last.found) return std::nullopt;
    return path.substr(last.begin, last.end - last.begin);
}

std::optional<std::string_view> file_name_extension(std::string_view file_name) {
    if (file_name == "..") return std::nullopt;
    const std::size_t dot = file_name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    return file_name.substr(dot + 1);
}

std::string_view file_name_stem(std::string_view file_name) {
    if (!file_name_extension(file_name)) return file_name;
    return file_name.substr(0, file_name.rfind('.'));
}

std::optional<std::string_view> path_extension(std::string_view path) {
    const auto name = path_file_name(path);
    if (!name) return std::nullopt;
    return file_name_extension(*name);
}

std::string with_file_name(std::string_view path, std::string_view new_file_name) {
    const LastComponent last = last_component(path);
    std::string_view folder = last.found ? path.substr(0, last.begin) : path;
    // Drop separators between the folder and the old name, but keep a root.
    while (folder.size() > 1 && folder.back() == '/') folder.remove_suffix(1);
    std::string out(folder);
    if (!out.empty() && out.back() != '/') out += '/';
    out += new_file_name;
    return out;
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string path_debug_form(std::string_view path) {
    std::string out = "\"";
    char hex[16];
    while (!path.empty()) {
        const int n = utf8_sequence(path);
        if (n < 0) {
            std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned char>(path[0]));
            out += hex;
            path.remove_prefix(1);
            continue;
        }
        const unsigned char c = static_cast<unsigned char>(path[0]);
        if (n == 1) {
            switch (c) {
                case '"':
                    out += "\\\"";
                    break;
                case '\\':
                    out += "\\\\";
                    break;
                case '\t':
                    out += "\\t";
                    break;
                case '\n':
                    out += "\\n";
                    break;
                case '\r':
                    out += "\\r";
                    break;
                case '\0':
                    out += "\\0";
                    break;
                default:
                    if (c < 0x20 || c == 0x7F) {
                        std::snprintf(hex, sizeof hex, "\\u{%x}", c);
                        out += hex;
                    } else {
                        out += static_cast<char>(c);
                    }
            }
        } else {
            out.append(path.substr(0, static_cast<std::size_t>(n)));
        }
        path.remove_prefix(static_cast<std::size_t>(n));
    }
    out += '"';
    return out;
}

std::string os_error_text(int error_number) {
    char buffer[256];
    // The GNU form returns a pointer that may or may not be the buffer.
    const char* text = strerror_r(error_number, buffer, sizeof buffer);
    return std::string(text) + " (os error " + std::to_string(error_number) + ")";
}

Result<std::string> read_whole_file(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(os_error_text(errno));
    // Read straight into the text; the size is a hint, the file may change.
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
    ::close(fd);
    if (error_number != 0) return fail(os_error_text(error_number));
    return out;
}

}  // namespace quillory
