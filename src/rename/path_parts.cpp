/*
 * Splits a "/"-separated byte path into its last normal component and that name's stem and
 * extension, and builds a path with a new last component. Results are views into the argument, so
 * they must not outlive it. last_component is the shared start: it steps back over trailing
 * slashes and "." parts, and path_file_name, path_extension and with_file_name all take its
 * offsets.
 */
#include "rename/path_parts.hpp"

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

// Example: "a/b/./" trims to end 5, finds "." at [4,5) and sets it aside, trims to end 3, then
// gives "b" at [2,3).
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
        // An empty part means only separators were left, as for "/" or "/./". A ".." stops the
        // search instead of stepping past it.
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
    // Without this, ".." has its last dot at 1 and would give the extension "".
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
    // With no component, the whole path is the folder, so "a/.." becomes "a/../new".
    std::string_view folder = last.found ? path.substr(0, last.begin) : path;
    // Drop separators between the folder and the old name, but keep a root.
    while (folder.size() > 1 && folder.back() == '/') folder.remove_suffix(1);
    std::string out(folder);
    // A bare name such as "x" leaves the folder empty, so the result is just the new name with no
    // slash.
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

}  // namespace quillory
