#include "core/temp_dir.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <system_error>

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
    if (::mkdir(folder.c_str(), 0777) != 0) return fail(std::strerror(errno));
    return folder;
}

}  // namespace quillory
