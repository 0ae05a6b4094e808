#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <span>
#include <string_view>

#include "core/app_handle.hpp"
#include "core/main_state.hpp"

namespace quillory {

// How long the end waits for the queue writer, and then for the recording of
// what the runs left, before the process goes regardless.
inline constexpr std::chrono::milliseconds k_queue_wait_at_end{2000};
inline constexpr std::chrono::milliseconds k_recording_wait_at_end{3000};

// The work of the process's end once no step runs any more and the helpers are
// killed: lets the queue writer finish what was asked of it, removes the work
// folders of the runs in progress, records what the runs renamed and did not
// record (record_left_queue) and closes the history, so that a relaunched
// program can open it. Each part bounded as above; a part cut off is left to
// the next start. Writes a failure as one line on standard error.
void finish_work_at_end(AppHandle& app, const MainState& state);

// What a start does before any run, off the main thread once the slots are
// filled: empties stop_queue.txt (no run is in progress to stop), records what
// a run that did not finish left (record_left_queue), and sweeps the leftovers
// of earlier processes: work folders in temp/ that no run owns, temporary files
// of whole-file writes (*.tmp-*) and partial copies in copy_folders (relative to
// the app data folder) made before started, and the rebuild folders that no
// rebuild holds. Gives how many rows it recorded (the caller then has the
// index rebuilt); writes a failure as one line on standard error.
std::size_t tidy_up_at_start(AppHandle& app, const MainState& state,
                             std::span<const std::string_view> copy_folders,
                             std::filesystem::file_time_type started);

}  // namespace quillory
