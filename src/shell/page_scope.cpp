/*
 * Decides which folders pages may touch. It works out the named user folders and reads the desktop
 * folder from user-dirs text. It then builds PathScope objects whose roots are those folders plus
 * any pattern suffix. A PathScope resolves its roots once when built and each candidate path at
 * every check, then compares them part by part.
 */
#include "shell/page_scope.hpp"

#include <system_error>

namespace quillory {

namespace fs = std::filesystem;

// Fields follow ScopeFolders' order: app data, desktop, home, documents, downloads, resources.
ScopeFolders scope_folders_for(const fs::path& app_data, const fs::path& home,
                               const fs::path& resources, const fs::path& desktop) {
    return ScopeFolders{app_data,
                        desktop.empty() ? home / "Desktop" : desktop,
                        home,
                        home / "Documents",
                        home / "Downloads",
                        resources};
}

namespace {

constexpr std::string_view k_desktop_key = "XDG_DESKTOP_DIR=";
constexpr std::string_view k_home_variable = "$HOME";

// The quoted value as xdg-user-dirs writes it: "$HOME", "$HOME/rest" or
// "/absolute", backslashes escaping the next character. None for any other.
std::optional<fs::path> user_dir_value(std::string_view value, const fs::path& home) {
    // Reads up to the first unescaped closing quote and ignores what follows. A quoted "$HOME/My
    // Desk" gives home/"My Desk"; a quoted relative text such as "Desk" gives none.
    if (value.size() < 2 || value.front() != '"') return std::nullopt;
    std::string text;
    std::size_t i = 1;
    for (; i < value.size() && value[i] != '"'; ++i) {
        // A backslash keeps the next character literally; a backslash that ends the value is kept
        // itself.
        if (value[i] == '\\' && i + 1 < value.size()) ++i;
        text.push_back(value[i]);
    }
    if (i >= value.size()) return std::nullopt;  // no closing quote
    if (text == k_home_variable) return home;
    if (text.starts_with(std::string(k_home_variable) + "/"))
        return home / text.substr(k_home_variable.size() + 1);
    if (text.starts_with('/')) return fs::path(text);
    return std::nullopt;
}

}  // namespace

fs::path desktop_folder(const fs::path& home, const std::optional<std::string>& user_dirs) {
    std::optional<fs::path> named;
    std::string_view rest = user_dirs ? std::string_view(*user_dirs) : std::string_view();
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        // Leading blanks, and trailing blanks or a carriage return, are trimmed, so lines of CRLF
        // text still match the key.
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
            line.remove_prefix(1);
        while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r'))
            line.remove_suffix(1);
        if (!line.starts_with(k_desktop_key)) continue;
        // The last valid line counts, as for a shell that sources the file.
        if (auto value = user_dir_value(line.substr(k_desktop_key.size()), home)) named = value;
    }
    return named ? *named : home / "Desktop";
}

// Compares whole parts, so "a..b" is no climb but "a/../b" is.
bool climbs(const fs::path& path) {
    for (const auto& part : path) {
        if (part == "..") return true;
    }
    return false;
}

namespace {

// weakly_canonical follows symbolic links in the existing part and normalises the rest; on failure
// only the lexical normal form is used, without following links.
fs::path resolved(const fs::path& path) {
    std::error_code ec;
    auto canonical = fs::weakly_canonical(path, ec);
    return ec ? path.lexically_normal() : canonical;
}

// Part by part, root /a/b holds /a/b/c but neither /a/bc nor /a/b itself: at least one non-empty
// part must follow the root.
bool is_strictly_inside(const fs::path& root, const fs::path& path) {
    auto r = root.begin();
    auto p = path.begin();
    for (; r != root.end(); ++r, ++p) {
        if (r->empty()) continue;  // trailing separator of the root
        if (p == path.end() || *r != *p) return false;
    }
    for (; p != path.end(); ++p) {
        if (!p->empty()) return true;
    }
    return false;
}

}  // namespace

// Empty roots are dropped because an empty root would hold every path in is_strictly_inside.
PathScope::PathScope(std::vector<fs::path> roots, std::string name) : name_(std::move(name)) {
    for (auto& root : roots) {
        if (!root.empty()) roots_.push_back(resolved(root));
    }
}

PathScope PathScope::from_patterns(const std::vector<std::string_view>& patterns,
                                   const ScopeFolders& folders, std::string name) {
    const std::pair<std::string_view, const fs::path*> variables[] = {
        {"$APPDATA", &folders.app_data},   {"$DESKTOP", &folders.desktop},
        {"$DOCUMENT", &folders.documents}, {"$DOWNLOAD", &folders.downloads},
        {"$HOME", &folders.home},          {"$RESOURCE", &folders.resources},
    };
    std::vector<fs::path> roots;
    for (std::string_view pattern : patterns) {
        for (const auto& [variable, folder] : variables) {
            if (!pattern.starts_with(variable)) continue;
            std::string_view rest = pattern.substr(variable.size());
            // "/*" or "/**" after the folder (and its sub-folders, if any).
            while (rest.ends_with('*')) rest.remove_suffix(1);
            fs::path root = *folder;
            if (rest.size() > 1) root /= fs::path(std::string(rest.substr(1)));
            if (!folder->empty()) roots.push_back(root);
            break;
        }
    }
    return PathScope(std::move(roots), std::move(name));
}

bool PathScope::allows(const fs::path& path) const {
    // Empty, relative and ".." paths are refused before resolving, so the file system is consulted
    // only for absolute paths without climbs.
    if (path.empty() || !path.is_absolute() || climbs(path)) return false;
    auto target = resolved(path);
    for (const auto& root : roots_) {
        if (is_strictly_inside(root, target)) return true;
    }
    return false;
}

Result<fs::path> PathScope::check(const fs::path& path) const {
    if (allows(path)) return path;
    return fail(std::string(k_not_allowed_text) + ": path " + path.string() + " is outside the " +
                name_);
}

}  // namespace quillory
