#include "platform/utf8.hpp"

namespace quillory {

namespace {

constexpr std::string_view k_replacement_character = "\xEF\xBF\xBD";

}  // namespace

// Length of the valid UTF-8 sequence at the start of bytes, or, when there is
// none, the negated length of its longest valid prefix (at least one byte is
// then skipped). This is the "maximal subpart" rule of replacement.
int utf8_sequence(std::string_view bytes) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) return 1;
    int length = 0;
    unsigned char low = 0x80, high = 0xBF;  // range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return -1;
    }
    for (int i = 1; i < length; ++i) {
        if (static_cast<std::size_t>(i) >= bytes.size()) return -i;
        const unsigned char b = byte(i);
        const unsigned char lo = i == 1 ? low : 0x80;
        const unsigned char hi = i == 1 ? high : 0xBF;
        if (b < lo || b > hi) return -i;
    }
    return length;
}

bool is_valid_utf8(std::string_view bytes) {
    while (!bytes.empty()) {
        const int n = utf8_sequence(bytes);
        if (n < 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

std::string to_text_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    while (!bytes.empty()) {
        const int n = utf8_sequence(bytes);
        if (n > 0) {
            out.append(bytes.substr(0, static_cast<std::size_t>(n)));
            bytes.remove_prefix(static_cast<std::size_t>(n));
        } else {
            out.append(k_replacement_character);
            bytes.remove_prefix(static_cast<std::size_t>(-n));
        }
    }
    return out;
}

}  // namespace quillory
