#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "platform/error.hpp"

namespace quillory {

// The path as the inside of an AppleScript string literal: backslash and double
// quote are escaped, nothing else changes.
std::string escape_apple_script_string(std::string_view text);

// The four-line Finder script that brings the Finder forward with the file selected.
std::string finder_reveal_script(std::string_view path);

// macOS form: runs `osascript -e <script>` and waits; its output and exit status
// are discarded. Fails only when osascript cannot be started.
Result<void> reveal_with_osascript(const std::string& path);

// The wait for the file manager's answer; it runs on the caller's thread.
inline constexpr std::chrono::milliseconds k_show_items_timeout{5000};

// Linux form: asks the file manager over the session bus
// (org.freedesktop.FileManager1.ShowItems); when that cannot be asked or is refused,
// starts xdg-open on the file's folder (a folder only) without waiting for it. A call
// that got no answer in timeout counts as asked. Fails when neither could be done.
Result<void> reveal_with_file_manager1(const std::string& path,
                                       std::chrono::milliseconds timeout = k_show_items_timeout);

// Shows the file in the file manager with the form of this platform. Never ends
// the process: a failure is written on standard error. Blocks until done.
void reveal_in_file_manager(const std::string& path);

}  // namespace quillory
