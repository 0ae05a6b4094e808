/*
 * Creates, releases and sweeps work folders under the app data directory's temp folder. Each
 * folder in use is kept registered with app.life(), so that sweep_temp_dirs removes only folders
 * that no live run owns.
 */
#include "core/temp_dir.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

namespace quillory {

Result<std::filesystem::path> create_temp_dir_inside_app_data(
    AppHandle& app, const std::function<std::string()>& new_id) {
    auto app_data = app.app_data_dir();
    if (!app_data) return fail(k_app_data_unknown_text);

    const std::filesystem::path parent = *app_data / k_temp_folder_name;
    std::error_code error;
    std::filesystem::create_directories(parent, error);  // mode 0777 before the umask
    if (error) return fail(error.message());

    const std::filesystem::path folder = parent / new_id();
    // The folder is registered before mkdir, so a sweep that lists it right after creation already
    // finds it owned; a failed mkdir takes the registration back.
    app.life().add_work_folder(folder);
    if (::mkdir(folder.c_str(), 0777) != 0) {
        // errno is saved at once, because remove_work_folder may change it before strerror reads
        // it.
        const int error_number = errno;
        app.life().remove_work_folder(folder);
        return fail(std::strerror(error_number));
    }
    return folder;
}

void release_temp_dir(AppHandle& app, const std::filesystem::path& folder) {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    app.life().remove_work_folder(folder);
}

std::size_t sweep_temp_dirs(AppHandle& app) {
    auto app_data = app.app_data_dir();
    if (!app_data) return 0;
    std::vector<std::filesystem::path> found;
    std::error_code error;
    // A missing temp folder sets error at once, so nothing is found and 0 is returned; an error
    // partway stops the listing with what was found so far.
    for (std::filesystem::directory_iterator it(*app_data / k_temp_folder_name, error), end;
         !error && it != end; it.increment(error))
        found.push_back(it->path());
    std::size_t removed = 0;
    // Every name is listed first and removed afterwards, so removal never runs while the directory
    // iterator is still open.
    for (const auto& folder : found) {
        if (app.life().owns_work_folder(folder)) continue;
        std::error_code ignored;
        // Counts the folder once, however many entries remove_all took with it.
        if (std::filesystem::remove_all(folder, ignored) > 0) ++removed;
    }
    return removed;
}

}  // namespace quillory
