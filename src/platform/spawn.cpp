#include "platform/spawn.hpp"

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
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
    posix_spawn_file_actions_t* get() { return &actions_; }

    void place(int fd, int target, int null_flags) {
        if (fd >= 0)
            posix_spawn_file_actions_adddup2(&actions_, fd, target);
        else
            posix_spawn_file_actions_addopen(&actions_, target, "/dev/null", null_flags, 0);
    }

private:
    posix_spawn_file_actions_t actions_;
};

}  // namespace

Result<pid_t> spawn_program(const std::string& program, const std::vector<std::string>& args,
                            ChildStreams streams, bool search_path) {
    SpawnActions actions;
    actions.place(streams.in, STDIN_FILENO, O_RDONLY);
    actions.place(streams.out, STDOUT_FILENO, O_WRONLY);
    actions.place(streams.err, STDERR_FILENO, O_WRONLY);

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    pid_t pid = -1;
    const int rc =
        search_path
            ? ::posix_spawnp(&pid, program.c_str(), actions.get(), nullptr, argv.data(), environ)
            : ::posix_spawn(&pid, program.c_str(), actions.get(), nullptr, argv.data(), environ);
    if (rc != 0) return fail("Cannot start " + program + ": " + std::strerror(rc));
    return pid;
}

int wait_for_exit(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

}  // namespace quillory
