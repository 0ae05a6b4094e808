#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_handle.hpp"
#include "media/helper_run.hpp"
#include "media/transcription.hpp"
#include "platform/error.hpp"
#include "platform/json.hpp"
#include "rename/rename_response.hpp"

namespace quillory {

inline constexpr std::string_view k_rename_video_path = "/rename_video";
inline constexpr std::string_view k_font_resource = "resources/font.ttf";

// One queued video to the naming service's answer for it: marks its entry in
// progress, probes it, samples stamped frames into temp_dir, cuts and transcribes
// its sound, and sends all of it to "/rename_video". temp_dir is the video's own
// empty work folder; the frames and clips are left in it. Progress goes to the
// pages from copies of queue while the helpers run. Blocks; call it from the run's task.
Result<RenameResponse> process_video_file(const std::string& path, AppHandle& app,
                                          std::vector<RenameResponse>& queue,
                                          const std::filesystem::path& temp_dir);

// The steps, in the order process_video_file runs them.

// ffprobe's JSON of the video, keys in the order of its text.
Result<Json> get_video_metadata(AppHandle& app, const std::string& path);

// Whether some stream's "codec_type" is exactly "audio".
Result<bool> video_has_sound(const Json& probe);

// "format" → "duration", a decimal number written as a JSON string.
Result<double> video_duration(const Json& probe);

// A decimal floating-point number, the whole text ("1.5", "+2", "1e3", "inf").
Result<double> parse_float(std::string_view text);

// Seconds between two sampled frames: about six per video, at least one second.
std::int32_t frame_interval(double duration);

// A value written into an ffmpeg filter graph so that both of the graph's parsing
// levels give it back unchanged (any ',', ':', quote or backslash in it).
std::string filter_graph_value(std::string_view value);

// A path for the image sequence muxer, "%" doubled so it names itself.
std::string image_pattern_literal(std::string_view path);

// The converter's filter: one frame per interval seconds, its time stamp drawn on it.
std::string frame_filter(std::int32_t interval, const std::string& font_path);

// Samples the frames into temp_dir and gives their paths in listing order.
Result<std::vector<std::filesystem::path>> extract_images_from_video_at_intervals(
    AppHandle& app, const std::vector<RenameResponse>& queue, const std::filesystem::path& temp_dir,
    const std::string& path, std::int32_t interval);

// The clips (first and last 300 seconds above 300 seconds, else the whole
// track), then their transcripts.
Result<ConvertedAudioClipsTranscription> transcribe_audio_from_video(
    std::vector<RenameResponse>& queue, AppHandle& app, const std::string& path,
    const std::filesystem::path& temp_dir, double duration);
Result<ConvertedAudioClips> convert_video_to_wav_file(const std::vector<RenameResponse>& queue,
                                                      AppHandle& app, const std::string& path,
                                                      double duration,
                                                      const std::filesystem::path& temp_dir);
Result<ConvertedAudioClipsTranscription> transcribe_wav_audio_using_whisper(
    std::vector<RenameResponse>& queue, AppHandle& app, const std::string& path,
    const ConvertedAudioClips& clips);

// The "/rename_video" body, its six keys in order.
Json rename_video_body(const std::string& file_name, std::vector<std::string> base64_frames,
                       const std::optional<ConvertedAudioClipsTranscription>& transcripts,
                       const Json& api_config, const std::optional<std::string>& prompt,
                       const Json& probe);

// Sends the video's content with the prompt and model settings read anew.
Result<RenameResponse> rename_video_req(
    AppHandle& app, const std::string& file_name, std::vector<std::string> base64_frames,
    const std::optional<ConvertedAudioClipsTranscription>& transcripts, const Json& probe);

}  // namespace quillory
