/*
 * Registers key combinations for the whole display through X11 key grabs on the root window and
 * runs their handlers from Qt's native event filter. The constructor takes the application's xcb
 * connection when running on X11 and installs the filter; without a connection every registration
 * fails. Grabs are kept by the accelerator's exact text, so registering the same text again
 * replaces the old grab.
 */
#include "shell/global_shortcuts.hpp"

#include <xcb/xcb.h>

#include <QGuiApplication>
#include <cstdlib>

namespace quillory {
namespace {

// Caps Lock and Mod2 change a press's state, so each key is grabbed under every combination of the
// two to fire whatever their state.
constexpr std::uint16_t k_lock_variants[] = {0, XCB_MOD_MASK_LOCK, XCB_MOD_MASK_2,
                                             XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2};

std::uint16_t modifier_mask(const Accelerator& acc) {
    std::uint16_t mask = 0;
    // Super is taken as Mod4 and Alt as Mod1.
    if (acc.super) mask |= XCB_MOD_MASK_4;
    if (acc.ctrl) mask |= XCB_MOD_MASK_CONTROL;
    if (acc.shift) mask |= XCB_MOD_MASK_SHIFT;
    if (acc.alt) mask |= XCB_MOD_MASK_1;
    return mask;
}

// Every keycode whose mapping holds the keysym, on any level.
std::vector<std::uint8_t> keycodes_for(xcb_connection_t* c, std::uint32_t keysym) {
    const xcb_setup_t* setup = xcb_get_setup(c);
    auto first = setup->min_keycode;
    // One request covers the whole keycode range; keysyms come back as count rows of
    // keysyms_per_keycode each.
    auto count = static_cast<std::uint8_t>(setup->max_keycode - first + 1);
    std::vector<std::uint8_t> codes;
    auto reply =
        xcb_get_keyboard_mapping_reply(c, xcb_get_keyboard_mapping(c, first, count), nullptr);
    if (!reply) return codes;
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply);
    int per = reply->keysyms_per_keycode;
    for (int i = 0; i < count; ++i) {
        for (int j = 0; j < per; ++j) {
            if (syms[i * per + j] == keysym) {
                codes.push_back(static_cast<std::uint8_t>(first + i));
                // The break records a keycode once even when several of its levels give the
                // keysym.
                break;
            }
        }
    }
    std::free(reply);
    return codes;
}

}  // namespace

GlobalShortcuts::GlobalShortcuts() {
    if (auto* x11 =
            qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr) {
        connection_ = x11->connection();
        if (connection_) {
            root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
            qGuiApp->installNativeEventFilter(this);
        }
    }
}

GlobalShortcuts::~GlobalShortcuts() {
    unregister_all();
    if (connection_ && qGuiApp) qGuiApp->removeNativeEventFilter(this);
}

Result<void> GlobalShortcuts::register_shortcut(std::string_view accelerator,
                                                std::function<void()> on_press) {
    auto parsed = parse_accelerator(accelerator);
    if (!parsed) return std::unexpected(parsed.error());
    if (!connection_) return fail("global shortcuts need an X11 display");
    auto codes = keycodes_for(connection_, parsed->keysym);
    if (codes.empty()) return fail("no key on this keyboard gives " + parsed->key);

    std::string key(accelerator);
    // The old grab for this text is released before the new one is tried, so a failed new grab
    // leaves neither in place.
    if (auto old = grabs_.find(key); old != grabs_.end()) {
        ungrab(old->second);
        grabs_.erase(old);
    }
    Grab grab{*parsed, codes, modifier_mask(*parsed), std::move(on_press)};
    for (auto code : codes) {
        for (auto lock : k_lock_variants) {
            // Asynchronous modes keep keyboard processing from freezing while the grab is active.
            auto cookie = xcb_grab_key_checked(connection_, 1, root_, grab.modifiers | lock, code,
                                               XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
            // Each grab is checked at once, so a clash with another client's grab shows here; the
            // grabs made so far for this key are then released.
            if (auto* error = xcb_request_check(connection_, cookie)) {
                std::free(error);
                ungrab(grab);
                return fail("the key combination " + key + " is already taken");
            }
        }
    }
    xcb_flush(connection_);
    grabs_.emplace(std::move(key), std::move(grab));
    return {};
}

bool GlobalShortcuts::is_registered(std::string_view accelerator) const {
    return grabs_.contains(std::string(accelerator));
}

void GlobalShortcuts::ungrab(const Grab& grab) {
    if (!connection_) return;
    for (auto code : grab.keycodes) {
        for (auto lock : k_lock_variants) {
            xcb_ungrab_key(connection_, code, root_, grab.modifiers | lock);
        }
    }
    xcb_flush(connection_);
}

void GlobalShortcuts::unregister_all() {
    for (auto& [_, grab] : grabs_) ungrab(grab);
    grabs_.clear();
}

bool GlobalShortcuts::nativeEventFilter(const QByteArray& type, void* message, qintptr*) {
    if (type != "xcb_generic_event_t" || grabs_.empty()) return false;
    auto* event = static_cast<xcb_generic_event_t*>(message);
    // The top bit marks events sent by another client; masking it off counts those as presses too.
    if ((event->response_type & ~0x80) != XCB_KEY_PRESS) return false;
    auto* press = reinterpret_cast<xcb_key_press_event_t*>(event);
    if (press->event != root_) return false;
    // Only the four grabbing modifiers are kept, so lock states and pointer buttons do not block a
    // match.
    auto state = static_cast<std::uint16_t>(press->state & (XCB_MOD_MASK_4 | XCB_MOD_MASK_CONTROL |
                                                            XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_1));
    for (auto& [_, grab] : grabs_) {
        if (grab.modifiers != state) continue;
        for (auto code : grab.keycodes) {
            if (code == press->detail) {
                // Copied before the call, so a handler that unregisters and erases this grab does
                // not destroy the function it runs in; the loop ends right after.
                auto handler = grab.on_press;  // the handler may unregister
                if (handler) handler();
                // Returning true keeps Qt from handling the press any further.
                return true;
            }
        }
    }
    return false;
}

}  // namespace quillory
