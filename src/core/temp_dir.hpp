#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "core/app_handle.hpp"
#include "platform/error.hpp"
#include "platform/random_id.hpp"

namespace quillory {

inline constexpr const char* k_app_data_unknown_text = "Unable to determine app data directory";
inline constexpr const char* k_temp_folder_name = "temp";

// A new, empty work folder `temp`/<ten-character id> in the app data directory.
// One attempt only: an id that is taken fails like any other creation error.
// Blocks while it creates the folders; takes no lock.
Result<std::filesystem::path> create_temp_dir_inside_app_data(
    AppHandle& app, const std::function<std::string()>& new_id = [] { return random_id(); });

}  // namespace quillory
