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

// This build's configuration: the fixed table and the build settings. Any thread;
// built on first use and kept for the program's life.
const AppConfig& app_config();

}  // namespace quillory
