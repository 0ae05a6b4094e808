#pragma once

#include <string>
#include <string_view>

#include "core/app_handle.hpp"
#include "core/main_state.hpp"

namespace quillory {

inline constexpr std::string_view k_no_supported_created_text = "No supported images created";

// The rename of one new file found by the folder watcher: refused with a
// "notification" when its extension is not supported, else shown as a queue of
// one entry ("rename-selected-files", then "images-added" with 1) and renamed by a
// rename run without the backup into `revert`. A failed emission or run is
// emitted as "notification" and written to standard error. Blocks until the run
// has recorded its results; call it from a task.
void auto_rename_newly_created_files(const std::string& path, const MainState& state,
                                     AppHandle& app);

}  // namespace quillory
