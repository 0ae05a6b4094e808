#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "platform/error.hpp"

namespace quillory {

// Reads an environment variable; injectable so tests need not change the process's own.
using EnvLookup = std::function<std::optional<std::string>(const char*)>;
EnvLookup process_env();

// $XDG_DATA_HOME (default ~/.local/share) joined with the bundle identifier.
// Fails when neither XDG_DATA_HOME nor HOME is known.
Result<std::filesystem::path> resolve_app_data_dir(const EnvLookup& env = process_env());

// The user's desktop folder ($XDG_DESKTOP_DIR is not read; ~/Desktop).
Result<std::filesystem::path> resolve_desktop_dir(const EnvLookup& env = process_env());

}  // namespace quillory
