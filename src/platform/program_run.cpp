#include "platform/program_run.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace quillory {

namespace {

class SpawnActions {
public:
    SpawnActions() { posix_spawn_file_actions_init(&actions_); }
    ~SpawnActions() { posix_spawn_file_actions_destroy(&actions_); }
    posix_spawn_file_actions_t* get() { return &actions_; }

private:
    posix_spawn_file_actions_t actions_;
};

}  // namespace

Result<ProgramOutcome> run_program(const std::string& program,
                                   const std::vector<std::string>& arguments, bool capture_output) {
    int pipe_ends[2] = {-1, -1};
    if (capture_output && ::pipe2(pipe_ends, O_CLOEXEC) != 0)
        return fail("Cannot start " + program + ": " + std::strerror(errno));

    SpawnActions actions;
    posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0);
    if (capture_output) {
        posix_spawn_file_actions_adddup2(actions.get(), pipe_ends[1], 1);
    } else {
        posix_spawn_file_actions_addopen(actions.get(), 1, "/dev/null", O_WRONLY, 0);
    }
    posix_spawn_file_actions_addopen(actions.get(), 2, "/dev/null", O_WRONLY, 0);

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    pid_t pid = 0;
    int spawned =
        ::posix_spawnp(&pid, program.c_str(), actions.get(), nullptr, argv.data(), environ);
    if (capture_output) ::close(pipe_ends[1]);
    if (spawned != 0) {
        if (capture_output) ::close(pipe_ends[0]);
        return fail("Cannot start " + program + ": " + std::strerror(spawned));
    }

    ProgramOutcome outcome;
    if (capture_output) {
        char chunk[4096];
        for (;;) {
            ssize_t got = ::read(pipe_ends[0], chunk, sizeof chunk);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
            outcome.standard_output.append(chunk, static_cast<std::size_t>(got));
        }
        ::close(pipe_ends[0]);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    outcome.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return outcome;
}

}  // namespace quillory
