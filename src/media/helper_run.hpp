#pragma once

#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_handle.hpp"
#include "platform/child_process.hpp"
#include "platform/error.hpp"
#include "platform/json.hpp"
#include "rename/rename_response.hpp"

namespace quillory {

// Runs of the bundle's helper executables (ffprobe, ffmpeg, whisper) for one
// video: the caller starts the child, a reader on a thread of its own consumes
// the child's output events, and the caller waits for the reader's finish signal.
// The child's exit status is never examined.

// The messages of one kind of run. Creation and start errors of the ffprobe and
// ffmpeg runs carry the shell's error as their cause; those of whisper do not.
struct HelperRun {
    std::string_view executable;
    std::string_view create_failed;
    std::string_view spawn_failed;
    std::string_view no_finish_signal;
    bool errors_carry_cause;
};

inline constexpr HelperRun k_probe_run{
    "ffprobe", "failed to create `ffprobe` binary command", "failed to spawn `ffprobe` command",
    "Failed to receive finish signal from ffprobe output processing task", true};
// The frame run and the clip runs.
inline constexpr HelperRun k_ffmpeg_run{
    "ffmpeg", "Failed to create `ffmpeg` binary command", "Failed to spawn `ffmpeg` command",
    "Failed to receive finish signal from ffmpeg output processing task", true};
inline constexpr HelperRun k_transcription_run{
    "whisper", "failed to create `whisper` binary command", "Failed to spawn sidecar",
    "Failed to receive finish signal from whisper output processing task", false};

inline constexpr std::string_view k_resource_not_resolved = "failed to resolve resource";
inline constexpr std::string_view k_invalid_output_path = "Invalid output path";
inline constexpr std::string_view k_frame_progress_prefix = "Extracting images from video ";
inline constexpr std::string_view k_clip_progress_prefix = "Extracting audio clips from video ";
inline constexpr std::string_view k_images_listing_error_line = "Error reading images directory: ";
inline constexpr std::string_view k_clips_listing_error_line = "Error reading clips directory: ";
inline constexpr std::string_view k_clips_listing_failed = "Failed to read clips directory";

// The frame run samples the video at six intervals; its progress counts against them.
inline constexpr double k_frame_intervals = 6.0;
inline constexpr double k_clip_seconds = 300.0;

enum class AudioClipType { first = 0, last = 1, full = 2 };

// The sound clips cut from one video, inside its work folder: first and last
// 300 seconds, or the whole sound track.
struct ConvertedAudioClips {
    std::optional<std::filesystem::path> first;
    std::optional<std::filesystem::path> last;
    std::optional<std::filesystem::path> full;
};

// A copy of the rename queue that one media step publishes its progress from.
// The reader of the helper's output holds the mutex for one update at a time.
struct SharedQueue {
    std::mutex mutex;
    std::vector<RenameResponse> list;
};

// Text collected from a child's output, one line at a time under the mutex.
struct SharedText {
    std::mutex mutex;
    std::string text;
};

// Single use, without payload: a reader sends it once, as its last act. A reader
// that ends without sending it (it threw) breaks the caller's wait.
class FinishSignal {
public:
    explicit FinishSignal(std::promise<void> promise) : promise_(std::move(promise)) {}
    void send() { promise_.set_value(); }

private:
    std::promise<void> promise_;
};

// A reader of one run's output events; runs on a thread of its own.
using OutputReader = std::function<void(ChildProcess& events, FinishSignal finished)>;

// The command of the helper executable binaries/<executable>: fails with the run's
// creation message when the bundle does not hold it as a program.
Result<void> create_helper_command(const AppHandle& app, const HelperRun& run);

// Starts the helper with the arguments in order; the run's start message on failure.
Result<std::unique_ptr<ChildProcess>> spawn_helper_command(AppHandle& app, const HelperRun& run,
                                                           const std::vector<std::string>& args);

// Runs reader over the child's events on a thread of its own and blocks until its
// finish signal arrives (the run's finish message when it never does). Then the
// child handle is released; a child still running goes on by itself.
Result<void> await_output_reader(std::unique_ptr<ChildProcess> child, const HelperRun& run,
                                 OutputReader reader);

// The number of a progress text: exactly two digits after the point.
std::string progress_number_text(double number);

// The probe reader: every standard-output line, each followed by "\n", into text.
void read_probe_output(ChildProcess& events, SharedText& text, FinishSignal finished);

// How the frame and clip readers measure progress and report a folder they
// cannot list.
struct FolderProgress {
    std::string_view text_prefix;
    double expected_entries;
    std::string_view listing_error_line;
    // The message written after that line; the system's text when empty.
    std::string_view listing_error_message;
};

// The frame and clip reader: at every event of any kind, counts the entries of
// folder and publishes min(entries / expected × 100, 100) as the progress of the
// entry file_name in queue. Stops at once, after a line on standard error, when
// the folder cannot be listed.
void read_folder_progress(ChildProcess& events, AppHandle& app, const std::filesystem::path& folder,
                          const std::string& file_name, SharedQueue& queue,
                          const FolderProgress& how, FinishSignal finished);

// The ffmpeg arguments that cut one clip of the video into work_folder/clip_file_name
// as 16 kHz mono pcm_s16le: first and last are 300 seconds long, last starting at
// duration - 300. "Invalid output path" when the output path is not UTF-8.
Result<std::vector<std::string>> get_ffmpeg_args_command_based_on_audio_clip_type(
    AudioClipType type, double duration, const std::string& video_path,
    const std::filesystem::path& work_folder, const std::string& clip_file_name);

// The shortest decimal that reads back as value, without exponent ("100", "12.5").
std::string shortest_decimal(double value);

// One clip run: ffmpeg with args, its progress published into queue against the
// expected clip count of the video. Returns once the reader has finished.
Result<void> process_ffmpeg_command(AppHandle& app, const std::string& file_name,
                                    const std::filesystem::path& work_folder,
                                    const std::vector<std::string>& args, SharedQueue& queue,
                                    double expected_clips);

// Removes a video's work folder with everything in it; the file system's error
// when it cannot (also when it is gone). Blocks on the file system.
Result<void> cleanup_temp_dir(const std::string& folder);

}  // namespace quillory
