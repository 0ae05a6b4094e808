/*
 * Runs a helper program with pipes on its standard streams and turns what it does into an ordered
 * stream of events. spawn starts the child, records its pid in the shared registry and keeps the
 * parent's pipe ends. next_event serves queued events and refills the queue by polling both output
 * pipes and cutting complete lines. Once both pipes are closed, reap waits for the child, removes
 * it from the registry under the registry's lock and queues the terminated event. After that, no
 * further events are returned.
 */
#include "platform/child_process.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "platform/spawn.hpp"
#include "platform/utf8.hpp"

namespace quillory {

void ChildRegistry::add(pid_t pid) {
    std::lock_guard lock(mutex_);
    running_.insert(pid);
}

// A negative pid addresses the process group that each child leads, so whatever the child started
// is killed as well.
void ChildRegistry::kill_all() {
    std::lock_guard lock(mutex_);
    for (pid_t pid : running_) ::kill(-pid, SIGKILL);
}

std::vector<pid_t> ChildRegistry::running() const {
    std::lock_guard lock(mutex_);
    return {running_.begin(), running_.end()};
}

// All three pipes are made before the child starts; the first failure returns with the program
// named in the error.
Result<std::unique_ptr<ChildProcess>> ChildProcess::spawn(const std::filesystem::path& program,
                                                          const std::vector<std::string>& args,
                                                          std::shared_ptr<ChildRegistry> registry) {
    auto in = make_pipe();
    auto out = make_pipe();
    auto err = make_pipe();
    for (auto* made : {&in, &out, &err})
        if (!*made)
            return std::unexpected(
                made->error().context("failed to create the pipes of " + program.string()));
    // The child gets the read end of stdin and the write ends of stdout and stderr. Those ends are
    // closed here when the local pipes go away, which lets reads see end of file once the child
    // exits.
    auto pid = spawn_program(program.string(), args,
                             {in->read.get(), out->write.get(), err->write.get()}, false);
    if (!pid) return std::unexpected(std::move(pid.error()));
    registry->add(*pid);
    return std::unique_ptr<ChildProcess>(
        new ChildProcess(*pid, std::move(in->write), std::move(out->read), std::move(err->read),
                         std::move(registry)));
}

ChildProcess::ChildProcess(pid_t pid, UniqueFd in, UniqueFd out, UniqueFd err,
                           std::shared_ptr<ChildRegistry> registry)
    : pid_(pid),
      in_(std::move(in)),
      out_(std::move(out)),
      err_(std::move(err)),
      registry_(std::move(registry)) {}

// Closing stdin first lets a child waiting on input see end of file. The reaping thread copies the
// pid and shares the registry, so it does not depend on the destroyed handle.
ChildProcess::~ChildProcess() {
    in_.reset();
    out_.reset();
    err_.reset();
    if (!reaped_) {
        // waitid with WNOWAIT blocks until exit without reaping and without the registry lock.
        // Removal and the real waitpid then happen together under the lock, so kill_all never
        // signals a reaped pid.
        std::thread([pid = pid_, registry = registry_] {
            siginfo_t info{};
            ::waitid(P_PID, pid, &info, WEXITED | WNOWAIT);
            registry->remove_and_reap(pid, [pid] { ::waitpid(pid, nullptr, 0); });
        }).detach();
    }
}

// Each complete line is queued and the consumed prefix erased. Example: "a\r\nb" queues "a" and
// keeps "b"; at end of stream "b" is queued too.
void ChildProcess::take_lines(std::string& buffer, ChildEvent::Kind kind, bool at_end) {
    size_t start = 0;
    for (;;) {
        size_t nl = buffer.find('\n', start);
        if (nl == std::string::npos) break;
        std::string line = buffer.substr(start, nl - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // A line that is not valid UTF-8 becomes an error event with fixed text instead of its
        // bytes.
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
    if (out_) fds[count++] = {out_.get(), POLLIN, 0};
    if (err_) fds[count++] = {err_.get(), POLLIN, 0};
    if (count == 0) return;
    // Blocks without limit until a pipe is ready. An interrupted poll returns with nothing queued,
    // so next_event simply polls again.
    if (::poll(fds, count, -1) < 0) {
        if (errno == EINTR) return;
        // Any other poll failure is reported once and both pipes are dropped, which makes the next
        // call reap the child.
        pending_.push_back({ChildEvent::Kind::error, std::strerror(errno), {}, {}});
        out_.reset();
        err_.reset();
        return;
    }
    char chunk[4096];
    for (nfds_t i = 0; i < count; ++i) {
        // POLLHUP and POLLERR are read too, so a closed pipe yields its 0 or -1 and gets flushed
        // and closed.
        if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        bool is_out = fds[i].fd == out_.get();
        UniqueFd& fd = is_out ? out_ : err_;
        std::string& buffer = is_out ? out_buffer_ : err_buffer_;
        auto kind = is_out ? ChildEvent::Kind::stdout_line : ChildEvent::Kind::stderr_line;
        ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            take_lines(buffer, kind, true);
            fd.reset();
        } else {
            buffer.append(chunk, static_cast<size_t>(n));
            take_lines(buffer, kind, false);
        }
    }
}

void ChildProcess::reap() {
    siginfo_t info{};
    // Retries only on EINTR; status is read under the registry lock below.
    while (::waitid(P_PID, pid_, &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
    int status = 0;
    registry_->remove_and_reap(pid_, [&] {
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    });
    reaped_ = true;
    ChildEvent ended{ChildEvent::Kind::terminated, {}, {}, {}};
    // Exit code and signal are set only for the matching way the child ended; otherwise both stay
    // empty.
    if (WIFEXITED(status)) ended.code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) ended.signal = WTERMSIG(status);
    pending_.push_back(std::move(ended));
}

std::optional<ChildEvent> ChildProcess::next_event() {
    while (pending_.empty()) {
        if (finished_) return std::nullopt;
        // Both pipes at end of stream means all output has been queued, so terminated always
        // follows every line. finished_ stops a second reap.
        if (!out_ && !err_) {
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
