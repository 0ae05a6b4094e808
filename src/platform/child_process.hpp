#pragma once

#include <sys/types.h>

#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/error.hpp"
#include "platform/file_io.hpp"

namespace quillory {

// One thing a running child did, in the order it happened.
struct ChildEvent {
    enum class Kind { stdout_line, stderr_line, error, terminated };
    Kind kind;
    std::string text;           // the line without its terminator, or the error text
    std::optional<int> code;    // terminated: exit status when the child exited
    std::optional<int> signal;  // terminated: the signal that ended it
};

inline constexpr const char* k_undecodable_line_text = "stream did not contain valid UTF-8";

// The children that are still running, so that quitting can end them all.
// Thread-safe. A pid leaves the registry before it is reaped, so kill_all never
// signals a pid that the system may have handed to another process: each child
// leads its own process group, whose id stays taken while its leader is unreaped.
class ChildRegistry {
public:
    void add(pid_t pid);
    // Runs reap (which must waitpid the child) with the pid already removed.
    template <class Reap>
    void remove_and_reap(pid_t pid, Reap&& reap) {
        std::lock_guard lock(mutex_);
        running_.erase(pid);
        reap();
    }
    // Sends SIGKILL to the process group of every running child, so what a helper
    // started goes with it; they stay listed until their reader reaps them.
    void kill_all();
    std::vector<pid_t> running() const;

private:
    mutable std::mutex mutex_;
    std::set<pid_t> running_;
};

// A started child with pipes on its standard input, output and error (see
// spawn_program for what else it has: those three descriptors only, its own
// process group, SIGKILL when the starting thread ends). Not thread-safe: one
// reader calls next_event. Dropping the handle closes the child's standard
// input and does not stop it; a child still running then is reaped by a
// detached thread.
class ChildProcess {
public:
    // program is run as given (no PATH search), with args after argv[0].
    static Result<std::unique_ptr<ChildProcess>> spawn(const std::filesystem::path& program,
                                                       const std::vector<std::string>& args,
                                                       std::shared_ptr<ChildRegistry> registry);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Blocks until the next event; none once the child has exited and both
    // output pipes have been read to their end (after the terminated event).
    std::optional<ChildEvent> next_event();

    pid_t pid() const { return pid_; }

private:
    ChildProcess(pid_t pid, UniqueFd in, UniqueFd out, UniqueFd err,
                 std::shared_ptr<ChildRegistry> registry);
    void read_some();
    void take_lines(std::string& buffer, ChildEvent::Kind kind, bool at_end);
    void reap();

    pid_t pid_;
    UniqueFd in_;
    UniqueFd out_;
    UniqueFd err_;
    std::shared_ptr<ChildRegistry> registry_;
    std::string out_buffer_;
    std::string err_buffer_;
    std::deque<ChildEvent> pending_;
    bool reaped_ = false;
    bool finished_ = false;
};

}  // namespace quillory
