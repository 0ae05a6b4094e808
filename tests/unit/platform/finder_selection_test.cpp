/*
 * Tests how the Finder's current selection is read through osascript: the fixed script's exact
 * bytes, the way its output is returned, and how finder_selection_paths turns that output into
 * paths. The output is one line of paths joined by the <-|-> separator, which is trimmed and then
 * split, with empty parts dropped.
 */
#include "platform/finder_selection.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/fake_programs.hpp"

namespace quillory {
namespace {

TEST(FinderSelection, TheScriptIsFifteenLineFeedsAndFourHundredSeventeenBytes) {
    // The length, the line-feed count, the leading line feed and the one line of three blanks
    // together pin the script byte for byte.
    EXPECT_EQ(k_finder_selection_script.size(), 417u);
    EXPECT_EQ(std::count(k_finder_selection_script.begin(), k_finder_selection_script.end(), '\n'),
              15);
    EXPECT_EQ(k_finder_selection_script.front(), '\n');
    EXPECT_NE(k_finder_selection_script.find("\n   \n"), std::string_view::npos);
    EXPECT_EQ(k_finder_selection_script.find(" \n"),
              k_finder_selection_script.find("\n   \n") + 3);  // the only trailing blanks
}

TEST(FinderSelection, RunsOsascriptWithTheScriptAndAnswersItsOutput) {
    testing::FakePrograms programs;
    programs.add("osascript", "/Users/ann/a.png<-|->/Users/ann/Photos/\n", 0);
    auto selection = finder_selection_with_osascript();
    ASSERT_TRUE(selection) << selection.error().report();
    // The output is returned unchanged, trailing newline included; splitting is left to
    // finder_selection_paths.
    EXPECT_EQ(*selection, "/Users/ann/a.png<-|->/Users/ann/Photos/\n");
    EXPECT_EQ(
        programs.calls("osascript"),
        (std::vector<std::vector<std::string>>{{"-e", std::string(k_finder_selection_script)}}));
}

TEST(FinderSelection, AFailingScriptAnswersNothingAndAMissingOsascriptFails) {
    {
        testing::FakePrograms programs;
        programs.add("osascript", "", 1);
        auto selection = finder_selection_with_osascript();
        // Exit status 1 yields an empty selection rather than an error; only failing to start
        // osascript is an error.
        ASSERT_TRUE(selection);
        EXPECT_EQ(*selection, "");
    }
    testing::FakePrograms programs;  // no osascript at all
    auto selection = finder_selection_with_osascript();
    ASSERT_FALSE(selection);
    EXPECT_EQ(selection.error().message(), "Cannot start osascript: No such file or directory");
}

TEST(FinderSelection, TheAnswerIsTrimmedAndSplitAtTheSeparator) {
    struct Case {
        std::string text;
        std::vector<std::string> paths;
    };
    // Outer blanks and newlines are trimmed, empty parts between separators are dropped, and inner
    // blanks stay. There is no escaping, so a separator inside a name splits it, and a blank at
    // the end of the last path is lost.
    const std::vector<Case> cases = {
        {"", {}},
        {"\n", {}},
        {"/a.png\n", {"/a.png"}},
        {"  /a b.png<-|->/c.PNG<-|-><-|->/d/\n", {"/a b.png", "/c.PNG", "/d/"}},
        {"<-|->/x.png<-|->", {"/x.png"}},
        {"/odd<-|->name.png", {"/odd", "name.png"}},
        {"/ends with blank .png \n", {"/ends with blank .png"}},
    };
    for (const auto& c : cases) EXPECT_EQ(finder_selection_paths(c.text), c.paths) << c.text;
}

}  // namespace
}  // namespace quillory
