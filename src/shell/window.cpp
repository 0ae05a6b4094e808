/*
 * Handles the shell's windows. A close request hides the application instead of closing the window
 * and switches to the accessory activation policy, and gaining focus switches back to regular.
 * open_window either brings an existing window forward or builds a new one through WindowHost with
 * a transparent title bar. Its failures are written to a stream rather than returned.
 */
#include "shell/window.hpp"

#include <ostream>

namespace quillory {

void handle_window_exit(WindowEvent& event) {
    switch (event.kind) {
        case WindowEventKind::close_requested:
            // Closing is prevented so the window and its state survive; the result of hiding is
            // not checked.
            event.prevent_close();
            (void)event.application.hide();
            event.application.set_activation_policy(ActivationPolicy::accessory);
            break;
        case WindowEventKind::focused:
            event.application.set_activation_policy(ActivationPolicy::regular);
            break;
        case WindowEventKind::unfocused:
        case WindowEventKind::other:
            break;
    }
}

void open_window(WindowHost& host, ShellWindow* existing, std::string_view route,
                 const WindowConfig& config, std::ostream& err) {
    // The policy is set to regular before either branch shows a window.
    host.native_application().set_activation_policy(ActivationPolicy::regular);
    if (existing) {
        auto shown = existing->show_window();
        if (!shown || !existing->set_focus()) err << k_show_existing_failed_text << "\n";
        return;
    }
    auto built =
        host.build_window(NewWindow{std::string(config.label), std::string(route), config.width,
                                    config.height, std::string(config.title), false});
    if (!built) {
        err << k_create_window_failed_text << "\n";
        return;
    }
    ShellWindow* window = *built;
    // The title bar is made transparent before the window is shown, so it first appears with that
    // look.
    set_transparent_title_bar(*window, true);
    auto shown = window->show_window();
    if (!shown || !window->set_focus()) err << k_show_new_failed_text << "\n";
}

void set_transparent_title_bar(NativeWindow& window, bool transparent) {
    auto mask = window.style_mask();
    if (transparent) {
        mask |= k_style_full_size_content_view;
    } else {
        mask &= ~k_style_full_size_content_view;
    }
    window.set_style_mask(mask);
    window.set_title_visibility(transparent ? TitleVisibility::hidden : TitleVisibility::visible);
    window.set_titlebar_appears_transparent(transparent);
}

Result<void> set_dark_theme(const std::vector<NativeWindow*>& windows) {
    for (NativeWindow* window : windows) {
        // The loop stops at the first null entry, and windows earlier in the list keep the dark
        // appearance already set.
        if (!window) return fail(k_invalid_window_handle_text);
        window->set_appearance(Appearance::vibrant_dark);
    }
    return {};
}

}  // namespace quillory
