#pragma once

#include <string>

#include "platform/error.hpp"
#include "rename/rename_run.hpp"

namespace quillory {

// The document branch of a rename run, for one file whose kind is document
// ("pdf", "docx", "xlsx" in any case). Called by the run's dispatch on the run's
// task with the file's full path (a key of run.queue) and the run's state.
//
// It obtains the naming service's answer for the file and ends through the
// run's own steps: finish_renamed_file with the answer (adding its KindSteps), or
// mark_entry_failed with the error. It gives an error only for a failure that
// must end the whole run; the run then stops and that error is its result.
Result<void> run_document_branch(const std::string& path, RunState& run);

}  // namespace quillory
