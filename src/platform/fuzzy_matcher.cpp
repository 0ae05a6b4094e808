#include "platform/fuzzy_matcher.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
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
    if (code > k_max_code_point) return code;
    return static_cast<char32_t>(u_foldCase(static_cast<UChar32>(code), U_FOLD_CASE_DEFAULT));
}

}  // namespace

std::vector<TextChar> split_chars(std::string_view text) {
    std::vector<TextChar> chars;
    chars.reserve(text.size());
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int64_t>(text.size());
    std::int64_t i = 0;
    while (i < length) {
        const std::int64_t start = i;
        UChar32 c = 0;
        U8_NEXT(bytes, i, length, c);
        char32_t code = static_cast<char32_t>(c);
        if (c < 0) {
            // ICU swallows a whole broken sequence; each of its bytes stands alone here.
            i = start + 1;
            code = k_bad_byte_base + bytes[start];
        }
        chars.push_back(
            {code, static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)});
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

    text_codes_.clear();
    text_folded_.clear();
    text_classes_.clear();
    for (const TextChar& c : split_chars(text)) {
        text_codes_.push_back(c.code);
        text_folded_.push_back(ignore_case ? fold(c.code) : c.code);
        text_classes_.push_back(classify(c.code));
    }

    const std::size_t n = text_codes_.size();
    const std::size_t m = pattern_codes_.size();
    if (m > n) return std::nullopt;
    auto same = [&](std::size_t i, std::size_t j) { return text_folded_[i] == pattern_codes_[j]; };

    // Every alignment places pattern character j between its leftmost and its
    // rightmost possible place; the search keeps to that band.
    first_.assign(m, 0);
    for (std::size_t i = 0, j = 0; j < m; ++i, ++j) {
        while (i < n && !same(i, j)) ++i;
        if (i == n) return std::nullopt;
        first_[j] = i;
    }
    last_.assign(m, 0);
    for (std::size_t i = n, j = m; j-- > 0;) {
        do --i;
        while (!same(i, j));
        last_[j] = i;
    }
    // The row of character j runs on to just before the next character's band
    // ends, so that a gap opened in it can reach every later match.
    auto row_end = [&](std::size_t j) { return j + 1 < m ? last_[j + 1] - 1 : last_[j]; };
    std::size_t cells = 0;
    for (std::size_t j = 0; j < m; ++j) cells += row_end(j) - first_[j] + 1;
    if (cells > settings_.max_cells || n > std::numeric_limits<std::uint32_t>::max()) {
        std::vector<std::size_t> leftmost = first_;
        return FuzzyMatch{alignment_score(leftmost), std::move(leftmost)};
    }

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
