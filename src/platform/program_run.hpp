#pragma once

#include <string>
#include <vector>

#include "platform/error.hpp"

namespace quillory {

struct ProgramOutcome {
    std::string standard_output;  // empty unless captured
    int exit_status = -1;         // -1 when the program ended by a signal
};

// Starts `program` (looked up through PATH) with the arguments as they are - no
// shell sees them - and waits until it exits. Standard input is empty; standard
// error is discarded; standard output is captured or discarded. Fails only when the
// program cannot be started. Blocks the calling thread.
Result<ProgramOutcome> run_program(const std::string& program,
                                   const std::vector<std::string>& arguments, bool capture_output);

}  // namespace quillory
