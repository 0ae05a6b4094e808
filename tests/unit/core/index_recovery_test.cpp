/*
 * Tests how start-up and searches detect a damaged, emptied, lost or outdated search index and
 * rebuild it from the DuckDB history. The fixture first builds a history of k_rows renamed files
 * and an index that mirrors it. Each test then breaks the index or the history and runs setup with
 * a recover_index hook that only records the reason it receives. The recorded reasons are later
 * passed to recover_index, and its diagnostics and the resulting search hits are checked. A sound
 * index, or a first start with nothing to rebuild, is reported as a single nullopt reason.
 */
#include "core/index_recovery.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "core/history_commands.hpp"
#include "core/history_db.hpp"
#include "core/history_statements.hpp"
#include "core/index_rebuild.hpp"
#include "core/search_command.hpp"
#include "core/search_index.hpp"
#include "core/setup.hpp"
#include "support/recording_app_handle.hpp"
#include "support/temp_dir.hpp"

namespace quillory {
namespace {

using testing::RecordingAppHandle;
using testing::TempDir;
namespace fs = std::filesystem;
using Requests = std::vector<std::optional<std::string>>;

// The expected diagnostics below spell out 30 as text, so a change here must be made in those
// strings too.
constexpr int k_rows = 30;

// Reads the whole file in binary mode, so before-and-after comparisons are byte for byte.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Truncates and replaces the file; the temporary stream is flushed and closed at the end of the
// statement, before any later step reads the file.
void write_file(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Deterministic filler: the same size and seed always give the same bytes, so the random-bytes
// case damages the index identically in every run.
std::string pseudo_random(std::size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(((i + seed) * 2654435761u) >> 11);
    return bytes;
}

// Runs SQL on the index file with plain SQLite, as a damaged disk would leave it.
void damage_with_sql(const fs::path& file, const char* sql) {
    // An ASSERT failure here returns from this helper only, so the calling test carries on with
    // the file unchanged.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
}

class IndexRecovery : public ::testing::Test {
protected:
    // Declared before the paths, which are built from it in declaration order.
    TempDir home;
    fs::path app_data = home / "com.example.app";
    fs::path index_file = app_data / "search_index" / "index.sqlite";

    // A first life: the history holds k_rows renames and the index mirrors it.
    void SetUp() override {
        MainState state;
        RecordingAppHandle app(app_data);
        ASSERT_TRUE(try_setup(app, state, {}));
        {
            // The braces release this lock before rebuild_index_beside is given the same state.
            auto db = state.db.lock();
            for (std::string_view statement :
                 {k_create_table_statement, k_create_sequence_statement})
                ASSERT_TRUE(db.get()->execute(statement));
            // DuckDB's range yields i from 0 to k_rows - 1, so the rows name new0.png to
            // new29.png, and the fifth column holds picture and words for the searches below.
            ASSERT_TRUE(db.get()->execute(
                "INSERT INTO renamed_files SELECT nextval('renamed_files_id_seq'), 'old' || i || "
                "'.png', 'new' || i || '.png', '', 'a picture of words number ' || i, '', "
                "'/p/new' || i || '.png', '2024-01-01 00:00:00' FROM range(" +
                std::to_string(k_rows) + ") t(i)"));
        }
        // The returned count of indexed rows must equal the inserted rows, so the index mirrors
        // the history before any test damages it.
        auto rebuilt = rebuild_index_beside(state);
        ASSERT_TRUE(rebuilt) << rebuilt.error().report();
        ASSERT_EQ(*rebuilt, static_cast<std::size_t>(k_rows));
    }

    // What setup asks of the recovery when it starts on state.
    Requests start_up(MainState& state) {
        // Uses EXPECT rather than ASSERT because the helper returns a value; the hook only records
        // each reason, so the test decides when recover_index runs.
        RecordingAppHandle app(app_data);
        Requests requests;
        SetupHooks hooks;
        hooks.recover_index = [&](MainState, std::optional<std::string> reason) {
            requests.push_back(std::move(reason));
        };
        EXPECT_TRUE(try_setup(app, state, hooks));
        return requests;
    }

    // A failed search yields a null Json, which differs from every count, so the caller's
    // EXPECT_EQ fails as well.
    static Json hits(const MainState& state, std::string_view query) {
        auto answer = search_index(state.index, state.schema, query);
        EXPECT_TRUE(answer) << answer.error();
        return answer ? (*answer)["total_hits"] : Json();
    }
};

TEST_F(IndexRecovery, DamagedOrLostIndexesAreRebuiltFromTheHistoryAtStartUp) {
    struct Case {
        const char* label;
        std::function<void()> damage;
        const char* diagnostic;
    };
    // Each case pairs a way of breaking the index with a fragment the diagnostics must contain;
    // where the fragment is only the common suffix, either an open failure or a later finding
    // passes.
    const std::vector<Case> cases = {
        {"random bytes", [&] { write_file(index_file, pseudo_random(256 << 10, 7)); },
         "search index could not be opened ("},
        {"truncated", [&] { fs::resize_file(index_file, fs::file_size(index_file) / 3); },
         ": rebuilding it from the history in the background"},
        {"flipped bytes",
         [&] {
             std::string bytes = read_file(index_file);
             // Starting at offset 65536 leaves the first 64 KiB, and the SQLite header with it,
             // untouched; after that, every 997th byte is flipped.
             for (std::size_t i = 65536; i < bytes.size(); i += 997) bytes[i] ^= 0x5a;
             write_file(index_file, bytes);
         },
         ": rebuilding it from the history in the background"},
        {"damaged document sizes",
         [&] {
             // A one-byte size blob is enough for a search to report the database as malformed, as
             // the expected text shows.
             damage_with_sql(index_file,
                             "UPDATE documents_docsize SET sz = x'ff'"
                             "");
         },
         "search index is damaged (a search found: database disk image is malformed): "
         "rebuilding it from the history in the background"},
        {"empty index, full history",
         [&] { ASSERT_TRUE(SearchIndex::create(index_file.parent_path(), build_schema().schema)); },
         "search index is empty while the history holds 30 rows: rebuilding it from the history "
         "in the background"},
        {"index folder gone", [&] { fs::remove_all(index_file.parent_path()); },
         "search index could not be opened ("},
    };
    // The first life is copied once, so every case restores identical files without running SetUp
    // again.
    const fs::path first_life = home / "first_life";
    fs::copy(app_data, first_life, fs::copy_options::recursive);
    // Opened by setup itself, and ahead on a worker as the application does.
    for (bool ahead : {false, true})
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.label) + (ahead ? ", opened ahead" : ""));
            // Removing app_data first keeps files left by an earlier case, such as a rebuild
            // folder, from surviving into the next one.
            fs::remove_all(app_data);
            fs::copy(first_life, app_data, fs::copy_options::recursive);
            c.damage();

            MainState state;
            RecordingAppHandle app(app_data);
            Requests requests;
            auto record = [&](MainState, std::optional<std::string> reason) {
                requests.push_back(std::move(reason));
            };
            SetupHooks hooks;
            hooks.recover_index = record;
            if (ahead) {
                // With ahead set, the state files start opening before setup does, so both ways of
                // opening must report the damage.
                hooks.state_files = std::make_shared<StateFilesOpening>();
                hooks.state_files->start(app.app_data_dir());
            }
            ASSERT_TRUE(try_setup(app, state, hooks));
            ASSERT_EQ(requests.size(), 1u);

            // Before the rebuild, a search answers from what the index holds.
            auto meanwhile = search_index_recovering(state, "picture", record);
            ASSERT_TRUE(meanwhile) << meanwhile.error();

            std::ostringstream diagnostics;
            for (const auto& reason : requests) recover_index(state, reason, diagnostics);
            EXPECT_NE(diagnostics.str().find(c.diagnostic), std::string::npos) << diagnostics.str();
            EXPECT_NE(diagnostics.str().find("search index rebuilt from 30 history rows"),
                      std::string::npos)
                << diagnostics.str();
            EXPECT_EQ(hits(state, "picture"), k_rows);
            // Among new0 to new29, only new7 starts with new7, so a lost or duplicated row shows
            // up here.
            EXPECT_EQ(hits(state, "new7"), 1);
            // The rebuilt index must pass its own integrity check and leave no .rebuild working
            // folder behind.
            EXPECT_TRUE(SearchIndex::open(index_file.parent_path())->check());
            EXPECT_FALSE(fs::exists(index_file.parent_path() / ".rebuild"));
        }
}

// Setup asks with a nullopt reason; recover_index given nullopt writes no diagnostics and leaves
// the index bytes unchanged.
TEST_F(IndexRecovery, ASoundIndexIsLeftAsItIs) {
    const std::string before = read_file(index_file);
    MainState state;
    const Requests requests = start_up(state);
    ASSERT_EQ(requests, Requests{std::nullopt});
    std::ostringstream diagnostics;
    recover_index(state, std::nullopt, diagnostics);
    EXPECT_EQ(diagnostics.str(), "");
    EXPECT_EQ(read_file(index_file), before);

    // A query the parser refuses is the user's error, not the index's.
    int started = 0;
    // note names no field, so the parser refuses the query; the hook must not run and the index
    // stays as it was.
    auto refused = search_index_recovering(
        state, "note:1", [&](MainState, std::optional<std::string>) { ++started; });
    EXPECT_FALSE(refused);
    EXPECT_EQ(started, 0);
    EXPECT_EQ(read_file(index_file), before);
}

// On a fresh home with neither history nor index, setup still calls the hook once, with no reason.
TEST(IndexRecoveryAtFirstStart, HasNothingToRebuild) {
    TempDir home;
    MainState state;
    RecordingAppHandle app(home / "com.example.app");
    Requests requests;
    SetupHooks hooks;
    hooks.recover_index = [&](MainState, std::optional<std::string> reason) {
        requests.push_back(std::move(reason));
    };
    ASSERT_TRUE(try_setup(app, state, hooks));
    EXPECT_EQ(requests, Requests{std::nullopt});
}

TEST_F(IndexRecovery, ABackgroundRebuildKeepsNoCommandWaitingAndMissesNoRecording) {
    MainState state;
    RecordingAppHandle app(app_data);
    ASSERT_TRUE(try_setup(app, state, {}));
    // While the new index fills, a search, a count and a recording run.
    std::optional<CommandResult> search, count;
    // The callback's body runs once, at the first add step: the check on search stops it from
    // running on later steps.
    auto rebuilt = rebuild_index_beside(state, [&](std::string_view step) {
        if (step != "add" || search) return;
        // Both answers must come from the old index and history, all k_rows rows, while the new
        // index is still filling.
        search = search_index(state.index, state.schema, "picture");
        count = count_total_images_in_db(state.db);
        // The lock is taken only after the count, which is given the whole db slot rather than
        // this guard.
        auto db = state.db.lock();
        ASSERT_TRUE(db.get()->execute(
            "INSERT INTO renamed_files VALUES (nextval('renamed_files_id_seq'), 'late.png', "
            "'late.png', '', 'a late picture', '', '/p/late.png', '2024-01-02 00:00:00')"));
    });
    ASSERT_TRUE(rebuilt) << rebuilt.error().report();
    ASSERT_TRUE(search && *search) << (search ? search->error() : "no search");
    EXPECT_EQ((**search)["total_hits"], k_rows);
    ASSERT_TRUE(count && *count);
    EXPECT_EQ(**count, k_rows);
    // The recording made during the first attempt is in the index.
    EXPECT_EQ(*rebuilt, static_cast<std::size_t>(k_rows + 1));
    EXPECT_EQ(hits(state, "late"), 1);
}

TEST_F(IndexRecovery, ASqliteFileAsTheHistoryStopsStartUpNamingItAndLeavesIt) {
    // The history file is replaced by a SQLite database that holds a table of the same name; setup
    // must refuse it, name its path, keep its bytes and create no .wal file beside it.
    const fs::path db_file = app_data / "db_quillory";
    fs::remove(db_file);
    damage_with_sql(db_file, "CREATE TABLE renamed_files (id INTEGER)");
    const std::string before = read_file(db_file);
    MainState state;
    RecordingAppHandle app(app_data);
    auto started = try_setup(app, state, {});
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().report(),
              "failed to open the database " + db_file.string() +
                  ": not a DuckDB history database; the file was left as it is");
    EXPECT_EQ(read_file(db_file), before);
    EXPECT_FALSE(fs::exists(app_data / "db_quillory.wal"));
}

TEST_F(IndexRecovery, ManySearchesMeetingADamagedIndexStartOneRecovery) {
    damage_with_sql(index_file, "UPDATE documents_docsize SET sz = x'ff'");
    MainState state;
    RecordingAppHandle app(app_data);
    ASSERT_TRUE(try_setup(app, state, {}));
    std::mutex mutex;
    Requests requests;
    auto record = [&](MainState, std::optional<std::string> reason) {
        std::lock_guard lock(mutex);
        requests.push_back(std::move(reason));
    };
    // Every thread spins until the last one has started, so the eight searches meet the damaged
    // index at nearly the same time.
    constexpr int k_searches = 8;
    std::atomic<int> ready{0};
    std::vector<std::optional<CommandResult>> answers(k_searches);
    {
        // The jthreads join as this block ends, so answers is read only after every search has
        // finished.
        std::vector<std::jthread> searches;
        for (int i = 0; i < k_searches; ++i)
            searches.emplace_back([&, i] {
                ready.fetch_add(1);
                while (ready.load() < k_searches) std::this_thread::yield();
                answers[i] = search_index_recovering(state, "picture", record);
            });
    }
    for (const auto& answer : answers) ASSERT_TRUE(answer && *answer) << answer->error();
    // However many searches met the damage, only one recovery is requested.
    ASSERT_EQ(requests.size(), 1u);

    std::ostringstream diagnostics;
    recover_index(state, requests[0], diagnostics);
    EXPECT_NE(diagnostics.str().find("search index rebuilt from 30 history rows"),
              std::string::npos)
        << diagnostics.str();
    // The recovered index is compared with a second full rebuild, so the recovery must leave the
    // index as a plain rebuild would, at least for this query.
    auto recovered = search_index(state.index, state.schema, "picture words");
    ASSERT_TRUE(rebuild_index_beside(state));
    auto rebuilt = search_index(state.index, state.schema, "picture words");
    ASSERT_TRUE(recovered && rebuilt);
    EXPECT_EQ(*recovered, *rebuilt);
    EXPECT_EQ((*recovered)["total_hits"], k_rows);
}

TEST_F(IndexRecovery, AHistoryThatChangedAfterTheLastRebuildIsRebuiltAtStartUp) {
    // As a process killed between a recording and the rebuild after it leaves them.
    {
        // Adding one row and deleting id 1 leaves the count at 30 + 1 - 1 = 30, so setup must
        // detect the change by more than the row count.
        MainState state;
        RecordingAppHandle app(app_data);
        ASSERT_TRUE(try_setup(app, state, {}));
        auto db = state.db.lock();
        ASSERT_TRUE(db.get()->execute(
            "INSERT INTO renamed_files VALUES (nextval('renamed_files_id_seq'), 'again.png', "
            "'again.png', '', 'a picture again', '', '/p/again.png', '2024-01-02 00:00:00')"));
        ASSERT_TRUE(db.get()->execute("DELETE FROM renamed_files WHERE id = 1"));
    }
    MainState state;
    const Requests requests = start_up(state);
    ASSERT_EQ(requests.size(), 1u);
    // The reason must be present and must name the row count of the last rebuild.
    ASSERT_TRUE(requests[0]);
    EXPECT_NE(requests[0]->find("was rebuilt from 30 history rows"), std::string::npos)
        << *requests[0];
}

}  // namespace
}  // namespace quillory
