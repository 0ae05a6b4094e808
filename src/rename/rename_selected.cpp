/*
 * Takes the file manager's selection, keeps the absolute paths that have a supported extension,
 * announces the count to the front end and the desktop, emits the new queue, copies the originals
 * into the app data "revert" folder, then runs the rename over them. At each stop the event goes
 * out before the desktop notification. Only a failed event emission, a failed read of the
 * selection or selection text that is not UTF-8 ends the process with an error. An empty result, a
 * failed backup and a failed run all end it normally.
 */
#include "rename/rename_selected.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <iostream>
#include <system_error>

#include "core/task.hpp"
#include "core/temp_dir.hpp"
#include "platform/file_io.hpp"
#include "platform/pdf_text.hpp"
#include "platform/whole_copy.hpp"
#include "rename/path_parts.hpp"
#include "rename/queue_state.hpp"
#include "rename/rename_recording.hpp"
#include "rename/rename_response.hpp"
#include "rename/service_request.hpp"

namespace quillory {

namespace {

// The name the task is spawned under.
constexpr const char* k_task_name = "rename_selected";

}  // namespace

Result<std::vector<std::string>> selection_paths(std::vector<std::string> selection) {
    static constexpr std::string_view k_selection_not_utf8_text =
        "The selection is not valid UTF-8";
    // Every path is checked, relative ones too, so one bad path fails the whole selection before
    // any path is dropped.
    for (const auto& path : selection)
        if (!is_valid_utf8(path)) return fail(std::string(k_selection_not_utf8_text));
    // Order is kept: {"/a/x.png", "y.png"} gives {"/a/x.png"}.
    std::erase_if(selection, [](const std::string& path) { return !path.starts_with('/'); });
    return selection;
}

std::vector<std::string> filter_supported_extensions(const std::vector<std::string>& paths) {
    std::vector<std::string> kept;
    for (const auto& path : paths) {
        auto extension = path_extension(path);
        // A path with no extension, or with an extension that is not UTF-8, is dropped rather than
        // failing the list.
        if (!extension || !is_valid_utf8(*extension)) continue;
        // "/p/Photo.JPG" lower-cases to "jpg", which is in the list, so the path is kept as
        // written.
        const std::string lower = ascii_lower(*extension);
        if (std::find(k_supported_extensions.begin(), k_supported_extensions.end(), lower) !=
            k_supported_extensions.end())
            kept.push_back(path);
    }
    return kept;
}

void show_notification(AppHandle& app, std::string_view title, std::string_view body) {
    app.show_notification(title, body);
}

Result<void> backup_files_in_app_data(AppHandle& app, const std::vector<std::string>& paths) {
    static constexpr std::string_view k_file_name_not_found_for = "File name not found for ";
    static constexpr std::string_view k_file_name_not_utf8_for =
        "File name is not valid UTF-8 for ";
    static constexpr std::string_view k_not_regular_for = "Not a regular file: ";
    auto app_data = app.app_data_dir();
    // Without a known app data folder there is nowhere to back up, so nothing is touched.
    if (!app_data) return fail(k_app_data_unknown_text);
    const std::filesystem::path revert = *app_data / k_revert_folder_name;

    std::error_code error;
    if (!std::filesystem::exists(revert, error)) {
        std::filesystem::create_directories(revert, error);
        if (error) return fail(os_error_text(error.value()));
    }

    // All names are collected before any is removed, so the directory does not change while it is
    // being read.
    std::vector<std::filesystem::path> entries;
    for (std::filesystem::directory_iterator it(revert, error), end; !error && it != end;
         it.increment(error))
        entries.push_back(it->path());
    if (error) return fail(os_error_text(error.value()));
    // Entries go as files: a folder inside stops the backup here.
    for (const auto& entry : entries)
        if (::unlink(entry.c_str()) != 0) return fail(os_error_text(errno));

    // A failure here leaves the files copied before it in place; two paths with the same file name
    // aim at the same backup name.
    for (const auto& path : paths) {
        auto name = path_file_name(path);
        if (!name) return fail(std::string(k_file_name_not_found_for) + path);
        if (!is_valid_utf8(*name)) return fail(std::string(k_file_name_not_utf8_for) + path);
        // A fifo or a device would block the copy or never end it.
        struct stat st {};
        // stat follows a link, so a link to a regular file passes and its target is what gets
        // copied.
        if (::stat(path.c_str(), &st) != 0) return fail(os_error_text(errno));
        if (!S_ISREG(st.st_mode)) return fail(std::string(k_not_regular_for) + path);
        if (auto copied = copy_file_whole(path, revert / std::string(*name)); !copied)
            return copied;
    }
    return {};
}

Result<void> initiate_rename_selected_file_process(AppHandle& app, MainState state) {
    static constexpr std::string_view k_no_images_selected_text = "No images selected";
    static constexpr std::string_view k_select_images_body = "Please select images to rename";
    static constexpr std::string_view k_no_supported_images_text = "No supported images selected";
    static constexpr std::string_view k_select_supported_images_body =
        "Please select supported images to rename";
    static constexpr std::string_view k_files_added_suffix = " files added to the queue";
    auto selection = app.file_manager_selection();
    if (!selection) return std::unexpected(selection.error());
    auto paths = selection_paths(std::move(*selection));
    if (!paths) return std::unexpected(paths.error());

    if (paths->empty()) {
        // If the event cannot be sent, its error is returned and no desktop notification is shown.
        if (auto sent = app.emit(k_notification_event, Json(k_no_images_selected_text)); !sent)
            return sent;
        show_notification(app, k_no_images_selected_text, k_select_images_body);
        // An empty selection is not an error for the caller.
        return {};
    }
    std::vector<std::string> kept = filter_supported_extensions(*paths);
    if (kept.empty()) {
        if (auto sent = app.emit(k_notification_event, Json(k_no_supported_images_text)); !sent)
            return sent;
        show_notification(app, k_no_supported_images_text, k_select_supported_images_body);
        return {};
    }

    // Three kept files give "3 files added to the queue", used both as the event text and as the
    // notification title.
    const std::string added = std::to_string(kept.size()) + std::string(k_files_added_suffix);
    if (auto sent = app.emit(k_notification_event, Json(added)); !sent) return sent;
    show_notification(app, added, "");

    std::vector<RenameResponse> queue;
    queue.reserve(kept.size());
    // There is one fresh entry per kept path, in the same order, so the emitted queue lines up
    // with the paths given to the run.
    for (const auto& path : kept) queue.push_back(fresh_queue_entry(path));
    if (auto sent = app.emit(k_rename_selected_files_event, to_json(queue)); !sent) return sent;
    if (auto sent = app.emit(k_images_added_event, Json(kept.size())); !sent) return sent;

    (void)backup_files_in_app_data(app, kept);  // a failed backup never stops the run

    // The queue moves into the run. The run's error is reported here, on standard error and as a
    // notification, and is not passed up.
    auto ran = rename_images_and_update_db_and_index(kept, std::move(queue), state, app);
    if (!ran) {
        std::cerr << "Error: " << ran.error().report() << '\n';
        if (auto sent = app.emit(k_notification_event, Json(ran.error().message())); !sent)
            return sent;
    }
    return {};
}

Task start_rename_selected_task(AppHandle& app, MainState state) {
    // app is captured by reference and state is moved in. The function's result is dropped, so
    // errors reach the user only through its own notifications.
    return spawn_task(k_task_name, [&app, state = std::move(state)]() mutable {
        (void)initiate_rename_selected_file_process(app, std::move(state));
    });
}

}  // namespace quillory
