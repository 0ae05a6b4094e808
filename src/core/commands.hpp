#pragma once

#include <string_view>

#include "core/app_handle.hpp"
#include "core/command.hpp"
#include "core/main_state.hpp"

namespace quillory {

// The one way in for the pages: the table of native commands. The shell runs
// each command on a worker thread of its own pool, several at once, never on
// the main thread; commands block on the slots they need.
class CommandDispatcher {
public:
    CommandDispatcher(MainState state, AppHandle& app);

    // args is the JSON object of named arguments. Unknown names and bad arguments
    // are rejected with the shell's texts; the dispatcher never ends the process.
    CommandResult invoke(std::string_view command, const Json& args);

private:
    MainState state_;
    AppHandle& app_;
};

}  // namespace quillory
