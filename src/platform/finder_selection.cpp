/*
 * Reads the Finder's current selection: osascript runs a script that joins each item's POSIX path
 * with a separator, and the printed text is split back into a list of paths.
 */
#include "platform/finder_selection.hpp"

#include "platform/pdf_text.hpp"
#include "platform/program_run.hpp"

namespace quillory {

const std::string_view k_finder_selection_script =
    "\n"
    "tell application \"Finder\"\n"
    "   set selectedItems to selection\n"
    "   set filePathsString to \"\"\n"
    "   set itemSeparator to \"<-|->\"\n"
    "   \n"
    "   repeat with itemRef in selectedItems\n"
    "       if filePathsString is not \"\" then\n"
    "           set filePathsString to filePathsString & itemSeparator\n"
    "       end if\n"
    "       set filePathsString to filePathsString & (POSIX path of (itemRef as alias))\n"
    "   end repeat\n"
    "end tell\n"
    "\n"
    "return filePathsString\n";

Result<std::string> finder_selection_with_osascript() {
    auto ran = run_program("osascript", {"-e", std::string(k_finder_selection_script)}, true);
    if (!ran) return std::unexpected(ran.error());
    return std::move(ran->standard_output);
}

std::vector<std::string> finder_selection_paths(std::string_view text) {
    // Trimming drops the newline that osascript prints after the script's result.
    std::string_view rest = trim_white_space(text);
    std::vector<std::string> paths;
    while (true) {
        std::size_t at = rest.find(k_selection_separator);
        std::string_view piece = rest.substr(0, at);
        // Empty pieces are skipped, so "a<-|-><-|->b" yields ["a", "b"] and an empty answer yields
        // no paths.
        if (!piece.empty()) paths.emplace_back(piece);
        if (at == std::string_view::npos) break;
        // Steps past the separator. The piece after the last separator is taken once find answers
        // npos.
        rest.remove_prefix(at + k_selection_separator.size());
    }
    return paths;
}

}  // namespace quillory
