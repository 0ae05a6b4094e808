#pragma once

#include <functional>
#include <string>

#include "core/app_handle.hpp"

namespace quillory {

inline constexpr const char* k_default_accelerator = "Cmd+I";
inline constexpr const char* k_shortcut_preference_file = "shortcut_preference.json";

// Reads shortcut_preference.json, registers its accelerator (or "Cmd+I") as the
// global shortcut with on_press as handler, and gives the accelerator in force,
// registered or not. Never fails; problems are written to standard output.
std::string register_shortcut(AppHandle& app, std::function<void()> on_press);

}  // namespace quillory
