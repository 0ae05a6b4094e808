#pragma once

#include <QAbstractNativeEventFilter>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/error.hpp"
#include "shell/accelerator.hpp"

struct xcb_connection_t;

namespace quillory {

// Global shortcuts as key grabs on the X11 root window. Main thread only.
// Each accelerator is grabbed with the NumLock and CapsLock variants too, so the
// shortcut still fires while either lock is on.
class GlobalShortcuts : public QAbstractNativeEventFilter {
public:
    GlobalShortcuts();
    ~GlobalShortcuts() override;

    // The accelerator text is kept as written; a second registration of the same
    // text replaces its handler.
    Result<void> register_shortcut(std::string_view accelerator, std::function<void()> on_press);
    bool is_registered(std::string_view accelerator) const;
    void unregister_all();

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr* result) override;

private:
    struct Grab {
        Accelerator accelerator;
        std::vector<std::uint8_t> keycodes;
        std::uint16_t modifiers;
        std::function<void()> on_press;
    };
    void ungrab(const Grab& grab);

    xcb_connection_t* connection_ = nullptr;
    std::uint32_t root_ = 0;
    std::map<std::string, Grab> grabs_;
};

}  // namespace quillory
