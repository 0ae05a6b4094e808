#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/app_handle.hpp"
#include "core/history_db.hpp"
#include "core/index_rebuild.hpp"
#include "core/main_state.hpp"
#include "platform/error.hpp"
#include "platform/file_io.hpp"
#include "rename/rename_response.hpp"

namespace quillory {

inline constexpr std::string_view k_renaming_completed = "Renaming completed";
inline constexpr std::string_view k_reload_search_page_event = "reload-search-page";
inline constexpr std::string_view k_list_separator = ", ";
inline constexpr const char* k_history_time_pattern = "%Y-%m-%d %H:%M:%S";

// A rename run as its starters see it: runs the queue, records every renamed
// file in the history, rebuilds the search index from the whole history, and
// only when both succeeded emits "notification" ("Renaming completed") and
// "reload-search-page". Failures of the run are dropped without a message;
// a failed recording or rebuild writes one line on standard error and nothing
// else (the renamed files stay in unrecorded.json or queue.json for the next
// start to record); the only error given back is a failed emission.
// Blocks until the run is over; call it from a task.
Result<void> rename_images_and_update_db_and_index(const std::vector<std::string>& paths,
                                                   std::vector<RenameResponse> queue,
                                                   MainState state, AppHandle& app,
                                                   LinkRule links = LinkRule::follow);

// Writes one history row per result, in order, replacing the row of a file the
// program renamed before; all of them commit together, with one flush of the
// database's log. Takes and releases the database slot. Stops at the first
// failed result; the rows of the results before it stay. after_step is called
// after each statement that changes the table and after the commit.
Result<void> record_results(const MainState& state, const std::vector<RenameResponse>& results,
                            const StepHook& after_step = {});

// As record_results, for results that a run may have recorded already: one
// whose renamed file has a row is left alone. Under one hold of the database
// slot, so a run recording the same results meanwhile cannot double them.
// Gives how many were recorded.
Result<std::size_t> record_missing_results(const MainState& state,
                                           const std::vector<RenameResponse>& results);

// Rebuilds the whole index from the whole history table into a new index file
// that then takes the old one's place with one rename: takes the database,
// then the index, then the schema slot and releases them in the reverse order
// after the final commit (the rename under the index slot), so no recording
// comes between the read and the commit. A failure or a killed process leaves
// the index as it was.
Result<void> update_index(const MainState& state, const StepHook& after_step = {});

}  // namespace quillory
