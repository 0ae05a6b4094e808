/*
 * Runs one video through a rename run inside its own work folder, created under the app data
 * directory. run_video_branch gets the naming answer from process_video_file and passes it to
 * finish_renamed_file with two steps. After a failed rename the folder is simply removed; after a
 * successful one, save_thumbnail first copies a randomly chosen sampled frame out of that folder
 * and only then is it removed. A failed answer is sent as a notification and the entry is marked
 * failed. Only a failed emit or a failed finish is returned, which ends the run.
 */
#include "media/video_branch.hpp"

#include <iostream>
#include <random>
#include <system_error>
#include <vector>

#include "core/temp_dir.hpp"
#include "media/helper_run.hpp"
#include "media/video_naming.hpp"
#include "platform/file_io.hpp"
#include "platform/whole_copy.hpp"
#include "rename/path_parts.hpp"
#include "rename/rename_on_disk.hpp"
#include "rename/service_request.hpp"

namespace quillory {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view k_frame_extension = "jpg";
constexpr std::string_view k_thumbnail_suffix = ".jpg";

}  // namespace

Result<void> save_thumbnail(AppHandle& app, const fs::path& temp_dir,
                            const std::string& renamed_full_path) {
    auto app_data = app.app_data_dir();
    if (!app_data) return fail(std::string(k_no_app_dir));
    auto name = get_file_name_from_full_path(renamed_full_path);
    if (!name) return std::unexpected(std::move(name.error()));

    std::vector<fs::path> frames;
    std::error_code error;
    fs::directory_iterator it(temp_dir, error);
    for (; !error && it != fs::directory_iterator(); it.increment(error)) {
        const std::string file_name = it->path().filename().string();
        const auto extension = file_name_extension(file_name);
        // Only files whose extension is jpg, in any case, count here, so the wav clips cut into
        // the same folder are passed over.
        if (extension && ascii_lower(*extension) == k_frame_extension) frames.push_back(it->path());
    }
    if (error) return fail(os_error_text(error.value()));
    if (frames.empty()) return fail(std::string(k_no_jpg_files));

    // The generator is seeded once per thread from random_device. frames is not empty here, so the
    // range 0 to size minus 1 is valid.
    thread_local std::mt19937_64 generator{std::random_device{}()};
    std::uniform_int_distribution<std::size_t> pick(0, frames.size() - 1);
    const fs::path& frame = frames[pick(generator)];

    const fs::path folder = *app_data / k_video_thumbnails_folder;
    fs::create_directories(folder, error);
    if (error) return fail(os_error_text(error.value()));
    return copy_file_whole(frame, folder / (*name + std::string(k_thumbnail_suffix)));
}

Result<void> run_video_branch(const std::string& path, RunState& run) {
    std::cout << k_processing_video_line << path << std::endl;
    auto temp_dir = create_temp_dir_inside_app_data(run.app);
    if (!temp_dir) return std::unexpected(std::move(temp_dir.error()));
    const std::string folder = temp_dir->string();
    // Removal failures are not the user's concern: the video is done either way.
    auto remove_folder = [&] {
        (void)cleanup_temp_dir(folder);
        release_temp_dir(run.app, *temp_dir);
    };

    auto answer = [&]() -> Result<RenameResponse> {
        // ffmpeg opens the path itself: a link nobody chose is turned away just before.
        if (auto plain = require_regular_file(path, run.links); !plain)
            return std::unexpected(std::move(plain.error()));
        return process_video_file(path, run.app, run.queue, *temp_dir);
    }();
    if (!answer) {
        auto sent = run.app.emit(k_notification_event, Json(answer.error().message()));
        remove_folder();
        // The entry is marked failed only when the notification went out; a failed emit ends the
        // whole run instead.
        if (!sent) return sent;
        mark_entry_failed(path, answer.error(), run);
        return {};
    }
    KindSteps steps;
    steps.after_failed_rename = remove_folder;
    // The thumbnail is copied before the folder is removed, because the frames live in it. A
    // thumbnail failure is ignored.
    steps.after_renamed = [&](const RenameResponse& record) {
        (void)save_thumbnail(run.app, *temp_dir, record.new_file_full_path.value_or(""));
        remove_folder();
    };
    auto finished = finish_renamed_file(path, std::move(*answer), run, steps);
    // The renamed file's name could not be taken: neither step above ran.
    if (!finished) remove_folder();
    return finished;
}

}  // namespace quillory
