/*
 * Turns a text/uri-list into local file paths. local_paths_from_uri_list splits the list into
 * lines, trims each one and drops blank lines and # comments. local_path keeps a URI only when its
 * scheme is file: and its host is empty, localhost or this machine's name. percent_decoded then
 * turns the URI's path into raw bytes. existing_paths can afterwards filter that result by what
 * stat finds.
 */
#include "platform/uri_list.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <optional>

namespace quillory {

namespace {

// Gives an empty name when gethostname fails. The size passed is one short of the zeroed buffer,
// so a cut name still ends in NUL.
std::string this_host_name() {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return {};
    return name;
}

// Gives -1 for anything that is not a hex digit; both letter cases count.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Decodes %XX escapes; a "%" that starts no escape stays as it is. A decoded NUL
// can be no path, so it rejects the URI.
std::optional<std::string> percent_decoded(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The i + 2 bound means a % needs two more bytes. In "a%4" it is copied as text, while
        // "%2F" becomes "/" and i skips both digits.
        if (text[i] == '%' && i + 2 < text.size()) {
            int high = hex_value(text[i + 1]);
            int low = hex_value(text[i + 2]);
            if (high >= 0 && low >= 0) {
                char c = static_cast<char>(high * 16 + low);
                if (c == '\0') return std::nullopt;
                out += c;
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// The local path of one URI, or nothing when it names no local file.
std::optional<std::string> local_path(std::string_view uri, std::string_view host_name) {
    constexpr std::string_view scheme = "file:";
    // The scheme is matched without regard to case, so FILE:/tmp counts as well.
    if (uri.size() < scheme.size() || !iequals(uri.substr(0, scheme.size()), scheme))
        return std::nullopt;
    std::string_view rest = uri.substr(scheme.size());
    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        std::size_t slash = rest.find('/');
        if (slash == std::string_view::npos) return std::nullopt;
        std::string_view host = rest.substr(0, slash);
        if (!host.empty() && !iequals(host, "localhost") && !iequals(host, host_name))
            return std::nullopt;
        rest.remove_prefix(slash);
    }
    if (!rest.starts_with('/')) return std::nullopt;
    return percent_decoded(rest);
}

}  // namespace

std::vector<std::string> local_paths_from_uri_list(std::string_view uri_list,
                                                   std::string_view host_name) {
    // An empty host_name means this machine's own name, looked up once per list.
    const std::string own_host = host_name.empty() ? this_host_name() : std::string(host_name);
    std::vector<std::string> paths;
    // Some file managers end the list with a NUL byte.
    while (!uri_list.empty() && uri_list.back() == '\0') uri_list.remove_suffix(1);
    std::size_t start = 0;
    while (start < uri_list.size()) {
        std::size_t end = uri_list.find('\n', start);
        if (end == std::string_view::npos) end = uri_list.size();
        std::string_view line = uri_list.substr(start, end - start);
        // Trimming also removes the \r of CRLF line ends along with other surrounding whitespace.
        start = end + 1;
        while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back())))
            line.remove_suffix(1);
        while (!line.empty() && std::isspace(static_cast<unsigned char>(line.front())))
            line.remove_prefix(1);
        if (line.empty() || line.front() == '#') continue;
        if (auto path = local_path(line, own_host)) paths.push_back(std::move(*path));
    }
    return paths;
}

std::vector<std::string> existing_paths(std::vector<std::string> paths) {
    std::erase_if(paths, [](const std::string& path) {
        struct stat st {};
        // stat follows links, so a dangling link is dropped, as is any path stat fails on for any
        // reason.
        return ::stat(path.c_str(), &st) != 0;
    });
    return paths;
}

}  // namespace quillory
