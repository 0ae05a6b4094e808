#include "platform/fuzzy_matcher.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

namespace quillory {

namespace {

constexpr char32_t k_max_code_point = 0x10FFFF;
constexpr char32_t k_bad_byte_base = k_max_code_point + 1;

// Far below any real score, yet safe to add penalties to.
constexpr std::int64_t k_none = std::numeric_limits<std::int64_t>::min() / 4;

bool scored(std::int64_t score) { return score > k_none / 2; }

enum CharClass : std::uint8_t { separator, lower, upper, letter, digit };

CharClass classify(char32_t code) {
    // ASCII is most of what is searched; its classes need no lookup.
    if (code < 0x80) {
        if (code >= 'a' && code <= 'z') return lower;
        if (code >= 'A' && code <= 'Z') return upper;
        if (code >= '0' && code <= '9') return digit;
        return separator;
    }
    // A stray byte is most often a letter of some legacy encoding.
    if (code > k_max_code_point) return letter;
    const auto mask = U_GET_GC_MASK(static_cast<UChar32>(code));
    if (mask & (U_GC_LU_MASK | U_GC_LT_MASK)) return upper;
    if (mask & U_GC_LL_MASK) return lower;
    if (mask & U_GC_ND_MASK) return digit;
    if (mask & (U_GC_L_MASK | U_GC_M_MASK | U_GC_NL_MASK | U_GC_NO_MASK)) return letter;
    return separator;
}

char32_t fold(char32_t code) {
    if (code < 0x80) return code >= 'A' && code <= 'Z' ? code + ('a' - 'A') : code;
    if (code > k_max_code_point) return code;
    return static_cast<char32_t>(u_foldCase(static_cast<UChar32>(code), U_FOLD_CASE_DEFAULT));
}

}  // namespace

TextChar wide_char_at(std::string_view text, std::size_t offset) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int64_t>(text.size());
    const auto start = static_cast<std::int64_t>(offset);
    std::int64_t i = start;
    UChar32 c = 0;
    U8_NEXT(bytes, i, length, c);
    if (c < 0) {
        // ICU swallows a whole broken sequence; each of its bytes stands alone here.
        return {k_bad_byte_base + bytes[start], offset, 1};
    }
    return {static_cast<char32_t>(c), offset, static_cast<std::size_t>(i - start)};
}

TextChar char_before(std::string_view text, std::size_t end) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const std::size_t last = end - 1;
    if (bytes[last] < 0x80) return {bytes[last], last, 1};
    // A sequence ends here only if it starts at the nearest byte that is no
    // continuation byte and runs exactly to here; otherwise this byte stands alone,
    // as it does when split_chars cuts from the front.
    auto is_continuation = [&](std::size_t i) { return (bytes[i] & 0xC0) == 0x80; };
    std::size_t lead = last;
    while (lead > 0 && last - lead < 3 && is_continuation(lead)) --lead;
    if (!is_continuation(lead) && bytes[lead] >= 0x80) {
        const TextChar c = char_at(text, lead);
        if (c.code <= k_max_code_point && c.offset + c.size == end) return c;
    }
    return {k_bad_byte_base + bytes[last], last, 1};
}

std::size_t count_chars(std::string_view text) {
    std::size_t count = 0;
    std::size_t at = 0;
    // Eight ASCII bytes at a time are eight characters.
    constexpr std::uint64_t k_high_bits = 0x8080808080808080;
    while (at < text.size()) {
        std::uint64_t word = 0;
        if (text.size() - at >= sizeof word) {
            std::memcpy(&word, text.data() + at, sizeof word);
            if ((word & k_high_bits) == 0) {
                at += sizeof word;
                count += sizeof word;
                continue;
            }
        }
        at += char_at(text, at).size;
        ++count;
    }
    return count;
}

std::vector<TextChar> split_chars(std::string_view text) {
    std::vector<TextChar> chars;
    chars.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); i += chars.back().size) {
        chars.push_back(char_at(text, i));
    }
    return chars;
}

std::int64_t FuzzyMatcher::char_score(std::size_t i, std::size_t j) const {
    int bonus = 0;
    if (i == 0) {
        bonus = settings_.bonus_head;
    } else {
        const auto before = text_classes_[i - 1];
        const auto here = text_classes_[i];
        if (before == separator && here != separator) {
            bonus = settings_.bonus_separator;
        } else if (before == lower && here == upper) {
            bonus = settings_.bonus_camel;
        }
    }
    if (j == 0) bonus *= settings_.bonus_first_char_multiplier;
    std::int64_t score = settings_.score_match + bonus;
    // The folded forms agree here, so a difference from the pattern as typed is one of case.
    if (text_codes_[i] != pattern_typed_[j]) score += settings_.penalty_case_mismatch;
    return score;
}

std::int64_t FuzzyMatcher::alignment_score(const std::vector<std::size_t>& positions) const {
    std::int64_t score = 0;
    for (std::size_t j = 0; j < positions.size(); ++j) {
        score += char_score(positions[j], j);
        if (j == 0) continue;
        const std::size_t skipped = positions[j] - positions[j - 1] - 1;
        if (skipped == 0) {
            score += settings_.bonus_consecutive;
        } else {
            score += settings_.gap_start +
                     static_cast<std::int64_t>(skipped - 1) * settings_.gap_extension;
        }
    }
    return score;
}

std::optional<FuzzyMatch> FuzzyMatcher::match(std::string_view text, std::string_view pattern) {
    if (pattern.empty()) return FuzzyMatch{};

    pattern_typed_.clear();
    bool ignore_case = true;
    for (const TextChar& c : split_chars(pattern)) {
        pattern_typed_.push_back(c.code);
        if (classify(c.code) == upper) ignore_case = false;
    }
    pattern_codes_ = pattern_typed_;
    if (ignore_case) {
        for (char32_t& code : pattern_codes_) code = fold(code);
    }

    // The band's ends come from two scans that store nothing, so a huge text
    // answered by its leftmost alignment is only read, never copied.
    const std::size_t m = pattern_codes_.size();
    auto folded = [&](char32_t code) { return ignore_case ? fold(code) : code; };
    first_.assign(m, 0);
    std::size_t n = 0;
    std::size_t matched = 0;
    std::size_t at = 0;
    for (; at < text.size() && matched < m; ++n) {
        const TextChar c = char_at(text, at);
        at += c.size;
        if (folded(c.code) == pattern_codes_[matched]) first_[matched++] = n;
    }
    if (matched < m) return std::nullopt;
    n += count_chars(text.substr(at));
    last_.assign(m, 0);
    for (std::size_t at = text.size(), i = n, j = m; j > 0;) {
        const TextChar c = char_before(text, at);
        at = c.offset;
        --i;
        if (folded(c.code) == pattern_codes_[j - 1]) last_[--j] = i;
    }

    // The row of character j runs on to just before the next character's band
    // ends, so that a gap opened in it can reach every later match.
    auto row_end = [&](std::size_t j) { return j + 1 < m ? last_[j + 1] - 1 : last_[j]; };
    std::size_t cells = 0;
    for (std::size_t j = 0; j < m; ++j) cells += row_end(j) - first_[j] + 1;
    const bool leftmost =
        cells > settings_.max_cells || n > std::numeric_limits<std::uint32_t>::max();

    // The characters' codes and classes, as far as the scoring reads them.
    const std::size_t kept = leftmost ? first_[m - 1] + 1 : n;
    text_codes_.resize(kept);
    text_folded_.resize(kept);
    text_classes_.resize(kept);
    for (std::size_t at = 0, i = 0; i < kept; ++i) {
        const TextChar c = char_at(text, at);
        at += c.size;
        text_codes_[i] = c.code;
        text_folded_[i] = folded(c.code);
        text_classes_[i] = classify(c.code);
    }
    if (leftmost) return FuzzyMatch{alignment_score(first_), first_};
    auto same = [&](std::size_t i, std::size_t j) { return text_folded_[i] == pattern_codes_[j]; };

    // back_ holds, for a match of character j at i, where character j - 1 matched.
    std::vector<std::size_t> row_base(m, 0);
    std::size_t band = 0;
    for (std::size_t j = 0; j < m; ++j) {
        row_base[j] = band;
        band += last_[j] - first_[j] + 1;
    }
    back_.assign(band, 0);
    for (Row* row : {&previous_, &current_}) {
        row->match.resize(n);
        row->gap.resize(n);
        row->gap_from.resize(n);
    }

    for (std::size_t j = 0; j < m; ++j) {
        Row& row = current_;
        const std::size_t begin = first_[j];
        const std::size_t end = row_end(j);
        for (std::size_t i = begin; i <= end; ++i) {
            std::int64_t best = k_none;
            if (i <= last_[j] && same(i, j)) {
                const std::int64_t own = char_score(i, j);
                if (j == 0) {
                    best = own;
                } else {
                    // Reads stay inside the cells the previous row wrote.
                    const bool adjacent = i - 1 <= last_[j - 1];
                    const std::int64_t run =
                        adjacent && scored(previous_.match[i - 1])
                            ? previous_.match[i - 1] + settings_.bonus_consecutive
                            : k_none;
                    const std::int64_t gap = previous_.gap[i - 1];
                    if (scored(run) && run >= gap) {
                        best = own + run;
                        back_[row_base[j] + i - begin] = static_cast<std::uint32_t>(i - 1);
                    } else if (scored(gap)) {
                        best = own + gap;
                        back_[row_base[j] + i - begin] = previous_.gap_from[i - 1];
                    }
                }
            }
            row.match[i] = best;

            row.gap[i] = k_none;
            if (i == begin) continue;
            const std::int64_t opened =
                scored(row.match[i - 1]) ? row.match[i - 1] + settings_.gap_start : k_none;
            const std::int64_t extended =
                scored(row.gap[i - 1]) ? row.gap[i - 1] + settings_.gap_extension : k_none;
            if (scored(opened) && opened > extended) {
                row.gap[i] = opened;
                row.gap_from[i] = static_cast<std::uint32_t>(i - 1);
            } else if (scored(extended)) {
                row.gap[i] = extended;
                row.gap_from[i] = row.gap_from[i - 1];
            }
        }
        std::swap(previous_, current_);
    }

    // The last row now sits in previous_; the earliest best end wins.
    std::size_t end_at = first_[m - 1];
    for (std::size_t i = first_[m - 1]; i <= last_[m - 1]; ++i) {
        if (previous_.match[i] > previous_.match[end_at]) end_at = i;
    }
    FuzzyMatch found{previous_.match[end_at], std::vector<std::size_t>(m)};
    found.positions[m - 1] = end_at;
    for (std::size_t j = m - 1; j > 0; --j) {
        found.positions[j - 1] = back_[row_base[j] + found.positions[j] - first_[j]];
    }
    return found;
}

}  // namespace quillory
