#pragma once

#include <sys/types.h>

#include <functional>
#include <string_view>

namespace quillory::testing {

// Runs work in a forked child, which ends with status 0 after it (or 1 when it
// throws). Gives the child's wait status. The parent must hold no DuckDB or
// SQLite handle that the child could touch: the child opens its own.
int run_in_child(const std::function<void()>& work);

// Starts work in a forked child as run_in_child does, without waiting.
pid_t start_child(const std::function<void()>& work);
// Waits for a child and gives its wait status.
int wait_for_child(pid_t child);

// A step hook that ends the calling process with SIGKILL at its n-th call (1
// is the first), as a kill -9 from outside would at that moment.
std::function<void(std::string_view)> kill_at_call(int n);

// Whether a wait status is that of a process ended by SIGKILL.
bool killed_by_sigkill(int status);

}  // namespace quillory::testing
