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
// caller must reap. With search_path the program is looked up through PATH. Every other
// descriptor of the parent is close-on-exec here, so the child gets only these three.
Result<pid_t> spawn_program(const std::string& program, const std::vector<std::string>& args,
                            ChildStreams streams, bool search_path);

// waitpid through EINTR; gives the raw status.
int wait_for_exit(pid_t pid);

}  // namespace quillory
