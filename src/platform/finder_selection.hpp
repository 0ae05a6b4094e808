#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"

namespace quillory {

inline constexpr std::string_view k_selection_separator = "<-|->";

// The AppleScript that answers the POSIX paths of the Finder's selection, in
// selection order, joined by "<-|->" (a folder's path ends with "/").
extern const std::string_view k_finder_selection_script;

// macOS form of the selection: runs `osascript -e <script>` and answers its
// standard output unchanged (a script failure prints nothing there, which reads
// as an empty selection). Fails only when osascript cannot be started. Blocks
// until the Finder has answered.
Result<std::string> finder_selection_with_osascript();

// The paths of the script's answer: white space trimmed at both ends, split at every
// "<-|->", empty pieces dropped. Only the Finder's text is read this way: a name
// holding the separator splits, which elsewhere would select files nobody chose.
std::vector<std::string> finder_selection_paths(std::string_view text);

}  // namespace quillory
