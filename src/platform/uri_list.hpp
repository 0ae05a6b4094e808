#pragma once

#include <string>
#include <string_view>

namespace quillory {

inline constexpr std::string_view k_selection_separator = "<-|->";

// The local files of a text/uri-list (what a file manager puts on the clipboard
// when files are copied) as paths joined by "<-|->", in list order. file: URIs
// are percent-decoded; comments, other schemes and other hosts are skipped.
// No local file gives "".
std::string local_paths_from_uri_list(std::string_view uri_list, std::string_view host_name = {});

}  // namespace quillory
