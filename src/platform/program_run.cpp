/*
 * Runs a program to its end and reports its exit status and, when asked, its standard output. A
 * pipe is made only when output is captured, and its write end goes to the child. The parent
 * closes its own copy right after the spawn, so reading meets end of file once the child exits.
 */
#include "platform/program_run.hpp"

#include <sys/wait.h>

#include "platform/file_io.hpp"
#include "platform/spawn.hpp"

namespace quillory {

Result<ProgramOutcome> run_program(const std::string& program,
                                   const std::vector<std::string>& arguments, bool capture_output) {
    Pipe output;
    if (capture_output) {
        auto made = make_pipe();
        if (!made) return std::unexpected(made.error().context("Cannot start " + program));
        output = std::move(*made);
    }
    auto pid = spawn_program(program, arguments, {.out = output.write.get()}, true);
    output.write.reset();
    if (!pid) return std::unexpected(std::move(pid.error()));

    ProgramOutcome outcome;
    if (capture_output) {
        // A read error ends the capture early; the program is still reaped below.
        if (auto text = read_to_end(output.read.get())) outcome.standard_output = std::move(*text);
        output.read.reset();
    }
    const int status = wait_for_exit(*pid);
    // exit(3) gives 3, while a death by SIGKILL gives -1.
    outcome.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return outcome;
}

}  // namespace quillory
