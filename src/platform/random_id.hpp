#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quillory {

inline constexpr std::string_view k_random_id_alphabet =
    "_-0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";

// `length` characters of the alphabet above, each from one byte (its low six bits)
// of a ChaCha20 stream on a seed drawn fresh from the operating system.
std::string random_id(std::size_t length = 10);

}  // namespace quillory
