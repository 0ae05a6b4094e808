/*
 * Decides by path text alone whether a page may touch a path, against scope entries rooted in the
 * app data folder or the desktop. The constructor expands each entry's $APPDATA/ or $DESKTOP/
 * prefix to its folder and splits the rest into parts, dropping entries with neither prefix or
 * with an empty folder. resolve picks candidate roots from the base-folder name or from the
 * absolute path's prefix, refuses empty, dot or dot-dot parts, and returns the first root where
 * granted finds an entry with equal part count, a shared access bit and every part matching.
 */
#include "shell/file_scope.hpp"

#include "platform/beneath_root.hpp"
#include "shell/bridge_limits.hpp"

namespace quillory {

namespace fs = std::filesystem;

namespace {

bool is_random_name_char(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' ||
           c == '-';
}

bool matches(std::string_view pattern, std::string_view name) {
    // A lone * matches any one non-empty part; otherwise lengths must agree and each # takes one
    // letter, digit, _ or -, so "tmp-##" matches "tmp-a9" but not "tmp-a." or "tmp-a9x".
    if (pattern == "*") return !name.empty();
    if (pattern.size() != name.size()) return false;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == '#' ? !is_random_name_char(name[i]) : pattern[i] != name[i]) {
            return false;
        }
    }
    return true;
}

std::string_view access_word(PageFileAccess access) {
    switch (access) {
        case k_page_exists:
            return "testing";
        case k_page_read:
            return "reading";
        case k_page_write:
            return "writing";
        case k_page_create:
            return "creating";
        case k_page_list:
            return "listing";
        case k_page_copy_from:
            return "copying from";
        case k_page_copy_to:
            return "copying to";
    }
    // Reached for a value not among the cases above.
    return "touching";
}

std::vector<std::string> split(std::string_view text) {
    std::vector<std::string> parts;
    while (!text.empty()) {
        auto slash = text.find('/');
        // Empty parts from leading, doubled or trailing slashes are skipped: "a//b/" gives {"a",
        // "b"}.
        if (slash != 0) parts.emplace_back(text.substr(0, slash));
        if (slash == std::string_view::npos) break;
        text.remove_prefix(slash + 1);
    }
    return parts;
}

// The path below root, when path lies below it by its text.
std::optional<std::string> below(const fs::path& root, std::string_view path) {
    std::string prefix = root.string();
    while (prefix.ends_with('/')) prefix.pop_back();
    // The added slash keeps a root /home/u from claiming /home/user/x.
    if (prefix.empty() || !path.starts_with(prefix + "/")) return std::nullopt;
    return std::string(path.substr(prefix.size() + 1));
}

}  // namespace

FileScope::FileScope(std::span<const PageFileScopeEntry> entries, const ScopeFolders& folders)
    : folders_(folders) {
    const std::pair<std::string_view, const fs::path*> variables[] = {
        {"$APPDATA/", &folders_.app_data},
        {"$DESKTOP/", &folders_.desktop},
    };
    for (const auto& entry : entries) {
        for (const auto& [variable, folder] : variables) {
            if (!entry.pattern.starts_with(variable) || folder->empty()) continue;
            entries_.push_back(
                {*folder, split(entry.pattern.substr(variable.size())), entry.access});
        }
    }
}

bool FileScope::granted(const fs::path& root, const std::vector<std::string>& parts,
                        PageFileAccess access) const {
    for (const auto& entry : entries_) {
        if (entry.root != root || !(entry.access & access) || entry.parts.size() != parts.size()) {
            continue;
        }
        bool all = true;
        for (std::size_t i = 0; all && i < parts.size(); ++i)
            all = matches(entry.parts[i], parts[i]);
        if (all) return true;
    }
    return false;
}

Result<ScopedPath> FileScope::resolve(std::string_view path, std::string_view dir,
                                      PageFileAccess access) const {
    if (auto ok = check_size("`path`", path.size(), k_max_path_bytes); !ok) {
        return std::unexpected(ok.error());
    }
    auto refuse = [&] {
        return fail(std::string(k_not_allowed_text) + ": " + std::string(access_word(access)) +
                    " " + std::string(path) + " is outside the file-system scope");
    };
    std::vector<std::pair<fs::path, std::string>> candidates;
    if (!dir.empty()) {
        if (path.starts_with('/')) return fail("`path` must be relative to " + std::string(dir));
        // AppConfig and AppData both map to the app data folder, so $APPDATA/ entries serve either
        // name.
        if (dir == "AppConfig" || dir == "AppData") {
            candidates.emplace_back(folders_.app_data, path);
        } else if (dir == "Desktop") {
            candidates.emplace_back(folders_.desktop, path);
        } else {
            return fail(std::string(k_not_allowed_text) + ": base folder " + std::string(dir));
        }
    } else {
        // An absolute path may lie below both roots when one is inside the other; both then become
        // candidates, app data first.
        for (const fs::path* root : {&folders_.app_data, &folders_.desktop}) {
            if (auto relative = below(*root, path)) candidates.emplace_back(*root, *relative);
        }
    }
    for (auto& [root, relative] : candidates) {
        // An unset folder chosen by base-folder name is skipped here, so the call ends in the
        // scope refusal.
        if (root.empty()) continue;
        auto parts = beneath_parts(relative);
        // A bad part fails at once with its own message, before any later candidate is tried.
        if (!parts) {
            return fail(std::string(k_not_allowed_text) + ": path " + std::string(path) +
                        " has an empty, `.` or `..` part");
        }
        // The relative text is returned as the page wrote it, not as its split parts.
        if (granted(root, *parts, access)) return ScopedPath{root, relative};
    }
    return refuse();
}

}  // namespace quillory
