#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"

namespace quillory {

inline constexpr const char* k_not_allowed_text = "not allowed";

// The folders the page scopes are written in ($APPDATA, $DESKTOP, ...).
struct ScopeFolders {
    std::filesystem::path app_data;
    std::filesystem::path desktop;
    std::filesystem::path home;
    std::filesystem::path documents;
    std::filesystem::path downloads;
    std::filesystem::path resources;
};

// Folder variables of the scope patterns replaced by their folders; the
// desktop folder is home/Desktop unless given (see desktop_folder).
ScopeFolders scope_folders_for(const std::filesystem::path& app_data,
                               const std::filesystem::path& home,
                               const std::filesystem::path& resources,
                               const std::filesystem::path& desktop = {});

// The desktop folder the XDG user dirs name: XDG_DESKTOP_DIR of the text of
// user-dirs.dirs, "$HOME/..." or an absolute path in double quotes; else, and
// without the text, home/Desktop.
std::filesystem::path desktop_folder(const std::filesystem::path& home,
                                     const std::optional<std::string>& user_dirs);

// A set of folders inside which pages may touch files ("$APPDATA/*" and
// "$APPDATA/**" both cover everything below the folder, not the folder itself).
// A path is judged after resolving symbolic links of its existing part, so a
// link cannot lead out; a path with a ".." part is refused outright.
class PathScope {
public:
    PathScope(std::vector<std::filesystem::path> roots, std::string name);
    // Builds the scope from patterns such as "$APPDATA/*".
    static PathScope from_patterns(const std::vector<std::string_view>& patterns,
                                   const ScopeFolders& folders, std::string name);

    bool allows(const std::filesystem::path& path) const;
    // The path itself, or a "not allowed" error naming it.
    Result<std::filesystem::path> check(const std::filesystem::path& path) const;

private:
    std::vector<std::filesystem::path> roots_;
    std::string name_;
};

// True when a path has a ".." part.
bool climbs(const std::filesystem::path& path);

}  // namespace quillory
