#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_handle.hpp"
#include "core/main_state.hpp"
#include "core/task.hpp"
#include "platform/error.hpp"

namespace quillory {

// Images, videos, documents; compared with a path's lower-cased extension.
inline constexpr std::array<std::string_view, 11> k_supported_extensions = {
    "png", "jpeg", "jpg", "webp", "gif", "mov", "mp4", "webm", "pdf", "docx", "xlsx"};

inline constexpr std::string_view k_images_added_event = "images-added";

// The selection's absolute paths, unchanged and in order (a relative one would be
// read against the working folder). Fails when a path is not UTF-8.
Result<std::vector<std::string>> selection_paths(std::vector<std::string> selection);

// The paths whose last component's extension, lower-cased, is supported; input
// order kept.
std::vector<std::string> filter_supported_extensions(const std::vector<std::string>& paths);

// A desktop notification; failures to show it are ignored.
void show_notification(AppHandle& app, std::string_view title, std::string_view body);

inline constexpr std::string_view k_revert_folder_name = "revert";

// Empties `revert` in the app data directory (creating it when nothing is there)
// and copies each path into it under its file name. Stops at the first failure;
// copies made before it stay.
Result<void> backup_files_in_app_data(AppHandle& app, const std::vector<std::string>& paths);

// The rename road of the file manager's selection: reads it, tells the user how
// many files were queued, shows the queue, backs the originals up and runs the
// rename over them. Blocks until the run is over; call it from a task.
Result<void> initiate_rename_selected_file_process(AppHandle& app, MainState state);

// Starts the above as a task of its own; its result is seen by nobody. Dropping
// the handle lets it run on; `app` must then outlive it (it lives as long as the
// process).
Task start_rename_selected_task(AppHandle& app, MainState state);

}  // namespace quillory
