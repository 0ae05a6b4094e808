/*
 * Tests the two history commands, count_total_images_in_db and get_recently_renamed_images,
 * against a real database file held in a Slot. SetUp opens a fresh file and moves it into the
 * slot. The helpers lock the slot to run the shared statements from history_statements.hpp, so
 * renamed_files exists only once a test calls create_table. Each command answers a CommandResult,
 * which is either a Json value or a rejection text. The tests cover a missing table, an empty one,
 * ordering and the ten-row limit, the JSON shape of records, slot states, and tables the list
 * cannot read.
 */
#include "core/history_commands.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "core/history_statements.hpp"
#include "support/temp_dir.hpp"

namespace quillory {
namespace {

// Seven values in the order of the insert statement's placeholders, so a test can put SqlNull into
// any column.
struct Row {
    SqlValue old_name, new_name, ocr, understanding, keywords, full_path, created_at;
};

class HistoryCommands : public ::testing::Test {
protected:
    // ASSERT stops the test when the file cannot be opened. Assigning through the lock turns the
    // slot from empty into one holding this database.
    void SetUp() override {
        auto opened = HistoryDb::open(dir_ / "db_quillory");
        ASSERT_TRUE(opened) << opened.error().message();
        slot_.lock().value() = std::move(*opened);
    }

    // Runs one statement on the slot's database, as the recording would.
    void run(std::string_view sql, std::span<const SqlValue> params = {}) {
        // The guard keeps the slot locked until the statement has run and the function returns.
        auto guard = slot_.lock();
        auto result = guard.get()->execute(sql, params);
        ASSERT_TRUE(result) << result.error().message();
    }

    void create_table() {
        // The table is made first, then the sequence that the insert statement draws each id from
        // with nextval.
        run(k_create_table_statement);
        run(k_create_sequence_statement);
    }

    void insert(const Row& row) {
        const std::array<SqlValue, 7> params = {row.old_name,      row.new_name, row.ocr,
                                                row.understanding, row.keywords, row.full_path,
                                                row.created_at};
        // No id is passed; the sequence supplies it, so the first row inserted gets id 1.
        run(k_insert_statement, params);
    }

    bool table_exists() {
        auto guard = slot_.lock();
        // Uses the library's own existence check. If the check itself errors, the test fails and
        // the table counts as absent.
        auto exists = is_rename_table_exists(*guard.get());
        EXPECT_TRUE(exists) << exists.error().message();
        return exists && *exists;
    }

    testing::TempDir dir_;
    Slot<HistoryDb> slot_;
};

// Every text is derived from n. For example, n = 3 gives "shot3.png", "renamed-shot3.png" and
// "/home/u/shot3.png", so each row's full path is unique.
Row row_at(int n, std::string created_at) {
    const std::string name = "shot" + std::to_string(n);
    return {name + ".png",
            "renamed-" + name + ".png",
            std::string("text " + name),
            std::string("a picture"),
            std::string("k1, k2"),
            "/home/u/" + name + ".png",
            std::move(created_at)};
}

// Without the table, both commands still answer 0 and an empty array, and calling them does not
// create it. The lower-level count_total_renamed_files fails instead, with a message naming the
// table.
TEST_F(HistoryCommands, ANewDatabaseAnswersZeroAndNothingWithoutCreatingTheTable) {
    EXPECT_EQ(count_total_images_in_db(slot_), CommandResult(Json(0)));
    EXPECT_EQ(get_recently_renamed_images(slot_), CommandResult(Json::array()));
    EXPECT_FALSE(table_exists());
    auto guard = slot_.lock();
    auto count = count_total_renamed_files(*guard.get());
    ASSERT_FALSE(count);
    EXPECT_NE(count.error().message().find("renamed_files"), std::string::npos);
}

TEST_F(HistoryCommands, AnEmptyTableAnswersZeroAndNothing) {
    create_table();
    EXPECT_TRUE(table_exists());
    EXPECT_EQ(count_total_images_in_db(slot_), CommandResult(Json(0)));
    EXPECT_EQ(get_recently_renamed_images(slot_), CommandResult(Json::array()));
}

TEST_F(HistoryCommands, TwelveRowsGiveTheTenNewestGreatestFirst) {
    create_table();
    // Recorded out of time order; the minutes differ so text order is time order.
    const std::array<int, 12> minutes = {7, 2, 11, 0, 5, 9, 1, 10, 3, 8, 6, 4};
    // Row i gets id i + 1 from the sequence and the minute minutes[i].
    for (int i = 0; i < 12; ++i) {
        char stamp[32];
        std::snprintf(stamp, sizeof stamp, "2024-05-01 09:%02d:07", minutes[i]);
        insert(row_at(i, stamp));
    }
    EXPECT_EQ(count_total_images_in_db(slot_), CommandResult(Json(12)));

    auto recent = get_recently_renamed_images(slot_);
    ASSERT_TRUE(recent) << recent.error();
    ASSERT_EQ(recent->size(), 10u);
    for (int rank = 0; rank < 10; ++rank) {
        SCOPED_TRACE(rank);
        // Rank 0 expects minute 11, which sits at index 2, so id 3 and "shot2.png". Rank 9 expects
        // minute 2 at index 1, so id 2. Minutes 0 and 1 (rows 3 and 6) fall outside the ten
        // returned.
        const int minute = 11 - rank;
        const int index =
            static_cast<int>(std::find(minutes.begin(), minutes.end(), minute) - minutes.begin());
        const Json& record = (*recent)[static_cast<std::size_t>(rank)];
        char stamp[32];
        std::snprintf(stamp, sizeof stamp, "2024-05-01 09:%02d:07", minute);
        EXPECT_EQ(record["created_at"], stamp);
        EXPECT_EQ(record["id"], index + 1);
        EXPECT_EQ(record["old_file_name"], "shot" + std::to_string(index) + ".png");
    }
}

TEST_F(HistoryCommands, RecordsKeepKeyOrderTypesEmptyTextsAndTurnNullIntoEmpty) {
    create_table();
    // The old name holds an apostrophe and double quotes to exercise JSON escaping, and three
    // columns hold empty strings.
    insert({std::string("it's \"a\".png"), std::string("new.png"), std::string(""), std::string(""),
            std::string(""), std::string("/p/new.png"), std::string("2024-05-01 09:03:07")});
    // The program never writes NULL, but a row holding one still reads.
    insert({std::string("b.png"), std::string("b2.png"), SqlNull{}, SqlNull{}, SqlNull{},
            std::string("/p/b2.png"), std::string("2024-05-01 09:03:06")});

    auto recent = get_recently_renamed_images(slot_);
    ASSERT_TRUE(recent) << recent.error();
    // Keys follow the table's column order, not alphabetical order. Both the empty strings of the
    // first row and the NULLs of the second come out as "". Rows are newest first, so 09:03:07
    // precedes 09:03:06.
    const std::string expected =
        R"([{"id":1,"old_file_name":"it's \"a\".png","new_file_name":"new.png","ocr_texts":"",)"
        R"("image_understanding":"","keywords":"","new_file_name_full_path":"/p/new.png",)"
        R"("created_at":"2024-05-01 09:03:07"},)"
        R"({"id":2,"old_file_name":"b.png","new_file_name":"b2.png","ocr_texts":"",)"
        R"("image_understanding":"","keywords":"","new_file_name_full_path":"/p/b2.png",)"
        R"("created_at":"2024-05-01 09:03:06"}])";
    EXPECT_EQ(recent->dump(), expected);
    // The id must be a JSON integer, not a string or a float.
    EXPECT_TRUE((*recent)[0]["id"].is_number_integer());
}

TEST_F(HistoryCommands, SlotStatesGiveTheirRejectionTexts) {
    // Marking the guard failed poisons the slot, and the two commands then answer different texts.
    slot_.lock().mark_failed();
    EXPECT_EQ(
        count_total_images_in_db(slot_),
        CommandResult(std::unexpected(std::string("poisoned lock: another task failed inside"))));
    EXPECT_EQ(get_recently_renamed_images(slot_),
              CommandResult(std::unexpected(std::string("Failed to lock DuckDB connection"))));

    // A slot that never received a database gets the same text from both commands.
    Slot<HistoryDb> empty;
    const CommandResult not_initialized =
        std::unexpected(std::string("DuckDB connection not initialized"));
    EXPECT_EQ(count_total_images_in_db(empty), not_initialized);
    EXPECT_EQ(get_recently_renamed_images(empty), not_initialized);
}

TEST_F(HistoryCommands, AnUnreadableTableRejectsTheListWithTheErrorText) {
    struct Case {
        const char* what;
        const char* table;
        const char* expected;
    };
    // Each case makes renamed_files in a shape the list cannot read: a missing column, an id of
    // another type, or a text column of another type.
    const Case cases[] = {
        {"missing column", "CREATE TABLE renamed_files (id INTEGER, created_at TEXT)",
         "Binder Error"},
        {"id of another type",
         "CREATE TABLE renamed_files (id TEXT, old_file_name TEXT, new_file_name TEXT, "
         "ocr_texts TEXT, image_understanding TEXT, keywords TEXT, "
         "new_file_name_full_path TEXT, created_at TEXT)",
         "not an integer"},
        {"text column of another type",
         "CREATE TABLE renamed_files (id INTEGER, old_file_name TEXT, new_file_name TEXT, "
         "ocr_texts INTEGER, image_understanding TEXT, keywords TEXT, "
         "new_file_name_full_path TEXT, created_at TEXT)",
         "not text"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The table is dropped first, so each case starts from a table of its own shape.
        run("DROP TABLE IF EXISTS renamed_files");
        run(c.table);
        run("INSERT INTO renamed_files (id, created_at) VALUES (1, '2024-05-01 09:03:07')");
        auto recent = get_recently_renamed_images(slot_);
        ASSERT_FALSE(recent);
        EXPECT_NE(recent.error().find(c.expected), std::string::npos) << recent.error();
        // The count still answers 1 on the same table, so only the list is affected by these
        // column shapes.
        EXPECT_EQ(count_total_images_in_db(slot_), CommandResult(Json(1)));
    }
}

}  // namespace
}  // namespace quillory
