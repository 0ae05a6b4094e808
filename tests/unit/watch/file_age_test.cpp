/*
 * Tests the helpers that judge how old a file is. One gives a file's age from its file-system
 * birth time at a given clock, one decides whether a path is a video by its extension, and one
 * gives the age from the creation time the rename history stored for a path. Clocks are injected
 * as lambdas that return a fixed moment, so each expected age is exact. The history tests fill a
 * MainState and insert rows through the same statements the history uses, and also cover a missing
 * table, a failed lock and a state with no database.
 */
#include "watch/file_age.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <fstream>

#include "core/history_db.hpp"
#include "core/history_statements.hpp"
#include "core/index_schema.hpp"
#include "core/search_index.hpp"
#include "support/filled_main_state.hpp"
#include "support/temp_dir.hpp"

namespace quillory {
namespace {

using namespace std::chrono_literals;
using std::chrono::system_clock;
using testing::TempDir;

// Reads the birth time with statx and fails the test when the file system reports none, since
// every expected age is counted from it.
system_clock::time_point birth_time(const std::string& path) {
    struct statx st {};
    EXPECT_EQ(::statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME, &st), 0);
    EXPECT_TRUE(st.stx_mask & STATX_BTIME) << "these tests need a file system with birth times";
    return system_clock::time_point(std::chrono::duration_cast<system_clock::duration>(
        std::chrono::seconds(st.stx_btime.tv_sec) +
        std::chrono::nanoseconds(st.stx_btime.tv_nsec)));
}

// A WallClock that returns the same given moment on every call.
WallClock at(system_clock::time_point moment) {
    return [moment] { return moment; };
}

TEST(FileAge, WholeSecondsSinceTheBirthTimeAtTheClocksNow) {
    TempDir dir;
    const std::string path = (dir / "shot.png").string();
    std::ofstream(path) << "x";
    const auto born = birth_time(path);

    EXPECT_EQ(get_file_created_time_as_seconds(path, at(born)), 0u);
    // Ages are cut to whole seconds: 14.999 seconds gives 14, and exactly 15 seconds gives 15.
    EXPECT_EQ(get_file_created_time_as_seconds(path, at(born + 14999ms)), 14u);
    EXPECT_EQ(get_file_created_time_as_seconds(path, at(born + 15s)), 15u);
    // A rename keeps the birth time: a file moved into place is as old as it was.
    const std::string moved = (dir / "moved.png").string();
    std::filesystem::rename(path, moved);
    EXPECT_EQ(get_file_created_time_as_seconds(moved, at(born + 40s)), 40u);

    // A clock earlier than the birth time is an error rather than a negative age.
    auto future = get_file_created_time_as_seconds(moved, at(born - 1s));
    ASSERT_FALSE(future);
    EXPECT_EQ(future.error().report(),
              "Failed to calculate duration since file creation: second time provided was later "
              "than self");
    // The first path no longer exists after the rename, so reading its metadata fails with error
    // 2.
    auto missing = get_file_created_time_as_seconds(path);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().report(),
              "Failed to get file metadata: No such file or directory (os error 2)");
}

TEST(IsVideoFile, OnlyTheExactLowerCaseVideoExtensions) {
    // Only mp4, mov and webm in lower case after the last dot count. A bare extension, a name that
    // is only a dot and the extension, another extension after it, a byte that is not UTF-8 and an
    // empty path are all refused.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"/a/Capture-3.mp4", true},  {"/a/x.mov", true},      {"/a/x.webm", true},
        {"/a/Capture-3.MP4", false}, {"/a/x.Mov", false},     {"/a/x.png", false},
        {"/a/mp4", false},           {"/a/.mp4", false},      {"/a/x.mp4.png", false},
        {"/a/x.\xff", false},        {"/a/x.tar.webm", true}, {"", false},
    };
    for (const auto& [path, video] : cases) EXPECT_EQ(is_video_file(path), video) << path;
}

class HistoryAge : public ::testing::Test {
protected:
    TempDir dir;
    MainState state;

    void SetUp() override { ASSERT_TRUE(testing::fill_main_state(state, dir.path())); }

    // Creates the table and its sequence before each insert, so both must succeed again when a
    // test adds a second row.
    void add_row(const std::string& full_path, const std::string& created_at) {
        auto db = state.db.lock();
        ASSERT_TRUE(db.get()->execute(k_create_table_statement));
        ASSERT_TRUE(db.get()->execute(k_create_sequence_statement));
        // Seven values in the statement's order; the sixth is the path looked up and the seventh
        // the created-at text that is parsed.
        const std::array<SqlValue, 7> row = {std::string("old.png"),
                                             std::string("new.png"),
                                             std::string(),
                                             std::string(),
                                             std::string(),
                                             full_path,
                                             created_at};
        auto inserted = db.get()->execute(k_insert_statement, row);
        ASSERT_TRUE(inserted) << inserted.error().report();
    }
};

// The local wall-clock text of a moment, as the history writes it.
std::string local_text(system_clock::time_point moment) {
    // to_time_t drops any fraction of a second and the text is written in local time, so the round
    // trip keeps whole seconds.
    const std::time_t t = system_clock::to_time_t(moment);
    std::tm local{};
    localtime_r(&t, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

TEST_F(HistoryAge, SecondsSinceTheRowOfTheFilesPath) {
    // A whole-second moment, so its text parses back to exactly this time.
    const auto recorded = system_clock::from_time_t(1'800'000'000);
    add_row("/w/renamed.png", local_text(recorded));
    // A created-at text that is not a timestamp, which must make the parse fail.
    add_row("/w/odd.png", "yesterday");

    EXPECT_EQ(get_file_creation_time_in_seconds(state, "/w/renamed.png", at(recorded + 90s)), 90);
    // Unlike the birth-time age, the history age is signed: a clock 5 seconds before the recorded
    // time gives -5.
    EXPECT_EQ(get_file_creation_time_in_seconds(state, "/w/renamed.png", at(recorded - 5s)), -5);

    auto no_row = get_file_creation_time_in_seconds(state, "/w/other.png");
    ASSERT_FALSE(no_row);
    EXPECT_EQ(no_row.error().report(), "Failed to get file creation time: Query returned no rows");
    auto odd = get_file_creation_time_in_seconds(state, "/w/odd.png");
    ASSERT_FALSE(odd);
    EXPECT_EQ(odd.error().report(), "Failed to parse creation time");
}

TEST_F(HistoryAge, FailsWithoutTheTableOrAUsableSlot) {
    // No row was ever added, so the table does not exist, and the query error names renamed_files.
    auto no_table = get_file_creation_time_in_seconds(state, "/w/renamed.png");
    ASSERT_FALSE(no_table);
    EXPECT_TRUE(no_table.error().report().starts_with("Failed to get file creation time: "))
        << no_table.error().report();
    EXPECT_NE(no_table.error().report().find("renamed_files"), std::string::npos)
        << no_table.error().report();

    // A lock marked failed is reported as a failure to get the lock, not as a query error.
    state.db.lock().mark_failed();
    auto poisoned = get_file_creation_time_in_seconds(state, "/w/renamed.png");
    ASSERT_FALSE(poisoned);
    EXPECT_EQ(poisoned.error().report(), "Failed to acquire database connection lock");

    // A MainState that was never filled has no database connection at all.
    MainState empty;
    auto unset = get_file_creation_time_in_seconds(empty, "/w/renamed.png");
    ASSERT_FALSE(unset);
    EXPECT_EQ(unset.error().report(), "Database connection not established");
}

}  // namespace
}  // namespace quillory
