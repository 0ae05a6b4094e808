#pragma once

#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include "core/app_handle.hpp"
#include "core/history_db.hpp"
#include "core/index_recovery.hpp"
#include "core/main_state.hpp"
#include "core/search_index.hpp"
#include "platform/error.hpp"

namespace quillory {

struct OpenedIndex {
    SearchIndex index;
    // Why it is to be rebuilt from the history, when it is.
    std::optional<std::string> rebuild_reason;
};

// The files setup fills the slots with, opened in the app data directory: the
// history database, then the search index (created anew when it cannot be
// opened). A failure carries setup's message for it; the index is not tried
// when the database failed.
struct StateFiles {
    Result<HistoryDb> db;
    Result<OpenedIndex> index;
};
StateFiles open_state_files(const Result<std::filesystem::path>& app_data);

// Opens the state files on a worker thread while the shell builds its window;
// setup then waits for them where it would have opened them.
class StateFilesOpening {
public:
    void start(Result<std::filesystem::path> app_data);
    // What start opened, once it is open; opened here when start was not called.
    StateFiles take(const Result<std::filesystem::path>& app_data);

private:
    std::future<StateFiles> opening_;
};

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
    // The state files being opened ahead; empty means setup opens them itself.
    std::shared_ptr<StateFilesOpening> state_files;
};

// The setup routine, steps in order; the first failure is given back with a
// message naming the missing value or the failed operation. Nothing is rolled back.
Result<void> try_setup(AppHandle& app, const MainState& state, const SetupHooks& hooks);

// As try_setup, but a failure writes its diagnostic to standard error and ends
// the process with a non-zero status.
void setup(AppHandle& app, const MainState& state, const SetupHooks& hooks);

}  // namespace quillory
