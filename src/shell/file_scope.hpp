#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_config.hpp"
#include "platform/error.hpp"
#include "shell/page_scope.hpp"

namespace quillory {

// A page's path once placed in the scope: the folder it lies below and the path
// relative to it, to be opened beneath that folder (never by its full path).
struct ScopedPath {
    std::filesystem::path root;
    std::string relative;
};

// The pages' file-system scope: named files and folders below the app data
// directory and the desktop, each with what a page may do there. Judged on the
// path's text alone; links are the business of the open beneath the root.
class FileScope {
public:
    FileScope(std::span<const PageFileScopeEntry> entries, const ScopeFolders& folders);

    // path is relative to the base folder dir ("AppConfig", "AppData", "Desktop"),
    // or absolute when dir is empty. Refused with a "not allowed" text unless an
    // entry matches it and grants access.
    Result<ScopedPath> resolve(std::string_view path, std::string_view dir,
                               PageFileAccess access) const;

private:
    struct Entry {
        std::filesystem::path root;
        std::vector<std::string> parts;
        unsigned access;
    };
    bool granted(const std::filesystem::path& root, const std::vector<std::string>& parts,
                 PageFileAccess access) const;

    std::vector<Entry> entries_;
    ScopeFolders folders_;
};

}  // namespace quillory
