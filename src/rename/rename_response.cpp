/*
 * Converts RenameResponse to and from JSON and debug text. One JsonRecord field table, built by
 * json_record, describes every field by key, and the generic JSON helpers use it for both writing
 * (to_json, queue text) and reading (from text). fresh_queue_entry builds the entry a path starts
 * a queue with, and to_debug_text prints every field for diagnostic lines.
 */
#include "rename/rename_response.hpp"

#include "platform/debug_text.hpp"

namespace quillory {

// The eleven .field calls follow the struct's declaration order, which is the "field order" the
// header gives for written keys and for the eleven-value array form. A field must be listed here,
// in its place, to take part in either.
JsonRecord<RenameResponse> json_record(std::type_identity<RenameResponse>) {
    using R = RenameResponse;
    return JsonRecord<R>("RenameResponse")
        .field("new_file_full_path", &R::new_file_full_path)
        .field("old_file_full_path", &R::old_file_full_path)
        .field("file_name", &R::file_name)
        .field("new_file_name", &R::new_file_name)
        .field("rename_in_progress", &R::rename_in_progress)
        .field("success", &R::success)
        .field("error", &R::error)
        .field("ocr_texts", &R::ocr_texts)
        .field("image_understanding", &R::image_understanding)
        .field("keywords", &R::keywords)
        .field("progress", &R::progress);
}

Json to_json(const RenameResponse& entry) { return write_json_value(entry); }

Json to_json(const std::vector<RenameResponse>& queue) { return write_json_value(queue); }

// Starts from an empty string, so the result is only the queue's own compact text.
std::string to_queue_json_text(const std::vector<RenameResponse>& queue) {
    std::string text;
    append_json_text(text, queue);
    return text;
}

Result<RenameResponse> rename_response_from_text(std::string_view text) {
    return read_json_text<RenameResponse>(text);
}

Result<std::vector<RenameResponse>> queue_from_json_text(std::string_view text) {
    return read_json_text<std::vector<RenameResponse>>(text);
}

// file_name also holds the path because queue updates find their entry by file_name.
RenameResponse fresh_queue_entry(const std::string& full_path) {
    RenameResponse entry;
    entry.old_file_full_path = full_path;
    entry.file_name = full_path;
    entry.new_file_name = std::string(k_yet_to_be_renamed);
    return entry;
}

namespace {

// Quoted and escaped as the diagnostic lines show every text.
std::string debug_text(const std::string& s) { return debug_quoted(s); }

std::string debug_text(bool b) { return b ? "true" : "false"; }

std::string debug_text(const std::vector<std::string>& list) { return debug_list(list); }

template <class T>
std::string debug_text(const std::optional<T>& value) {
    // Recurses through the overloads above. For example, success = true prints Some(true), and an
    // absent error prints None.
    return value ? "Some(" + debug_text(*value) + ")" : "None";
}

}  // namespace

std::string to_debug_text(const RenameResponse& e) {
    return "RenameResponse { new_file_full_path: " + debug_text(e.new_file_full_path) +
           ", old_file_full_path: " + debug_text(e.old_file_full_path) +
           ", file_name: " + debug_text(e.file_name) +
           ", new_file_name: " + debug_text(e.new_file_name) +
           ", rename_in_progress: " + debug_text(e.rename_in_progress) +
           ", success: " + debug_text(e.success) + ", error: " + debug_text(e.error) +
           ", ocr_texts: " + debug_text(e.ocr_texts) +
           ", image_understanding: " + debug_text(e.image_understanding) +
           ", keywords: " + debug_text(e.keywords) + ", progress: " + debug_text(e.progress) + " }";
}

}  // namespace quillory
