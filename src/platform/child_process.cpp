#include "platform/child_process.hpp"

#include "platform/utf8.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

extern char** environ;

namespace quillory {

void ChildRegistry::add(pid_t pid) {
    std::lock_guard lock(mutex_);
    running_.insert(pid);
}

void ChildRegistry::kill_all() {
    std::lock_guard lock(mutex_);
    for (pid_t pid : running_) ::kill(pid, SIGKILL);
}

std::vector<pid_t> ChildRegistry::running() const {
    std::lock_guard lock(mutex_);
    return {running_.begin(), running_.end()};
}

namespace {


}  // namespace

namespace {

struct Pipe {
    int read = -1;
    int write = -1;
};

Result<Pipe> make_pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return fail(std::string("pipe: ") + std::strerror(errno));
    return Pipe{fds[0], fds[1]};
}

void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

}  // namespace

Result<std::unique_ptr<ChildProcess>> ChildProcess::spawn(const std::filesystem::path& program,
                                                          const std::vector<std::string>& args,
                                                          std::shared_ptr<ChildRegistry> registry) {
    auto in = make_pipe();
    auto out = make_pipe();
    auto err = make_pipe();
    if (!in || !out || !err) {
        for (auto* p : {&in, &out, &err}) {
            if (*p) {
                close_fd((*p)->read);
                close_fd((*p)->write);
            }
        }
        return fail("failed to create the pipes of " + program.string());
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in->read, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out->write, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err->write, STDERR_FILENO);

    std::vector<std::string> argv_text;
    argv_text.push_back(program.string());
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);

    pid_t pid = -1;
    int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close_fd(in->read);
    close_fd(out->write);
    close_fd(err->write);
    if (rc != 0) {
        close_fd(in->write);
        close_fd(out->read);
        close_fd(err->read);
        return fail("failed to start " + program.string() + ": " + std::strerror(rc));
    }
    registry->add(pid);
    return std::unique_ptr<ChildProcess>(
        new ChildProcess(pid, in->write, out->read, err->read, std::move(registry)));
}

ChildProcess::ChildProcess(pid_t pid, int in_fd, int out_fd, int err_fd,
                           std::shared_ptr<ChildRegistry> registry)
    : pid_(pid), in_fd_(in_fd), out_fd_(out_fd), err_fd_(err_fd), registry_(std::move(registry)) {}

ChildProcess::~ChildProcess() {
    close_fd(in_fd_);
    close_fd(out_fd_);
    close_fd(err_fd_);
    if (!reaped_) {
        std::thread([pid = pid_, registry = registry_] {
            siginfo_t info{};
            ::waitid(P_PID, pid, &info, WEXITED | WNOWAIT);
            registry->remove_and_reap(pid, [pid] { ::waitpid(pid, nullptr, 0); });
        }).detach();
    }
}

void ChildProcess::take_lines(std::string& buffer, ChildEvent::Kind kind, bool at_end) {
    size_t start = 0;
    for (;;) {
        size_t nl = buffer.find('\n', start);
        if (nl == std::string::npos) break;
        std::string line = buffer.substr(start, nl - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (is_valid_utf8(line)) {
            pending_.push_back({kind, std::move(line), {}, {}});
        } else {
            pending_.push_back({ChildEvent::Kind::error, k_undecodable_line_text, {}, {}});
        }
        start = nl + 1;
    }
    buffer.erase(0, start);
    if (at_end && !buffer.empty()) {
        if (is_valid_utf8(buffer)) {
            pending_.push_back({kind, std::move(buffer), {}, {}});
        } else {
            pending_.push_back({ChildEvent::Kind::error, k_undecodable_line_text, {}, {}});
        }
        buffer.clear();
    }
}

void ChildProcess::read_some() {
    pollfd fds[2];
    nfds_t count = 0;
    if (out_fd_ >= 0) fds[count++] = {out_fd_, POLLIN, 0};
    if (err_fd_ >= 0) fds[count++] = {err_fd_, POLLIN, 0};
    if (count == 0) return;
    if (::poll(fds, count, -1) < 0) {
        if (errno == EINTR) return;
        pending_.push_back({ChildEvent::Kind::error, std::strerror(errno), {}, {}});
        close_fd(out_fd_);
        close_fd(err_fd_);
        return;
    }
    char chunk[4096];
    for (nfds_t i = 0; i < count; ++i) {
        if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        bool is_out = fds[i].fd == out_fd_;
        int& fd = is_out ? out_fd_ : err_fd_;
        std::string& buffer = is_out ? out_buffer_ : err_buffer_;
        auto kind = is_out ? ChildEvent::Kind::stdout_line : ChildEvent::Kind::stderr_line;
        ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            take_lines(buffer, kind, true);
            close_fd(fd);
        } else {
            buffer.append(chunk, static_cast<size_t>(n));
            take_lines(buffer, kind, false);
        }
    }
}

void ChildProcess::reap() {
    siginfo_t info{};
    while (::waitid(P_PID, pid_, &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
    int status = 0;
    registry_->remove_and_reap(pid_, [&] {
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    });
    reaped_ = true;
    ChildEvent ended{ChildEvent::Kind::terminated, {}, {}, {}};
    if (WIFEXITED(status)) ended.code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) ended.signal = WTERMSIG(status);
    pending_.push_back(std::move(ended));
}

std::optional<ChildEvent> ChildProcess::next_event() {
    while (pending_.empty()) {
        if (finished_) return std::nullopt;
        if (out_fd_ < 0 && err_fd_ < 0) {
            reap();
            finished_ = true;
            break;
        }
        read_some();
    }
    if (pending_.empty()) return std::nullopt;
    ChildEvent event = std::move(pending_.front());
    pending_.pop_front();
    return event;
}

}  // namespace quillory
