/*
 * Tests the on-disk search index through its public calls. They cover refusing to open invalid
 * contents and creating a fresh index over them, keeping documents in the order added, and showing
 * writes only at commit. They also check that readers follow whatever file the path names, that a
 * writer killed before commit changes nothing, and that prefix terms per field agree between the
 * stored term table and FTS5. The rest cover stored one-character answers and the gated score
 * matching BM25 under its bound. Each test builds an index in a temporary folder with
 * testing::make_index and reads it back through a fresh reader, mostly via new_names.
 */
#include "core/search_index.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <random>

#include "core/fts_tokenizer.hpp"
#include "support/index_documents.hpp"
#include "support/temp_dir.hpp"

namespace quillory {
namespace {

using testing::IndexRow;
using testing::TempDir;

// Writes the bytes verbatim in binary mode, so an empty string leaves an existing but empty file.
void write_file(const std::filesystem::path& file, const std::string& bytes) {
    std::ofstream out(file, std::ios::binary);
    out << bytes;
}

// Walks every address from 1 up to max_address inclusive and collects each document's new file
// name, or "?" when that value is absent. Addresses without a document are skipped. A new reader
// is taken on each call, so the result reflects the last commit.
std::vector<std::string> new_names(SearchIndex& index) {
    SchemaConfig config = build_schema();
    auto reader = index.reader();
    EXPECT_TRUE(reader.has_value());
    auto max = reader->max_address();
    std::vector<std::string> names;
    // Addresses start at 1; with three documents added, address 4 has no document.
    for (std::int64_t address = 1; address <= *max; ++address) {
        auto document = reader->document(address);
        if (document) names.push_back(document->values[config.new_file_name_path].value_or("?"));
    }
    return names;
}

// Every setup leaves the folder in a state that open must refuse. create must then succeed over
// that same state, and the reopened index must be empty, with max_address 0.
TEST(SearchIndex, OpenFailsWithoutAValidIndexSoThatCreateReplacesIt) {
    const std::vector<std::pair<std::string, std::function<void(const std::filesystem::path&)>>>
        setups = {
            {"no folder", [](const std::filesystem::path&) {}},
            {"empty folder",
             [](const std::filesystem::path& dir) { std::filesystem::create_directories(dir); }},
            {"empty file",
             [](const std::filesystem::path& dir) {
                 std::filesystem::create_directories(dir);
                 write_file(dir / "index.sqlite", "");
             }},
            {"random bytes",
             [](const std::filesystem::path& dir) {
                 std::filesystem::create_directories(dir);
                 // A file of 8192 repeated bytes, which SQLite cannot read as a database.
                 write_file(dir / "index.sqlite", std::string(8192, '\x5a'));
             }},
            {"other database",
             [](const std::filesystem::path& dir) {
                 std::filesystem::create_directories(dir);
                 sqlite3* db = nullptr;
                 sqlite3_open((dir / "index.sqlite").c_str(), &db);
                 // A readable SQLite file whose documents table does not have the index's shape.
                 sqlite3_exec(db, "CREATE TABLE documents(a)", nullptr, nullptr, nullptr);
                 sqlite3_close(db);
             }},
            {"truncated index",
             [](const std::filesystem::path& dir) {
                 testing::make_index(dir, {{"a.png", "b.png", "text", "words", "keys"}});
                 // Cutting a real index to 1024 bytes keeps its start but loses the rest of its
                 // pages.
                 std::filesystem::resize_file(dir / "index.sqlite", 1024);
             }},
        };
    for (const auto& [name, setup] : setups) {
        // A new temporary folder per case, so one setup never leaks into the next.
        TempDir temp;
        auto dir = temp / "search_index";
        setup(dir);
        EXPECT_FALSE(SearchIndex::open(dir).has_value()) << name;

        auto created = SearchIndex::create(dir, build_schema().schema);
        ASSERT_TRUE(created.has_value()) << name << ": " << created.error().report();
        auto opened = SearchIndex::open(dir);
        ASSERT_TRUE(opened.has_value()) << name << ": " << opened.error().report();
        EXPECT_EQ(*opened->reader()->max_address(), 0) << name;
    }
}

// The rows carry seven values; the second leaves the full path and creation time absent.
TEST(SearchIndex, KeepsDocumentsInTheOrderAddedWithAbsentValues) {
    TempDir temp;
    auto index = testing::make_index(
        temp.path(),
        {
            {"first.png", "a.png", "", "", "", "/home/u/first.png", "2024-03-01 10:00:00"},
            {"second.png", "b.png", "", "", "", std::nullopt, std::nullopt},
            {"third.png", "c.png", "", "", "", "/home/u/third.png", "2024-03-02 10:00:00"},
        });
    EXPECT_EQ(new_names(index), (std::vector<std::string>{"first.png", "second.png", "third.png"}));

    SchemaConfig config = build_schema();
    auto reader = index.reader();
    auto second = reader->document(2);
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(second->values[config.old_file_name_path], "b.png");
    // An absent value comes back as nullopt, not as an empty string.
    EXPECT_EQ(second->values[config.new_file_name_full_path], std::nullopt);
    EXPECT_EQ(second->values[config.created_at], std::nullopt);
    EXPECT_EQ(reader->document(3)->values[config.new_file_name_full_path], "/home/u/third.png");
    EXPECT_FALSE(reader->document(4).has_value());
}

// clear_all followed by commit empties the index. Later adds stay invisible until the next commit
// on the same writer.
TEST(SearchIndex, ARebuildReplacesEverythingAndShowsOnlyAtCommit) {
    TempDir temp;
    auto index = testing::make_index(temp.path(), {{"old.png", "x.png", "", "", ""}});
    auto writer = index.writer();
    ASSERT_TRUE(writer.has_value());
    ASSERT_TRUE(writer->clear_all().has_value());
    ASSERT_TRUE(writer->commit().has_value());
    EXPECT_TRUE(new_names(index).empty());

    ASSERT_TRUE(
        writer->add_document(testing::to_document({"new1.png", "y.png", "", "", ""})).has_value());
    ASSERT_TRUE(
        writer->add_document(testing::to_document({"new2.png", "z.png", "", "", ""})).has_value());
    EXPECT_TRUE(new_names(index).empty());  // a reader sees the last commit only
    ASSERT_TRUE(writer->commit().has_value());
    EXPECT_EQ(new_names(index), (std::vector<std::string>{"new1.png", "new2.png"}));
}

TEST(SearchIndex, AReaderSeesTheFileThatThePathNamesNow) {
    TempDir temp;
    auto index = testing::make_index(temp.path(), {{"old.png", "x.png", "", "", ""}});
    auto copy = index;
    EXPECT_EQ(new_names(index), std::vector<std::string>{"old.png"});
    // Another index object puts a new file at the path; the idle reader of the
    // old file must not answer for it.
    testing::make_index(temp.path(), {{"new.png", "y.png", "", "", ""}});
    // Taking a new reader after another object rewrote the files returns the new content, not the
    // old one.
    EXPECT_EQ(new_names(index), std::vector<std::string>{"new.png"});

    auto beside = testing::make_index(temp / "beside", {{"moved.png", "z.png", "", "", ""}});
    ASSERT_TRUE(copy.replace_with(beside));
    EXPECT_EQ(new_names(index), std::vector<std::string>{"moved.png"});
}

// Forks so the child can end with _exit, which runs no destructors and no commit, while the parent
// then reopens the folder.
TEST(SearchIndex, AWriterCutOffBeforeItsCommitLeavesTheLastCommit) {
    TempDir temp;
    testing::make_index(temp.path(), {{"kept.png", "x.png", "", "", ""}});

    pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        auto index = SearchIndex::open(temp.path());
        auto writer = index->writer();
        bool ok = writer && writer->clear_all() &&
                  writer->add_document(testing::to_document({"lost.png", "y.png", "", "", ""}));
        _exit(ok ? 0 : 1);  // ends the process without a commit or any clean-up
    }
    int status = 0;
    waitpid(child, &status, 0);
    // Checks that the child got as far as clearing and adding before it was cut off, so the test
    // really covers uncommitted work.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    auto index = SearchIndex::open(temp.path());
    ASSERT_TRUE(index.has_value()) << index.error().report();
    EXPECT_EQ(new_names(*index), (std::vector<std::string>{"kept.png"}));
    // The term table is the one of the last commit, too.
    const std::vector<FieldHandle> fields = {build_schema().new_file_name_path};
    auto reader = index->reader();
    // An empty prefix with limit 10 lists every stored term of the field; "kept.png" yields only
    // "kept" and "png".
    EXPECT_EQ(reader->first_terms_with_prefix("", fields, 10, true),
              (std::vector<std::vector<std::string>>{{"kept", "png"}}));
    // A new writer must still be obtainable and able to commit after the crash.
    auto writer = index->writer();
    ASSERT_TRUE(writer.has_value());
    EXPECT_TRUE(
        writer->add_document(testing::to_document({"next.png", "z.png", "", "", ""})).has_value());
    EXPECT_TRUE(writer->commit().has_value());
}

// With prefix "ta" and limit 2 per field, each field lists its matches sorted. The new names give
// tab and tac, and the text "tango tag" gives tag and tango. The keywords "tea tag" and "tb ta"
// give ta and tag, and the old name "old.png" gives nothing.
TEST(SearchIndex, ListsTheFirstTermsOfEachFieldInDictionaryOrder) {
    TempDir temp;
    auto index =
        testing::make_index(temp.path(), {
                                             {"tab.png", "old.png", "tango tag", "", "tea tag"},
                                             {"tac.png", "old.png", "", "", "tb ta"},
                                         });
    SchemaConfig config = build_schema();
    auto reader = index.reader();
    const std::vector<FieldHandle> fields = {config.new_file_name_path, config.ocr_texts,
                                             config.keywords, config.old_file_name_path};
    // Both sources must give identical lists: true reads the stored term table, false asks the
    // FTS5 index.
    for (bool from_term_table : {true, false}) {
        auto terms = reader->first_terms_with_prefix("ta", fields, 2, from_term_table);
        ASSERT_TRUE(terms.has_value()) << terms.error().report();
        EXPECT_EQ(*terms, (std::vector<std::vector<std::string>>{
                              {"tab", "tac"}, {"tag", "tango"}, {"ta", "tag"}, {}}))
            << from_term_table;
    }
}

// The term table that the writer learns from its tokenizer, row for row as
// FTS5's own term lists give it: every term once, the columns that hold it and
// the number of documents. Enough documents that the collector's table grows
// many times, with terms repeated within a text and across columns, letters
// that lower-case to several bytes and terms longer than a probe's head.
TEST(SearchIndex, ARebuildOfManyDocumentsListsEveryTermOnceAsFts5Does) {
    TempDir temp;
    // A fixed seed keeps the 3000 generated rows the same on every run.
    std::mt19937 random(11);
    // The pieces include upper-case letters and letters that take several bytes in UTF-8.
    const std::vector<std::string> pieces = {"ba", "ce", "Di", "fo", "gu", "ÄR", "ÉC", "ø",
                                             "42", "x",  "lo", "mu", "na", "pe", "ro"};
    auto word = [&] {
        std::string out;
        for (int n = 1 + static_cast<int>(random() % 4); n > 0; --n)
            out += pieces[random() % pieces.size()];
        // About one word in 50 gets a long suffix.
        if (random() % 50 == 0) out += "supercalifragilistic";
        return out;
    };
    auto words = [&](int count) {
        std::string out;
        // Words at i = 0, 3, 6 and so on are followed by ", ", and the rest by a space.
        for (int i = 0; i < count; ++i) out += word() + (i % 3 ? " " : ", ");
        return out;
    };
    std::vector<IndexRow> rows;
    for (int i = 0; i < 3000; ++i)
        rows.push_back(
            {word() + "_" + word() + ".png", words(2) + ".png", words(12), words(5), words(3)});
    testing::make_index(temp.path(), rows);

    // Opens the index file directly, read-write, to compare the stored table with FTS5's own
    // vocabulary.
    sqlite3* raw = nullptr;
    ASSERT_EQ(
        sqlite3_open_v2((temp / "index.sqlite").c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr),
        SQLITE_OK);
    std::unique_ptr<sqlite3, decltype(&sqlite3_close)> db(raw, &sqlite3_close);
    // The custom tokenizer is registered on this connection so that it can query the full-text
    // table built with it.
    ASSERT_TRUE(register_fts_tokenizer(db.get()));
    // An fts5vocab table of type row gives one row per term, with the number of documents that
    // hold it.
    ASSERT_EQ(sqlite3_exec(db.get(),
                           "CREATE VIRTUAL TABLE temp.term_rows USING fts5vocab(main, documents, "
                           "row)",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    using Rows = std::map<std::string, std::pair<std::int64_t, std::int64_t>>;
    // Runs a query and maps its first column (the term) to its second and third; a term seen twice
    // fails the test.
    auto read = [&](const char* sql) {
        Rows out;
        sqlite3_stmt* statement = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db.get(), sql, -1, &statement, nullptr), SQLITE_OK)
            << sqlite3_errmsg(db.get());
        while (sqlite3_step(statement) == SQLITE_ROW) {
            std::string term(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
            EXPECT_FALSE(out.contains(term)) << term;
            out[term] = {sqlite3_column_int64(statement, 1), sqlite3_column_int64(statement, 2)};
        }
        sqlite3_finalize(statement);
        return out;
    };
    SchemaConfig config = build_schema();
    // Builds a CASE that maps each field name to the bit 1 << i. Summed over a term's rows in
    // documents_terms, one row per column holding it, this gives a column mask: a term in fields 0
    // and 2 sums to 1 + 4 = 5.
    std::string bits = "CASE col";
    for (std::size_t i = 0; i < k_field_count; ++i)
        bits += " WHEN '" + std::string(config.schema.fields[i].name) + "' THEN " +
                std::to_string(1u << i);
    const Rows expected = read(("SELECT r.term, (SELECT sum(" + bits +
                                " END) FROM documents_terms c WHERE c.term = r.term), r.doc "
                                "FROM temp.term_rows r")
                                   .c_str());
    const Rows stored = read("SELECT term, columns, documents FROM documents_term_table");
    // More than 5000 distinct terms, so the collector's table must have grown many times.
    EXPECT_GT(expected.size(), 5000u);
    // Built from ÄR, ø and x, this term shows that upper-case multibyte letters are stored
    // lower-cased.
    EXPECT_TRUE(expected.contains("ärøx"));
    EXPECT_EQ(stored, expected);
}

// Adding a document without clear_all must merge its terms into the existing table. The keywords
// field then lists ta next to the earlier tea.
TEST(SearchIndex, AWriterThatAddsWithoutClearingKeepsTheTermTableWhole) {
    TempDir temp;
    auto index = testing::make_index(temp.path(), {{"tab.png", "old.png", "", "", "tea"}});
    {
        auto writer = index.writer();
        ASSERT_TRUE(writer.has_value());
        ASSERT_TRUE(writer->add_document(testing::to_document({"tac.png", "x.png", "", "", "ta"})));
        ASSERT_TRUE(writer->commit());
    }
    SchemaConfig config = build_schema();
    const std::vector<FieldHandle> fields = {config.new_file_name_path, config.keywords};
    auto reader = index.reader();
    EXPECT_EQ(reader->first_terms_with_prefix("t", fields, 5, true),
              (std::vector<std::vector<std::string>>{{"tab", "tac"}, {"ta", "tea"}}));
}

// For "t", only the first two documents match and the third has no term starting with t.
TEST(SearchIndex, ARebuildStoresTheAnswersOfOneCharacterQueries) {
    TempDir temp;
    auto index = testing::make_index(temp.path(), {{"tab.png", "old.png", "", "", "tea"},
                                                   {"x.png", "y.png", "t is here", "", ""},
                                                   {"b.png", "c.png", "", "", ""}});
    auto reader = index.reader();
    auto stored = reader->first_keystroke_answer("t");
    ASSERT_TRUE(stored.has_value()) << stored.error().report();
    ASSERT_TRUE(stored->has_value());
    EXPECT_EQ((*stored)->total, 2u);
    ASSERT_EQ((*stored)->hits.size(), 2u);
    // Two prefix clauses for the first; one and the BM25 of the token t for the second.
    EXPECT_EQ((*stored)->hits[0].address, 1);
    EXPECT_EQ((*stored)->hits[0].score, 2.0f);
    EXPECT_EQ((*stored)->hits[1].address, 2);
    EXPECT_GT((*stored)->hits[1].score, 1.0f);
    EXPECT_LT((*stored)->hits[1].score, 2.0f);
    // A character that matches nothing and a two-character query both have no stored answer.
    EXPECT_FALSE(reader->first_keystroke_answer("q")->has_value());
    EXPECT_FALSE(reader->first_keystroke_answer("ta")->has_value());
}

// The gated score must equal BM25 exactly, as doubles compared with ==. The expressions cover a
// phrase, OR, a phrase joined by +, a column filter, NOT and nested OR.
TEST(SearchIndex, TheGatedScoreIsBm25ToTheLastBit) {
    TempDir temp;
    std::vector<IndexRow> rows;
    const std::vector<std::string> texts = {"red",
                                            "red red car",
                                            "a red car and a red map",
                                            "car",
                                            "",
                                            "map map map map map red",
                                            "report red car"};
    // Different strides through the seven texts spread each term unevenly across fields and rows;
    // the empty text gives fields with no terms.
    for (std::size_t i = 0; i < 70; ++i) {
        rows.push_back({texts[i % texts.size()] + ".png", "x.png", texts[(i * 3) % texts.size()],
                        texts[(i * 5) % texts.size()] + " " + texts[i % 4],
                        texts[(i / 7) % texts.size()]});
    }
    auto index = testing::make_index(temp.path(), rows);
    auto reader = index.reader();
    for (const std::string expression :
         {"\"red\"", "(\"red\") OR (\"car\")", "\"red\" + \"car\"", "keywords : (\"map\")",
          "(\"car\") NOT (\"map\")", "(\"map\") OR (\"zebra\") OR (\"red\" + \"car\")"}) {
        std::map<std::int64_t, double> bm25, gated;
        ASSERT_TRUE(reader->for_each_bm25_match(
            expression, [&](std::int64_t address, double score) { bm25[address] = score; }));
        ASSERT_TRUE(reader->for_each_scored_match(
            expression, [](std::int64_t, double) { return true; },
            [&](const IndexReader::ScoredMatch& match) { gated[match.address] = *match.score; }));
        EXPECT_FALSE(bm25.empty()) << expression;
        EXPECT_EQ(gated, bm25) << expression;
    }
}

// Every scored match must have a positive score that is at most its bound, over the same kinds of
// expressions.
TEST(SearchIndex, TheScoreBoundIsNeverBelowTheScore) {
    TempDir temp;
    std::vector<IndexRow> rows;
    const std::vector<std::string> texts = {
        "red",       "red red car", "a red car and a red map", "car", "", "map map map map map red",
        "report red"};
    for (std::size_t i = 0; i < 60; ++i) {
        rows.push_back({texts[i % texts.size()] + ".png", "x.png", texts[(i * 3) % texts.size()],
                        texts[(i * 5) % texts.size()], texts[(i / 7) % texts.size()]});
    }
    auto index = testing::make_index(temp.path(), rows);
    auto reader = index.reader();
    for (const std::string expression : {"\"red\"", "\"red\" OR \"car\"", "\"red\" + \"car\"",
                                         "keywords : (\"map\")", "(\"car\") NOT (\"map\")"}) {
        int scored = 0;
        auto matched = reader->for_each_scored_match(
            expression, [](std::int64_t, double) { return true; },
            [&](const IndexReader::ScoredMatch& match) {
                // An assertion inside the lambda returns only from the lambda, not from the test.
                ASSERT_TRUE(match.score.has_value());
                EXPECT_GT(*match.score, 0.0);
                EXPECT_LE(*match.score, match.bound) << expression << " at " << match.address;
                ++scored;
            });
        ASSERT_TRUE(matched.has_value()) << matched.error().report();
        EXPECT_GT(scored, 0) << expression;
    }
}

}  // namespace
}  // namespace quillory
