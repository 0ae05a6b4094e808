#include "rename/base64.hpp"

#include <openssl/evp.h>

#include <algorithm>

namespace quillory {

std::string encode_base64(std::string_view bytes) {
    // EVP_EncodeBlock takes an int length; feed it whole groups of three bytes
    // so that the pieces join without padding in between.
    constexpr std::size_t k_chunk = 3u << 20;
    std::string out;
    // The encoder writes every byte of the room (and one NUL past it, which
    // the string's own terminator slot takes), so the room is not zero-filled.
    out.resize_and_overwrite((bytes.size() + 2) / 3 * 4, [&](char* data, std::size_t) {
        std::size_t written = 0;
        for (std::size_t at = 0; at < bytes.size(); at += k_chunk) {
            const std::size_t n = std::min(k_chunk, bytes.size() - at);
            written += static_cast<std::size_t>(EVP_EncodeBlock(
                reinterpret_cast<unsigned char*>(data + written),
                reinterpret_cast<const unsigned char*>(bytes.data() + at), static_cast<int>(n)));
        }
        return written;
    });
    return out;
}

}  // namespace quillory
