#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quillory {

// The local files of a text/uri-list (what a file manager puts on the clipboard
// when files are copied), in list order. file: URIs are percent-decoded into the
// exact bytes they name, whatever their encoding; comments, other schemes, other
// hosts and paths that are not absolute are skipped.
std::vector<std::string> local_paths_from_uri_list(std::string_view uri_list,
                                                   std::string_view host_name = {});

// The paths at which something exists (a link counts when its target does), order kept.
std::vector<std::string> existing_paths(std::vector<std::string> paths);

}  // namespace quillory
