/*
 * Runs whisper on one sound clip and returns everything it printed on standard output as the
 * transcript. Meanwhile, its standard-error lines carrying a progress figure are parsed and
 * published into a copy of the rename queue. When a video has both a first and a last clip, each
 * clip's percentage counts half, offset by the clips already transcribed in so_far. to_json turns
 * the three optional transcripts into an object, with null for any that is absent.
 */
#include "media/transcription.hpp"

#include <algorithm>
#include <charconv>
#include <limits>

#include "platform/utf8.hpp"
#include "rename/queue_state.hpp"

namespace quillory {

namespace {

// Each long video's clip moves its own half of the way.
constexpr double k_half_share = 0.5;
// Each clip already transcribed adds this much to the figure.
constexpr double k_half_done = 50.0;

// Blank means a space or any character from tab through carriage return.
bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The digits of the first "progress", blanks, "=", blanks, digits, "%" in line; scanned
// by hand in one pass, as a line of any length may come from the transcriber.
std::optional<std::string_view> progress_digits(std::string_view line) {
    static constexpr std::string_view k_word = "progress";
    // Searching again from at + 1 finds a later match after one that does not fit: in "progress:
    // progress = 5%" the second occurrence gives "5".
    for (std::size_t at = line.find(k_word); at != std::string_view::npos;
         at = line.find(k_word, at + 1)) {
        std::size_t i = at + k_word.size();
        while (i < line.size() && is_space(line[i])) ++i;
        // A "progress" not followed by "=" is skipped, and the search moves on to the next
        // occurrence.
        if (i == line.size() || line[i] != '=') continue;
        ++i;
        while (i < line.size() && is_space(line[i])) ++i;
        const std::size_t first = i;
        while (i < line.size() && is_digit(line[i])) ++i;
        // At least one digit must be followed directly by "%": "progress = 42%" gives "42", while
        // "progress = 42 %" gives nothing.
        if (i > first && i < line.size() && line[i] == '%') return line.substr(first, i - first);
    }
    return std::nullopt;
}

}  // namespace

Json to_json(const ConvertedAudioClipsTranscription& transcripts) {
    auto text = [](const std::optional<std::string>& value) {
        // Absent transcripts become JSON null, so the object always has all three keys.
        return value ? Json(*value) : Json(nullptr);
    };
    Json out = Json::object();
    out["first_clip_transcription"] = text(transcripts.first_clip_transcription);
    out["last_clip_transcription"] = text(transcripts.last_clip_transcription);
    out["full_clip_transcription"] = text(transcripts.full_clip_transcription);
    return out;
}

std::optional<double> parse_progress(std::string_view line) {
    const auto digits = progress_digits(line);
    if (!digits) return std::nullopt;
    double value = 0;
    // from_chars sees only digits, so "007" gives 7; an overflowing run of digits becomes
    // infinity, which the progress cap then turns into 100.
    const auto parsed = std::from_chars(digits->data(), digits->data() + digits->size(), value);
    // Digits too many for a double still say "done".
    if (parsed.ec == std::errc::result_out_of_range) return std::numeric_limits<double>::infinity();
    if (parsed.ec != std::errc()) return std::nullopt;
    return value;
}

double transcription_progress(double p, bool single_clip,
                              const ConvertedAudioClipsTranscription& so_far) {
    // A lone clip reports its own percentage, capped at 100.
    if (single_clip) return std::min(p, 100.0);
    const int done =
        (so_far.first_clip_transcription ? 1 : 0) + (so_far.last_clip_transcription ? 1 : 0);
    return std::min(p * k_half_share + k_half_done * done, 100.0);
}

void process_whisper_output(AppHandle& app, const std::string& file_name, ChildProcess& events,
                            SharedQueue& queue, SharedText& transcript,
                            const ConvertedAudioClipsTranscription& so_far, bool single_clip,
                            FinishSignal finished) {
    while (auto event = events.next_event()) {
        // Standard-output lines are the transcript, each kept with a newline, under the
        // transcript's mutex.
        if (event->kind == ChildEvent::Kind::stdout_line) {
            std::lock_guard lock(transcript.mutex);
            transcript.text += event->text;
            transcript.text += '\n';
        } else if (event->kind == ChildEvent::Kind::stderr_line) {
            const auto p = parse_progress(event->text);
            // Standard-error lines without a progress figure are ignored.
            if (!p) continue;
            std::lock_guard lock(queue.mutex);
            const double number = transcription_progress(*p, single_clip, so_far);
            update_file_state(
                queue.list, true, false,
                std::string(k_transcription_progress_prefix) + progress_number_text(number) + "%",
                std::nullopt, "", file_name, app);
        }
    }
    // Sent only once next_event reports no more events.
    finished.send();
}

Result<std::string> transcribe_clip(AppHandle& app, const std::vector<RenameResponse>& queue,
                                    const std::string& file_name,
                                    const std::filesystem::path& clip_path,
                                    const ConvertedAudioClipsTranscription& so_far,
                                    bool single_clip) {
    const std::string clip = to_text_lossy(clip_path.string());
    if (auto created = create_helper_command(app, k_transcription_run); !created)
        return std::unexpected(std::move(created.error()));
    // A missing model file still resolves: whisper then fails and the transcript is empty.
    const std::filesystem::path model_path = app.resource_path(k_model_resource);
    // An empty path means the resource could not be resolved at all.
    if (model_path.empty()) return fail(std::string(k_resource_not_resolved));
    const std::string model = to_text_lossy(model_path.string());

    auto child = spawn_helper_command(
        app, k_transcription_run,
        {"-m", model, "-f", clip, "--no-prints", "--print-progress", "--no-timestamps"});
    if (!child) return std::unexpected(std::move(child.error()));

    // Progress goes into this local copy, not into the caller's queue, which is const here.
    SharedQueue copy;
    copy.list = queue;
    SharedText transcript;
    auto done =
        await_output_reader(std::move(*child), k_transcription_run,
                            [&app, &file_name, &copy, &transcript, so_far, single_clip](
                                ChildProcess& events, FinishSignal finished) {
                                process_whisper_output(app, file_name, events, copy, transcript,
                                                       so_far, single_clip, std::move(finished));
                            });
    // Only a missing finish signal fails here; whisper's exit status is never examined, so a
    // failed run returns whatever text it printed.
    if (!done) return std::unexpected(std::move(done.error()));
    // The reader has already been joined; the text is moved out under its mutex.
    std::lock_guard lock(transcript.mutex);
    return std::move(transcript.text);
}

}  // namespace quillory
