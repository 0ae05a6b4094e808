#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace quillory {

// One character of a UTF-8 text. A byte that starts no valid sequence is a
// character of its own, coded above U+10FFFF so that it only equals the same byte.
struct TextChar {
    char32_t code;
    std::size_t offset;  // in bytes
    std::size_t size;    // in bytes
};

// A character of more than one byte, or a stray byte; for char_at.
TextChar wide_char_at(std::string_view text, std::size_t offset);

// The character that starts at byte offset (below text.size()), as split_chars cuts it.
inline TextChar char_at(std::string_view text, std::size_t offset) {
    const auto byte = static_cast<unsigned char>(text[offset]);
    if (byte < 0x80) return {byte, offset, 1};
    return wide_char_at(text, offset);
}

// The character that ends at byte end (above 0), as split_chars cuts it.
TextChar char_before(std::string_view text, std::size_t end);

// How many characters split_chars would cut text into, without cutting it.
std::size_t count_chars(std::string_view text);

// Cuts text into characters; never fails, and the pieces cover every byte in order.
std::vector<TextChar> split_chars(std::string_view text);

// The score table of an alignment. Defaults are the ones the search highlighting uses.
struct FuzzySettings {
    int score_match = 16;
    int gap_start = -3;
    int gap_extension = -1;
    int bonus_first_char_multiplier = 2;
    int bonus_head = 8;
    int bonus_separator = 7;
    int bonus_camel = 6;
    int bonus_consecutive = 4;
    int penalty_case_mismatch = -2;
    // Above this many alignment cells (text characters times pattern characters,
    // roughly) the leftmost alignment is answered instead of the best one, so a
    // huge text with a long pattern costs bounded time and memory.
    std::size_t max_cells = std::size_t{1} << 22;
};

struct FuzzyMatch {
    std::int64_t score = 0;
    std::vector<std::size_t> positions;  // character indices into the text, ascending
};

// Finds the pattern's characters in the text in order, not necessarily side by
// side, and answers the alignment with the highest score. Case is ignored when
// the pattern holds no upper-case letter; otherwise it must agree.
//
// Characters, not bytes: positions count code points. Letters, digits and case
// come from ICU; separators are white space, punctuation and symbols. Text before
// the first and after the last matched character costs nothing. Ties go to the
// consecutive step, then to the earlier position.
//
// Keeps scratch buffers between calls, so one object serves many texts; not for
// use from two threads at once.
class FuzzyMatcher {
public:
    FuzzyMatcher() = default;
    explicit FuzzyMatcher(FuzzySettings settings) : settings_(settings) {}

    // None when the pattern does not occur in order; an empty pattern matches
    // with no positions.
    std::optional<FuzzyMatch> match(std::string_view text, std::string_view pattern);

private:
    // One pattern character's scores across the text: best alignment ending with
    // a match here, best one ending in a gap here, and where that gap opened.
    struct Row {
        std::vector<std::int64_t> match;
        std::vector<std::int64_t> gap;
        std::vector<std::uint32_t> gap_from;
    };

    std::int64_t char_score(std::size_t i, std::size_t j) const;
    std::int64_t alignment_score(const std::vector<std::size_t>& positions) const;

    FuzzySettings settings_;
    std::vector<char32_t> text_codes_;
    std::vector<char32_t> text_folded_;
    std::vector<std::uint8_t> text_classes_;
    std::vector<char32_t> pattern_typed_;
    std::vector<char32_t> pattern_codes_;  // folded when case is ignored
    std::vector<std::size_t> first_;
    std::vector<std::size_t> last_;
    std::vector<std::uint32_t> back_;
    Row previous_;
    Row current_;
};

}  // namespace quillory
