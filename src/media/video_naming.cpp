/*
 * Turns one video into a naming request by running the ffprobe, ffmpeg and whisper helpers in turn
 * and sending what they produce to the naming service. process_video_file probes the file and
 * reads from the probe JSON whether it has audio and how long it is. It then samples time-stamped
 * frames into the work folder, cuts one or two audio clips there and transcribes them, and finally
 * base64-encodes the frames into the body built by rename_video_body. The frames must be listed
 * before any clip is written, because that listing takes every entry in the folder. Each helper
 * run reports progress from its own copy of the queue, and the first failure of any step is
 * returned as it is or behind a message prefix.
 */
#include "media/video_naming.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <system_error>

#include "platform/file_io.hpp"
#include "platform/lazy_libraries.hpp"
#include "platform/utf8.hpp"
#include "rename/base64.hpp"
#include "rename/path_parts.hpp"
#include "rename/queue_state.hpp"
#include "rename/rename_on_disk.hpp"
#include "rename/service_request.hpp"
#include "rename/service_settings.hpp"

namespace quillory {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view k_filter_head = "fps=1/";
constexpr std::string_view k_drawtext =
    ",drawtext=text='%{pts\\:hms}':x=50:y=100:fontsize=56:fontcolor=white:box=1:"
    "boxcolor=black@1:boxborderw=5:fontfile=";

// Only text is lowered before comparing, so word must already be lowercase.
bool equals_ignoring_case(std::string_view text, std::string_view word) {
    return ascii_lower(text) == word;
}

}  // namespace

Result<Json> get_video_metadata(AppHandle& app, const std::string& path) {
    static constexpr std::string_view k_probe_error_line = "Error: ==-====> ";
    static constexpr std::string_view k_probe_not_json = "Failed to parse ffprobe output as JSON";
    // The file check comes before the helper is prepared, so a missing or non-regular path fails
    // without spawning anything.
    if (auto regular = require_regular_file(path); !regular)
        return std::unexpected(regular.error());
    // A helper that cannot be prepared is also printed to standard output, behind the probe error
    // prefix, before its error is returned.
    if (auto created = create_helper_command(app, k_probe_run); !created) {
        std::cout << k_probe_error_line << created.error().report() << std::endl;
        return std::unexpected(std::move(created.error()));
    }
    auto child = spawn_helper_command(
        app, k_probe_run,
        {"-v", "quiet", "-print_format", "json", "-show_format", "-show_streams", path});
    if (!child) return std::unexpected(std::move(child.error()));

    SharedText output;
    // This blocks until the reader signals that it has finished; the collected text is parsed only
    // after that.
    auto done = await_output_reader(std::move(*child), k_probe_run,
                                    [&output](ChildProcess& events, FinishSignal finished) {
                                        read_probe_output(events, output, std::move(finished));
                                    });
    if (!done) return std::unexpected(std::move(done.error()));

    // The shared text is read under its mutex, which stays held until the parse ends.
    std::lock_guard lock(output.mutex);
    try {
        return Json::parse(output.text);
    } catch (const Json::exception& e) {
        // Output that is not JSON, empty output included, becomes the JSON library's message under
        // the probe context.
        return std::unexpected(Error(e.what()).context(std::string(k_probe_not_json)));
    }
}

Result<bool> video_has_sound(const Json& probe) {
    static constexpr std::string_view k_streams_not_found = "Streams not found in video metadata";
    // A probe that is not an object, or has no "streams" array, is an error. Stream entries that
    // are not objects are skipped.
    const auto streams = probe.is_object() ? probe.find("streams") : probe.end();
    if (streams == probe.end() || !streams->is_array())
        return fail(std::string(k_streams_not_found));
    for (const Json& stream : *streams) {
        if (!stream.is_object()) continue;
        const auto type = stream.find("codec_type");
        if (type != stream.end() && type->is_string() &&
            type->get_ref<const std::string&>() == "audio")
            return true;
    }
    // Having no audio stream is an answer, not an error: process_video_file then skips
    // transcription and names the video from frames alone.
    return false;
}

Result<double> video_duration(const Json& probe) {
    static constexpr std::string_view k_duration_not_found = "Duration not found in video metadata";
    const auto format = probe.is_object() ? probe.find("format") : probe.end();
    if (format == probe.end() || !format->is_object())
        return fail(std::string(k_duration_not_found));
    const auto duration = format->find("duration");
    // Only a string duration is accepted, as ffprobe writes it; a JSON number under "duration"
    // fails like a missing one.
    if (duration == format->end() || !duration->is_string())
        return fail(std::string(k_duration_not_found));
    return parse_float(duration->get_ref<const std::string&>());
}

Result<double> parse_float(std::string_view text) {
    static constexpr std::string_view k_invalid_float = "invalid float literal";
    static constexpr std::string_view k_empty_float = "cannot parse float from empty string";
    // Trace for "-1.5e2": the sign is stripped, leaving "1.5e2". Every character passes the
    // filter, from_chars consumes all five, and the result is -150.
    if (text.empty()) return fail(std::string(k_empty_float));
    std::string_view digits = text;
    bool negative = false;
    if (digits.front() == '+' || digits.front() == '-') {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    // A bare "+" or a second sign, as in "+-3", is refused here; without this check from_chars
    // would still take the leading '-' of "-3".
    if (digits.empty() || digits.front() == '+' || digits.front() == '-')
        return fail(std::string(k_invalid_float));
    if (equals_ignoring_case(digits, "inf") || equals_ignoring_case(digits, "infinity"))
        return negative ? -std::numeric_limits<double>::infinity()
                        : std::numeric_limits<double>::infinity();
    // NaN ignores the sign, so "-nan" gives the same quiet NaN.
    if (equals_ignoring_case(digits, "nan")) return std::numeric_limits<double>::quiet_NaN();
    // Only decimal digits, one point and an exponent are left to accept.
    for (char c : digits) {
        const bool allowed =
            (c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-';
        // This refuses spaces, letters other than e, and forms such as "nan(1)" before from_chars
        // sees them.
        if (!allowed) return fail(std::string(k_invalid_float));
    }
    double value = 0;
    const auto parsed = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // A partial parse fails here even when its prefix is a number: "1.5.2" stops after "1.5", and
    // "." alone consumes nothing.
    if (parsed.ptr != digits.data() + digits.size()) return fail(std::string(k_invalid_float));
    // from_chars reports out of range with ptr past the number, so "1e400" reaches this branch and
    // strtod turns it into infinity.
    if (parsed.ec == std::errc::result_out_of_range) {
        // Beyond the range of a double: the nearest value, infinity or zero.
        value = std::strtod(std::string(digits).c_str(), nullptr);
    } else if (parsed.ec != std::errc()) {
        return fail(std::string(k_invalid_float));
    }
    return negative ? -value : value;
}

std::int32_t frame_interval(double duration) {
    // The duration is divided by k_frame_intervals and rounded to nearest. A NaN duration fails
    // the check below and also yields 1.
    const double rounded = std::round(duration / k_frame_intervals);
    // An interval of 0 would give the converter "fps=1/0", which it refuses, and
    // a video shorter than three seconds no frame at all.
    if (!(rounded >= 1.0)) return 1;
    // A huge or infinite duration is clamped so that the cast to int32 stays defined.
    if (rounded >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
        return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(rounded);
}

// Example: the path C:\f.ttf becomes 'C:\f.ttf' at the first level, where the quotes protect the
// colon, and \'C:\\f.ttf\' after the second level.
std::string filter_graph_value(std::string_view value) {
    // First level, the option's value: quoted, a quote closing, escaped and reopening.
    std::string quoted = "'";
    // A quote inside the value is written as close, escaped quote, reopen: a'b gives 'a'\''b'.
    for (char c : value) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    quoted += '\'';
    // Second level, the graph: its own specials escaped so the first level arrives whole.
    std::string escaped;
    for (char c : quoted) {
        if (c == '\\' || c == '\'' || c == '[' || c == ']' || c == ',' || c == ';') escaped += '\\';
        escaped += c;
    }
    return escaped;
}

std::string image_pattern_literal(std::string_view path) {
    std::string out;
    for (char c : path) {
        // Example: "/tmp/50%/" becomes "/tmp/50%%/", which the image sequence muxer reads back as
        // the literal folder name.
        if (c == '%') out += '%';
        out += c;
    }
    return out;
}

// Example: interval 10 and font "/f.ttf" give "fps=1/10", then the drawtext options ending in
// fontfile=\'/f.ttf\'.
std::string frame_filter(std::int32_t interval, const std::string& font_path) {
    return std::string(k_filter_head) + std::to_string(interval) + std::string(k_drawtext) +
           filter_graph_value(font_path);
}

Result<std::vector<fs::path>> extract_images_from_video_at_intervals(
    AppHandle& app, const std::vector<RenameResponse>& queue, const fs::path& temp_dir,
    const std::string& path, std::int32_t interval) {
    static constexpr std::string_view k_frame_pattern = "image%d.jpg";
    static constexpr std::string_view k_save_path_not_text =
        "Failed to convert save path to string";
    // The helper is prepared first, so a helper that cannot be prepared fails before the font is
    // looked up.
    if (auto created = create_helper_command(app, k_ffmpeg_run); !created)
        return std::unexpected(std::move(created.error()));
    const fs::path font_path = app.resource_path(k_font_resource);
    // An empty path from resource_path is treated as an unresolved resource.
    if (font_path.empty()) return fail(std::string(k_resource_not_resolved));
    const std::string font = to_text_lossy(font_path.string());
    // The folder is taken literally; only the file name is a pattern.
    const std::string pattern =
        image_pattern_literal((temp_dir / "").string()) + std::string(k_frame_pattern);
    // The pattern reaches ffmpeg as text, so a folder path that is not valid UTF-8 is refused
    // here.
    if (!is_valid_utf8(pattern)) return fail(std::string(k_save_path_not_text));

    auto child = spawn_helper_command(app, k_ffmpeg_run,
                                      {"-i", path, "-vf", frame_filter(interval, font), pattern});
    if (!child) return std::unexpected(std::move(child.error()));
    // The reader publishes frame progress from this copy; the caller's queue is only read.
    SharedQueue copy;
    copy.list = queue;
    const FolderProgress how{k_frame_progress_prefix, k_frame_intervals,
                             k_images_listing_error_line, ""};
    auto done = await_output_reader(
        std::move(*child), k_ffmpeg_run, [&](ChildProcess& events, FinishSignal finished) {
            read_folder_progress(events, app, temp_dir, path, copy, how, std::move(finished));
        });
    if (!done) return std::unexpected(std::move(done.error()));

    std::vector<fs::path> frames;
    std::error_code error;
    // Every entry is taken, not only jpg files, so this listing must run while the folder holds
    // nothing but frames; the order is whatever the listing gives.
    fs::directory_iterator it(temp_dir, error);
    for (; !error && it != fs::directory_iterator(); it.increment(error))
        frames.push_back(it->path());
    if (error) return fail(os_error_text(error.value()));
    return frames;
}

Result<ConvertedAudioClips> convert_video_to_wav_file(const std::vector<RenameResponse>& queue,
                                                      AppHandle& app, const std::string& path,
                                                      double duration, const fs::path& temp_dir) {
    static constexpr std::string_view k_first_clip_file = "first_audio_clip.wav";
    static constexpr std::string_view k_last_clip_file = "last_audio_clip.wav";
    static constexpr std::string_view k_full_clip_file = "full_audio_clip.wav";
    static constexpr std::string_view k_clips_failed =
        "Failed to convert video to wav file, error: ";
    auto clip_failure = [](const Error& error) {
        return fail(std::string(k_clips_failed) + error.message());
    };
    auto args = [&](AudioClipType type, std::string_view file) {
        return get_ffmpeg_args_command_based_on_audio_clip_type(type, duration, path, temp_dir,
                                                                std::string(file));
    };
    // One copy for the runs of this video, so the count goes on from clip to clip.
    SharedQueue copy;
    copy.list = queue;
    ConvertedAudioClips clips;
    // A duration of exactly k_clip_seconds, or a NaN one, still takes the whole-track branch; only
    // a longer video is cut into a first and a last clip.
    if (duration > k_clip_seconds) {
        // Both argument lists are built before either cut, so a failure to build one leaves no
        // clip behind.
        auto first = args(AudioClipType::first, k_first_clip_file);
        if (!first) return clip_failure(first.error());
        auto last = args(AudioClipType::last, k_last_clip_file);
        if (!last) return clip_failure(last.error());
        for (const auto* list : {&*first, &*last}) {
            // The last argument, 2 here and 1 below, equals the number of clips cut for this
            // video.
            if (auto cut = process_ffmpeg_command(app, path, temp_dir, *list, copy, 2); !cut)
                return clip_failure(cut.error());
        }
        // The clip paths are set only after every cut has succeeded. After a failure no clips are
        // returned, though files already written stay in temp_dir.
        clips.first = temp_dir / k_first_clip_file;
        clips.last = temp_dir / k_last_clip_file;
    } else {
        auto full = args(AudioClipType::full, k_full_clip_file);
        if (!full) return clip_failure(full.error());
        if (auto cut = process_ffmpeg_command(app, path, temp_dir, *full, copy, 1); !cut)
            return clip_failure(cut.error());
        clips.full = temp_dir / k_full_clip_file;
    }
    return clips;
}

Result<ConvertedAudioClipsTranscription> transcribe_wav_audio_using_whisper(
    std::vector<RenameResponse>& queue, AppHandle& app, const std::string& path,
    const ConvertedAudioClips& clips) {
    static constexpr std::string_view k_preparing_transcription =
        "Preparing the transcription process...";
    static constexpr std::string_view k_transcription_failed =
        "Failed to transcribe audio, error: ";
    update_file_state(queue, true, false, std::string(k_preparing_transcription), std::nullopt, "",
                      path, app);
    ConvertedAudioClipsTranscription transcripts;
    struct Step {
        const std::optional<fs::path>& clip;
        std::optional<std::string> ConvertedAudioClipsTranscription::*field;
        bool single;
    };
    // Order matters: a short video has only the full clip, and otherwise first runs before last.
    // That way the first transcript is already in transcripts when the last clip's progress is
    // split.
    const Step steps[] = {
        {clips.full, &ConvertedAudioClipsTranscription::full_clip_transcription, true},
        {clips.first, &ConvertedAudioClipsTranscription::first_clip_transcription, false},
        {clips.last, &ConvertedAudioClipsTranscription::last_clip_transcription, false},
    };
    for (const Step& step : steps) {
        // A clip that was not cut is skipped, and its transcript field stays empty.
        if (!step.clip) continue;
        auto text = transcribe_clip(app, queue, path, *step.clip, transcripts, step.single);
        if (!text) return fail(std::string(k_transcription_failed) + text.error().message());
        // The text is stored through the member pointer only after success, so the next step sees
        // it as part of so_far.
        transcripts.*step.field = std::move(*text);
    }
    return transcripts;
}

Result<ConvertedAudioClipsTranscription> transcribe_audio_from_video(
    std::vector<RenameResponse>& queue, AppHandle& app, const std::string& path,
    const fs::path& temp_dir, double duration) {
    auto clips = convert_video_to_wav_file(queue, app, path, duration, temp_dir);
    if (!clips) return std::unexpected(std::move(clips.error()));
    return transcribe_wav_audio_using_whisper(queue, app, path, *clips);
}

Json rename_video_body(const std::string& file_name, std::vector<std::string> base64_frames,
                       const std::optional<ConvertedAudioClipsTranscription>& transcripts,
                       const Json& api_config, const std::optional<std::string>& prompt,
                       const Json& probe) {
    Json frames = Json::array();
    for (std::string& frame : base64_frames) frames.push_back(std::move(frame));
    Json body = Json::object();
    body["file_name"] = file_name;
    body["base64"] = std::move(frames);
    // A video without sound sends "transcriptions" as null, and an absent prompt is sent as null
    // too.
    body["transcriptions"] = transcripts ? to_json(*transcripts) : Json(nullptr);
    body["api_config"] = api_config;
    body["file_rename_preference_prompt"] = prompt ? Json(*prompt) : Json(nullptr);
    Json meta = Json::object();
    meta["ffprobe"] = probe;
    body["meta"] = std::move(meta);
    return body;
}

Result<RenameResponse> rename_video_req(
    AppHandle& app, const std::string& file_name, std::vector<std::string> base64_frames,
    const std::optional<ConvertedAudioClipsTranscription>& transcripts, const Json& probe) {
    // The prompt and the keys are read from disk on every request. A read error aborts, while an
    // absent key set becomes a null api_config.
    auto prompt = get_custom_prompt_from_disk(app);
    if (!prompt) return std::unexpected(std::move(prompt.error()));
    auto keys = get_api_keys_from_disk(app);
    if (!keys) return std::unexpected(std::move(keys.error()));

    const Json body = rename_video_body(file_name, std::move(base64_frames), transcripts,
                                        *keys ? to_json(**keys) : Json(nullptr), *prompt, probe);
    auto answer = send_req_api(app, k_rename_video_path, body);
    if (!answer) return std::unexpected(std::move(answer.error()));
    return rename_response_of_answer(app, *answer);
}

Result<RenameResponse> process_video_file(const std::string& path, AppHandle& app,
                                          std::vector<RenameResponse>& queue,
                                          const fs::path& temp_dir) {
    // The same call is made again after the helper runs, once their progress has been published.
    update_file_state(queue, true, false, std::nullopt, std::nullopt, "", path, app);

    auto probe = get_video_metadata(app, path);
    if (!probe) return std::unexpected(std::move(probe.error()));
    auto has_sound = video_has_sound(*probe);
    if (!has_sound) return std::unexpected(std::move(has_sound.error()));
    auto file_name = get_file_name_from_full_path(path);
    if (!file_name) return std::unexpected(std::move(file_name.error()));
    auto duration = video_duration(*probe);
    // A duration that does not parse ends the video before any helper writes into temp_dir.
    if (!duration) return std::unexpected(std::move(duration.error()));

    auto frames = extract_images_from_video_at_intervals(app, queue, temp_dir, path,
                                                         frame_interval(*duration));
    if (!frames) return std::unexpected(std::move(frames.error()));

    std::optional<ConvertedAudioClipsTranscription> transcripts;
    // Without an audio stream no clips are cut, and transcripts stays empty.
    if (*has_sound) {
        auto heard = transcribe_audio_from_video(queue, app, path, temp_dir, *duration);
        if (!heard) return std::unexpected(std::move(heard.error()));
        transcripts = std::move(*heard);
    }
    update_file_state(queue, true, false, std::nullopt, std::nullopt, "", path, app);

    // The crypto library is checked only after all the helper work, right before encoding. If it
    // did not load, its failure text is returned.
    if (!crypto_library().loaded())
        return fail("the video's frames cannot be encoded: " + crypto_library().failure());
    std::vector<std::string> base64_frames;
    base64_frames.reserve(frames->size());
    for (const fs::path& frame : *frames) {
        // Each frame is read whole, capped by k_max_image_bytes; a read error ends the video
        // before anything is sent.
        auto bytes = read_whole_file(frame.string(), k_max_image_bytes);
        if (!bytes) return std::unexpected(std::move(bytes.error()));
        base64_frames.push_back(encode_base64(*bytes));
    }
    return rename_video_req(app, *file_name, std::move(base64_frames), transcripts, *probe);
}

}  // namespace quillory
