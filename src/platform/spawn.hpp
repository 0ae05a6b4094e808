#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "platform/error.hpp"

namespace quillory {

// What the child's standard input, output and error are: a descriptor of the parent's
// (dup'ed into place), or /dev/null for -1.
struct ChildStreams {
    int in = -1;
    int out = -1;
    int err = -1;
};

// Starts program with args after argv[0] - no shell sees them - and gives its pid, which the
// caller must reap. With search_path the program is looked up through PATH.
// The child has exactly these three descriptors (every other one is closed before exec),
// the parent's environment as it is then, leads a process group of its own (its pgid is
// its pid, so killing -pid ends it and whatever it started), and gets SIGKILL when the
// thread that started it ends - the kernel ties the parent-death signal to that thread -
// so start a child from a thread that reads it to its end or outlives it. A child whose
// parent died before it could ask for that signal exits at once.
// Fork and exec, not posix_spawn: the death signal must be asked for in the child.
Result<pid_t> spawn_program(const std::string& program, const std::vector<std::string>& args,
                            ChildStreams streams, bool search_path);

// waitpid through EINTR; gives the raw status.
int wait_for_exit(pid_t pid);

}  // namespace quillory
