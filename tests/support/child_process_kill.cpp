/*
 * Forks test work into child processes and reads how they ended, so a test can have a child killed
 * with SIGKILL at a chosen hook call and check that death from the parent; run_in_child is
 * start_child followed by wait_for_child.
 */
#include "support/child_process_kill.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <stdexcept>

namespace quillory::testing {

pid_t start_child(const std::function<void()>& work) {
    const pid_t child = ::fork();
    if (child == -1) throw std::runtime_error("fork failed");
    if (child == 0) {
        int status = 0;
        try {
            work();
        } catch (...) {
            status = 1;
        }
        ::_exit(status);
    }
    return child;
}

int wait_for_child(pid_t child) {
    int status = 0;
    while (::waitpid(child, &status, 0) == -1 && errno == EINTR) {
    }
    return status;
}

int run_in_child(const std::function<void()>& work) { return wait_for_child(start_child(work)); }

std::function<void(std::string_view)> kill_at_call(int n) {
    // The counter is shared, so every copy of the returned hook counts toward the same n.
    auto calls = std::make_shared<int>(0);
    return [calls, n](std::string_view) {
        if (++*calls == n) ::kill(::getpid(), SIGKILL);
    };
}

bool killed_by_sigkill(int status) { return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL; }

}  // namespace quillory::testing
