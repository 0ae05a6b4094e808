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

// A new, empty work folder `temp`/<ten-character id> in the app data directory,
// registered with app.life() until release_temp_dir. One attempt only: an id
// that is taken fails like any other creation error. Blocks while it creates
// the folders; takes no lock.
Result<std::filesystem::path> create_temp_dir_inside_app_data(
    AppHandle& app, const std::function<std::string()>& new_id = [] { return random_id(); });

// Removes a folder made above (failures are not the user's concern: it is swept at
// the next start) and takes it off the registry.
void release_temp_dir(AppHandle& app, const std::filesystem::path& folder);

// Removes every work folder in `temp` that no run of this process owns: what a
// killed or ended process left. Gives the number removed.
std::size_t sweep_temp_dirs(AppHandle& app);

}  // namespace quillory
