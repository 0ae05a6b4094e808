/*
 * Tests the highlighting helpers. highlight_matches uses a FuzzyMatcher to wrap each matched
 * character of a text in its own <b> pair and returns every other byte unchanged.
 * generate_snippets applies this to five fields of a StoredDocument whose values are keyed by the
 * field ids from build_schema, and copies created_at as it is. get_first_field_value copies one
 * stored field or answers nullopt. The members helper lets whole Snippets answers be compared and
 * printed in one assertion.
 */
#include "core/highlight.hpp"

#include <gtest/gtest.h>

#include <tuple>

#include "platform/fuzzy_matcher.hpp"

namespace quillory {
namespace {

// One parameter: the text, the query q and the exact marked output expected.
struct MarkCase {
    std::string text;
    std::string q;
    std::string marked;
};

// gtest uses this PrintTo to show a failing parameter, so the report names the text and query.
void PrintTo(const MarkCase& c, std::ostream* os) {
    *os << '"' << c.text << "\" / \"" << c.q << '"';
}

class HighlightCases : public testing::TestWithParam<MarkCase> {};

TEST_P(HighlightCases, WrapsEachMatchedCharacterOnItsOwn) {
    FuzzyMatcher matcher;
    // The table pins down several cases. Nothing is escaped, so "a<b" keeps its bare <. Against "b
    // a", the query "ab" marks nothing. An empty text or query returns the text unchanged. A space
    // in the query is marked like any other character.
    EXPECT_EQ(highlight_matches(GetParam().text, GetParam().q, matcher), GetParam().marked);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Table, HighlightCases,
    testing::Values(
        MarkCase{"a.png", "png", "a.<b>p</b><b>n</b><b>g</b>"},
        MarkCase{"Invoice March", "inv", "<b>I</b><b>n</b><b>v</b>oice March"},
        MarkCase{"Café menu", "menu", "Café <b>m</b><b>e</b><b>n</b><b>u</b>"},
        MarkCase{"Café", "é", "Caf<b>é</b>"},
        MarkCase{"a<b", "b", "a<<b>b</b>"},
        MarkCase{"a & b", "xyz", "a & b"},
        MarkCase{"b a", "ab", "b a"},
        MarkCase{"Invoice March", "", "Invoice March"},
        MarkCase{"", "inv", ""},
        MarkCase{"red car", "d c", "re<b>d</b><b> </b><b>c</b>ar"},
        // stray bytes come back as they were
        MarkCase{"x\xff" "y", "y", "x\xff<b>y</b>"}));
// clang-format on

StoredDocument document_with(const SchemaConfig& config) {
    // Seven fields are filled, including new_file_name_full_path, which has no Snippets member.
    // The field ids come from the passed config, so the document matches that schema.
    StoredDocument document;
    document.values[config.new_file_name_path] = "invoice_march.png";
    document.values[config.old_file_name_path] = "Screenshot 2024.png";
    document.values[config.ocr_texts] = "Total due: 40 EUR";
    document.values[config.image_understanding] = "An invoice from a shop";
    document.values[config.keywords] = "invoice, shop, march";
    document.values[config.new_file_name_full_path] = "/home/me/invoice_march.png";
    document.values[config.created_at] = "2024-03-01 10:00:00";
    return document;
}

// The six members in order, so whole answers compare and print.
auto members(const Snippets& s) {
    // std::tie builds a tuple of references, which gtest can compare element by element and print.
    return std::tie(s.new_file_name, s.old_file_name, s.ocr_texts, s.image_understanding,
                    s.keywords, s.created_at);
}

TEST(GenerateSnippets, MarksFiveFieldsAndLeavesCreatedAtAlone) {
    const SchemaConfig config = build_schema();
    // With the query "in", only the fields holding an i followed later by an n get marks. Each
    // marked character gets its own pair.
    const Snippets expected{"<b>i</b><b>n</b>voice_march.png",
                            "Screenshot 2024.png",  // holds no i
                            "Total due: 40 EUR",
                            "An <b>i</b><b>n</b>voice from a shop",
                            "<b>i</b><b>n</b>voice, shop, march",
                            "2024-03-01 10:00:00"};
    EXPECT_EQ(members(generate_snippets("in", config, document_with(config))), members(expected));

    // a query that would match created_at still leaves it unmarked
    EXPECT_EQ(generate_snippets("2024", config, document_with(config)).created_at,
              "2024-03-01 10:00:00");
}

TEST(GenerateSnippets, EmptyQueryAndMissingFields) {
    const SchemaConfig config = build_schema();
    const Snippets stored{"invoice_march.png",      "Screenshot 2024.png",  "Total due: 40 EUR",
                          "An invoice from a shop", "invoice, shop, march", "2024-03-01 10:00:00"};
    // With an empty query, all six members come back exactly as stored.
    EXPECT_EQ(members(generate_snippets("", config, document_with(config))), members(stored));

    // This document holds only keywords, so every other member comes back as an empty string
    // rather than failing.
    StoredDocument sparse;
    sparse.values[config.keywords] = "march";
    const Snippets expected{"", "", "", "", "<b>m</b><b>a</b><b>r</b><b>c</b><b>h</b>", ""};
    EXPECT_EQ(members(generate_snippets("march", config, sparse)), members(expected));
}

TEST(GetFirstFieldValue, CopiesTheTextOrAnswersNone) {
    const SchemaConfig config = build_schema();
    const StoredDocument document = document_with(config);
    EXPECT_EQ(get_first_field_value(document, config.new_file_name_full_path),
              "/home/me/invoice_march.png");
    EXPECT_EQ(get_first_field_value(StoredDocument{}, config.created_at), std::nullopt);
    // Both a field missing from an empty document and k_field_count used as a field id answer
    // nullopt.
    EXPECT_EQ(get_first_field_value(document, k_field_count), std::nullopt);
}

}  // namespace
}  // namespace quillory
