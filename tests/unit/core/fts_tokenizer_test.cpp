/*
 * Checks the full-text tokenizer against tables of inputs. tokenize splits text into lower-cased
 * runs of letters, digits and the combining marks attached to them, and treats punctuation,
 * symbols, NUL and ill-formed UTF-8 as separators. lowercase_full lowers a whole text and keeps
 * every other byte where it was.
 */
#include "core/fts_tokenizer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillory {
namespace {

// One table row: an input and the exact tokens expected from it, in order.
struct TokenCase {
    std::string text;
    std::vector<std::string> tokens;
};

TEST(FtsTokenizer, CutsRunsOfLettersAndDigitsAndLowerCasesThem) {
    const std::vector<TokenCase> cases = {
        {"", {}},
        {"  ... --- ", {}},
        {"Invoice March", {"invoice", "march"}},
        {"a.png", {"a", "png"}},
        {"IMG_2024-03-01.PNG", {"img", "2024", "03", "01", "png"}},
        {"Ärger im Büro", {"ärger", "im", "büro"}},
        {"Großer ÄRGER", {"großer", "ärger"}},
        {"İstanbul", {"i\xCC\x87stanbul"}},               // full mapping: i + combining dot
        {"ΟΔΟΣ", {"οδος"}},                               // final sigma
        {"Cafe\xCC\x81 menu", {"cafe\xCC\x81", "menu"}},  // a combining mark stays in its word
        {"東京タワー 2024年", {"東京タワー", "2024年"}},
        {"٣٤٥ and x²", {"٣٤٥", "and", "x²"}},
        {"🚗car🚗", {"car"}},
        {"hello,world!!x", {"hello", "world", "x"}},
        {"ab\xFF\xFE"
         "cd",
         {"ab", "cd"}},  // ill-formed UTF-8 separates
        {std::string("ab\0cd", 5), {"ab", "cd"}},
    };
    for (const TokenCase& c : cases) {
        // Printing the input with a failure names the row that broke.
        EXPECT_EQ(tokenize(c.text), c.tokens) << c.text;
    }
}

TEST(FtsTokenizer, LowerCasesWholeTextsKeepingEverythingElse) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Ärger", "ärger"},       {" Invoice  ", " invoice  "}, {"A.PNG", "a.png"},
        {"ΟΔΟΣ ΚΑΙ", "οδος και"}, {"NOTE:1", "note:1"},         {"x\xFFY", "x\xFFy"},
    };
    // Unlike tokenize, lowercase_full keeps the stray 0xFF byte in place and still lowers the
    // letter after it.
    for (const auto& [text, lowered] : cases) EXPECT_EQ(lowercase_full(text), lowered) << text;
}

}  // namespace
}  // namespace quillory
