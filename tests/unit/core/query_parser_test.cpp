/*
 * Tests QueryParser by parsing queries and running the resulting FTS5 expressions against a real
 * five-document index built in a temporary folder, then comparing the sets of matched new file
 * names. The fixture's parser searches the five text fields by default. Error cases compare the
 * parser's messages. One test searches for queries that pass the parser but that FTS5 rejects for
 * deep nesting, and another checks all_words_required, which turns a plain query of several words
 * into a form in which every word must match.
 */
#include "core/query_parser.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <set>
#include <string>

#include "core/fts_tokenizer.hpp"
#include "support/index_documents.hpp"
#include "support/temp_dir.hpp"

namespace quillory {
namespace {

using testing::IndexRow;

// Parses queries and runs them against a small real index, naming the
// documents that match by their new file name.
class QueryParserTest : public ::testing::Test {
protected:
    // Members are built in declaration order, so dir_ exists before index_ is made inside it, and
    // config_ before parser_ reads its handles; the full path and created_at are left out of the
    // default fields.
    QueryParserTest()
        : config_(build_schema()),
          index_(testing::make_index(
              dir_ / "search_index",
              {
                  {"red_car.png", "IMG_001.png", "Parking lot at noon", "A red car parked outside",
                   "car, red, parking"},
                  {"blue_car.png", "IMG_002.png", "Road 66", "A blue car on a road",
                   "car, blue, road"},
                  {"invoice_march.pdf", "scan.pdf", "Invoice number 42 total due",
                   "An invoice from March", "invoice, finance"},
                  {"a.png", "screenshot.png", "", "A small icon", "icon"},
                  {"Ärger.txt", "notes.txt", "Großer Ärger im Büro", "Notes about trouble",
                   "notes"},
              })),
          parser_(config_.schema,
                  {config_.old_file_name_path, config_.new_file_name_path, config_.ocr_texts,
                   config_.image_understanding, config_.keywords}) {}

    // Folds three outcomes into one set so a single comparison can show any of them: a parse error
    // as one entry starting with error:, a query without words as the empty set, and an FTS5
    // refusal as one entry starting with fts5 rejected.
    std::set<std::string> matches(const std::string& query) {
        // The command hands the parser the lower-cased query.
        auto expression = parser_.parse(lowercase_full(query));
        if (!expression) return {"error: " + expression.error().message()};
        // An empty expression means there is nothing to search, as with a blank query, so nothing
        // matches.
        if (!*expression) return {};
        auto reader = index_.reader();
        EXPECT_TRUE(reader.has_value());
        std::set<std::string> names;
        auto matched = reader->for_each_match(**expression, [&](std::int64_t address) {
            names.insert(*reader->document(address)->values[config_.new_file_name_path]);
        });
        if (!matched) return {"fts5 rejected " + **expression + ": " + matched.error().message()};
        return names;
    }

    testing::TempDir dir_;
    SchemaConfig config_;
    SearchIndex index_;
    QueryParser parser_;
};

struct QueryCase {
    std::string query;
    std::set<std::string> names;
};

TEST_F(QueryParserTest, QueriesMatchTheDocumentsTheyName) {
    const std::set<std::string> both_cars = {"red_car.png", "blue_car.png"};
    // Expected sets follow from the fixture rows; for example, keywords:march finds nothing
    // because march appears only in the invoice's new name and description.
    const std::vector<QueryCase> cases = {
        {"car", both_cars},
        {"Car", both_cars},
        {"red car", both_cars},            // words are joined by OR
        {"\"red car\"", {"red_car.png"}},  // a phrase
        {"\"parked red\"", {}},            // a phrase keeps its order
        {"\"red car", {"red_car.png"}},    // an unclosed quote runs to the end
        {"red_car", {"red_car.png"}},      // one word, two tokens: a phrase
        {"a.png", {"a.png"}},
        {"png", {"red_car.png", "blue_car.png", "a.png"}},
        {"invoice", {"invoice_march.pdf"}},
        {"ärger", {"Ärger.txt"}},
        {"ÄRGER", {"Ärger.txt"}},
        {"keywords:invoice", {"invoice_march.pdf"}},
        {"keywords:march", {}},
        {"new_file_name_path:march", {"invoice_march.pdf"}},
        {"old_file_name_path:img", both_cars},
        {"keywords:\"car red\"", {"red_car.png"}},
        {"keywords:(blue road)", {"blue_car.png"}},
        {"image_understanding:(parked OR icon)", {"red_car.png", "a.png"}},
        {"+red car", {"red_car.png"}},
        {"car -blue", {"red_car.png"}},
        {"-car", {}},  // only exclusions match nothing
        {"+car +road", {"blue_car.png"}},
        {"12:30", {}},  // not a field: the words 12 and 30
        {"66", {"blue_car.png"}},
        {"", {}},
        {" ", {}},
        {"... --- +", {}},
    };
    for (const QueryCase& c : cases) EXPECT_EQ(matches(c.query), c.names) << c.query;
}

TEST_F(QueryParserTest, UpperCaseOperatorsCombineClauses) {
    // The command lower-cases the query first, so these come into play only for
    // callers that parse the query as typed.
    auto names = [&](const std::string& query) {
        // Parses the query as typed, so AND, OR and NOT stay operators rather than becoming words.
        auto expression = parser_.parse(query);
        EXPECT_TRUE(expression.has_value()) << query;
        std::set<std::string> found;
        if (!expression || !*expression) return found;
        auto reader = index_.reader();
        EXPECT_TRUE(reader
                        ->for_each_match(
                            **expression,
                            [&](std::int64_t address) {
                                found.insert(
                                    *reader->document(address)->values[config_.new_file_name_path]);
                            })
                        .has_value());
        return found;
    };
    // car AND matches both cars: the dangling operator adds no clause, as the expected set shows.
    const std::vector<QueryCase> cases = {
        {"red AND blue", {}},
        {"car AND road", {"blue_car.png"}},
        {"red OR invoice", {"red_car.png", "invoice_march.pdf"}},
        {"(red OR blue) AND road", {"blue_car.png"}},
        {"car NOT blue", {"red_car.png"}},
        {"NOT blue car", {"red_car.png"}},
        {"icon OR car AND road", {"a.png", "blue_car.png"}},  // AND binds tighter
        {"AND", {}},
        {"car AND", {"red_car.png", "blue_car.png"}},
    };
    for (const QueryCase& c : cases) EXPECT_EQ(names(c.query), c.names) << c.query;
}

TEST_F(QueryParserTest, RejectsUnknownFieldsAndUnpairedBrackets) {
    // Each query must fail with exactly this message; the bracket case nests 40 levels, deeper
    // than the parser accepts.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"note:1", "Field does not exist: 'note'"},
        {"red keywords:car colour:red", "Field does not exist: 'colour'"},
        {"created_at:2024", "Field is not indexed: 'created_at'"},
        {"new_file_name_full_path:home", "Field is not indexed: 'new_file_name_full_path'"},
        {"red)", "Syntax error: unmatched ')'"},
        {std::string(40, '(') + "red", "Syntax error: brackets nested too deeply"},
    };
    for (const auto& [query, text] : cases) {
        auto parsed = parser_.parse(query);
        ASSERT_FALSE(parsed.has_value()) << query;
        EXPECT_EQ(parsed.error().message(), text) << query;
    }
}

TEST_F(QueryParserTest, NoQueryReachesTheNestingLimitOfFts5Itself) {
    const std::string too_deep = "error: Syntax error: brackets nested too deeply";
    // Reduces the outcome to one string: the single error or name when there is exactly one entry,
    // otherwise an empty string.
    auto outcome = [&](const std::string& query) {
        auto found = matches(query);
        return found.size() == 1 ? *found.begin() : std::string();
    };
    // The reproducer ("a -z (" 25 times, b, 25 brackets closed) and its kin,
    // each nested ever deeper: refused by the parser, never by FTS5.
    const std::vector<std::string> openings = {
        "a -z (",
        "(",
        "a AND (",
        "a AND -z (",
        "-y a AND -z (",
        "+a -z (",
        "NOT (",
        "keywords:(",
        "a OR -z (",
        "\"a b\" -z AND (",
        "-y -x a b AND c -z (",
        "a.png -z (",
    };
    for (const std::string& opening : openings) {
        bool refused = false;
        // Depths 1 to 64 are tried for each opening; once the parser refuses a depth, every deeper
        // one must be refused too, and some depth up to 64 must be refused. Depth 2 of ( builds
        // ((b)).
        for (int depth = 1; depth <= 64; ++depth) {
            std::string query;
            for (int i = 0; i < depth; ++i) query += opening;
            query += "b" + std::string(static_cast<std::size_t>(depth), ')');
            const std::string result = outcome(query);
            // An FTS5 refusal would mean a query got past the parser that FTS5 itself cannot take.
            ASSERT_FALSE(result.starts_with("fts5 rejected")) << result;
            if (result == too_deep)
                refused = true;
            else
                EXPECT_FALSE(refused) << "deeper queries must stay refused: " << query;
        }
        EXPECT_TRUE(refused) << opening;
    }
    // Random queries of operators, brackets and words.
    const std::vector<std::string> tokens = {"a", "b",   "-z", "+a",  "(",         "(",  "(",
                                             ")", "AND", "OR", "NOT", "keywords:", "\"", "a.png"};
    // A fixed seed makes every run try the same 3000 queries, each 1 to 160 tokens long.
    std::mt19937 random(20261216);
    for (int round = 0; round < 3000; ++round) {
        std::string query;
        const int length = std::uniform_int_distribution<int>(1, 160)(random);
        for (int i = 0; i < length; ++i)
            query +=
                tokens[std::uniform_int_distribution<std::size_t>(0, tokens.size() - 1)(random)] +
                " ";
        const std::string result = outcome(query);
        ASSERT_FALSE(result.starts_with("fts5 rejected")) << query << " -> " << result;
    }
}

TEST_F(QueryParserTest, RequiresEveryWordOfAnOrQueryOnRequest) {
    // all_words_required returns an expression only for two or more plain words or phrases,
    // requiring each one; a single word, a + or - mark, a group or an unknown field gives nullopt.
    const std::vector<std::pair<std::string, std::optional<std::set<std::string>>>> cases = {
        {"car road", std::set<std::string>{"blue_car.png"}},
        {"\"red car\" parking", std::set<std::string>{"red_car.png"}},
        {"car ... road", std::set<std::string>{"blue_car.png"}},
        {"car", std::nullopt},
        {"+car road", std::nullopt},
        {"car -road", std::nullopt},
        {"car (road map)", std::nullopt},
        {"note:1 car", std::nullopt},
    };
    auto reader = index_.reader();
    for (const auto& [query, names] : cases) {
        auto expression = parser_.all_words_required(query);
        ASSERT_EQ(expression.has_value(), names.has_value()) << query;
        if (!expression) continue;
        std::set<std::string> found;
        ASSERT_TRUE(reader
                        ->for_each_match(
                            *expression,
                            [&](std::int64_t address) {
                                found.insert(
                                    *reader->document(address)->values[config_.new_file_name_path]);
                            })
                        .has_value());
        EXPECT_EQ(found, *names) << query;
    }
}

TEST_F(QueryParserTest, RestrictsWordsToOtherDefaultFields) {
    // With keywords as the only default field, words without a field prefix search keywords alone.
    QueryParser keywords_only(config_.schema, {config_.keywords});
    auto expression = keywords_only.parse("march");
    ASSERT_TRUE(expression.has_value() && expression->has_value());
    auto reader = index_.reader();
    int hits = 0;
    ASSERT_TRUE(reader->for_each_match(**expression, [&](std::int64_t) { ++hits; }).has_value());
    EXPECT_EQ(hits, 0);  // march stands in names and descriptions only
}

// fts5_string wraps text in double quotes and doubles every inner quote, so a"b becomes "a""b".
TEST(Fts5String, QuotesAndDoublesInnerQuotes) {
    EXPECT_EQ(fts5_string("abc"), "\"abc\"");
    EXPECT_EQ(fts5_string("a\"b"), "\"a\"\"b\"");
}

}  // namespace
}  // namespace quillory
