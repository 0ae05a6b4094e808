/*
 * Chooses the program to run for a helper. The bundled path wins when it is an executable regular
 * file. Otherwise, for names in k_system_helpers only, the first executable of that name in an
 * absolute PATH folder is used, and failing that the bundled path is returned.
 */
#include "core/helper_program.hpp"

#include <unistd.h>

#include <algorithm>
#include <string>

namespace quillory {

namespace fs = std::filesystem;

namespace {

bool is_executable_file(const fs::path& path) {
    std::error_code ec;
    // A failed type check counts as not executable, and access() checks with the real user's
    // permissions.
    return fs::is_regular_file(path, ec) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

fs::path find_helper_program(const fs::path& bundled, std::string_view name, const EnvLookup& env) {
    if (is_executable_file(bundled)) return bundled;
    if (std::ranges::find(k_system_helpers, name) == k_system_helpers.end()) return bundled;
    const auto search = env ? env("PATH") : std::nullopt;
    if (!search) return bundled;
    std::string_view rest = *search;
    while (!rest.empty()) {
        const auto colon = rest.find(':');
        const std::string_view folder = rest.substr(0, colon);
        // Entries are split on ':' one at a time. A trailing or doubled colon yields an empty
        // entry, which the next check skips.
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
        // An empty or relative entry would name the working folder: not a program to trust.
        if (folder.empty() || folder.front() != '/') continue;
        fs::path candidate = fs::path(folder) / fs::path(name);
        if (is_executable_file(candidate)) return candidate;
    }
    return bundled;
}

}  // namespace quillory
