/*
 * Tests try_setup, which prepares the app's data folder, its database file and an empty search
 * index. It also applies the window's look, registers the rename shortcut from an optional
 * preference file and sets the tray title to match. It stores the database, index and schema in
 * MainState's locked slots. RecordingAppHandle records what setup asks of the app and can be told
 * to fail single steps. The cases cover first and later starts, the shortcut preference, the hooks
 * for key presses and the watcher, and failures that report the step while leaving earlier results
 * in place. They also cover files opened ahead on a worker and setup ending the process.
 */
#include "core/setup.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/history_commands.hpp"
#include "core/history_db.hpp"
#include "core/index_schema.hpp"
#include "core/search_command.hpp"
#include "core/search_index.hpp"
#include "support/recording_app_handle.hpp"
#include "support/temp_dir.hpp"

namespace quillory {
namespace {

using testing::RecordingAppHandle;
using testing::TempDir;

// Writes the text verbatim in binary mode.
void write_file(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Reads the whole file back so a test can check that setup left its content unchanged.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Each test gets its own temporary home, an app data folder below it, and a handle that records
// setup's calls against that folder.
class SetupTest : public ::testing::Test {
protected:
    TempDir home;
    std::filesystem::path app_data = home / "share" / "com.example.app";
    RecordingAppHandle app{app_data};
    MainState state;
};

// On a first start the database exists, but the rename table does not yet: the check succeeds and
// answers false.
TEST_F(SetupTest, FirstStartCreatesFolderDatabaseAndEmptyIndex) {
    ASSERT_TRUE(try_setup(app, state, {}));

    EXPECT_TRUE(std::filesystem::is_regular_file(app_data / "db_quillory"));
    EXPECT_TRUE(std::filesystem::is_directory(app_data / "search_index"));
    EXPECT_TRUE(app.dark_theme_set);
    EXPECT_TRUE(app.transparent_title_bar);
    EXPECT_EQ(app.registered_shortcuts, std::vector<std::string>{"Cmd+I"});
    EXPECT_EQ(app.tray_titles("rename_selected"),
              std::vector<std::string>{"Rename Selected         (Cmd+I)"});

    auto db = state.db.lock();
    ASSERT_NE(db.get(), nullptr);
    auto exists = is_rename_table_exists(*db.get());
    ASSERT_TRUE(exists);
    EXPECT_FALSE(*exists);
    // Releases the database slot before the index and schema slots are locked.
    db.unlock();
    EXPECT_NE(state.index.lock().get(), nullptr);
    EXPECT_NE(state.schema.lock().get(), nullptr);
    EXPECT_TRUE(SearchIndex::open(app_data / "search_index"));
}

// Each case writes the preference, runs setup on a new folder and compares the tray title and what
// setup printed. A missing file silently gives Cmd+I. Malformed JSON, a missing shortcut or a
// duplicated key print a report and fall back to Cmd+I. A registration failure still titles the
// tray with the preferred shortcut and prints the error.
TEST_F(SetupTest, ShortcutPreferenceDecidesTheTrayTitle) {
    struct Case {
        std::string preference;  // empty: no file
        bool registration_fails;
        std::string title;
        std::string stdout_text;
    } cases[] = {
        {"", false, "Rename Selected         (Cmd+I)", ""},
        {R"({"shortcut":"Cmd+Shift+R"})", false, "Rename Selected         (Cmd+Shift+R)", ""},
        {R"({"shortcut":"Cmd+Shift+R","description":null})", false,
         "Rename Selected         (Cmd+Shift+R)", ""},
        {"not json", false, "Rename Selected         (Cmd+I)",
         "Failed to deserialize shortcut preference\n"},
        {R"({"description":"x"})", false, "Rename Selected         (Cmd+I)",
         "Failed to deserialize shortcut preference\n"},
        {R"({"shortcut":"Cmd+A","shortcut":"Cmd+B"})", false, "Rename Selected         (Cmd+I)",
         "Failed to deserialize shortcut preference\n"},
        {"{\"shortcut\":\"Cmd+\xFF\"}", false, "Rename Selected         (Cmd+I)", ""},
        {R"({"shortcut":"Cmd+"})", true, "Rename Selected         (Cmd+)",
         "Failed to register shortcut: Error(\"Invalid accelerator\")\n"},
        // A file that is not UTF-8 text cannot be read as a preference and is not reported.
        {"{\"shortcut\":\"Cmd+\xff\"}", false, "Rename Selected         (Cmd+I)", ""},
    };
    for (const auto& c : cases) {
        TempDir fresh;
        RecordingAppHandle handle(fresh.path());
        handle.fail_shortcut_registration = c.registration_fails;
        // An empty preference means no file is written, not an empty one.
        if (!c.preference.empty()) write_file(fresh / "shortcut_preference.json", c.preference);
        MainState fresh_state;
        ::testing::internal::CaptureStdout();
        ASSERT_TRUE(try_setup(handle, fresh_state, {})) << c.preference;
        std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(handle.tray_titles("rename_selected"), std::vector<std::string>{c.title});
        EXPECT_EQ(out, c.stdout_text) << c.preference;
    }
}

// The handler that setup registers with the app must call the hook once per press.
TEST_F(SetupTest, ShortcutHandlerIsTheHook) {
    int presses = 0;
    SetupHooks hooks;
    hooks.on_shortcut_pressed = [&] { ++presses; };
    ASSERT_TRUE(try_setup(app, state, hooks));
    app.shortcut_handler();
    app.shortcut_handler();
    EXPECT_EQ(presses, 2);
}

// A second setup on the same folder must open the index, not replace it, so the document committed
// after the first setup is still found.
TEST_F(SetupTest, LaterStartOpensTheExistingIndexUnchanged) {
    ASSERT_TRUE(try_setup(app, state, {}));
    {
        auto index = state.index.lock();
        auto writer = index.get()->writer();
        ASSERT_TRUE(writer);
        StoredDocument doc;
        doc.values = {"old.png", "invoice.png",        "/x/invoice.png", "", "",
                      "",        "2024-05-01 09:03:07"};
        ASSERT_TRUE(writer->add_document(doc));
        ASSERT_TRUE(writer->commit());
    }
    MainState again;
    RecordingAppHandle second(app_data);
    ASSERT_TRUE(try_setup(second, again, {}));
    auto answer = search_index(again.index, again.schema, "invoice");
    ASSERT_TRUE(answer);
    EXPECT_EQ((*answer)["total_hits"], 1);
}

// A folder holding only an unrelated file counts as having no index and gets a fresh one.
TEST_F(SetupTest, IndexFolderWithoutAnIndexGetsAFreshOne) {
    std::filesystem::create_directories(app_data / "search_index");
    write_file(app_data / "search_index" / "junk", "not an index");
    ASSERT_TRUE(try_setup(app, state, {}));
    EXPECT_TRUE(SearchIndex::open(app_data / "search_index"));
}

// start_watcher runs only when watch_preference_exists answers true. The counter is shared by both
// runs, so it goes from 0 to 1.
TEST_F(SetupTest, WatcherStartsOnlyWhenThePreferenceSaysSo) {
    int started = 0;
    SetupHooks hooks;
    hooks.watch_preference_exists = [](AppHandle&) { return false; };
    hooks.start_watcher = [&](MainState, AppHandle&) { ++started; };
    ASSERT_TRUE(try_setup(app, state, hooks));
    EXPECT_EQ(started, 0);

    TempDir other;
    RecordingAppHandle handle(other.path());
    MainState fresh;
    hooks.watch_preference_exists = [](AppHandle&) { return true; };
    ASSERT_TRUE(try_setup(handle, fresh, hooks));
    EXPECT_EQ(started, 1);
}

// Each block fails setup at a different step and checks that the report names that step and that
// earlier work is left as it was. Without an app data folder nothing is created. An unreadable
// database file keeps its bytes. A missing main window leaves the database that was already
// created.
TEST_F(SetupTest, FailuresNameWhatFailedAndRollNothingBack) {
    {
        RecordingAppHandle handle(app_data);
        handle.app_data_known = false;
        MainState fresh;
        auto done = try_setup(handle, fresh, {});
        ASSERT_FALSE(done);
        EXPECT_NE(done.error().report().find("app data directory"), std::string::npos);
        EXPECT_FALSE(std::filesystem::exists(app_data));
    }
    {
        std::filesystem::create_directories(app_data);
        write_file(app_data / "db_quillory", "this is not a database");
        RecordingAppHandle handle(app_data);
        MainState fresh;
        auto done = try_setup(handle, fresh, {});
        ASSERT_FALSE(done);
        EXPECT_NE(done.error().report().find("open the database"), std::string::npos);
        EXPECT_EQ(read_file(app_data / "db_quillory"), "this is not a database");
        // Removed so that the blocks below can create a real database in its place.
        std::filesystem::remove(app_data / "db_quillory");
    }
    {
        RecordingAppHandle handle(app_data);
        handle.window_main_exists = false;
        MainState fresh;
        auto done = try_setup(handle, fresh, {});
        ASSERT_FALSE(done);
        EXPECT_EQ(done.error().report(), "window \"main\" not found");
        EXPECT_TRUE(std::filesystem::exists(app_data / "db_quillory"));
    }
    {
        RecordingAppHandle handle(app_data);
        handle.fail_tray_title = true;
        MainState fresh;
        auto done = try_setup(handle, fresh, {});
        ASSERT_FALSE(done);
        EXPECT_NE(done.error().report().find("tray title"), std::string::npos);
    }
    // A failure mark on each slot stops setup; what was stored before stays.
    struct MarkCase {
        int slot;
        std::string report;
        bool index_stored;
    } marks[] = {
        {1, "database slot: poisoned lock: another task failed inside", false},
        {2, "index slot: poisoned lock: another task failed inside", false},
        {3, "schema config slot: poisoned lock: another task failed inside", true},
    };
    // The slots are filled in the order database, index, schema, so only the schema failure finds
    // the index already stored.
    for (const auto& c : marks) {
        RecordingAppHandle handle(app_data);
        MainState fresh;
        if (c.slot == 1) fresh.db.lock().mark_failed();
        if (c.slot == 2) fresh.index.lock().mark_failed();
        if (c.slot == 3) fresh.schema.lock().mark_failed();
        auto done = try_setup(handle, fresh, {});
        ASSERT_FALSE(done);
        EXPECT_EQ(done.error().report(), c.report);
        EXPECT_EQ(fresh.index.lock().get() != nullptr, c.index_stored) << c.slot;
    }
    {
        TempDir other;
        const auto data = other / "app";
        std::filesystem::create_directories(data);
        // A plain file where the index folder belongs makes folder creation fail. The file must
        // keep its content, while the database created before it stays.
        write_file(data / "search_index", "a file where the index folder belongs");
        RecordingAppHandle handle(data);
        MainState fresh;
        auto done = try_setup(handle, fresh, {});
        ASSERT_FALSE(done);
        EXPECT_EQ(done.error().report(), "failed to create index directory " +
                                             (data / "search_index").string() +
                                             ": Not a directory");
        EXPECT_EQ(read_file(data / "search_index"), "a file where the index folder belongs");
        EXPECT_TRUE(std::filesystem::is_regular_file(data / "db_quillory"));
    }
}

// The files opened ahead on a worker, as the application does: setup gives
// the same answer and fills the same slots as when it opens them itself.
TEST_F(SetupTest, FilesOpenedAheadChangeNothingSetupDoes) {
    struct Case {
        const char* label;
        std::function<void(const std::filesystem::path&)> arrange;
    } cases[] = {
        {"first start", [](const auto&) {}},
        {"not a database",
         [](const auto& data) {
             std::filesystem::create_directories(data);
             write_file(data / "db_quillory", "this is not a database");
         }},
        {"a file where the index folder belongs",
         [](const auto& data) {
             std::filesystem::create_directories(data);
             write_file(data / "search_index", "a file");
         }},
        {"no app data directory", [](const auto&) {}},
    };
    for (const auto& c : cases) {
        // outcome[0] holds the result of setup opening the files itself, and outcome[1] the result
        // with the files opened ahead.
        std::string outcome[2];
        for (bool ahead : {false, true}) {
            TempDir fresh;
            const auto data = fresh / "app";
            c.arrange(data);
            RecordingAppHandle handle(data);
            // Only the last case makes the handle report that it has no app data folder.
            handle.app_data_known = std::string_view(c.label) != "no app data directory";
            SetupHooks hooks;
            if (ahead) {
                hooks.state_files = std::make_shared<StateFilesOpening>();
                // Starts opening the files for the handle's data folder before setup runs, as the
                // worker would.
                hooks.state_files->start(handle.app_data_dir());
            }
            MainState fresh_state;
            auto done = try_setup(handle, fresh_state, hooks);
            std::string text = done ? std::string("done") : done.error().report();
            // Each run has its own temporary folder, so the path is replaced by <data> before the
            // two outcomes are compared.
            if (auto at = text.find(data.string()); at != std::string::npos)
                text.replace(at, data.string().size(), "<data>");
            // Sums up the answer, which slots were filled and how many tray titles were set, so
            // any difference shows in one string.
            outcome[ahead] = text + "; db " + (fresh_state.db.lock().get() ? "set" : "empty") +
                             "; index " + (fresh_state.index.lock().get() ? "set" : "empty") +
                             "; titles " +
                             std::to_string(handle.tray_titles("rename_selected").size());
        }
        EXPECT_EQ(outcome[1], outcome[0]) << c.label;
        if (std::string_view(c.label) == "first start") {
            EXPECT_EQ(outcome[1], "done; db set; index set; titles 1");
        }
    }
}

TEST_F(SetupTest, AFailureEndsTheProcessWithADiagnostic) {
    app.app_data_known = false;
    // setup, unlike try_setup, must end the process with code 1; EXPECT_EXIT matches the expected
    // text against its standard error.
    EXPECT_EXIT(setup(app, state, {}), ::testing::ExitedWithCode(1),
                "start-up failed: app data directory");
}

}  // namespace
}  // namespace quillory
