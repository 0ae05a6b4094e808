#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/error.hpp"

namespace quillory {

// The text of every page of a PDF held in memory, pages joined by a line feed.
// A PDF without text gives ""; a damaged or password-protected one an error.
Result<std::string> extract_pdf_text(const std::string& bytes);

// Words are the runs between Unicode white space (punctuation stays attached).
// The first `limit` words joined by one blank each.
std::string first_words(std::string_view text, std::size_t limit);
// How many words the text holds.
std::size_t count_words(std::string_view text);
// The text without Unicode white space at either end.
std::string_view trim_white_space(std::string_view text);

}  // namespace quillory
