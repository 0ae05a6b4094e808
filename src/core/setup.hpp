#pragma once

#include <functional>

#include "core/app_handle.hpp"
#include "core/index_recovery.hpp"
#include "core/main_state.hpp"
#include "platform/error.hpp"

namespace quillory {

// What start-up starts but does not own.
struct SetupHooks {
    // Runs on the main thread at each press of the global shortcut.
    std::function<void()> on_shortcut_pressed;
    // Whether a folder watcher is to run, and how to start it as a detached task
    // with copies of the slot handles. Either left empty means no watcher.
    std::function<bool(AppHandle&)> watch_preference_exists;
    std::function<void(MainState, AppHandle&)> start_watcher;
    // Starts the index's recovery from the history once the slots are filled
    // (called while setup still holds them): with a reason when the history
    // holds rows and the index had to be created or is empty, else to have it
    // checked. Empty means no recovery.
    IndexRecoveryStarter recover_index;
};

// The setup routine, steps in order; the first failure is given back with a
// message naming the missing value or the failed operation. Nothing is rolled back.
Result<void> try_setup(AppHandle& app, const MainState& state, const SetupHooks& hooks);

// As try_setup, but a failure writes its diagnostic to standard error and ends
// the process with a non-zero status.
void setup(AppHandle& app, const MainState& state, const SetupHooks& hooks);

}  // namespace quillory
