/*
 * Starts the bundle's helper programs through the app handle, runs a reader of their output events
 * on a thread of its own, and waits for the reader's finish signal, turning each failure into the
 * run's own message. The usual order is create_helper_command, then spawn_helper_command, then
 * await_output_reader with a reader that sends its FinishSignal last, which is what
 * process_ffmpeg_command does. Readers either gather standard-output text or publish progress,
 * measured by counting a folder's entries, into a SharedQueue under its mutex. The file also
 * builds ffmpeg clip arguments and removes a video's work folder.
 */
#include "media/helper_run.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <exception>
#include <iostream>
#include <system_error>
#include <thread>

#include "platform/utf8.hpp"
#include "rename/path_parts.hpp"
#include "rename/queue_state.hpp"

namespace quillory {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view k_reader_stopped = "helper output reader stopped: ";

// Without errors_carry_cause the cause is dropped and only the run's message is returned.
Error run_error(const HelperRun& run, std::string_view message, const Error& cause) {
    if (!run.errors_carry_cause) return Error(std::string(message));
    return cause.context(std::string(message));
}

// Entries of folder, every kind counted; the system's error number on failure.
std::optional<int> count_entries(const fs::path& folder, std::size_t& count) {
    std::error_code error;
    fs::directory_iterator it(folder, error);
    // count starts at 0; after a failure partway it holds only the entries seen so far, so callers
    // use it only when nullopt comes back.
    count = 0;
    for (; !error && it != fs::directory_iterator(); it.increment(error)) ++count;
    if (error) return error.value();
    return std::nullopt;
}

}  // namespace

Result<void> create_helper_command(const AppHandle& app, const HelperRun& run) {
    const fs::path program = app.helper_program(run.executable);
    // access checks that the file exists and is executable; errno is read into the message before
    // anything else can change it.
    if (::access(program.c_str(), X_OK) != 0) {
        const Error cause(program.string() + ": " + os_error_text(errno));
        return std::unexpected(run_error(run, run.create_failed, cause));
    }
    return {};
}

Result<std::unique_ptr<ChildProcess>> spawn_helper_command(AppHandle& app, const HelperRun& run,
                                                           const std::vector<std::string>& args) {
    auto child = app.spawn_helper(run.executable, args);
    if (!child) return std::unexpected(run_error(run, run.spawn_failed, child.error()));
    return child;
}

Result<void> await_output_reader(std::unique_ptr<ChildProcess> child, const HelperRun& run,
                                 OutputReader reader) {
    std::promise<void> promise;
    std::future<void> finished = promise.get_future();
    // child and reader are captured by reference; the join below keeps both alive until the reader
    // is done. The lambda is mutable so that the promise can be moved into the FinishSignal.
    std::jthread task([&child, &reader, promise = std::move(promise)]() mutable {
        try {
            reader(*child, FinishSignal(std::move(promise)));
        } catch (const std::exception& e) {
            // The signal went down with the reader, unsent: the caller's wait fails.
            std::cerr << k_reader_stopped << e.what() << '\n';
        }
    });
    bool received = true;
    try {
        // get throws std::future_error (broken promise) when the promise is destroyed without a
        // value, which happens when the reader throws or returns without sending.
        finished.get();
    } catch (const std::future_error&) {
        received = false;
    }
    // The reader is joined before the child handle is released, so it never reads events from a
    // destroyed ChildProcess.
    task.join();
    child.reset();
    if (!received) return fail(std::string(run.no_finish_signal));
    return {};
}

std::string progress_number_text(double number) {
    char buffer[64];
    // Two decimals, rounded by printf: 33.333 gives "33.33" and 100 gives "100.00".
    std::snprintf(buffer, sizeof buffer, "%.2f", number);
    return buffer;
}

void read_probe_output(ChildProcess& events, SharedText& text, FinishSignal finished) {
    while (auto event = events.next_event()) {
        if (event->kind != ChildEvent::Kind::stdout_line) continue;
        std::lock_guard lock(text.mutex);
        text.text += event->text;
        text.text += '\n';
    }
    finished.send();
}

void read_folder_progress(ChildProcess& events, AppHandle& app, const fs::path& folder,
                          const std::string& file_name, SharedQueue& queue,
                          const FolderProgress& how, FinishSignal finished) {
    // ffmpeg redraws its statistics with "\r": each redraw is a sign of progress.
    events.end_lines_at_carriage_returns();
    // Every event, whatever its kind, triggers a recount of the folder.
    while (events.next_event()) {
        std::unique_lock lock(queue.mutex);
        std::size_t entries = 0;
        // The queue mutex covers both the count and the update; it is released before the error
        // line is written.
        if (auto error = count_entries(folder, entries)) {
            lock.unlock();
            const std::string message = how.listing_error_message.empty()
                                            ? os_error_text(*error)
                                            : std::string(how.listing_error_message);
            std::cerr << how.listing_error_line << message << '\n';
            // Breaking out still reaches finished.send, so the caller's wait succeeds and the
            // listing error shows only on standard error.
            break;
        }
        // For example, 3 entries against 6 expected gives 50, and 8 against 6 is capped at 100.
        const double number =
            std::min(static_cast<double>(entries) / how.expected_entries * 100.0, 100.0);
        update_file_state(queue.list, true, false,
                          std::string(how.text_prefix) + progress_number_text(number) + "%",
                          std::nullopt, "", file_name, app);
    }
    finished.send();
}

std::string shortest_decimal(double value) {
    char buffer[400];  // room for the longest fixed form of a double
    // Without a precision, to_chars writes the shortest form that reads back exactly: 300.0 gives
    // "300" and 12.5 gives "12.5".
    const auto written =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    return std::string(buffer, written.ptr);
}

Result<std::vector<std::string>> get_ffmpeg_args_command_based_on_audio_clip_type(
    AudioClipType type, double duration, const std::string& video_path, const fs::path& work_folder,
    const std::string& clip_file_name) {
    // Input first, then 16 kHz, one channel and 16-bit PCM for every clip type.
    std::vector<std::string> args = {"-i",  video_path, "-ar",  "16000",
                                     "-ac", "1",        "-c:a", "pcm_s16le"};
    const std::string length = shortest_decimal(k_clip_seconds);
    switch (type) {
        case AudioClipType::last:
            // For example, a duration of 1000 gives "-ss 700 -t 300"; full adds no time limits.
            args.insert(args.end(),
                        {"-ss", shortest_decimal(duration - k_clip_seconds), "-t", length});
            break;
        case AudioClipType::first:
            args.insert(args.end(), {"-t", length});
            break;
        case AudioClipType::full:
            break;
    }
    // The output path comes last, after every option; a path that is not UTF-8 is rejected before
    // any process starts.
    std::string output = (work_folder / clip_file_name).string();
    if (!is_valid_utf8(output)) return fail(std::string(k_invalid_output_path));
    args.push_back(std::move(output));
    return args;
}

Result<void> process_ffmpeg_command(AppHandle& app, const std::string& file_name,
                                    const fs::path& work_folder,
                                    const std::vector<std::string>& args, SharedQueue& queue,
                                    double expected_clips) {
    if (auto created = create_helper_command(app, k_ffmpeg_run); !created) return created;
    auto child = spawn_helper_command(app, k_ffmpeg_run, args);
    if (!child) return std::unexpected(std::move(child.error()));
    // The clips reader writes its fixed failure text instead of the system's, and counts against
    // expected_clips.
    const FolderProgress how{k_clip_progress_prefix, expected_clips, k_clips_listing_error_line,
                             k_clips_listing_failed};
    // The lambda captures app, queue and how by reference; they outlive the reader because
    // await_output_reader joins it before returning.
    return await_output_reader(std::move(*child), k_ffmpeg_run,
                               [&](ChildProcess& events, FinishSignal finished) {
                                   read_folder_progress(events, app, work_folder, file_name, queue,
                                                        how, std::move(finished));
                               });
}

Result<void> cleanup_temp_dir(const std::string& folder) {
    std::error_code error;
    // remove_all is content with a folder that is not there; a caller is told.
    if (!fs::exists(fs::symlink_status(folder, error))) {
        // A status lookup that set an error reports that error's number; otherwise ENOENT stands
        // for the missing folder.
        return fail(os_error_text(error ? error.value() : ENOENT));
    }
    fs::remove_all(folder, error);
    if (error) return fail(os_error_text(error.value()));
    return {};
}

}  // namespace quillory
