#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/app_handle.hpp"
#include "platform/error.hpp"
#include "rename/rename_run.hpp"

namespace quillory {

inline constexpr std::string_view k_processing_video_line = "Processing video file: ";
inline constexpr std::string_view k_no_app_dir = "No app dir";
inline constexpr std::string_view k_no_jpg_files = "No .jpg files found";
inline constexpr std::string_view k_video_thumbnails_folder = "thumbnails/videos";

// The video branch of a rename run, for one file whose kind is video
// ("mov", "mp4", "webm" in any case). Called by the run's dispatch on the run's
// task with the file's full path (a key of run.queue) and the run's state.
//
// It gives the video a work folder of its own, obtains the naming service's
// answer for it and ends through the run's own steps, keeping one frame as the
// video's thumbnail. The work folder is removed on every path. It gives an error
// only for a failure that must end the whole run.
Result<void> run_video_branch(const std::string& path, RunState& run);

// Copies one of the frames in temp_dir, picked at random, to
// thumbnails/videos/<renamed file name>.jpg in the app data folder, replacing
// a thumbnail of that name.
Result<void> save_thumbnail(AppHandle& app, const std::filesystem::path& temp_dir,
                            const std::string& renamed_full_path);

}  // namespace quillory
