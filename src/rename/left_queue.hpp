#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "core/app_handle.hpp"
#include "core/main_state.hpp"
#include "platform/error.hpp"
#include "rename/rename_response.hpp"

namespace quillory {

// The succeeded entries of a run whose queue.json went when its last entry
// succeeded, kept until the run has recorded them.
inline constexpr std::string_view k_unrecorded_file_name = "unrecorded.json";
// The entries that succeeded during a run, one compact JSON line each, in a
// journal of the run's own: unrecorded-<8 hex digits>.jsonl.
inline constexpr std::string_view k_unrecorded_journal_prefix = "unrecorded-";
inline constexpr std::string_view k_unrecorded_journal_suffix = ".jsonl";

// Writes the succeeded entries of queue to unrecorded.json, whole, on the
// calling thread; a failure is written to standard error.
void keep_unrecorded_entries(AppHandle& app, const std::vector<RenameResponse>& queue);

// Removes unrecorded.json, once what it held is recorded.
void drop_unrecorded_entries(AppHandle& app);

// The history rows a succeeded queue entry stands for: the run's result as
// the run would have recorded it (the old file name is the old path's last
// component, the answer's texts those the entry carries).
RenameResponse result_of_entry(const RenameResponse& entry);

// What a run that did not finish left: records the succeeded entries of
// queue.json, unrecorded.json and the journals that the history lacks, as the
// run would have (record_missing_results), removes unrecorded.json and the
// journals once they are, and rewrites queue.json with no entry in progress
// (removes it when it is not valid JSON or every entry has succeeded). Call
// when no run is in progress: at start, or at the end once the runs are
// stopped. Gives how many rows were recorded; takes the database slot.
Result<std::size_t> record_left_queue(AppHandle& app, const MainState& state);

}  // namespace quillory
