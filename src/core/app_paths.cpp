#include "core/app_paths.hpp"

#include <cstdlib>

#include "core/app_config.hpp"

namespace quillory {

EnvLookup process_env() {
    return [](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        if (!value || !*value) return std::nullopt;
        return std::string(value);
    };
}

namespace {

Result<std::filesystem::path> home_dir(const EnvLookup& env) {
    auto home = env("HOME");
    if (!home) return fail("home folder unknown");
    return std::filesystem::path(*home);
}

}  // namespace

Result<std::filesystem::path> resolve_app_data_dir(const EnvLookup& env) {
    std::filesystem::path base;
    if (auto xdg = env("XDG_DATA_HOME"); xdg && std::filesystem::path(*xdg).is_absolute()) {
        base = *xdg;
    } else {
        auto home = home_dir(env);
        if (!home) return std::unexpected(home.error());
        base = *home / ".local" / "share";
    }
    return base / std::string(k_app_config.bundle_identifier);
}

Result<std::filesystem::path> resolve_desktop_dir(const EnvLookup& env) {
    auto home = home_dir(env);
    if (!home) return std::unexpected(home.error());
    return *home / "Desktop";
}

}  // namespace quillory
