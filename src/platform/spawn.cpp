#include "platform/spawn.hpp"

#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/file_io.hpp"

extern char** environ;

namespace quillory {

namespace {

// The first executable file named program in PATH, as execvp would find it; program itself
// when it holds a slash. Done in the parent: the child may only make async-signal-safe calls.
std::string find_in_path(const std::string& program) {
    if (program.find('/') != std::string::npos) return program;
    const char* path = std::getenv("PATH");
    std::string_view rest = path ? path : "/usr/local/bin:/usr/bin:/bin";
    while (true) {
        const std::size_t colon = rest.find(':');
        std::string_view dir = rest.substr(0, colon);
        std::string candidate = (dir.empty() ? std::string(".") : std::string(dir)) + "/" + program;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        if (colon == std::string_view::npos) return program;
        rest.remove_prefix(colon + 1);
    }
}

// The child's errno goes to the parent through report; the child exits.
[[noreturn]] void give_up_in_child(int report) {
    const int error_number = errno;
    (void)!::write(report, &error_number, sizeof error_number);
    ::_exit(127);
}

// Only async-signal-safe calls from here to exec: the parent may have other threads.
[[noreturn]] void become_child(const char* file, char* const* argv, ChildStreams streams,
                               pid_t parent, int report, const sigset_t& parent_mask) {
    auto give_up = [report] { give_up_in_child(report); };
    // Handlers of the parent (the quit self-pipe) must not run here.
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    for (int signal_number = 1; signal_number < NSIG; ++signal_number)
        ::sigaction(signal_number, &default_action, nullptr);
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) give_up();
    // The parent died before the signal was asked for: nobody is left to wait for us.
    if (::getppid() != parent) ::_exit(127);
    if (::setpgid(0, 0) != 0) give_up();

    // Moved above 2 first, so a stream that sits on 0, 1 or 2 is not overwritten.
    int sources[3] = {streams.in, streams.out, streams.err};
    const int null_flags[3] = {O_RDONLY, O_WRONLY, O_WRONLY};
    for (int i = 0; i < 3; ++i) {
        if (sources[i] < 0) {
            sources[i] = ::open("/dev/null", null_flags[i] | O_CLOEXEC);
        } else {
            sources[i] = ::fcntl(sources[i], F_DUPFD_CLOEXEC, 3);
        }
        if (sources[i] < 0) give_up();
    }
    for (int i = 0; i < 3; ++i)
        if (::dup2(sources[i], i) < 0) give_up();
    // Everything above 2 goes, the report pipe with exec (it is close-on-exec).
    if (::syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC) != 0) give_up();
    ::sigprocmask(SIG_SETMASK, &parent_mask, nullptr);
    ::execve(file, argv, environ);
    give_up_in_child(report);
}

}  // namespace

Result<pid_t> spawn_program(const std::string& program, const std::vector<std::string>& args,
                            ChildStreams streams, bool search_path) {
    const std::string file = search_path ? find_in_path(program) : program;
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    auto report = make_pipe();
    if (!report) return std::unexpected(report.error().context("Cannot start " + program));

    // No signal is handled between fork and the child's reset of the handlers.
    sigset_t all;
    sigset_t previous;
    ::sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0)
        become_child(file.c_str(), argv.data(), streams, parent, report->write.get(), previous);
    const int fork_error = errno;
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (pid < 0) return fail("Cannot start " + program + ": " + std::strerror(fork_error));
    // Also here, so the group exists before anyone may signal it.
    ::setpgid(pid, pid);

    report->write.reset();
    int child_error = 0;
    ssize_t n;
    while ((n = ::read(report->read.get(), &child_error, sizeof child_error)) < 0 &&
           errno == EINTR) {
    }
    if (n == sizeof child_error) {
        wait_for_exit(pid);
        return fail("Cannot start " + program + ": " + std::strerror(child_error));
    }
    return pid;
}

int wait_for_exit(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

}  // namespace quillory
