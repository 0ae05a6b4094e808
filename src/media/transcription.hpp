#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_handle.hpp"
#include "media/helper_run.hpp"
#include "platform/error.hpp"
#include "platform/json.hpp"
#include "rename/rename_response.hpp"

namespace quillory {

inline constexpr std::string_view k_model_resource = "resources/small.bin";
inline constexpr std::string_view k_transcription_progress_prefix = "Transcribing audio clip ";

// The transcripts of one video's clips; a clip that was not cut has none.
struct ConvertedAudioClipsTranscription {
    std::optional<std::string> first_clip_transcription;
    std::optional<std::string> last_clip_transcription;
    std::optional<std::string> full_clip_transcription;
};

// The three keys in order, an absent text as null.
Json to_json(const ConvertedAudioClipsTranscription& transcripts);

// The percentage of a whisper progress line ("progress =  45%" anywhere in it).
std::optional<double> parse_progress(std::string_view line);

// The number shown for whisper's percentage p: p itself for the one full clip;
// for the first and last clips of a long video their halves of the whole, by the
// first and last transcripts already made. At most 100.
double transcription_progress(double p, bool single_clip,
                              const ConvertedAudioClipsTranscription& so_far);

// The reader of a transcription run: standard-output lines, each followed by
// "\n", into transcript; progress lines of standard error published into queue.
void process_whisper_output(AppHandle& app, const std::string& file_name, ChildProcess& events,
                            SharedQueue& queue, SharedText& transcript,
                            const ConvertedAudioClipsTranscription& so_far, bool single_clip,
                            FinishSignal finished);

// Runs whisper on one clip with the bundle's model and gives back everything it
// wrote on standard output; a whisper that fails gives what it wrote (often
// nothing). Works on its own copy of queue for the progress. Blocks until the
// reader has finished.
Result<std::string> transcribe_clip(AppHandle& app, const std::vector<RenameResponse>& queue,
                                    const std::string& file_name,
                                    const std::filesystem::path& clip_path,
                                    const ConvertedAudioClipsTranscription& so_far,
                                    bool single_clip);

}  // namespace quillory
