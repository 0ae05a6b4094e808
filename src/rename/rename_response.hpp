#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/error.hpp"
#include "platform/json.hpp"
#include "platform/json_record.hpp"

namespace quillory {

// `new_file_name` of an entry that has just been queued.
inline constexpr std::string_view k_yet_to_be_renamed = "Yet to be renamed";

// One file of a rename run: the queue entry, an element of `queue.json` and of the
// "rename-selected-files" payload, the naming service's answer and the run's result.
// In a queue entry `file_name` holds the file's full path and is the key of every update;
// `new_file_name` holds the renamed file's full path once renamed. In a run result
// `new_file_name` is the bare new name.
struct RenameResponse {
    std::optional<std::string> new_file_full_path;
    std::optional<std::string> old_file_full_path;
    std::string file_name;
    std::string new_file_name;
    std::optional<bool> rename_in_progress;
    std::optional<bool> success;
    std::optional<std::string> error;
    std::optional<std::vector<std::string>> ocr_texts;
    std::optional<std::string> image_understanding;
    std::optional<std::vector<std::string>> keywords;
    std::optional<std::string> progress;

    bool operator==(const RenameResponse&) const = default;
};

// Reading: an object with `file_name` and `new_file_name` (checked in that order), every
// other key optional or null, unknown keys ignored, a repeated key refused; or an array of
// exactly eleven values in field order. Lets other records hold a RenameResponse.
JsonRecord<RenameResponse> json_record(std::type_identity<RenameResponse>);

// All eleven keys in field order, absent values as null.
Json to_json(const RenameResponse& entry);
Json to_json(const std::vector<RenameResponse>& queue);

// The compact text of `queue.json`: "[]" for an empty queue.
std::string to_queue_json_text(const std::vector<RenameResponse>& queue);

// From JSON text (messages end with the line and column).
Result<RenameResponse> rename_response_from_text(std::string_view text);
Result<std::vector<RenameResponse>> queue_from_json_text(std::string_view text);

// The entry a path enters a queue with: `file_name` and `old_file_full_path` hold the path,
// `new_file_name` is "Yet to be renamed", every other field is absent.
RenameResponse fresh_queue_entry(const std::string& full_path);

// "RenameResponse { new_file_full_path: None, old_file_full_path: Some(\"/a.png\"), ... }":
// every field by name in order, for diagnostic lines.
std::string to_debug_text(const RenameResponse& entry);

}  // namespace quillory
