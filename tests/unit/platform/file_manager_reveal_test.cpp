#include "platform/file_manager_reveal.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "support/fake_file_manager.hpp"
#include "support/fake_programs.hpp"
#include "support/temp_dir.hpp"

namespace quillory {
namespace {

using testing::FakePrograms;

// Paths that would break out of a string literal or a shell word if they were
// pasted into a script or a command line.
const std::vector<std::string> k_awkward_paths = {
    "/Users/ann/My Pictures/shot 1.png", "/tmp/quote\"d\" name.png",
    "/tmp/back\\slash\\\\.png",          "/tmp/\" & do shell script \"touch /tmp/pwned\" & \".png",
    "/tmp/Grüße 東京/naïve café.pdf",    "/tmp/$(rm -rf ~)/`id`;|&.png",
};

TEST(FinderReveal, EscapesOnlyBackslashAndQuote) {
    struct Case {
        std::string in, out;
    };
    for (const Case& c :
         {Case{"plain/path", "plain/path"}, Case{"a\"b", "a\\\"b"}, Case{"a\\b", "a\\\\b"},
          Case{"\\\"", "\\\\\\\""}, Case{"ü $ ' `", "ü $ ' `"}})
        EXPECT_EQ(escape_apple_script_string(c.in), c.out) << c.in;
}

TEST(FinderReveal, TheScriptHasFourLines) {
    EXPECT_EQ(finder_reveal_script("/tmp/a \"b\".png"),
              "tell application \"Finder\"\n"
              "            set frontmost to true\n"
              "            reveal POSIX file \"/tmp/a \\\"b\\\".png\"\n"
              "        end tell");
}

TEST(FinderReveal, OsascriptGetsTheScriptAsOneArgument) {
    FakePrograms programs;
    programs.add("osascript", "", 1);  // a failing script is not our failure
    for (const auto& path : k_awkward_paths) ASSERT_TRUE(reveal_with_osascript(path)) << path;
    auto calls = programs.calls("osascript");
    ASSERT_EQ(calls.size(), k_awkward_paths.size());
    for (std::size_t i = 0; i < calls.size(); ++i) {
        ASSERT_EQ(calls[i].size(), 2u);
        EXPECT_EQ(calls[i][0], "-e");
        EXPECT_EQ(calls[i][1], finder_reveal_script(k_awkward_paths[i]));
        // Read the literal back as AppleScript would: it holds the path and ends
        // where the script's own last line begins.
        const std::string& script = calls[i][1];
        const std::string opener = "reveal POSIX file \"";
        std::size_t k = script.find(opener) + opener.size();
        std::string literal;
        for (; k < script.size() && script[k] != '"'; ++k) {
            if (script[k] == '\\') ++k;
            literal += script[k];
        }
        EXPECT_EQ(literal, k_awkward_paths[i]);
        EXPECT_EQ(script.substr(k), "\"\n        end tell");
    }
}

TEST(FinderReveal, AMissingOsascriptIsAnErrorNotAnExit) {
    FakePrograms programs;  // holds no osascript
    auto revealed = reveal_with_osascript("/tmp/x.png");
    ASSERT_FALSE(revealed);
    EXPECT_EQ(revealed.error().message(), "Cannot start osascript: No such file or directory");
}

class EnvOverride {
public:
    EnvOverride(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) {
            ::setenv(name, value, 1);
        } else {
            ::unsetenv(name);
        }
    }
    ~EnvOverride() {
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

TEST(FileManagerReveal, AsksTheFileManagerOverTheSessionBus) {
    testing::FakeSessionBus bus;
    testing::FakeFileManager file_manager(bus.address());
    EnvOverride address("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str());
    FakePrograms programs;
    programs.add("xdg-open");

    ASSERT_TRUE(reveal_with_file_manager1("/tmp/My Pictures/Grüße \"1\" 100%.png"));
    ASSERT_TRUE(reveal_with_file_manager1("/tmp/gone/never-existed.png"));
    EXPECT_EQ(file_manager.shown_uris(),
              (std::vector<std::string>{
                  "file:///tmp/My%20Pictures/Gr%C3%BC%C3%9Fe%20%221%22%20100%25.png",
                  "file:///tmp/gone/never-existed.png"}));
    EXPECT_TRUE(programs.calls("xdg-open").empty());
}

TEST(FileManagerReveal, OpensTheFolderWhenNoFileManagerAnswers) {
    testing::FakeSessionBus bus;  // nobody owns the file manager's name
    FakePrograms programs;
    programs.add("xdg-open");
    for (const char* address : {bus.address().c_str(), static_cast<const char*>(nullptr)}) {
        EnvOverride session("DBUS_SESSION_BUS_ADDRESS", address);
        EnvOverride runtime("XDG_RUNTIME_DIR", nullptr);
        ASSERT_TRUE(reveal_with_file_manager1("/tmp/a folder/$(id) \"x\".png"));
    }
    EXPECT_EQ(programs.calls("xdg-open"),
              (std::vector<std::vector<std::string>>{{"/tmp/a folder"}, {"/tmp/a folder"}}));
}

TEST(FileManagerReveal, NothingToAskIsReportedOnStandardError) {
    EnvOverride session("DBUS_SESSION_BUS_ADDRESS", nullptr);
    EnvOverride runtime("XDG_RUNTIME_DIR", nullptr);
    FakePrograms programs;  // no xdg-open either
    ::testing::internal::CaptureStderr();
    reveal_in_file_manager("/tmp/x.png");
    const std::string written = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(written.find("Cannot show /tmp/x.png"), std::string::npos) << written;
    EXPECT_NE(written.find("Cannot start xdg-open"), std::string::npos) << written;
}

}  // namespace
}  // namespace quillory
