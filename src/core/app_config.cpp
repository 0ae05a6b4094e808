/*
 * Builds the program's one fixed configuration (the main window, bundle files, tray behaviour,
 * page content policy, file-system and asset scopes, service and updater settings) and fills in
 * the version, bundle identifier, service address and updater key from the build settings.
 */
#include "core/app_config.hpp"

#include "core/build_settings.hpp"

namespace quillory {

// The configuration is a function-local static, so it is built once, on the first call, and the
// language makes that first build safe when several threads call at once. Every later call returns
// the same object.
const AppConfig& app_config() {
    // This is read on every call, but only the values read on the first call go into the
    // configuration.
    const BuildSettings& settings = build_settings();
    // Each fs_scope entry joins a path pattern with an OR of PageFileAccess bits. The entry count
    // must fit the array size that AppConfig declares: with fewer entries the rest would be
    // zero-filled with no access, and with more the code would not compile.
    static const AppConfig config{
        .product_name = "Quillory",
        .version = settings.version,
        .bundle_identifier = settings.bundle_identifier,
        .main_window = {.label = "main",
                        .page = "index.html",
                        .title = "Quillory",
                        .width = 900,
                        .height = 600,
                        .centered = true,
                        .transparent = true,
                        .title_bar_overlay = true,
                        .resizable = true,
                        .maximizable = true,
                        .minimizable = true,
                        .closable = true,
                        .visible = true,
                        .decorated = true,
                        .file_drop = true,
                        .fullscreen = false,
                        .maximized = false,
                        .always_on_top = false,
                        .skip_taskbar = false,
                        .content_protected = false,
                        .hidden_title = false,
                        .accept_first_mouse = false},
        .bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                         "icons/icon.icns", "icons/icon.ico"},
        .helper_executables = {"binaries/ffmpeg", "binaries/whisper", "binaries/ffprobe"},
        .tray_icon = "icons/icon_system_tray.png",
        .tray_icon_as_template = true,
        .tray_menu_on_left_click = true,
        .content_security_policy =
            "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' asset:; "
            "object-src 'none'; base-uri 'none'; form-action 'self'",
        // Exactly what the pages touch: the preference and queue files, conf/, the
        // revert backup and the desktop folders that the Revert page makes.
        .fs_scope = {{
            {"$APPDATA/queue.json", k_page_exists | k_page_read},
            {"$APPDATA/stop_queue.txt", k_page_exists | k_page_write},
            {"$APPDATA/custom_prompt.txt", k_page_exists | k_page_read | k_page_write},
            {"$APPDATA/watch_preference.json", k_page_exists | k_page_read | k_page_write},
            {"$APPDATA/shortcut_preference.json", k_page_exists | k_page_read | k_page_write},
            {"$APPDATA/conf", k_page_exists | k_page_create},
            {"$APPDATA/conf/keys.json", k_page_exists | k_page_read | k_page_write},
            {"$APPDATA/revert", k_page_exists | k_page_list},
            {"$APPDATA/revert/*", k_page_exists | k_page_copy_from},
            {"$DESKTOP/RevertQuillory-#####", k_page_exists | k_page_create},
            {"$DESKTOP/RevertQuillory-#####/*", k_page_exists | k_page_copy_to},
        }},
        .asset_scope = {"$DESKTOP/**", "$DOCUMENT/**", "$DOWNLOAD/**", "$DOCUMENT/**", "$HOME/**",
                        "$APPDATA/**", "$RESOURCE/**"},
        .service_base_url = settings.service_url,
        .shell_open_pattern = R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)",
        .updater_endpoint_path =
            "/update/%7B%7Btarget%7D%7D/%7B%7Barch%7D%7D/%7B%7Bcurrent_version%7D%7D",
        .updater_target = k_updater_target,
        .updater_arch = k_updater_arch,
        .updater_public_key = settings.updater_public_key,
    };
    // A reference to the static, so it stays valid for the rest of the program.
    return config;
}

}  // namespace quillory
