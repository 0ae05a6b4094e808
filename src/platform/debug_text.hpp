#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quillory {

// The text in double quotes for diagnostic lines and messages: a quote and a backslash get a
// backslash, tab, carriage return and line feed are written \t, \r and \n, other
// non-printable characters \u{hex}, and bytes that are not UTF-8 \xNN.
std::string debug_quoted(std::string_view text);

// "[" then each value debug_quoted and separated by ", ", then "]". Bytes that are not
// UTF-8 are first replaced by U+FFFD, one for each maximal ill-formed part.
std::string debug_list(const std::vector<std::string>& values);

}  // namespace quillory
