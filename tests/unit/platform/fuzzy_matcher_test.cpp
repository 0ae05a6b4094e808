#include "platform/fuzzy_matcher.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace quillory {
namespace {

struct MatchCase {
    std::string text;
    std::string pattern;
    std::optional<std::vector<std::size_t>> positions;  // none: no match
    std::int64_t score;
};

void PrintTo(const MatchCase& c, std::ostream* os) {
    *os << '"' << c.text << "\" / \"" << c.pattern << '"';
}

class FuzzyMatcherCases : public testing::TestWithParam<MatchCase> {};

TEST_P(FuzzyMatcherCases, AnswersTheBestAlignment) {
    const MatchCase& c = GetParam();
    FuzzyMatcher matcher;
    const auto found = matcher.match(c.text, c.pattern);
    ASSERT_EQ(found.has_value(), c.positions.has_value());
    if (!found) return;
    EXPECT_EQ(found->positions, *c.positions);
    EXPECT_EQ(found->score, c.score);
}

using P = std::vector<std::size_t>;
constexpr auto none = std::nullopt;

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Table, FuzzyMatcherCases,
    testing::Values(
        // after a separator, then consecutive
        MatchCase{"a.png", "png", P{2, 3, 4}, 70},
        // case ignored for a lower-case pattern, at a cost
        MatchCase{"Invoice March", "inv", P{0, 1, 2}, 70},
        MatchCase{"INVOICE", "inv", P{0, 1, 2}, 66},
        // positions count characters: é takes two bytes but one place
        MatchCase{"Café menu", "menu", P{5, 6, 7, 8}, 90},
        MatchCase{"a<b", "b", P{2}, 30},
        MatchCase{"a & b", "xyz", none, 0},
        // order matters
        MatchCase{"b a", "ab", none, 0},
        MatchCase{"anything", "", P{}, 0},
        MatchCase{"", "", P{}, 0},
        MatchCase{"", "a", none, 0},
        // blanks in the pattern are characters to match
        MatchCase{"red car", "red car", P{0, 1, 2, 3, 4, 5, 6}, 159},
        MatchCase{"redcar", "red car", none, 0},
        // a consecutive run beats a scattered alignment
        MatchCase{"xaxbxab", "ab", P{5, 6}, 36},
        // word starts beat scattered letters, even with a longer gap
        MatchCase{"xfxb foo_bar", "fb", P{5, 9}, 48},
        MatchCase{"xfxbx fooBar", "fb", P{6, 9}, 46},
        // a word start and a run beat the start of the text followed by a gap
        MatchCase{"axxb abc", "ab", P{5, 6}, 50},
        // with equal bonuses, the character in the pattern's own case wins
        MatchCase{"-B -b", "b", P{4}, 30},
        // equal scores: the earlier alignment
        MatchCase{"xab xab", "ab", P{1, 2}, 36},
        // an upper-case letter in the pattern makes case count
        MatchCase{"invoice Inv", "Inv", P{8, 9, 10}, 70},
        MatchCase{"invoice", "Inv", none, 0},
        // letters beyond ASCII fold and classify too
        MatchCase{"ÄRGER", "ärger", P{0, 1, 2, 3, 4}, 102},
        MatchCase{"ärger", "Ärger", none, 0},
        // final sigma folds to sigma, yet matching itself costs nothing
        MatchCase{"ς", "ς", P{0}, 32},
        MatchCase{"Σ", "ς", P{0}, 30},
        // a broken byte is one character and equals only itself
        MatchCase{"a\xff" "b", "b", P{2}, 16},
        MatchCase{"x\xe2\x82y", "y", P{3}, 16},
        MatchCase{"x\xe2\x82y", "\x82", P{2}, 16},
        MatchCase{"\xc3\xbf", "\xff", none, 0}));
// clang-format on

// Scores one alignment of an ASCII pattern from the table alone, apart from the matcher.
std::int64_t table_score(const std::string& text, const std::string& pattern,
                         const std::vector<std::size_t>& at) {
    auto is_sep = [](char c) { return c == ' ' || c == '_'; };
    auto is_upper = [](char c) { return c >= 'A' && c <= 'Z'; };
    auto is_lower = [](char c) { return c >= 'a' && c <= 'z'; };
    std::int64_t score = 0;
    for (std::size_t j = 0; j < at.size(); ++j) {
        const std::size_t i = at[j];
        int bonus = 0;
        if (i == 0) {
            bonus = 8;
        } else if (is_sep(text[i - 1]) && !is_sep(text[i])) {
            bonus = 7;
        } else if (is_lower(text[i - 1]) && is_upper(text[i])) {
            bonus = 6;
        }
        score += 16 + bonus * (j == 0 ? 2 : 1) + (text[i] != pattern[j] ? -2 : 0);
        if (j > 0) {
            const std::size_t gap = i - at[j - 1] - 1;
            score += gap == 0 ? 4 : -3 - static_cast<std::int64_t>(gap - 1);
        }
    }
    return score;
}

TEST(FuzzyMatcher, FindsTheBestScoreOfEveryAlignment) {
    std::mt19937 random(7);
    const std::string alphabet = "aAbB_ ";
    const std::string lower = "ab_ ";
    FuzzyMatcher matcher;
    for (int round = 0; round < 3000; ++round) {
        std::string text(random() % 10, ' ');
        for (char& c : text) c = alphabet[random() % alphabet.size()];
        std::string pattern(1 + random() % 4, ' ');
        for (char& c : pattern) c = lower[random() % lower.size()];

        std::optional<std::int64_t> best;
        std::vector<std::size_t> at;
        std::function<void(std::size_t)> walk = [&](std::size_t from) {
            if (at.size() == pattern.size()) {
                const auto score = table_score(text, pattern, at);
                if (!best || score > *best) best = score;
                return;
            }
            for (std::size_t i = from; i < text.size(); ++i) {
                if (std::tolower(static_cast<unsigned char>(text[i])) != pattern[at.size()])
                    continue;
                at.push_back(i);
                walk(i + 1);
                at.pop_back();
            }
        };
        walk(0);

        const auto found = matcher.match(text, pattern);
        ASSERT_EQ(found.has_value(), best.has_value()) << text << " / " << pattern;
        if (!found) continue;
        EXPECT_EQ(found->score, *best) << text << " / " << pattern;
        const auto& got = found->positions;
        ASSERT_EQ(got.size(), pattern.size());
        for (std::size_t j = 0; j < got.size(); ++j) {
            ASSERT_TRUE(j == 0 || got[j] > got[j - 1]);
            ASSERT_EQ(std::tolower(static_cast<unsigned char>(text[got[j]])), pattern[j]);
        }
        EXPECT_EQ(table_score(text, pattern, got), *best) << text << " / " << pattern;
    }
}

TEST(FuzzyMatcher, AnswersTheLeftmostAlignmentBeyondItsCellBudget) {
    FuzzySettings settings;
    settings.max_cells = 1;
    FuzzyMatcher matcher(settings);
    const auto found = matcher.match("xaxbxab", "ab");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->positions, (P{1, 3}));
    EXPECT_EQ(found->score, 29);
    // Characters, not bytes, also when the rest of the text is only counted.
    const auto wide = matcher.match("\xc3\xa9xaxbxab\xe2\x82\xac", "ab");
    ASSERT_TRUE(wide);
    EXPECT_EQ(wide->positions, (P{2, 4}));
    EXPECT_EQ(wide->score, 29);
}

TEST(FuzzyMatcher, ReusedMatcherForgetsThePreviousText) {
    FuzzyMatcher matcher;
    ASSERT_TRUE(matcher.match("a long text with many letters in it", "lit"));
    const auto found = matcher.match("it", "it");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->positions, (P{0, 1}));
    EXPECT_FALSE(matcher.match("ab", "lit"));
}

TEST(SplitChars, CoversEveryByteOnce) {
    const std::string text = "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\xed\xa0\x80\xff";
    std::size_t covered = 0;
    std::vector<std::size_t> sizes;
    for (const TextChar& c : split_chars(text)) {
        EXPECT_EQ(c.offset, covered);
        covered += c.size;
        sizes.push_back(c.size);
    }
    EXPECT_EQ(covered, text.size());
    // a, é, €, an emoji, then an encoded surrogate and 0xff, byte by byte
    EXPECT_EQ(sizes, (P{1, 2, 3, 4, 1, 1, 1, 1}));
}

// Matching walks huge texts from both ends and counts them without cutting, so
// the three ways must agree with split_chars on every byte string, broken ones most.
TEST(SplitChars, CuttingFromTheBackAndCountingAgreeWithCuttingFromTheFront) {
    const std::string bytes[] = {"a",    "\x80", "\xbf", "\xc2", "\xc3\xa9", "\xe2", "\x82", "\xac",
                                 "\xf0", "\x9f", "\xed", "\xa0", "\xff",     "\xc0", "z"};
    std::mt19937 random(11);
    for (int round = 0; round < 20000; ++round) {
        std::string text;
        const auto pieces = 1 + random() % 12;
        for (std::size_t i = 0; i < pieces; ++i) text += bytes[random() % std::size(bytes)];
        if (round % 2 == 0) text = std::string(random() % 20, 'x') + text;  // past the 8-byte run

        const auto chars = split_chars(text);
        EXPECT_EQ(count_chars(text), chars.size()) << ::testing::PrintToString(text);
        std::size_t end = text.size();
        for (auto c = chars.rbegin(); c != chars.rend(); ++c) {
            const TextChar back = char_before(text, end);
            ASSERT_EQ(back.offset, c->offset) << ::testing::PrintToString(text);
            ASSERT_EQ(back.size, c->size) << ::testing::PrintToString(text);
            ASSERT_EQ(back.code, c->code) << ::testing::PrintToString(text);
            end = back.offset;
        }
    }
}

}  // namespace
}  // namespace quillory
