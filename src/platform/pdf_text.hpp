#pragma once

#include <cstddef>
#include <limits>
#include <string>
#include <string_view>

#include "platform/error.hpp"

namespace quillory {

// The text of a PDF held in memory in reading order, pages joined by a line
// feed, a hyphen that ends a line joined to the next line as pdftotext joins it.
// Pages are taken only until the text holds `max_words` words. A PDF without
// text gives ""; a damaged or password-protected one an error.
Result<std::string> extract_pdf_text(
    const std::string& bytes, std::size_t max_words = std::numeric_limits<std::size_t>::max());
// The same for a PDF file open at fd, which Poppler reads as it needs it: the
// pages after the words taken are not read in.
Result<std::string> extract_pdf_file_text(
    int fd, std::size_t max_words = std::numeric_limits<std::size_t>::max());

// "taki-\nmata" -> "takimata": a line that ends in a hyphen is joined to the line
// after it, the hyphen dropped; not across an empty line, which ends a column.
std::string join_line_end_hyphens(std::string_view page_text);

// Words are the runs between Unicode white space (punctuation stays attached).
// The first `limit` words joined by one blank each.
std::string first_words(std::string_view text, std::size_t limit);
// How many words the text holds.
std::size_t count_words(std::string_view text);
// The text without Unicode white space at either end.
std::string_view trim_white_space(std::string_view text);

}  // namespace quillory
