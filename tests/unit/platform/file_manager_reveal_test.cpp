/*
 * Tests the two ways of showing a file in a file manager: on macOS an AppleScript passed to
 * osascript, elsewhere a call to a file manager service over the D-Bus session bus, with xdg-open
 * on the containing folder as the fallback. FakePrograms supplies programs by name that record
 * their arguments. FakeSessionBus and FakeFileManager provide a bus and a service that records the
 * URIs it was asked to show. EnvOverride points the code at a given bus, or at none, for one
 * scope. Paths with quotes, backslashes, shell syntax and non-ASCII text check that each path
 * arrives as one unchanged piece of data.
 */
#include "platform/file_manager_reveal.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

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
    // Each backslash or double quote gets one backslash before it, and nothing else changes. In
    // the fourth case the two-character input backslash-quote becomes the four characters
    // backslash, backslash, backslash, quote.
    for (const Case& c :
         {Case{"plain/path", "plain/path"}, Case{"a\"b", "a\\\"b"}, Case{"a\\b", "a\\\\b"},
          Case{"\\\"", "\\\\\\\""}, Case{"ü $ ' `", "ü $ ' `"}})
        EXPECT_EQ(escape_apple_script_string(c.in), c.out) << c.in;
}

TEST(FinderReveal, TheScriptHasFourLines) {
    // The inner lines keep their exact leading blanks, so this comparison checks whitespace byte
    // for byte.
    EXPECT_EQ(finder_reveal_script("/tmp/a \"b\".png"),
              "tell application \"Finder\"\n"
              "            set frontmost to true\n"
              "            reveal POSIX file \"/tmp/a \\\"b\\\".png\"\n"
              "        end tell");
}

TEST(FinderReveal, OsascriptGetsTheScriptAsOneArgument) {
    FakePrograms programs;
    // Exit status 1 from osascript must still count as success for reveal_with_osascript.
    programs.add("osascript", "", 1);  // a failing script is not our failure
    for (const auto& path : k_awkward_paths) ASSERT_TRUE(reveal_with_osascript(path)) << path;
    auto calls = programs.calls("osascript");
    ASSERT_EQ(calls.size(), k_awkward_paths.size());
    for (std::size_t i = 0; i < calls.size(); ++i) {
        // Exactly two arguments, -e and the script, so no path text can be taken as an extra
        // option.
        ASSERT_EQ(calls[i].size(), 2u);
        EXPECT_EQ(calls[i][0], "-e");
        EXPECT_EQ(calls[i][1], finder_reveal_script(k_awkward_paths[i]));
        // Read the literal back as AppleScript would: it holds the path and ends
        // where the script's own last line begins.
        const std::string& script = calls[i][1];
        const std::string opener = "reveal POSIX file \"";
        // The loop reads the quoted literal the way AppleScript would, undoing each escape and
        // stopping at the first unescaped quote.
        std::size_t k = script.find(opener) + opener.size();
        std::string literal;
        for (; k < script.size() && script[k] != '"'; ++k) {
            // A backslash makes the next character literal, so an escaped quote does not end the
            // literal.
            if (script[k] == '\\') ++k;
            literal += script[k];
        }
        EXPECT_EQ(literal, k_awkward_paths[i]);
        // What follows the literal must be the closing quote and the script's last line, which
        // shows no path text leaked past the string.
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
    // Saves any existing value before changing it; a null value unsets the variable instead.
    EnvOverride(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) {
            ::setenv(name, value, 1);
        } else {
            ::unsetenv(name);
        }
    }
    // Restores the saved value, or unsets the name if it had none at construction.
    ~EnvOverride() {
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }

private:
    // Holds the caller's pointer, so the string must outlive this object; every use here passes a
    // literal.
    const char* name_;
    // Empty when the variable was unset at construction.
    std::optional<std::string> old_;
};

TEST(FileManagerReveal, AsksTheFileManagerOverTheSessionBus) {
    testing::FakeSessionBus bus;
    testing::FakeFileManager file_manager(bus.address());
    EnvOverride address("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str());
    FakePrograms programs;
    programs.add("xdg-open");

    // Blanks become %20 and the percent sign becomes %25; quotes and non-ASCII bytes are
    // percent-encoded as well.
    ASSERT_TRUE(reveal_with_file_manager1("/tmp/My Pictures/Grüße \"1\" 100%.png"));
    // A path that does not exist is still sent to the file manager unchanged.
    ASSERT_TRUE(reveal_with_file_manager1("/tmp/gone/never-existed.png"));
    EXPECT_EQ(file_manager.shown_uris(),
              (std::vector<std::string>{
                  "file:///tmp/My%20Pictures/Gr%C3%BC%C3%9Fe%20%221%22%20100%25.png",
                  "file:///tmp/gone/never-existed.png"}));
    // When the bus call succeeds, the opener is never started.
    EXPECT_TRUE(programs.calls("xdg-open").empty());
}

// The opener is not waited for: its calls are looked for until they are there.
std::vector<std::vector<std::string>> opener_calls(const FakePrograms& programs, std::size_t n) {
    // Polls up to 200 times at 10 ms, about two seconds, then returns whatever calls exist by
    // then.
    for (int i = 0; i < 200 && programs.calls("xdg-open").size() < n; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return programs.calls("xdg-open");
}

TEST(FileManagerReveal, OpensTheFolderWhenNoFileManagerAnswers) {
    testing::FakeSessionBus bus;  // nobody owns the file manager's name
    testing::TempDir dir;
    const auto folder = dir / "a folder";
    std::filesystem::create_directories(folder);
    FakePrograms programs;
    programs.add("xdg-open");
    // Runs twice, once with a bus where nobody owns the name and once with no bus address, both
    // with XDG_RUNTIME_DIR unset.
    for (const char* address : {bus.address().c_str(), static_cast<const char*>(nullptr)}) {
        EnvOverride session("DBUS_SESSION_BUS_ADDRESS", address);
        EnvOverride runtime("XDG_RUNTIME_DIR", nullptr);
        ASSERT_TRUE(reveal_with_file_manager1((folder / "$(id) \"x\".png").string()));
    }
    // Each fallback opens the containing folder, not the file, so the odd file name never reaches
    // xdg-open.
    EXPECT_EQ(opener_calls(programs, 2),
              (std::vector<std::vector<std::string>>{{folder.string()}, {folder.string()}}));
}

TEST(FileManagerReveal, TheFallbackOpensFoldersOnlyAndDoesNotWaitForTheOpener) {
    testing::TempDir dir;
    std::ofstream(dir / "report.pdf") << "a file";
    EnvOverride session("DBUS_SESSION_BUS_ADDRESS", nullptr);
    EnvOverride runtime("XDG_RUNTIME_DIR", nullptr);
    FakePrograms programs;
    // An opener that lasts as long as the window it opened.
    const auto opener = programs.folder() / "xdg-open";
    // The script records its arguments, writes its own pid, then execs a 30-second sleep so the
    // same process lives on. A reveal that waited for it would fail the timing check.
    std::ofstream(opener) << "#!/bin/sh\n"
                          << testing::argument_recording_lines(dir / "calls") << "echo $$ > "
                          << (dir / "opener.pid").string() << "\nexec /bin/sleep 30\n";
    std::filesystem::permissions(opener, std::filesystem::perms::owner_all);
    std::filesystem::create_directories(dir / "calls");

    struct Case {
        std::string path;
        bool opened;
    };
    // Only a path whose parent is an existing folder gets opened. A parent that is a file or is
    // missing fails with a "Not a folder" error.
    const Case cases[] = {
        {(dir / "report.pdf/inner.png").string(), false},  // its "folder" is a file
        {(dir / "gone/x.png").string(), false},
        {(dir / "x.png").string(), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const auto started = std::chrono::steady_clock::now();
        auto revealed = reveal_with_file_manager1(c.path);
        // Two seconds is far below the opener's 30-second life, so the call must return without
        // waiting for it.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(2000));
        EXPECT_EQ(revealed.has_value(), c.opened);
        if (!revealed) {
            EXPECT_NE(revealed.error().report().find("Not a folder"), std::string::npos);
        }
    }
    // The opener is not waited for, so its record of arguments is polled until it appears.
    for (int i = 0; i < 200 && testing::read_recorded_calls(dir / "calls").empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Exactly one call, with the temp folder, shows the two failed cases started nothing.
    EXPECT_EQ(testing::read_recorded_calls(dir / "calls"),
              (std::vector<std::vector<std::string>>{{dir.path().string()}}));
    pid_t opener_pid = 0;
    // The pid file is polled as well, since the opener may not have written it yet.
    for (int i = 0; i < 200 && !opener_pid; ++i) {
        std::ifstream(dir / "opener.pid") >> opener_pid;
        if (!opener_pid) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_GT(opener_pid, 0);
    ::kill(opener_pid, SIGTERM);
}

TEST(FileManagerReveal, ACallThatGotNoAnswerInTimeIsNotFollowedByASecondWindow) {
    testing::FakeSessionBus bus;
    // This file manager does not answer within the 200 ms limit passed below.
    testing::FakeFileManager slow(bus.address(), false);
    EnvOverride address("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str());
    testing::TempDir dir;
    FakePrograms programs;
    programs.add("xdg-open");
    ::testing::internal::CaptureStderr();
    // An unanswered call still counts as success; its note on standard error is captured and
    // discarded.
    EXPECT_TRUE(
        reveal_with_file_manager1((dir / "x.png").string(), std::chrono::milliseconds(200)));
    ::testing::internal::GetCapturedStderr();
    // Waiting after the call shows that no fallback starts late, while the service did receive the
    // one request.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(programs.calls("xdg-open").empty());
    EXPECT_EQ(slow.shown_uris().size(), 1u);
}

TEST(FileManagerReveal, NothingToAskIsReportedOnStandardError) {
    EnvOverride session("DBUS_SESSION_BUS_ADDRESS", nullptr);
    EnvOverride runtime("XDG_RUNTIME_DIR", nullptr);
    FakePrograms programs;  // no xdg-open either
    ::testing::internal::CaptureStderr();
    // reveal_in_file_manager returns nothing, so its failures show only on standard error, which
    // must name both the path and the opener that could not start.
    reveal_in_file_manager("/tmp/x.png");
    const std::string written = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(written.find("Cannot show /tmp/x.png"), std::string::npos) << written;
    EXPECT_NE(written.find("Cannot start xdg-open"), std::string::npos) << written;
}

}  // namespace
}  // namespace quillory
