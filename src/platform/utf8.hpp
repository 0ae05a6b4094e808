#pragma once

#include <string>
#include <string_view>

namespace quillory {

// Length of the valid UTF-8 sequence at the start of bytes (which must not be
// empty), or, when there is none, the negated length of its longest valid prefix.
int utf8_sequence(std::string_view bytes);

// Well-formed UTF-8: no overlong forms, surrogates or values past U+10FFFF.
bool is_valid_utf8(std::string_view bytes);

// The bytes as UTF-8 text, each invalid sequence replaced by U+FFFD.
std::string to_text_lossy(std::string_view bytes);

}  // namespace quillory
