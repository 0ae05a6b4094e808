/*
 * Turns text into a quoted, escaped form for diagnostics. debug_quoted walks the text one UTF-8
 * sequence at a time, decodes each valid sequence to a code point and chooses its escape from that
 * code point. debug_list joins several such quotes after making each value valid UTF-8.
 */
#include "platform/debug_text.hpp"

#include <unicode/uchar.h>

#include <cstdio>

#include "platform/utf8.hpp"

namespace quillory {

namespace {

// Not printable: a control, format, surrogate, private-use, unassigned, line or paragraph
// separator or space other than ' ', or a grapheme extender (which would join the quote or
// backslash before it).
bool non_printable(char32_t c) {
    // A plain space is a space separator, yet it stays as it is.
    if (c == ' ') return false;
    switch (u_charType(static_cast<UChar32>(c))) {
        case U_CONTROL_CHAR:
        case U_FORMAT_CHAR:
        case U_SURROGATE:
        case U_PRIVATE_USE_CHAR:
        case U_UNASSIGNED:
        case U_LINE_SEPARATOR:
        case U_PARAGRAPH_SEPARATOR:
        case U_SPACE_SEPARATOR:
            return true;
        default:
            return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_GRAPHEME_EXTEND);
    }
}

// The code point of a valid sequence of n bytes.
char32_t code_point(std::string_view bytes, int n) {
    const auto lead = static_cast<unsigned char>(bytes[0]);
    // The lead byte keeps 7 - n payload bits. Example: é is C3 A9, so 0xC3 & 0x1F = 0x03, then
    // (0x03 << 6) | (0xA9 & 0x3F) = 0xE9.
    char32_t c = n == 1 ? lead : lead & (0x7f >> n);
    for (int i = 1; i < n; ++i) c = (c << 6) | (static_cast<unsigned char>(bytes[i]) & 0x3f);
    return c;
}

}  // namespace

std::string debug_quoted(std::string_view text) {
    std::string out = "\"";
    char escape[16];
    while (!text.empty()) {
        const int n = utf8_sequence(text);
        // An invalid byte is written alone and the scan moves on by one byte. Example: a cut
        // sequence E2 82 followed by 'A' gives \xE2\x82A.
        if (n < 0) {
            std::snprintf(escape, sizeof escape, "\\x%02X", static_cast<unsigned char>(text[0]));
            out += escape;
            text.remove_prefix(1);
            continue;
        }
        const char32_t c = code_point(text, n);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
            out += "\\n";
        } else if (non_printable(c)) {
            std::snprintf(escape, sizeof escape, "\\u{%x}", static_cast<unsigned>(c));
            out += escape;
        } else {
            // Printable sequences are copied as their own bytes.
            out.append(text.substr(0, static_cast<std::size_t>(n)));
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    out += '"';
    return out;
}

std::string debug_list(const std::vector<std::string>& values) {
    std::string out = "[";
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0) out += ", ";
        out += debug_quoted(to_text_lossy(values[i]));
    }
    return out + "]";
}

}  // namespace quillory
