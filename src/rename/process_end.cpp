/*
 * Holds the clean-up at the process's end and its start. At the end, the queue writer gets a
 * bounded wait, work folders are released, and a detached thread records the left queue and closes
 * the history database while the caller waits only a bounded time. At the start, the stop file is
 * emptied and the left queue recorded. Then temp folders, temporary and partial files older than
 * started, and rebuild folders no rebuild holds are swept.
 */
#include "rename/process_end.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <future>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/index_rebuild.hpp"
#include "core/search_index.hpp"
#include "core/temp_dir.hpp"
#include "platform/whole_copy.hpp"
#include "rename/left_queue.hpp"
#include "rename/queue_state.hpp"
#include "rename/rename_run.hpp"

namespace quillory {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view k_not_recorded_at_end = "Renamed files not recorded at the end: ";
constexpr std::string_view k_not_recorded_at_start = "Renamed files left by a run not recorded: ";
constexpr std::string_view k_cut_off_at_end = "The end did not wait longer for the history";
constexpr std::string_view k_temporary_marker = ".tmp-";

// The line is built into one string, so it goes to standard error in a single insert.
void say(std::string_view text) { std::cerr << (std::string(text) + '\n') << std::flush; }

// A file whose time cannot be read counts as not made before, so it is kept.
bool made_before(const fs::path& path, fs::file_time_type started) {
    std::error_code error;
    const auto written = fs::last_write_time(path, error);
    return !error && written < started;
}

void remove_made_before(const fs::path& folder, fs::file_time_type started,
                        bool (*is_leftover)(const std::string& name)) {
    // Paths are gathered before any removal, so the folder is not changed while it is iterated.
    // Iteration stops at its first error, and removal errors are ignored.
    std::vector<fs::path> found;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        if (is_leftover(it->path().filename().string())) found.push_back(it->path());
    for (const auto& path : found)
        if (made_before(path, started)) fs::remove(path, error);
}

// The rebuild folders beside the index, each removed only while its holder is free.
void sweep_rebuild_folders(const MainState& state) {
    fs::path dir;
    {
        // The index path is read under the lock, which is released before any folder is removed.
        auto guard = state.index.lock();
        if (guard.failed() || !guard.get()) return;
        dir = guard.get()->file().parent_path();
    }
    std::error_code ignored;
    // try_to_lock never blocks; a rebuild holding the mutex keeps its folder.
    if (std::unique_lock held(state.upkeep->unlocked_rebuild, std::try_to_lock); held)
        fs::remove_all(dir / k_unlocked_rebuild_folder, ignored);
    if (std::unique_lock held(state.upkeep->locked_rebuild, std::try_to_lock); held)
        fs::remove_all(dir / k_locked_rebuild_folder, ignored);
}

}  // namespace

void finish_work_at_end(AppHandle& app, const MainState& state) {
    (void)wait_for_queue_file_for(k_queue_wait_at_end);
    for (const auto& folder : app.life().work_folders()) release_temp_dir(app, folder);

    // On a thread of its own: a run may hold the history for longer than the end waits.
    auto recorded = std::make_shared<std::promise<void>>();
    auto future = recorded->get_future();
    // state is captured by value. The promise is shared so that it lives on if the caller stops
    // waiting.
    std::thread([&app, state, recorded] {
        if (auto done = record_left_queue(app, state); !done)
            say(std::string(k_not_recorded_at_end) + done.error().report());
        // Closed, so that a program started after this one can open it.
        if (auto guard = state.db.lock(); !guard.failed()) guard.value().reset();
        // This is set only after the database is closed, so a ready future means the history is
        // closed.
        recorded->set_value();
    }).detach();
    // On timeout, the detached thread keeps running while the process goes on ending.
    if (future.wait_for(k_recording_wait_at_end) != std::future_status::ready)
        say(k_cut_off_at_end);
}

std::size_t tidy_up_at_start(AppHandle& app, const MainState& state,
                             std::span<const std::string_view> copy_folders,
                             fs::file_time_type started) {
    auto dir = app.app_data_dir();
    // Without the data folder, nothing is recorded or swept.
    if (!dir) return 0;
    // A "stop" left by a run that could not act on it would cancel the next run.
    const fs::path stop_file = *dir / k_stop_file_name;
    if (fs::exists(stop_file))
        if (const int fd = ::open(stop_file.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC); fd >= 0)
            ::close(fd);

    std::size_t recorded = 0;
    // A recording failure is reported, and the sweeps still run.
    if (auto done = record_left_queue(app, state); done)
        recorded = *done;
    else
        say(std::string(k_not_recorded_at_start) + done.error().report());

    sweep_temp_dirs(app);
    // The marker may sit anywhere in a name, matching the ".tmp-" plus eight hex digits that
    // whole-file writes append.
    remove_made_before(*dir, started, [](const std::string& name) {
        return name.find(k_temporary_marker) != std::string::npos;
    });
    for (std::string_view folder : copy_folders)
        remove_made_before(*dir / folder, started, [](const std::string& name) {
            return name.starts_with(k_partial_copy_prefix);
        });
    sweep_rebuild_folders(state);
    return recorded;
}

}  // namespace quillory
