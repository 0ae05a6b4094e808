/*
 * Loads watch_preference.json from the app data directory on each call. In turn it checks that the
 * directory is known, that the file exists, that it reads within k_max_preference_bytes, that it
 * is valid UTF-8 and that it parses as a WatchFolderConfig, and each failure has its own message.
 * watch_preference_exists builds on this loader and drops the error.
 */
#include "watch/watch_preference.hpp"

#include <sys/stat.h>

#include "platform/file_io.hpp"
#include "platform/utf8.hpp"
#include "rename/path_parts.hpp"
#include "rename/service_settings.hpp"

namespace quillory {

Result<WatchFolderConfig> get_file_watch_config(const AppHandle& app) {
    static constexpr std::string_view k_watch_no_app_data_dir = "Failed to get app data directory";
    static constexpr std::string_view k_watch_preference_missing =
        "File watch preference file does not exist: ";
    static constexpr std::string_view k_watch_preference_unreadable =
        "Failed to read file watch preference file: ";
    static constexpr std::string_view k_watch_preference_invalid =
        "Failed to parse file watch preference file: ";
    auto app_data = app.app_data_dir();
    if (!app_data) return fail(std::string(k_watch_no_app_data_dir));
    const std::string path = (*app_data / k_watch_preference_file).string();

    struct stat st {};
    // stat runs first, so a missing file is reported with its path, apart from read errors.
    if (::stat(path.c_str(), &st) != 0) return fail(std::string(k_watch_preference_missing) + path);

    auto text = read_whole_file(path, k_max_preference_bytes);
    if (!text) return fail(std::string(k_watch_preference_unreadable) + text.error().message());
    if (!is_valid_utf8(*text))
        return fail(std::string(k_watch_preference_unreadable) + std::string(k_not_utf8_text));

    auto config = read_json_text<WatchFolderConfig>(*text);
    if (!config) return fail(std::string(k_watch_preference_invalid) + config.error().message());
    return config;
}

bool watch_preference_exists(const AppHandle& app) {
    auto config = get_file_watch_config(app);
    // A preference that parses but lists no folders counts as absent.
    return config && !config->watchPaths.empty();
}

}  // namespace quillory
