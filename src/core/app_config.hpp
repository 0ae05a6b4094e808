#pragma once

#include <array>
#include <string_view>

namespace quillory {

// The configuration fixed at build time, in one place, for the shell to read.
struct WindowConfig {
    std::string_view label;
    std::string_view page;
    std::string_view title;
    int width;
    int height;
    bool centered;
    bool transparent;
    bool title_bar_overlay;  // content extends under the title bar
    bool resizable;
    bool maximizable;
    bool minimizable;
    bool closable;
    bool visible;
    bool decorated;
    bool file_drop;
    bool fullscreen;
    bool maximized;
    bool always_on_top;
    bool skip_taskbar;
    bool content_protected;
    bool hidden_title;
    bool accept_first_mouse;
};

// What a page may do with one entry of its file-system scope.
enum PageFileAccess : unsigned {
    k_page_exists = 1u << 0,
    k_page_read = 1u << 1,
    k_page_write = 1u << 2,   // create or replace a file with a text
    k_page_create = 1u << 3,  // create a folder
    k_page_list = 1u << 4,
    k_page_copy_from = 1u << 5,
    k_page_copy_to = 1u << 6,
};

// A path of the file-system scope: a folder variable, then names separated by "/",
// where "*" stands for any one name and "#" for one character of a random name
// ("0"-"9", "a"-"z", "A"-"Z", "_", "-").
struct PageFileScopeEntry {
    std::string_view pattern;
    unsigned access;
};

struct AppConfig {
    std::string_view product_name;
    std::string_view version;
    std::string_view bundle_identifier;
    WindowConfig main_window;
    std::array<std::string_view, 5> bundle_icons;
    std::array<std::string_view, 3> helper_executables;
    std::string_view tray_icon;
    bool tray_icon_as_template;
    // The tray icon where the panel shows it untinted (Linux): the template on
    // a dark square, readable on light and dark panels alike.
    std::string_view tray_panel_icon;
    bool tray_menu_on_left_click;
    std::string_view content_security_policy;
    std::array<PageFileScopeEntry, 11> fs_scope;
    std::array<std::string_view, 7> asset_scope;
    std::string_view service_base_url;  // the HTTP scope is this followed by "/*"
    std::string_view shell_open_pattern;
    std::string_view updater_endpoint_path;
    std::string_view updater_target;
    std::string_view updater_arch;
    // The base64 text of the minisign public-key file; empty: no update is installed.
    std::string_view updater_public_key;
};

// This build's platform as the update endpoint names it: "darwin" and "aarch64" on an
// Apple silicon Mac.
#if defined(__APPLE__)
inline constexpr std::string_view k_updater_target = "darwin";
#else
inline constexpr std::string_view k_updater_target = "linux";
#endif
#if defined(__aarch64__)
inline constexpr std::string_view k_updater_arch = "aarch64";
#else
inline constexpr std::string_view k_updater_arch = "x86_64";
#endif

inline constexpr AppConfig k_app_config{
    .product_name = "Quillory",
    .version = "0.1.4",
    .bundle_identifier = QUILLORY_BUNDLE_IDENTIFIER,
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
    .tray_panel_icon = "icons/icon_system_tray_panel.png",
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
    .service_base_url = QUILLORY_SERVICE_URL,
    .shell_open_pattern = R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)",
    .updater_endpoint_path =
        "/update/%7B%7Btarget%7D%7D/%7B%7Barch%7D%7D/%7B%7Bcurrent_version%7D%7D",
    .updater_target = k_updater_target,
    .updater_arch = k_updater_arch,
    .updater_public_key = QUILLORY_UPDATER_PUBLIC_KEY,
};

}  // namespace quillory
