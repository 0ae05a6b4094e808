#pragma once

#include <string>
#include <string_view>

namespace quillory {

// Standard base64 ("+" and "/", "=" padding, no line breaks) of the bytes.
std::string encode_base64(std::string_view bytes);

}  // namespace quillory
