#pragma once

#include <functional>
#include <string>

namespace quillory {

// Runs work on a thread of its own and returns at once; nobody waits for it.
// An exception that ends the work is written to standard error; the slot guards
// the work held at that moment mark their slots failed.
void spawn_task(std::string name, std::function<void()> work);

}  // namespace quillory
