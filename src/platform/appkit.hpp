#pragma once

#include <cstdint>

#include "platform/error.hpp"

namespace quillory {

// The window-system facilities the shell drives, in AppKit's terms. On macOS
// they are the AppKit calls; the Linux layer keeps the same state and maps it
// to the nearest thing the desktop has.

enum class ActivationPolicy { regular = 0, accessory = 1 };
enum class TitleVisibility { visible = 0, hidden = 1 };
enum class Appearance { none, vibrant_dark };

// NSWindowStyleMask bits.
inline constexpr std::uint64_t k_style_titled = 1u << 0;
inline constexpr std::uint64_t k_style_closable = 1u << 1;
inline constexpr std::uint64_t k_style_miniaturizable = 1u << 2;
inline constexpr std::uint64_t k_style_resizable = 1u << 3;
inline constexpr std::uint64_t k_style_full_size_content_view = 1u << 15;
inline constexpr std::uint64_t k_default_style_mask =
    k_style_titled | k_style_closable | k_style_miniaturizable | k_style_resizable;

// The shared application object.
class NativeApplication {
public:
    virtual ~NativeApplication() = default;
    virtual void set_activation_policy(ActivationPolicy policy) = 0;
    virtual ActivationPolicy activation_policy() const = 0;
    // Hides every window of the application.
    virtual Result<void> hide() = 0;
};

// One window's native side.
class NativeWindow {
public:
    virtual ~NativeWindow() = default;
    virtual std::uint64_t style_mask() const = 0;
    virtual void set_style_mask(std::uint64_t mask) = 0;
    virtual TitleVisibility title_visibility() const = 0;
    virtual void set_title_visibility(TitleVisibility visibility) = 0;
    virtual bool titlebar_appears_transparent() const = 0;
    virtual void set_titlebar_appears_transparent(bool transparent) = 0;
    virtual Appearance appearance() const = 0;
    virtual void set_appearance(Appearance appearance) = 0;
};

}  // namespace quillory
