#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_handle.hpp"
#include "rename/rename_response.hpp"

namespace quillory {

inline constexpr std::string_view k_rename_selected_files_event = "rename-selected-files";
inline constexpr std::string_view k_progress_tray_item = "progress";
inline constexpr std::string_view k_queue_progress_prefix = "Queue Progress: ";
inline constexpr std::string_view k_queue_progress_idle = "Queue Progress: 0/0";
inline constexpr std::string_view k_queue_file_name = "queue.json";
inline constexpr std::string_view k_queue_file_removed = "Queue file removed: ";

// Changes the first entry whose file_name equals key and publishes the whole
// queue: the event "rename-selected-files", queue.json (removed once every entry
// has succeeded) and the tray title. A queue without the key is published
// unchanged. Failures to publish are written to standard error; the run goes on.
// Runs on the caller's thread, except the write of queue.json, which is queued
// behind the earlier ones and done on a writer thread (see wait_for_queue_file);
// the queue belongs to the caller.
void update_file_state(std::vector<RenameResponse>& queue, bool in_progress, bool success,
                       std::optional<std::string> progress, std::optional<std::string> new_name,
                       std::string error, std::string key, AppHandle& app);

// Blocks until queue.json holds every update made before the call (or their
// failures are reported), making on the calling thread the writes that the
// writer thread has not started. A run calls it before it returns, the process
// at exit.
void wait_for_queue_file();

// As wait_for_queue_file, for at most timeout; false when writes were still
// under way then (they go on on a thread of their own). For the process's end.
bool wait_for_queue_file_for(std::chrono::milliseconds timeout);

// Replaces target with content whole, through a temporary name beside it
// (target.tmp-<8 hex digits>), on the calling thread.
Result<void> replace_file_whole(const std::filesystem::path& target, std::string_view content);

// Waits for the queued writes, removes queue.json and writes "Queue file removed: " with the
// outcome on standard output.
void delete_queue_file(AppHandle& app);

// Sets the title of the tray item "progress"; a failure is written to standard error.
void update_progress_tray(AppHandle& app, std::string_view title);

// "Queue Progress: s/t" for s succeeded entries of t, "Queue Progress: 0/0" when s == t.
std::string queue_progress_title(const std::vector<RenameResponse>& queue);

}  // namespace quillory
