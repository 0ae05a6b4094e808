/*
 * Tests HistoryDb, a wrapper over one DuckDB file, together with the statement texts the history
 * feature runs on it. open creates a missing file and refuses files in other formats without
 * changing them. execute runs one statement with positional parameters bound from SqlValues, and
 * its result is read by row and column as optional integers or texts. in_transaction applies a
 * callback's work whole or not at all. Later tests follow repeated statements through failures,
 * table changes and moves, then run the shared history statements in the order the recording uses.
 */
#include "core/history_db.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/history_statements.hpp"
#include "support/child_process_kill.hpp"
#include "support/temp_dir.hpp"

namespace quillory {
namespace {

using testing::TempDir;

// Reads the file as raw binary, so the comparison with what was written is exact, including NUL
// and high bytes.
std::string read_bytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A failed open becomes an exception, which gtest reports as a test failure. On success, the
// database is moved out of the result.
HistoryDb open_or_die(const std::filesystem::path& file) {
    auto db = HistoryDb::open(file);
    if (!db) throw std::runtime_error(db.error().message());
    return std::move(*db);
}

TEST(HistoryDb, CreatesAMissingFileAndKeepsDataAcrossReopen) {
    TempDir dir;
    const auto file = dir / "db_quillory";
    {
        HistoryDb db = open_or_die(file);
        ASSERT_TRUE(db.execute("CREATE TABLE t (v BIGINT)"));
        auto inserted = db.execute("INSERT INTO t VALUES (1), (2), (3)");
        ASSERT_TRUE(inserted) << inserted.error().message();
        // rows_changed counts the three inserted rows; for a SELECT it is 0, as checked below.
        EXPECT_EQ(inserted->rows_changed(), 3u);
    }
    EXPECT_TRUE(std::filesystem::exists(file));
    HistoryDb db = open_or_die(file);
    // The sum 1 + 2 + 3 = 6 and the count 3 come back as one row of two columns, the first named
    // by its alias.
    auto sum = db.execute("SELECT SUM(v)::BIGINT AS total, COUNT(*) FROM t");
    ASSERT_TRUE(sum) << sum.error().message();
    EXPECT_EQ(sum->row_count(), 1u);
    EXPECT_EQ(sum->column_count(), 2u);
    EXPECT_EQ(sum->column_name(0), "total");
    EXPECT_EQ(sum->rows_changed(), 0u);
    // The first * unwraps the cell access, and the optional it holds is compared with 6.
    EXPECT_EQ(*sum->integer(0, 0), 6);
    EXPECT_EQ(*sum->integer(0, 1), 3);
}

// Four files that are not DuckDB databases must be refused with one fixed text. Each file must
// stay byte for byte as written, and nothing may be created beside it or in the home folder.
TEST(HistoryDb, FilesOfOtherKindsAreRefusedUntouchedWithoutReachingOut) {
    TempDir dir;
    std::string sqlite = "SQLite format 3";
    sqlite.push_back('\0');
    // The file starts like a SQLite database and is padded to 4096 bytes.
    sqlite.append(4096 - sqlite.size(), '\x01');
    std::string random(20'000, '\0');
    for (std::size_t i = 0; i < random.size(); ++i)
        random[i] = static_cast<char>((i * 2654435761u) >> 13);
    struct Case {
        const char* label;
        std::string bytes;
    };
    std::string text = "this is a text file, not a database\n";
    text.append(8192, '\x7f');
    const std::vector<Case> cases = {{"a SQLite database", sqlite},
                                     {"random bytes", random},
                                     {"a text file", text},
                                     {"four bytes", "DUCK"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto folder = dir / c.label;
        const auto home = folder / "home";
        std::filesystem::create_directories(home);
        const auto file = folder / "db_quillory";
        std::ofstream(file, std::ios::binary) << c.bytes;
        // A child of its own, so that DuckDB takes this home folder for the user's.
        const int status = testing::run_in_child([&] {
            ::setenv("HOME", home.c_str(), 1);
            auto db = HistoryDb::open(file);
            if (db) ::_exit(2);
            if (db.error().message() != "not a DuckDB history database; the file was left as it is")
                ::_exit(3);
        });
        EXPECT_EQ(status, 0);
        EXPECT_EQ(read_bytes(file), c.bytes);
        // An empty home folder shows the refused open wrote nothing there.
        EXPECT_TRUE(std::filesystem::is_empty(home));
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        // Only the file and the home folder remain, so no other file was left beside the refused
        // one.
        EXPECT_EQ(names, (std::vector<std::string>{"db_quillory", "home"}));
    }
}

TEST(HistoryDb, ATransactionTakesEffectWholeOrNotAtAll) {
    TempDir dir;
    HistoryDb db = open_or_die(dir / "db_quillory");
    ASSERT_TRUE(db.execute("CREATE TABLE t (v BIGINT UNIQUE)"));
    ASSERT_TRUE(db.execute("INSERT INTO t VALUES (1)"));
    // The callback deletes a row, then fails. The Result's error text is passed through, and the
    // delete must be undone.
    auto failed = db.in_transaction([&]() -> Result<void> {
        if (auto deleted = db.execute("DELETE FROM t WHERE v = 1"); !deleted)
            return std::unexpected(deleted.error());
        return fail("the insert failed");
    });
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(), "the insert failed");
    // The count is still 1, so the delete already made inside the callback was rolled back.
    EXPECT_EQ(*db.execute("SELECT COUNT(*) FROM t")->integer(0, 0), 1);

    // The row deleted and a row with the same value put back, in one go.
    ASSERT_TRUE(db.in_transaction([&]() -> Result<void> {
        if (auto deleted = db.execute("DELETE FROM t WHERE v = 1"); !deleted)
            return std::unexpected(deleted.error());
        if (auto inserted = db.execute("INSERT INTO t VALUES (1), (2)"); !inserted)
            return std::unexpected(inserted.error());
        return {};
    }));
    // Deleting v = 1 and inserting 1 and 2 in the same transaction passes the UNIQUE constraint,
    // leaving two rows.
    EXPECT_EQ(*db.execute("SELECT COUNT(*) FROM t")->integer(0, 0), 2);
    EXPECT_TRUE(db.execute("INSERT INTO t VALUES (3)")) << "autocommit is back";
}

TEST(HistoryDb, ParametersAreBoundNeverSpliced) {
    TempDir dir;
    HistoryDb db = open_or_die(dir / "db");
    ASSERT_TRUE(db.execute("CREATE TABLE p (s TEXT, n BIGINT)"));

    struct Case {
        SqlValue text;
        SqlValue number;
    };
    // The cases cover the extremes of int64, an empty text, non-ASCII text, a NUL inside a text,
    // and NULL in either column. The numbers are all distinct, so each lookup below expects one
    // row.
    const std::vector<Case> cases = {
        {std::string("it's \"quoted\"; DROP TABLE p; --"), std::int64_t{INT64_MAX}},
        {std::string("?"), std::int64_t{INT64_MIN}},
        {std::string(""), std::int64_t{0}},
        {std::string("naïve — 日本"), SqlNull{}},
        {SqlNull{}, std::int64_t{-1}},
        {std::string("nul\0inside", 10), std::int64_t{42}},
    };
    for (const Case& c : cases) {
        const std::array<SqlValue, 2> params = {c.text, c.number};
        auto inserted = db.execute("INSERT INTO p VALUES (?, ?)", params);
        ASSERT_TRUE(inserted) << inserted.error().message();
        EXPECT_EQ(inserted->rows_changed(), 1u);
    }
    for (const Case& c : cases) {
        // Look each row up by its own values, so a spliced or mangled value would miss.
        const std::array<SqlValue, 1> key = {c.number};
        // A NULL never equals a bound value in SQL, so the row whose number is NULL is found with
        // IS NULL instead.
        auto found = std::holds_alternative<SqlNull>(c.number)
                         ? db.execute("SELECT s, n FROM p WHERE n IS NULL")
                         : db.execute("SELECT s, n FROM p WHERE n = ?", key);
        ASSERT_TRUE(found) << found.error().message();
        ASSERT_EQ(found->row_count(), 1u);
        const auto* text = std::get_if<std::string>(&c.text);
        // A NULL cell reads as nullopt; any other text must come back unchanged, including the
        // embedded NUL.
        EXPECT_EQ(*found->text(0, 0), text ? std::optional<std::string>(*text) : std::nullopt);
        const auto* number = std::get_if<std::int64_t>(&c.number);
        EXPECT_EQ(*found->integer(0, 1),
                  number ? std::optional<std::int64_t>(*number) : std::nullopt);
    }
    auto count = db.execute("SELECT COUNT(*) FROM p");
    // The count must equal the number of cases, so no statement added or removed rows.
    EXPECT_EQ(*count->integer(0, 0), static_cast<std::int64_t>(cases.size()));
}

TEST(HistoryDb, FailuresCarryDuckDbsErrorText) {
    TempDir dir;
    HistoryDb db = open_or_die(dir / "db");
    ASSERT_TRUE(db.execute("CREATE TABLE u (v TEXT UNIQUE)"));
    ASSERT_TRUE(db.execute("INSERT INTO u VALUES ('a')"));
    const std::array<SqlValue, 1> one = {std::string("a")};
    const std::array<SqlValue, 2> two = {std::string("a"), std::string("b")};

    struct Case {
        const char* what;
        std::string_view sql;
        std::span<const SqlValue> params;
        const char* expected;
    };
    // The constraint case inserts the 'a' that is already present. Both parameter cases bind the
    // wrong number of values. Two statements in one call are refused.
    const Case cases[] = {
        {"syntax", "SELEC 1", {}, "Parser Error"},
        {"missing table", "SELECT * FROM nowhere", {}, "Catalog Error"},
        {"constraint", "INSERT INTO u VALUES (?)", one, "Constraint Error"},
        {"unbound parameter", "SELECT ?::TEXT", {}, "parameter"},
        {"too many parameters", "SELECT ?::TEXT", two, "parameter"},
        {"two statements", "SELECT 1; SELECT 2", {}, "multiple statements"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto result = db.execute(c.sql, c.params);
        ASSERT_FALSE(result);
        EXPECT_NE(result.error().message().find(c.expected), std::string::npos)
            << result.error().message();
    }
    // A failed statement changes nothing and leaves the connection usable.
    auto rows = db.execute("SELECT COUNT(*) FROM u");
    ASSERT_TRUE(rows);
    EXPECT_EQ(*rows->integer(0, 0), 1);
}

TEST(HistoryDb, ReadsEveryChunkWithNullsThroughTheValidityBitmap) {
    TempDir dir;
    HistoryDb db = open_or_die(dir / "db");
    // Several thousand rows arrive as several Arrow arrays.
    auto result = db.execute(
        "SELECT i::INTEGER AS n, i::BIGINT * 1000000000 AS big, "
        "CASE WHEN i % 3 = 0 THEN NULL ELSE 'v' || i END AS s, "
        "CASE WHEN i % 5 = 0 THEN NULL ELSE i::INTEGER END AS maybe "
        "FROM range(5000) t(i) ORDER BY i");
    ASSERT_TRUE(result) << result.error().message();
    ASSERT_EQ(result->row_count(), 5000u);
    for (std::int64_t i = 0; i < 5000; ++i) {
        const auto row = static_cast<std::size_t>(i);
        ASSERT_EQ(*result->integer(row, 0), i);
        // i * 1000000000 reaches 4999000000000, which needs 64 bits to read back.
        ASSERT_EQ(*result->integer(row, 1), i * 1000000000);
        ASSERT_EQ(*result->text(row, 2),
                  i % 3 == 0 ? std::nullopt : std::optional<std::string>("v" + std::to_string(i)));
        ASSERT_EQ(*result->integer(row, 3),
                  i % 5 == 0 ? std::nullopt : std::optional<std::int64_t>(i));
    }
    // Reading an integer column as text, or a text column as an integer, fails the access itself
    // rather than yielding nullopt.
    EXPECT_FALSE(result->text(0, 0));
    EXPECT_FALSE(result->integer(0, 2));
}

TEST(HistoryDb, AKeptStatementFollowsTheTableThroughFailuresAndChanges) {
    TempDir dir;
    HistoryDb db = open_or_die(dir / "db");
    ASSERT_TRUE(db.execute("CREATE TABLE k (id BIGINT PRIMARY KEY, s TEXT)"));
    constexpr std::string_view insert = "INSERT INTO k VALUES (?, ?)";
    constexpr std::string_view lookup = "SELECT s FROM k WHERE id = ?";
    // The same insert and lookup texts are run again and again below, through a failure, a rebuilt
    // table and a move.
    auto row = [](std::int64_t id, SqlValue text) { return std::array<SqlValue, 2>{id, text}; };
    auto text_of = [&](std::int64_t id) -> std::optional<std::string> {
        const std::array<SqlValue, 1> key = {id};
        auto found = db.execute(lookup, key);
        if (!found || found->row_count() == 0) return std::nullopt;
        return *found->text(0, 0);
    };

    ASSERT_TRUE(db.execute(insert, row(1, std::string("one"))));
    // A run that fails leaves the kept statement usable, and its values behind.
    auto twice = db.execute(insert, row(1, std::string("again")));
    ASSERT_FALSE(twice);
    // Id 1 is already taken by the primary key. Searching for "onstraint" matches whichever case
    // the error's first letter has.
    EXPECT_NE(twice.error().message().find("onstraint"), std::string::npos)
        << twice.error().message();
    // The same insert text works again right after the failure, this time storing a NULL text.
    ASSERT_TRUE(db.execute(insert, row(2, SqlNull{})));
    EXPECT_EQ(text_of(1), "one");
    EXPECT_EQ(text_of(2), std::nullopt);

    // The table made again, its columns in another order: the kept statements
    // read and write the new one.
    ASSERT_TRUE(db.execute("DROP TABLE k"));
    ASSERT_TRUE(db.execute("CREATE TABLE k (s TEXT, id BIGINT)"));
    // The new table is empty, so id 1 is gone. Its column order is swapped, so the plain insert
    // below lists the text before the id.
    EXPECT_EQ(text_of(1), std::nullopt);
    ASSERT_TRUE(db.execute("INSERT INTO k VALUES ('three', 3)"));
    EXPECT_EQ(text_of(3), "three");

    // Kept statements go with the database they were made on.
    HistoryDb moved = std::move(db);
    const std::array<SqlValue, 1> key = {std::int64_t{3}};
    auto found = moved.execute(lookup, key);
    ASSERT_TRUE(found) << found.error().message();
    EXPECT_EQ(*found->text(0, 0), "three");
}

TEST(HistoryDb, AMovedFromDatabaseRefusesStatements) {
    TempDir dir;
    HistoryDb first = open_or_die(dir / "db");
    HistoryDb second = std::move(first);
    // The moved-from object refuses even a trivial statement, while its successor runs it.
    EXPECT_FALSE(first.execute("SELECT 1"));
    EXPECT_TRUE(second.execute("SELECT 1"));
}

// The statements as the recording and rebuild run them, against a real file.
TEST(HistoryStatements, RunInRecordingOrderOnANewDatabase) {
    TempDir dir;
    HistoryDb db = open_or_die(dir / "db");
    for (int round = 0; round < 2; ++round) {  // the second round must change nothing
        // IF NOT EXISTS in both statements lets the second round pass without error.
        ASSERT_TRUE(db.execute(k_create_table_statement));
        ASSERT_TRUE(db.execute(k_create_sequence_statement));
    }
    auto insert = [&](std::string path, SqlValue full_path) {
        const std::array<SqlValue, 7> params = {path,
                                                path + ".new",
                                                std::string("a, b"),
                                                std::string(""),
                                                std::string("k"),
                                                full_path,
                                                std::string("2024-05-01 09:03:07")};
        return db.execute(k_insert_statement, params);
    };
    ASSERT_TRUE(insert("one", std::string("/x/one.png")));
    ASSERT_TRUE(insert("two", std::string("/x/two.png")));
    // The table refuses a second row for a path and a row without one.
    auto duplicate = insert("three", std::string("/x/one.png"));
    ASSERT_FALSE(duplicate);
    EXPECT_NE(duplicate.error().message().find("Constraint Error"), std::string::npos);
    EXPECT_FALSE(insert("four", SqlNull{}));

    const std::array<SqlValue, 1> key = {std::string("/x/one.png")};
    auto lookup = db.execute(k_lookup_statement, key);
    ASSERT_TRUE(lookup) << lookup.error().message();
    ASSERT_EQ(lookup->row_count(), 1u);
    EXPECT_EQ(*lookup->integer(0, 0), 1);  // ids start at 1

    const std::array<SqlValue, 1> id = {std::int64_t{1}};
    // Deleting by id 1 frees the path "/x/one.png", so inserting it again succeeds.
    auto deleted = db.execute(k_delete_statement, id);
    ASSERT_TRUE(deleted);
    EXPECT_EQ(deleted->rows_changed(), 1u);
    ASSERT_TRUE(insert("one", std::string("/x/one.png")));

    auto all = db.execute(k_full_read_statement);
    ASSERT_TRUE(all);
    ASSERT_EQ(all->row_count(), 2u);
    ASSERT_EQ(all->column_count(), 8u);
    std::vector<std::int64_t> ids;
    // The first * unwraps the access and the second unwraps the optional; id is the primary key,
    // so it is never NULL.
    for (std::size_t row = 0; row < all->row_count(); ++row) ids.push_back(**all->integer(row, 0));
    std::sort(ids.begin(), ids.end());
    // Failed inserts still take sequence values; ids are never reused.
    EXPECT_EQ(ids.front(), 2);
    EXPECT_GT(ids.back(), 2);
    // Columns 3 and 4 are ocr_texts and image_understanding. An empty string is stored as "", not
    // as NULL.
    EXPECT_EQ(*all->text(0, 3), std::optional<std::string>("a, b"));
    EXPECT_EQ(*all->text(0, 4), std::optional<std::string>(""));
}

TEST(HistoryStatements, TextsAreExact) {
    // The create-table text is compared whole, including its indentation and newlines.
    EXPECT_EQ(k_create_table_statement,
              "CREATE TABLE IF NOT EXISTS renamed_files (\n"
              "            id INTEGER PRIMARY KEY,\n"
              "            old_file_name TEXT NOT NULL,\n"
              "            new_file_name TEXT NOT NULL,\n"
              "            ocr_texts TEXT,\n"
              "            image_understanding TEXT,\n"
              "            keywords TEXT,\n"
              "            new_file_name_full_path TEXT NOT NULL UNIQUE,\n"
              "            created_at STRING NOT NULL\n"
              "        )");
    // The insert text is fixed by its length, its newline count and both of its ends, without
    // spelling out the middle.
    EXPECT_EQ(k_insert_statement.size(), 485u);
    EXPECT_EQ(std::count(k_insert_statement.begin(), k_insert_statement.end(), '\n'), 18);
    EXPECT_TRUE(
        k_insert_statement.starts_with("INSERT INTO renamed_files (\n                id,\n"));
    EXPECT_TRUE(k_insert_statement.ends_with(
        "\n            ) VALUES (\n                nextval('renamed_files_id_seq'),\n"
        "                ?,\n                ?,\n                ?,\n                ?,\n"
        "                ?,\n                ?,\n                ?\n            )"));
    EXPECT_EQ(k_create_sequence_statement,
              "CREATE SEQUENCE IF NOT EXISTS renamed_files_id_seq START 1;");
}

}  // namespace
}  // namespace quillory
