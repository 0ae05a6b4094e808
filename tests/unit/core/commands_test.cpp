/*
 * Drives CommandDispatcher::invoke by command name with JSON arguments on state prepared by
 * try_setup, checking both the exact rejection messages and the answers given by a fresh, empty
 * state. The recording handle shows whether the file-manager command reached the shell.
 */
#include "core/commands.hpp"

#include <gtest/gtest.h>

#include "core/history_db.hpp"
#include "core/index_schema.hpp"
#include "core/search_index.hpp"
#include "core/setup.hpp"
#include "support/recording_app_handle.hpp"
#include "support/temp_dir.hpp"

namespace quillory {
namespace {

using testing::RecordingAppHandle;
using testing::TempDir;

class CommandsTest : public ::testing::Test {
protected:
    TempDir dir;
    RecordingAppHandle app{dir.path()};
    MainState state;

    // Every test starts from a successful setup in a fresh temporary app data folder.
    void SetUp() override { ASSERT_TRUE(try_setup(app, state, {})); }
};

TEST_F(CommandsTest, RejectsWhatItDoesNotKnow) {
    CommandDispatcher dispatcher(state, app);
    struct Case {
        std::string command;
        Json args;
        std::string rejection;
    } cases[] = {
        {"foo", Json::object(), "command foo not found"},
        {"Search_Index", {{"query", "x"}}, "command Search_Index not found"},
        {"search_index", Json::object(),
         "invalid args `query` for command `search_index`: missing field `query`"},
        {"search_index",
         {{"query", 5}},
         "invalid args `query` for command `search_index`: invalid type: integer `5`, expected a "
         "string"},
        {"search_index",
         {{"query", nullptr}},
         "invalid args `query` for command `search_index`: invalid type: null, expected a string"},
        {"open_file_in_finder",
         {{"path", "/tmp/x"}},
         "invalid args `filePath` for command `open_file_in_finder`: missing field `filePath`"},
    };
    for (const auto& c : cases) {
        auto answer = dispatcher.invoke(c.command, c.args);
        ASSERT_FALSE(answer) << c.command;
        EXPECT_EQ(answer.error(), c.rejection);
    }
    // None of the rejected calls reached reveal_in_file_manager.
    EXPECT_TRUE(app.revealed_paths.empty());
}

TEST_F(CommandsTest, AnswersTheFiveCommands) {
    CommandDispatcher dispatcher(state, app);
    // On freshly set-up state the counts and lists are empty, and a search with no hits still
    // returns both fields.
    EXPECT_EQ(dispatcher.invoke("is_build_vendara", Json::object()), Json(false));
    EXPECT_EQ(dispatcher.invoke("count_total_images_in_db", Json::object()), Json(0));
    EXPECT_EQ(dispatcher.invoke("get_recently_renamed_images", Json::object()), Json::array());
    EXPECT_EQ(dispatcher.invoke("search_index", {{"query", "inv"}}),
              Json::parse(R"({"results":[],"total_hits":0})"));
    EXPECT_EQ(dispatcher.invoke("open_file_in_finder", {{"filePath", "/tmp/a \"b\".png"}}),
              Json(nullptr));
    // The path reaches the handle unchanged, quotes and space included.
    EXPECT_EQ(app.revealed_paths, std::vector<std::string>{"/tmp/a \"b\".png"});
}

}  // namespace
}  // namespace quillory
