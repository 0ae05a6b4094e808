#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/error.hpp"

namespace quillory {

inline constexpr const char* k_invalid_accelerator_text = "Invalid accelerator";

// A global-shortcut accelerator such as "Cmd+Shift+R": modifiers and one key.
struct Accelerator {
    bool super = false;  // Cmd, Command, Super, Meta
    bool ctrl = false;   // Ctrl, Control (and CmdOrCtrl off macOS)
    bool shift = false;
    bool alt = false;          // Alt, Option
    std::uint32_t keysym = 0;  // X11 keysym of the key
    std::string key;           // the key as written, upper-cased

    bool operator==(const Accelerator&) const = default;
};

// Parts are joined by "+", compared case-insensitively; exactly one key, at the end.
// The error text starts with "Invalid accelerator".
Result<Accelerator> parse_accelerator(std::string_view text);

}  // namespace quillory
