/*
 * Keeps rename results that were not yet recorded and records them later. keep_unrecorded_entries
 * writes a queue's succeeded entries to the unrecorded file. record_left_queue gathers succeeded
 * entries from the queue file, the unrecorded file and every journal in the app data folder, then
 * records them. Only after recording succeeds does it delete the unrecorded file and the journals
 * it read, and it then rewrites or removes the queue file. drop_unrecorded_entries removes the
 * unrecorded file.
 */
#include "rename/left_queue.hpp"

#include <unistd.h>

#include <iostream>

#include "platform/file_io.hpp"
#include "rename/path_parts.hpp"
#include "rename/queue_state.hpp"
#include "rename/rename_recording.hpp"

namespace quillory {

namespace {

constexpr std::string_view k_not_kept = "Renamed files not kept for recording: ";
constexpr std::string_view k_bad_queue = "Queue file removed, not valid: ";
constexpr std::string_view k_journal_unread = "Journal of renamed files not read: ";
// As much as the Queue page reads of queue.json.
constexpr std::size_t k_max_queue_bytes = 16 * k_mib;
// A journal line carries an answer's texts (up to a mebibyte each), so a run of a
// few files at that bound outgrows the queue's bound; a journal is read only here.
constexpr std::size_t k_max_journal_bytes = 1024 * k_mib;

// An entry whose success is unset counts as not succeeded.
bool succeeded(const RenameResponse& entry) { return entry.success.value_or(false); }

// The entries of a file in the app data folder; none when there is no file.
// A file that is not a valid queue is removed, so that none stays.
std::vector<RenameResponse> read_entries(const std::filesystem::path& file) {
    // Any read failure, including a missing or oversized file, just gives no entries; only a file
    // that reads but does not parse is removed.
    auto text = read_whole_file(file.string(), k_max_queue_bytes);
    if (!text) return {};
    auto queue = queue_from_json_text(*text);
    if (queue) return std::move(*queue);
    std::cerr << (std::string(k_bad_queue) + file.string() + ": " + queue.error().report() + '\n')
              << std::flush;
    ::unlink(file.c_str());
    return {};
}

// The journals that runs left, and their succeeded entries; a line that is
// not a whole entry (the last one, cut by a power loss) is passed over.
std::vector<std::filesystem::path> read_journals(const std::filesystem::path& dir,
                                                 std::vector<RenameResponse>& entries) {
    std::vector<std::filesystem::path> journals;
    std::error_code error;
    // The error_code form stops at the first error instead of throwing, so a missing folder simply
    // yields no journals.
    for (std::filesystem::directory_iterator it(dir, error), end; !error && it != end;
         it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.starts_with(k_unrecorded_journal_prefix) &&
            name.ends_with(k_unrecorded_journal_suffix))
            journals.push_back(it->path());
    }
    // Only journals that could be read are returned and later unlinked; an unreadable one stays
    // for a later attempt.
    std::vector<std::filesystem::path> read;
    for (const auto& journal : journals) {
        auto text = read_whole_file(journal.string(), k_max_journal_bytes);
        if (!text) {
            std::cerr << (std::string(k_journal_unread) + journal.string() + ": " +
                          text.error().report() + '\n')
                      << std::flush;
            continue;
        }
        read.push_back(journal);
        std::string_view rest = *text;
        while (!rest.empty()) {
            // For "A\nB" the loop takes "A", then "B" with end at npos; a trailing newline leaves
            // `rest` empty, so no empty last line is parsed.
            const std::size_t end = rest.find('\n');
            // Lines that do not parse, or whose entry did not succeed, are dropped without a
            // message.
            if (auto entry = rename_response_from_text(rest.substr(0, end));
                entry && succeeded(*entry))
                entries.push_back(std::move(*entry));
            rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        }
    }
    return read;
}

}  // namespace

// A queue with no succeeded entry still replaces the file's earlier contents; a missing app data
// folder silently keeps nothing.
void keep_unrecorded_entries(AppHandle& app, const std::vector<RenameResponse>& queue) {
    auto dir = app.app_data_dir();
    if (!dir) return;
    std::vector<RenameResponse> kept;
    for (const auto& entry : queue)
        if (succeeded(entry)) kept.push_back(entry);
    if (auto written = replace_file_whole(*dir / k_unrecorded_file_name, to_queue_json_text(kept));
        !written)
        std::cerr << (std::string(k_not_kept) + written.error().report() + '\n') << std::flush;
}

void drop_unrecorded_entries(AppHandle& app) {
    // Silent when the folder or the file does not exist.
    if (auto dir = app.app_data_dir()) ::unlink((*dir / k_unrecorded_file_name).c_str());
}

// Queue entries carry full paths in file_name and new_file_name. The result moves those into the
// full-path fields and keeps only the file names, falling back to the whole text when
// path_file_name gives nothing.
RenameResponse result_of_entry(const RenameResponse& entry) {
    RenameResponse result = entry;
    result.old_file_full_path = entry.file_name;
    result.new_file_full_path = entry.new_file_name;
    result.file_name = std::string(path_file_name(entry.file_name).value_or(entry.file_name));
    result.new_file_name =
        std::string(path_file_name(entry.new_file_name).value_or(entry.new_file_name));
    return result;
}

Result<std::size_t> record_left_queue(AppHandle& app, const MainState& state) {
    auto dir = app.app_data_dir();
    if (!dir) return std::unexpected(std::move(dir.error()));
    const auto queue_file = *dir / k_queue_file_name;
    const auto unrecorded_file = *dir / k_unrecorded_file_name;
    // An entry can appear in several sources; all of them are passed to record_missing_results.
    std::vector<RenameResponse> queue = read_entries(queue_file);
    std::vector<RenameResponse> results;
    for (const auto& entry : queue)
        if (succeeded(entry)) results.push_back(result_of_entry(entry));
    std::vector<RenameResponse> left = read_entries(unrecorded_file);
    // Journal entries are appended to `left` already filtered; the succeeded check below is what
    // filters the unrecorded file's entries.
    const auto journals = read_journals(*dir, left);
    for (const auto& entry : left)
        if (succeeded(entry)) results.push_back(result_of_entry(entry));

    std::size_t recorded = 0;
    if (!results.empty()) {
        auto done = record_missing_results(state, results);
        // Returning here, before any unlink, keeps the unrecorded file and the journals so that a
        // later call can try again.
        if (!done) return std::unexpected(std::move(done.error()));
        recorded = *done;
    }
    ::unlink(unrecorded_file.c_str());
    for (const auto& journal : journals) ::unlink(journal.c_str());

    // No queue file, or an invalid or empty one, leaves nothing to rewrite.
    if (queue.empty()) return recorded;
    bool all_succeeded = true;
    // The loop visits every entry even after a failure is seen, so that every in-progress flag is
    // cleared.
    for (auto& entry : queue) {
        all_succeeded = all_succeeded && succeeded(entry);
        // An entry left mid-rename by a run that did not finish is shown as idle, with no
        // progress.
        if (entry.rename_in_progress.value_or(false)) {
            entry.rename_in_progress = false;
            entry.progress.reset();
        }
    }
    // A queue whose entries all succeeded has just been recorded in full, so it is removed;
    // otherwise it is rewritten with the cleared flags, keeping the unfinished entries.
    if (all_succeeded) {
        ::unlink(queue_file.c_str());
    } else if (auto written = replace_file_whole(queue_file, to_queue_json_text(queue)); !written) {
        return std::unexpected(std::move(written.error()));
    }
    return recorded;
}

}  // namespace quillory
