/*
 * Tests search_index, the command that takes the index and schema slots and a query and answers
 * JSON with total_hits and at most ten results, each with its fields marked with <b> tags and a
 * score. The fixture fills both slots from rows through the testing helper, and results are
 * compared by their new file names with the marks removed. The tests cover scoring, where a prefix
 * clause adds a constant per field and whole words add BM25, along with case folding, the order in
 * which failing slots are reported, arbitrary query text, answers that stay the same with each
 * SearchOptions shortcut turned on or off, and a search that waits while a rebuild holds the index
 * lock.
 */
#include "core/search_command.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <thread>

#include "support/index_documents.hpp"
#include "support/temp_dir.hpp"

namespace quillory {
namespace {

using ::testing::AnyOf;
using testing::IndexRow;
using ::testing::StartsWith;

class SearchCommandTest : public ::testing::Test {
protected:
    void fill(const std::vector<IndexRow>& rows) {
        // Replaces both slot values under their locks, so every test searches the rows it has just
        // given.
        index_.lock().value() = testing::make_index(dir_ / "search_index", rows);
        schema_.lock().value() = build_schema();
    }

    Json search(std::string_view query) {
        auto answer = search_index(index_, schema_, query);
        // A failed search yields a null Json, so comparisons fail instead of the test crashing.
        EXPECT_TRUE(answer.has_value()) << query << ": " << answer.error();
        return answer.value_or(Json());
    }

    // A marked text without its marks.
    static std::string unmarked(std::string text) {
        // Removes every <b> and then every </b>; for example, a.<b>p</b> becomes a.p.
        for (const char* mark : {"<b>", "</b>"}) {
            for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark)) {
                text.erase(at, std::string_view(mark).size());
            }
        }
        return text;
    }

    static std::vector<std::string> names(const Json& answer) {
        std::vector<std::string> out;
        for (const Json& hit : answer["results"]) out.push_back(unmarked(hit["new_file_name"]));
        return out;
    }

    testing::TempDir dir_;
    Slot<SearchIndex> index_;
    Slot<SchemaConfig> schema_;
};

TEST_F(SearchCommandTest, AnEmptyIndexAnswersNoHits) {
    fill({});
    EXPECT_EQ(search("invoice").dump(), R"({"results":[],"total_hits":0})");
    EXPECT_EQ(search("").dump(), R"({"results":[],"total_hits":0})");
}

// 25 documents match equally; total_hits counts all of them, while results holds only the first
// ten.
TEST_F(SearchCommandTest, GivesTheTenBestAndCountsEveryMatch) {
    std::vector<IndexRow> rows;
    for (int i = 0; i < 25; ++i) {
        std::string n = std::to_string(100 + i);
        rows.push_back({"doc" + n + ".png", "scan.png", "", "", "invoice"});
    }
    fill(rows);
    Json answer = search("invoice");
    EXPECT_EQ(answer["total_hits"], 25);
    // Equal scores come in the order the documents were added.
    EXPECT_EQ(names(answer),
              (std::vector<std::string>{"doc100.png", "doc101.png", "doc102.png", "doc103.png",
                                        "doc104.png", "doc105.png", "doc106.png", "doc107.png",
                                        "doc108.png", "doc109.png"}));
}

// one.png matches by prefix only in keywords, giving 1.0; zebras.png matches in its name and in
// keywords, giving 2.0; whole.png gets 1.0 for the prefix plus BM25 for the whole word zebra, so
// it scores above 1.0.
TEST_F(SearchCommandTest, SumsConstantPrefixScoresAndBm25) {
    fill({
        {"one.png", "x.png", "", "", "zebras"},          // prefix in one field
        {"zebras.png", "x.png", "", "", "zebras"},       // prefix in two fields
        {"whole.png", "x.png", "a zebra here", "", ""},  // prefix and the whole word
        {"none.png", "x.png", "horse", "", ""},
    });
    Json answer = search("zebra");
    ASSERT_EQ(answer["total_hits"], 3);
    std::map<std::string, double> scores;
    for (const Json& hit : answer["results"]) scores[unmarked(hit["new_file_name"])] = hit["score"];
    EXPECT_EQ(scores["one.png"], 1.0);
    EXPECT_EQ(scores["zebras.png"], 2.0);
    EXPECT_GT(scores["whole.png"], 1.0);
    EXPECT_NE(scores["whole.png"], 2.0);
    // Whether whole.png or zebras.png ranks first depends on whether BM25 lifted whole.png past
    // 2.0.
    EXPECT_EQ(names(answer).front(), scores["whole.png"] > 2.0 ? "whole.png" : "zebras.png");
    // A score is a 32-bit float widened.
    EXPECT_EQ(static_cast<double>(static_cast<float>(scores["whole.png"])), scores["whole.png"]);
}

TEST_F(SearchCommandTest, PrefixClausesTakeTheFirstFiftyTermsOfAField) {
    std::vector<IndexRow> rows;
    // 60 distinct terms, tag100 to tag159, share the prefix; the prefix clause takes the first
    // fifty in term order, tag100 to tag149, so it finds 50 documents.
    for (int i = 0; i < 60; ++i) {
        rows.push_back({"f.png", "f.png", "", "", "tag" + std::to_string(100 + i)});
    }
    fill(rows);
    Json answer = search("tag");
    EXPECT_EQ(answer["total_hits"], 50);  // tag100 to tag149
    // Each matched letter of the prefix is marked on its own.
    EXPECT_EQ(answer["results"][0]["keywords"], "<b>t</b><b>a</b><b>g</b>100");
}

TEST_F(SearchCommandTest, AnswersTheSameWhateverTheCase) {
    fill({{"Invoice_March.pdf", "scan.pdf", "INVOICE 42", "An invoice", "invoice, finance"},
          {"other.png", "x.png", "", "", "receipt"}});
    Json lower = search("invoice");
    EXPECT_EQ(lower["total_hits"], 1);
    // The whole answer, marks and scores included, must match the lower-case one.
    EXPECT_EQ(search("Invoice").dump(), lower.dump());
    EXPECT_EQ(search("INVOICE").dump(), lower.dump());
}

TEST_F(SearchCommandTest, FindsWordsByPrefixAndSeveralWordsByTheParser) {
    fill({
        {"march.pdf", "scan.pdf", "", "", "invoices, finance"},
        {"red.png", "x.png", "", "a red kite", ""},
        {"car.png", "y.png", "a car", "", ""},
        {"redcar.png", "z.png", "", "", "redcar"},
        {"notes.txt", "n.txt", "Großer Ärger im Büro", "", ""},
    });
    // Single words match by prefix after case folding: inv finds invoices, ÄR finds Ärger and gro
    // finds Großer.
    EXPECT_EQ(names(search("inv")), std::vector<std::string>{"march.pdf"});
    EXPECT_EQ(names(search("ÄR")), std::vector<std::string>{"notes.txt"});
    EXPECT_EQ(names(search("gro")), std::vector<std::string>{"notes.txt"});
    // Several words match through the parser only: redcar holds neither word.
    auto red_car = names(search("red car"));
    EXPECT_THAT(red_car, ::testing::UnorderedElementsAre("red.png", "car.png"));
    EXPECT_EQ(search(" ")["total_hits"], 0);
}

TEST_F(SearchCommandTest, RequiredWordsFilterAndOptionalOnesStillRank) {
    std::vector<IndexRow> rows = {
        {"both.png", "x.png", "", "", "invoice march"},
        {"april.png", "x.png", "", "", "invoice april"},
        {"only_march.png", "x.png", "", "", "march april"},
        {"paid.png", "x.png", "", "", "invoice march paid"},
        {"twice.png", "x.png", "", "", "invoice invoice"},
        {"none.png", "x.png", "", "", "receipt april"},
    };
    // Enough other documents that every word has a weight.
    for (int i = 0; i < 20; ++i) rows.push_back({"other.png", "x.png", "", "", "receipt"});
    fill(rows);
    // A document's score under the union of both words: the sum of its
    // clauses' scores, which the required form keeps for the documents it holds.
    std::map<std::string, double> union_scores;
    // The union scores serve as the reference for the required forms below.
    const Json union_answer = search("invoice march");
    for (const Json& hit : union_answer["results"])
        union_scores[unmarked(hit["new_file_name"])] = hit["score"];

    struct Case {
        std::string query;
        std::vector<std::string> found;  // in any order
    };
    const std::vector<Case> cases = {
        {"+invoice march", {"both.png", "april.png", "paid.png", "twice.png"}},
        {"march +invoice", {"both.png", "april.png", "paid.png", "twice.png"}},
        {"+invoice march -paid", {"both.png", "april.png", "twice.png"}},
        // The excluded group excludes what holds paid; its march only ranks.
        {"+invoice march -(+paid march)", {"both.png", "april.png", "twice.png"}},
        {"+invoice +march april", {"both.png", "paid.png"}},
    };
    for (const Case& c : cases) {
        Json answer = search(c.query);
        EXPECT_EQ(answer["total_hits"], c.found.size()) << c.query;
        std::vector<std::string> found = names(answer);
        EXPECT_THAT(found, ::testing::UnorderedElementsAreArray(c.found)) << c.query;
        std::map<std::string, double> scores;
        for (const Json& hit : answer["results"])
            scores[unmarked(hit["new_file_name"])] = hit["score"];
        // Only queries without april are compared with the union scores, because april adds a
        // clause that the union query lacks and so changes scores.
        if (c.query.find("april") == std::string::npos) {
            for (const auto& [name, score] : scores)
                EXPECT_FLOAT_EQ(score, union_scores.at(name)) << c.query << " " << name;
            // Same length and the same invoice: march lifts it.
            EXPECT_GT(scores["both.png"], scores["april.png"]) << c.query;
        }
    }
    // april is optional beside two required words: it ranks and does not filter.
    Json three = search("+invoice +march april");
    EXPECT_EQ(names(three), (std::vector<std::string>{"both.png", "paid.png"}));
    // +april keeps april.png, only_march.png and none.png, the three documents that hold april;
    // invoice and march only rank them.
    Json with_april = search("+april invoice march");
    // The one that holds neither optional word comes last.
    EXPECT_EQ(names(with_april).back(), "none.png");
    EXPECT_EQ(with_april["total_hits"], 3);
}

TEST_F(SearchCommandTest, BuildsTheHitWithItsKeysInOrder) {
    // The first row leaves the full path and the creation time unset.
    fill({
        {"a.png", "Screenshot 1.png", "", "", "", std::nullopt, std::nullopt},
        {"b.png", "b0.png", "", "", "", "/home/u/b.png", "2024-03-01 09:30:00"},
    });
    Json answer = search("png");
    ASSERT_EQ(answer["total_hits"], 2);
    const Json& hit = answer["results"][0];
    std::vector<std::string> keys;
    for (const auto& item : hit.items()) keys.push_back(item.key());
    // Keys must come in this fixed order, with score last.
    EXPECT_EQ(keys, (std::vector<std::string>{"new_file_name", "old_file_name", "ocr_texts",
                                              "image_understanding", "keywords",
                                              "new_file_name_full_path", "created_at", "score"}));
    EXPECT_EQ(hit["new_file_name"], "a.<b>p</b><b>n</b><b>g</b>");
    // An unset full path is sent as null, while an unset creation time is sent as an empty string.
    EXPECT_TRUE(hit["new_file_name_full_path"].is_null());
    EXPECT_EQ(hit["created_at"], "");
    EXPECT_TRUE(hit["score"].is_number_float());

    const Json& second = answer["results"][1];
    EXPECT_EQ(second["new_file_name_full_path"], "/home/u/b.png");
    EXPECT_EQ(second["created_at"], "2024-03-01 09:30:00");
    EXPECT_EQ(second["ocr_texts"], "");
}

TEST(ScoreJson, SendsTheSinglePrecisionScoreWidened) {
    // The score is widened from float to double, so 0.1f is sent as the exact double value of that
    // float; infinities and NaN are sent as null.
    struct Case {
        float score;
        std::string text;
    } cases[] = {
        {0.1f, "0.10000000149011612"},
        {1.0f, "1.0"},
        {2.3f, "2.299999952316284"},
        {std::numeric_limits<float>::infinity(), "null"},
        {std::numeric_limits<float>::quiet_NaN(), "null"},
    };
    for (const auto& c : cases) EXPECT_EQ(to_compact_json(score_json(c.score)), c.text) << c.score;
}

TEST_F(SearchCommandTest, AnswersTheFirstFailureInOrder) {
    struct Case {
        std::string name;
        bool index_poisoned, schema_poisoned, index_filled, schema_filled;
        std::string query;
        std::string text;
    };
    // A poisoned index slot is reported first and on its own; a poisoned schema slot is reported
    // with a schema prefix. An empty schema is reported before the query is parsed, as the note:1
    // case shows.
    const std::string poisoned = "poisoned lock: another task failed inside";
    const std::vector<Case> cases = {
        {"both poisoned", true, true, true, true, "a", poisoned},
        {"schema poisoned", false, true, false, false, "a",
         "Schema config not initialized: " + poisoned},
        {"no index", false, false, false, false, "a", "Index not initialized"},
        {"no schema", false, false, true, false, "note:1", "Schema config not initialized"},
        {"unknown field", false, false, true, true, "note:1", "Field does not exist: 'note'"},
    };
    for (const Case& c : cases) {
        testing::TempDir dir;
        Slot<SearchIndex> index;
        Slot<SchemaConfig> schema;
        {
            auto g = index.lock();
            // mark_failed poisons the slot, as a task failing while holding the lock would.
            if (c.index_filled) g.value() = testing::make_index(dir.path(), {});
            if (c.index_poisoned) g.mark_failed();
        }
        {
            auto g = schema.lock();
            if (c.schema_filled) g.value() = build_schema();
            if (c.schema_poisoned) g.mark_failed();
        }
        auto answer = search_index(index, schema, c.query);
        ASSERT_FALSE(answer.has_value()) << c.name;
        EXPECT_EQ(answer.error(), c.text) << c.name;
        // An error answer releases both locks and marks neither slot.
        EXPECT_EQ(index.lock().failed(), c.index_poisoned) << c.name;
        EXPECT_EQ(schema.lock().failed(), c.schema_poisoned) << c.name;
    }
}

TEST_F(SearchCommandTest, AnIndexFileThatVanishedGivesTheLibraryText) {
    fill({{"a.png", "b.png", "", "", ""}});
    // With its files gone, the index answers with SQLite's own error text rather than a text of
    // the command.
    std::filesystem::remove_all(dir_ / "search_index");
    auto answer = search_index(index_, schema_, "a");
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), "unable to open database file");
}

TEST_F(SearchCommandTest, NoQueryTextBreaksTheCommand) {
    // The second row holds quotes, NEAR and operator words, so query text that reached FTS5
    // without quoting could change the matches.
    fill({{"red_car.png", "IMG_1.png", "Parking at noon", "A red car", "car, red"},
          {"a.png", "b.png", "\"quoted\" text", "NEAR(x y)", "AND OR NOT"}});
    std::vector<std::string> queries = {
        "\"",
        "\"\"",
        "(",
        ")",
        "((",
        "())",
        "()",
        ":",
        "a:",
        ":a",
        "+",
        "-",
        "+-",
        "--a",
        "*",
        "a*",
        "^",
        "NEAR(a b)",
        "near(a b)",
        "NEAR",
        "AND",
        "OR OR",
        "NOT",
        "a AND",
        "AND a",
        "a NOT",
        "\\",
        "'",
        "'; DROP TABLE documents; --",
        "\"a\" + \"b\"",
        "keywords:",
        "keywords:(",
        "keywords:\"",
        "keywords:)",
        "keywords::",
        "{ocr_texts}: a",
        "ocr_texts : a",
        "- car",
        "car -",
        "x:y:z",
        "red_car:",
        std::string("a\0b", 3),
        "\xFF\xFE",
        "🚗🚗",
        "a" + std::string(5000, ' ') + "b",
        std::string(300, 'x'),
        std::string(2000, '('),
        std::string(2000, ')'),
        "(a) (b) ((c)) -(d) +(-e)",
    };
    std::string many;
    for (int i = 0; i < 2000; ++i) many += "w" + std::to_string(i) + " ";
    queries.push_back(many);
    std::mt19937 random(7);
    const std::string alphabet = "ab :()\"+-*^{}\\'.,_0NOTAND";
    // 300 random queries of 0 to 15 characters, drawn from operator signs, brackets, quotes and
    // operator letters.
    for (int i = 0; i < 300; ++i) {
        std::string q;
        for (int k = random() % 16; k > 0; --k) q += alphabet[random() % alphabet.size()];
        queries.push_back(q);
    }
    // Each query either fails with a parser message or answers at most the two indexed documents.
    for (const std::string& q : queries) {
        auto answer = search_index(index_, schema_, q);
        if (!answer) {
            EXPECT_THAT(answer.error(), AnyOf(StartsWith("Field "), StartsWith("Syntax error")))
                << q;
        } else {
            EXPECT_LE((*answer)["total_hits"].get<int>(), 2) << q;
        }
    }
    // A search after all of these still finds the red car, so none of them changed the index.
    EXPECT_EQ(search("red")["total_hits"], 1);  // the index is unharmed
}

TEST_F(SearchCommandTest, NoShortcutChangesAnAnswer) {
    // Few words, so that documents share them in many counts and lengths.
    const std::vector<std::string> words = {"red",   "car", "report", "sales", "rest", "receipt",
                                            "march", "map", "a",      "at",    "red"};
    std::mt19937 random(11);
    auto text = [&](int count) {
        std::string out;
        for (int i = 0; i < count; ++i) out += words[random() % words.size()] + " ";
        return out;
    };
    // Tags in random order, so that later ones push earlier ones out of the
    // first fifty terms of a letter, differently in each field.
    auto tag = [&](const char* stem) { return stem + std::to_string(random() % 300) + " "; };
    std::vector<IndexRow> rows;
    for (int i = 0; i < 400; ++i) {
        // Random texts over few words give documents many shared counts and lengths; every seventh
        // row adds accented words, so the é query has matches.
        rows.push_back({text(1 + random() % 4) + tag("t") + ".png", text(2),
                        text(random() % 40) + tag("ta"), text(random() % 12) + tag("m"),
                        text(random() % 5) + tag("t") + (i % 7 == 0 ? "été éclair " : "")});
    }
    fill(rows);
    const std::vector<std::string> queries = {"red",
                                              "r",
                                              "re",
                                              "red car",
                                              "sales report march",
                                              "\"red car\"",
                                              "+map -red",
                                              "keywords:rest at",
                                              "ocr_texts:red car",
                                              "receipt.png march map",
                                              "rest report receipt red",
                                              "a",
                                              "car red car",
                                              "m",
                                              "receipt.png",
                                              "t",
                                              "T",
                                              "é",
                                              "1",
                                              "x",
                                              "zqxj",
                                              "."};
    // none turns every shortcut off and gives the reference answer; shortcuts holds all of them
    // together and then each one alone.
    const SearchOptions none{.skip_hopeless_scores = false,
                             .use_term_table = false,
                             .use_first_keystrokes = false,
                             .score_from_phrase_lists = false};
    std::vector<std::pair<const char*, SearchOptions>> shortcuts = {{"all", SearchOptions{}}};
    for (auto [name, member] :
         {std::pair{"skipping hopeless scores", &SearchOptions::skip_hopeless_scores},
          {"term table", &SearchOptions::use_term_table},
          {"first keystrokes", &SearchOptions::use_first_keystrokes},
          {"scores from phrase lists", &SearchOptions::score_from_phrase_lists}}) {
        SearchOptions one = none;
        // Sets just one member through the pointer, so a difference can be traced to a single
        // shortcut.
        one.*member = true;
        shortcuts.emplace_back(name, one);
    }
    for (const std::string& q : queries) {
        auto plain = search_index(index_, schema_, q, none);
        ASSERT_TRUE(plain) << q;
        for (const auto& [name, options] : shortcuts) {
            auto shortcut = search_index(index_, schema_, q, options);
            ASSERT_TRUE(shortcut) << q << " with " << name;
            // The JSON must match byte for byte, including the order of hits and the scores.
            EXPECT_EQ(shortcut->dump(), plain->dump()) << q << " with " << name;
        }
    }
}

TEST_F(SearchCommandTest, ASearchDuringARebuildWaitsAndSeesTheRebuiltIndex) {
    fill({{"old.png", "x.png", "", "", "stale"}});
    std::optional<Json> seen;
    std::thread searcher;
    {
        // The index lock is held from here until the block ends, while the index is cleared and
        // refilled.
        auto guard = index_.lock();
        auto writer = guard.get()->writer();
        ASSERT_TRUE(writer.has_value());
        ASSERT_TRUE(writer->clear_all() && writer->commit());
        // The searcher starts while the lock is held, so it can only run its search against the
        // refilled index, which holds only new.png.
        searcher = std::thread([&] { seen = search("fresh"); });
        ASSERT_TRUE(
            writer->add_document(testing::to_document({"new.png", "y.png", "", "", "fresh"})));
        ASSERT_TRUE(writer->commit());
    }
    // Joined before seen is read, since the searcher thread writes it.
    searcher.join();
    ASSERT_TRUE(seen.has_value());
    EXPECT_EQ(names(*seen), std::vector<std::string>{"new.png"});
}

}  // namespace
}  // namespace quillory
