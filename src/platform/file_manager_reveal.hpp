#pragma once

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

// Linux form: asks the file manager over the session bus
// (org.freedesktop.FileManager1.ShowItems); when that fails, opens the file's
// folder with xdg-open. Fails when neither could be done.
Result<void> reveal_with_file_manager1(const std::string& path);

// Shows the file in the file manager with the form of this platform. Never ends
// the process: a failure is written on standard error. Blocks until done.
void reveal_in_file_manager(const std::string& path);

}  // namespace quillory
