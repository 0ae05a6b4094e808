#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_handle.hpp"
#include "platform/error.hpp"
#include "platform/file_io.hpp"
#include "rename/file_metadata.hpp"
#include "rename/rename_response.hpp"
#include "rename/service_request.hpp"

namespace quillory {

inline constexpr std::string_view k_stop_file_name = "stop_queue.txt";
inline constexpr std::string_view k_stop_word = "stop";
// Why a run stops short when the process is ending.
inline constexpr std::string_view k_process_ending = "the program is ending";
inline constexpr std::string_view k_queue_cleared_event = "queue-cleared";
inline constexpr std::string_view k_rename_error_prefix = "Error: ";

enum class FileKind { image, document, video };

// The kind of a file by its lower-cased extension: "pdf", "docx", "xlsx" are
// documents, "mov", "mp4", "webm" videos, anything else an image. Fails with
// "File name not found" without an extension and "File name is not valid
// UTF-8" for an extension that is not text.
Result<FileKind> file_kind(std::string_view path);

// What one run shares with the branch handling a file: its queue (changed only
// through update_file_state), the records of the files renamed so far, and the
// shell. Owned by the run's task; nothing else touches it.
struct RunState {
    std::vector<RenameResponse>& queue;
    std::vector<RenameResponse>& results;
    AppHandle& app;
    // The folder of the file being handled, held since the run took it; the rename
    // happens there. Unset (or closed) when it could not be opened.
    const UniqueFd* folder = nullptr;
    // A file that is a link is read through where the user chose it (the selection)
    // and refused where nobody did (a watched folder).
    LinkRule links = LinkRule::follow;
};

// What a kind adds to the finishing of a renamed file.
struct KindSteps {
    // After the "Error: " line of a failed rename, before the entry is marked failed.
    std::function<void()> after_failed_rename;
    // After the entry is marked renamed and the record completed, before it is kept.
    std::function<void(const RenameResponse& record)> after_renamed;
};

// Renames the file at path with the answer's new_file_name and brings its queue
// entry and the run's records up to date. A failed rename is written as
// "Error: " and its report on standard error and marks the entry failed; the
// run goes on. Gives an error only when the run must end (the renamed file's
// name cannot be taken from its path).
Result<void> finish_renamed_file(const std::string& path, RenameResponse answer, RunState& run,
                                 const KindSteps& steps = {});

// The branch that names a video file: it lives in the media layer above this
// one, so the entry (or a test) sets it before a run. Until then a video file
// fails the run with k_no_video_branch.
using VideoBranchFn = Result<void> (*)(const std::string& path, RunState& run);
inline constexpr std::string_view k_no_video_branch = "No video branch set";
void set_video_branch(VideoBranchFn branch);

// Marks the entry of path failed with the error's outermost message.
void mark_entry_failed(const std::string& path, const Error& error, RunState& run);

// Emits "notification" with the error's message, then marks the entry failed:
// how a document or a video that could not be named fails. Gives the error of
// the emission, which ends the run.
Result<void> notify_and_mark_failed(const std::string& path, const Error& error, RunState& run);

// The queue runner: handles the files one after the other, testing the stop file
// before each, and gives back one record per file renamed on disk. Files that
// fail are marked in the queue and the run goes on; the failures that end the
// run are given back as its error. While the service answers for a picture, a
// thread of the run's own renames the picture before it and reads the next:
// the queue goes through the same states, in the same order, as without. Blocks
// until the run is over and queue.json holds its last update; call it from a
// task.
Result<std::vector<RenameResponse>> get_new_names_gpt(const std::vector<std::string>& paths,
                                                      std::vector<RenameResponse>& queue,
                                                      AppHandle& app,
                                                      LinkRule links = LinkRule::follow);

// Sends one image to "/rename" with the prompt and model settings read anew,
// and gives back the service's answer for it.
Result<RenameResponse> rename_image_req(AppHandle& app, const std::string& file_name,
                                        const std::string& base64, const FileMetadata& metadata);

// The "/rename" body as compact JSON, keys in their fixed order: the members
// before and after the base64 text, which stays where it is (the alphabet needs
// no escaping).
struct ImageRequestBody {
    std::string head;
    std::string_view base64;
    std::string tail;

    CompactJsonPieces pieces() const { return {{head, base64, tail}}; }
    std::string text() const { return head + std::string(base64) + tail; }
};
ImageRequestBody image_request_body(const std::string& file_name,
                                    const std::optional<std::string>& prompt,
                                    std::string_view base64, const Json& api_config,
                                    const FileMetadata& metadata);

// The "/rename" body of an image with the prompt and model settings read anew.
Result<ImageRequestBody> image_request_of_settings(const AppHandle& app,
                                                   const std::string& file_name,
                                                   std::string_view base64,
                                                   const FileMetadata& metadata);

// What the image branch gathers before its request.
struct ImageContent {
    std::string file_name;
    std::string base64;
    FileMetadata metadata;
    // Set when the header gives no pixel size (image_dimension is then empty):
    // that image fails alone and the run goes on.
    std::optional<Error> header_error;
};

// Reads the image whole and gathers its name, base64 text, creation time and
// pixel size. A failure before the pixel size ends the run.
Result<ImageContent> gather_image(const std::string& path, LinkRule links = LinkRule::follow);

}  // namespace quillory
