#pragma once

#include <string>
#include <string_view>

#include "platform/error.hpp"

namespace quillory {

// The AppleScript that answers the POSIX paths of the Finder's selection, in
// selection order, joined by "<-|->" (a folder's path ends with "/").
extern const std::string_view k_finder_selection_script;

// macOS form of the selection: runs `osascript -e <script>` and answers its
// standard output unchanged (a script failure prints nothing there, which reads
// as an empty selection). Fails only when osascript cannot be started. Blocks
// until the Finder has answered.
Result<std::string> finder_selection_with_osascript();

}  // namespace quillory
