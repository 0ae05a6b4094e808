#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.hpp"

namespace quillory {

// Reads an environment variable; injectable so tests need not change the process's own.
using EnvLookup = std::function<std::optional<std::string>(const char*)>;
EnvLookup process_env();

// $XDG_DATA_HOME (default ~/.local/share) joined with the bundle identifier.
// Fails when neither XDG_DATA_HOME nor HOME is known.
Result<std::filesystem::path> resolve_app_data_dir(std::string_view bundle_identifier,
                                                   const EnvLookup& env);

}  // namespace quillory
