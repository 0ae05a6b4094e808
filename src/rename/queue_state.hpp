#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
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
// Runs on the caller's thread, except that the queue's text is made only when
// the event goes out (AppHandle::emit_payload) and when its write of queue.json
// starts; that write is queued behind the earlier ones and done on a writer
// thread (see wait_for_queue_file), and one that a newer write for the same file
// overtakes before it starts is left out. An entry that succeeds is on disk for
// record_left_queue when the call returns: in the journal of a published queue,
// else in queue.json. The queue belongs to the caller.
void update_file_state(std::vector<RenameResponse>& queue, bool in_progress, bool success,
                       std::optional<std::string> progress, std::optional<std::string> new_name,
                       std::string error, std::string key, AppHandle& app);

// While it lives, the updates of queue publish it from the texts of its entries
// kept since, each update making again only the text of the entry it changes:
// an update costs what its entry costs rather than what the queue does. The
// entries that succeed go at once into a journal of the publication's own in the
// app data folder (see k_unrecorded_journal_prefix), removed at its end once
// queue.json holds the last update. The queue keeps its entries while it lives
// and changes only through update_file_state (with the entry it is called for).
// A queue that is already published is left to the first publication.
class PublishedQueue {
public:
    PublishedQueue(std::vector<RenameResponse>& queue, AppHandle& app);
    ~PublishedQueue();
    PublishedQueue(const PublishedQueue&) = delete;
    PublishedQueue& operator=(const PublishedQueue&) = delete;

    struct State;

private:
    std::unique_ptr<State> state_;
};

// The first entry of queue whose file_name is key, found through the index of
// its publication when it is published; nullptr when there is none.
RenameResponse* find_queue_entry(std::vector<RenameResponse>& queue, const std::string& key);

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
