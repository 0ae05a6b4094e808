#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_handle.hpp"
#include "platform/debug_text.hpp"
#include "platform/error.hpp"
#include "platform/file_io.hpp"
#include "platform/json.hpp"
#include "rename/rename_response.hpp"

namespace quillory {

class XlsxSheet;

inline constexpr std::uint32_t k_doc_words_limit = 500;
// The most `content` ever holds, however long one word is; ordinary documents
// stay far below it.
inline constexpr std::size_t k_max_content_bytes = std::size_t{1} << 20;
inline constexpr const char* k_doc_rename_path = "/doc_rename";
inline constexpr const char* k_unsupported_file_type_text = "Unsupported file type";
inline constexpr const char* k_no_sheets_text = "No sheets found";
inline constexpr const char* k_error_reading_docx_line = "Error reading docx: ";

enum class DocKind { pdf, docx, xlsx };

// The document part of a "/doc_rename" request.
struct Doc {
    std::uint32_t words_limit = k_doc_words_limit;
    std::string content;
    std::vector<std::string> images;  // always empty
    std::string file_type;            // extension as written in the path
    std::string file_name;            // last path component
};
Json to_json(const Doc& doc);

// The document kind of a lower-cased extension, or nothing.
std::optional<DocKind> doc_kind_of_extension(std::string_view lower_case_extension);

// What follows the last "." of the path, as written.
std::string file_type_of(std::string_view path);

// Content of each kind, read from the file at `path` (a link there read through or
// refused by `links`); errors carry the reader's or the system's text.
Result<std::string> pdf_content(const std::string& path, std::size_t words_limit,
                                LinkRule links = LinkRule::follow);
// Writes "Error reading docx: " and the reader's text on standard error when the
// file is no Word document. Reads the document as it streams by and stops where
// walk_docx_tree would take no more text, so its memory stays small.
Result<std::string> docx_content(const std::string& path, std::size_t words_limit,
                                 LinkRule links = LinkRule::follow);
Result<std::string> xlsx_content(const std::string& path, std::size_t words_limit,
                                 LinkRule links = LinkRule::follow);

// The text of a Word document's JSON tree (docx_content takes the same text
// without building the tree): text pieces appended as they stand,
// the limit tested before each top-level element and after each text piece (the
// piece reaching it still counts, and so does the first piece of each later run
// of that paragraph).
std::string walk_docx_tree(const Json& tree, std::size_t words_limit);

// The workbook summary (sheet names, counts, header and the first ten rows of the
// first sheet), not yet cut.
std::string excel_summary(const std::vector<std::string>& sheet_names, const XlsxSheet& sheet);
// The first `count` characters (not bytes) of a UTF-8 text.
std::string first_characters(std::string_view text, std::size_t count);
// Cuts a UTF-8 text to at most `bytes` bytes, never inside a character.
void cut_to_bytes(std::string& text, std::size_t bytes);

// One queued PDF, Word or Excel file: marks its entry in progress, reads the
// document into a brief text and sends it to "/doc_rename". Gives the service's
// answer for the file. Runs on the rename run's task; blocks on the request.
Result<RenameResponse> process_doc_file(const std::string& path, AppHandle& app,
                                        std::vector<RenameResponse>& queue,
                                        LinkRule links = LinkRule::follow);

// The "/doc_rename" body, keys in order; null for an absent prompt or settings.
Json doc_rename_body(const std::optional<std::string>& custom_prompt, const Doc& doc,
                     const Json& api_config);

}  // namespace quillory
