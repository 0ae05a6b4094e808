/*
 * Reads environment variables through a lookup that can be swapped out, and from them finds the
 * per-application data folder under the XDG data folder or the home folder.
 */
#include "core/app_paths.hpp"

#include <cstdlib>

namespace quillory {

EnvLookup process_env() {
    return [](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        // A variable that is set to an empty value counts as unset.
        if (!value || !*value) return std::nullopt;
        return std::string(value);
    };
}

Result<std::filesystem::path> resolve_app_data_dir(std::string_view bundle_identifier,
                                                   const EnvLookup& env) {
    std::filesystem::path base;
    // A relative XDG_DATA_HOME is ignored. For example, with HOME=/home/a and identifier x.y, the
    // result is /home/a/.local/share/x.y.
    if (auto xdg = env("XDG_DATA_HOME"); xdg && std::filesystem::path(*xdg).is_absolute()) {
        base = *xdg;
    } else {
        auto home = env("HOME");
        if (!home) return fail("home folder unknown");
        base = std::filesystem::path(*home) / ".local" / "share";
    }
    return base / std::string(bundle_identifier);
}

}  // namespace quillory
