/*
 * Reads the user's setting files from the application's data directory anew on every call, with no
 * caching. A shared helper finds the file, treats a missing one as none, reads it within the
 * preference size limit and refuses text that is not UTF-8. The keys file is then parsed as Keys,
 * while the custom prompt is given back unchanged.
 */
#include "rename/service_settings.hpp"

#include <sys/stat.h>

#include "platform/file_io.hpp"
#include "rename/path_parts.hpp"

namespace quillory {

namespace {

// A setting file read whole as UTF-8 text; none when nothing is there.
Result<std::optional<std::string>> read_setting_file(const AppHandle& app, std::string_view name) {
    auto dir = app.app_data_dir();
    if (!dir) return fail(std::string(k_no_app_data_dir));
    const std::string path = (*dir / name).string();
    struct stat st {};
    // Any stat failure, not only a missing file, reads as no setting rather than an error.
    if (::stat(path.c_str(), &st) != 0) return std::optional<std::string>();
    auto text = read_whole_file(path, k_max_preference_bytes);
    if (!text) return std::unexpected(std::move(text.error()));
    if (!is_valid_utf8(*text)) return fail(std::string(k_not_utf8_text));
    return std::optional<std::string>(std::move(*text));
}

}  // namespace

Json to_json(const Keys& keys) { return write_json_value(keys); }

Result<Keys> read_keys(std::string_view text) { return read_json_text<Keys>(text); }

Result<std::optional<Keys>> get_api_keys_from_disk(const AppHandle& app) {
    auto text = read_setting_file(app, k_keys_file);
    if (!text) return std::unexpected(std::move(text.error()));
    if (!*text) return std::optional<Keys>();
    auto keys = read_keys(**text);
    if (!keys) return std::unexpected(std::move(keys.error()));
    return std::optional<Keys>(std::move(*keys));
}

Result<std::optional<std::string>> get_custom_prompt_from_disk(const AppHandle& app) {
    return read_setting_file(app, k_custom_prompt_file);
}

}  // namespace quillory
