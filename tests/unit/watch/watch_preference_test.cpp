/*
 * Tests that get_file_watch_config reads watch_preference.json from the app data folder of a
 * RecordingAppHandle, and that watch_preference_exists agrees with it. Each test writes the file
 * through the fixture, calls the reader, then checks either the parsed entries or the exact error
 * report. Across the tests, watch_preference_exists is true only when reading succeeds with a
 * non-empty list.
 */
#include "watch/watch_preference.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/recording_app_handle.hpp"
#include "support/temp_dir.hpp"

namespace quillory {
namespace {

using testing::RecordingAppHandle;
using testing::TempDir;

class WatchPreference : public ::testing::Test {
protected:
    TempDir dir;
    // Members are initialised in declaration order, so dir must stay above app_data, file and app,
    // which are all built from it.
    std::filesystem::path app_data = dir / "app";
    std::filesystem::path file = app_data / "watch_preference.json";
    RecordingAppHandle app{app_data};

    // Only the folder is created, so each test starts with no preference file; the missing-file
    // case relies on this.
    void SetUp() override { std::filesystem::create_directories(app_data); }
    // Each call truncates and replaces the file. Binary mode writes the bytes unchanged, so the
    // trailing 0xff byte in the failure cases reaches the reader as written.
    void write(const std::string& text) { std::ofstream(file, std::ios::binary) << text; }
};

TEST_F(WatchPreference, ReadsEntriesInFileOrderAndSkipsUnknownKeys) {
    write(R"({"other":1,"watchPaths":[)"
          R"({"folderPath":"/home/u/Desktop","fileNameStartsWith":"Capture","x":[1]},)"
          R"({"folderPath":"/home/u/Pictures","fileNameStartsWith":""}]})");
    auto config = get_file_watch_config(app);
    ASSERT_TRUE(config) << config.error().report();
    // Entries keep file order, and the unknown keys "other" and "x" are ignored rather than
    // rejected.
    EXPECT_EQ(config->watchPaths, (std::vector<WatchFolderFilePattern>{
                                      {"/home/u/Desktop", "Capture"}, {"/home/u/Pictures", ""}}));
    EXPECT_TRUE(watch_preference_exists(app));

    write(R"({"watchPaths":[]})");
    config = get_file_watch_config(app);
    ASSERT_TRUE(config);
    EXPECT_TRUE(config->watchPaths.empty());
    EXPECT_FALSE(watch_preference_exists(app)) << "an empty list turns watching off";
}

TEST_F(WatchPreference, EachFailureHasItsMessageAndMeansNoWatcher) {
    const std::string parse = "Failed to parse file watch preference file: ";
    struct Case {
        std::string text;
        std::string message;
    };
    // Parse failures carry the parser's line and column, while invalid UTF-8 fails earlier and
    // reports a read failure instead.
    const std::vector<Case> cases = {
        {"", parse + "syntax error while parsing value - unexpected end of input; expected '[', "
                     "'{', or a literal at line 1 column 0"},
        {"{}", parse + "missing field `watchPaths` at line 1 column 2"},
        {R"({"watchPaths":[{"folderPath":"/a"}]})",
         parse + "missing field `fileNameStartsWith` at line 1 column 34"},
        {R"({"watchPaths":[],"watchPaths":[]})",
         parse + "duplicate field `watchPaths` at line 1 column 29"},
        {R"({"watchPaths":[{"folderPath":1,"fileNameStartsWith":""}]})",
         parse + "invalid type: integer `1`, expected a string at line 1 column 30"},
        {R"({"watchPaths":{}})",
         parse + "invalid type: map, expected a sequence at line 1 column 15"},
        {"not json", parse + "syntax error while parsing value - invalid literal; last read: 'no' "
                             "at line 1 column 2"},
        {"{\"watchPaths\":[]}\xff",
         "Failed to read file watch preference file: stream did not "
         "contain valid UTF-8"},
    };
    for (const auto& c : cases) {
        write(c.text);
        auto config = get_file_watch_config(app);
        ASSERT_FALSE(config) << c.text;
        EXPECT_EQ(config.error().report(), c.message) << c.text;
        EXPECT_FALSE(watch_preference_exists(app)) << c.text;
    }
}

TEST_F(WatchPreference, AMissingOrUnreadableFileAndAnUnknownAppDataFolder) {
    auto missing = get_file_watch_config(app);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().report(),
              "File watch preference file does not exist: " + file.string());
    EXPECT_FALSE(watch_preference_exists(app));

    // A directory at the file's path gets past the existence check but makes reading fail.
    std::filesystem::create_directories(file);
    auto folder = get_file_watch_config(app);
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().report(),
              "Failed to read file watch preference file: Is a directory (os error 21)");

    // Run last because it changes the shared handle for the rest of this test.
    app.app_data_known = false;
    auto unknown = get_file_watch_config(app);
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().report(), "Failed to get app data directory");
    EXPECT_FALSE(watch_preference_exists(app));
}

}  // namespace
}  // namespace quillory
