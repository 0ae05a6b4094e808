#pragma once

#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_config.hpp"
#include "platform/error.hpp"
#include "shell/shell_window.hpp"

namespace quillory {

inline constexpr const char* k_show_existing_failed_text =
    "Failed to show or set focus to the existing window.";
inline constexpr const char* k_create_window_failed_text = "Failed to create a new window.";
inline constexpr const char* k_show_new_failed_text =
    "Failed to show or set focus to the new window.";
inline constexpr const char* k_invalid_window_handle_text = "Invalid window handle";

// What a window built after start-up gets; everything else is the default.
struct NewWindow {
    std::string label;
    std::string route;
    int width;
    int height;
    std::string title;
    bool fullscreen;
};

// The part of the shell that owns windows. Main thread only.
class WindowHost {
public:
    virtual ~WindowHost() = default;
    virtual NativeApplication& native_application() = 0;
    virtual ShellWindow* find_window(std::string_view label) = 0;
    virtual std::vector<ShellWindow*> windows() = 0;
    // Fails when a window with that label exists.
    virtual Result<ShellWindow*> build_window(const NewWindow& spec) = 0;
};

// Close requested: keep the window, hide the application, Accessory.
// Focus gained: Regular. Anything else: nothing.
void handle_window_exit(WindowEvent& event);

// Brings the existing window to the front on its own page, or builds the main window
// (as config describes it) at route. Failures go to err.
void open_window(WindowHost& host, ShellWindow* existing, std::string_view route,
                 const WindowConfig& config, std::ostream& err);

// Sets or clears the full-size-content bit of the style mask (other bits stay),
// hides or shows the title and makes the title bar transparent or not.
void set_transparent_title_bar(NativeWindow& window, bool transparent);

// Gives every window the dark appearance; "Invalid window handle" for a window
// that has no native side.
Result<void> set_dark_theme(const std::vector<NativeWindow*>& windows);

}  // namespace quillory
