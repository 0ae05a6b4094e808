/*
 * Tests ChildProcess and ChildRegistry. ChildProcess starts a program and hands out its stdout and
 * stderr lines, UTF-8 errors and a final termination as events. The registry tracks running
 * children and can kill them all. run_shell starts a shell script, takes events until next_event
 * gives none, and describe flattens them into text for comparison. Later tests check that a child
 * gets only its three standard streams and leads its own process group. They also check that
 * kill_all reaches a grandchild and that a child dies when its parent is killed.
 */
#include "platform/child_process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

namespace quillory {
namespace {

using Kind = ChildEvent::Kind;

std::vector<ChildEvent> run_shell(
    const std::string& script,
    std::shared_ptr<ChildRegistry> registry = std::make_shared<ChildRegistry>()) {
    auto child = ChildProcess::spawn("/bin/sh", {"-c", script}, registry);
    EXPECT_TRUE(child.has_value()) << (child ? "" : child.error().report());
    std::vector<ChildEvent> events;
    if (!child) return events;
    while (auto event = (*child)->next_event()) events.push_back(*event);
    EXPECT_FALSE((*child)->next_event().has_value()) << "the stream stays closed";
    return events;
}

std::string describe(const std::vector<ChildEvent>& events) {
    std::string out;
    for (const auto& e : events) {
        switch (e.kind) {
            case Kind::stdout_line:
                out += "out:" + e.text;
                break;
            case Kind::stderr_line:
                out += "err:" + e.text;
                break;
            case Kind::error:
                out += "error:" + e.text;
                break;
            case Kind::terminated:
                // The exit code and the signal, with "-" for whichever is absent: "exit 3" gives
                // "end:3/-" and SIGTERM gives "end:-/15".
                out += "end:" + (e.code ? std::to_string(*e.code) : "-") + "/" +
                       (e.signal ? std::to_string(*e.signal) : "-");
                break;
        }
        out += "|";
    }
    return out;
}

TEST(ChildProcess, DeliversEachLineOfBothStreamsInArrivalOrderThenTheTermination) {
    struct Case {
        const char* script;
        const char* expected;
    } cases[] = {
        {"echo one; sleep 0.05; echo two >&2; sleep 0.05; echo three; exit 3",
         "out:one|err:two|out:three|end:3/-|"},
        {"printf 'a\\r\\nb\\n\\nlast-without-newline'",
         "out:a|out:b|out:|out:last-without-newline|end:0/-|"},
        {"printf 'ok\\n\\377\\376\\nafter\\n'",
         "out:ok|error:stream did not contain valid UTF-8|out:after|end:0/-|"},
        {"printf 'caf\\303\\251\\n' >&2", "err:café|end:0/-|"},
        {"kill -TERM $$", "end:-/15|"},
        {"true", "end:0/-|"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(describe(run_shell(c.script)), c.expected) << c.script;
    }
}

TEST(ChildProcess, LongOutputArrivesWholeAndInOrder) {
    auto events = run_shell("i=0; while [ $i -lt 3000 ]; do echo line$i; i=$((i+1)); done");
    // 3000 lines plus the termination event.
    ASSERT_EQ(events.size(), 3001u);
    for (int i = 0; i < 3000; ++i) ASSERT_EQ(events[i].text, "line" + std::to_string(i));
    EXPECT_EQ(events.back().kind, Kind::terminated);
}

TEST(ChildProcess, AProgramThatCannotStartIsAnErrorAndNothingIsRegistered) {
    auto registry = std::make_shared<ChildRegistry>();
    auto child = ChildProcess::spawn("/nonexistent/helper", {}, registry);
    ASSERT_FALSE(child.has_value());
    EXPECT_NE(child.error().message().find("/nonexistent/helper"), std::string::npos);
    // A failed start names the program and leaves the registry empty.
    EXPECT_TRUE(registry->running().empty());
}

TEST(ChildRegistry, KillAllEndsEveryRunningChildAndTheyLeaveTheRegistry) {
    auto registry = std::make_shared<ChildRegistry>();
    auto first = ChildProcess::spawn("/bin/sleep", {"30"}, registry);
    auto second = ChildProcess::spawn("/bin/sh", {"-c", "echo started; exec sleep 30"}, registry);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(registry->running().size(), 2u);
    // Reading "started" first shows the shell has run before kill_all.
    auto started = (*second)->next_event();
    ASSERT_TRUE(started && started->text == "started");

    registry->kill_all();
    for (auto* child : {&*first, &*second}) {
        std::optional<ChildEvent> last;
        while (auto e = (*child)->next_event()) last = e;
        ASSERT_TRUE(last && last->kind == Kind::terminated);
        // Both children end by SIGKILL and no longer appear as running.
        EXPECT_EQ(last->signal, SIGKILL);
    }
    EXPECT_TRUE(registry->running().empty());
}

TEST(ChildProcess, DroppingTheHandleClosesStandardInputWithoutKillingTheChild) {
    auto registry = std::make_shared<ChildRegistry>();
    auto dir =
        std::filesystem::temp_directory_path() / ("child_stdin_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    auto marker = dir / "done";
    {
        // cat ends only when its input closes; the marker proves it was not killed.
        auto child = ChildProcess::spawn(
            "/bin/sh", {"-c", "cat >/dev/null; echo done > '" + marker.string() + "'"}, registry);
        ASSERT_TRUE(child.has_value());
    }
    // Polls for up to 10 s; cat exits only after the dropped handle closes its input.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!registry->running().empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(registry->running().empty());
    // The marker exists only if the shell lived past cat, so the child was not killed.
    EXPECT_TRUE(std::filesystem::exists(marker));
    std::filesystem::remove_all(dir);
}

TEST(ChildProcess, ALineThatIsNotUtf8IsAnErrorEvent) {
    struct Case {
        const char* bytes;  // printf escapes
        bool valid;
    } cases[] = {
        {"plain", true},
        {"\\303\\251", true},
        {"\\360\\237\\230\\200", true},
        {"\\303", false},
        {"\\300\\257", false},
        {"\\355\\240\\200", false},
        {"\\364\\220\\200\\200", false},
        {"\\200", false},
    };
    for (const auto& c : cases) {
        auto events = run_shell(std::string("printf '") + c.bytes + "\\n'");
        // One line plus the termination gives exactly two events.
        ASSERT_EQ(events.size(), 2u) << c.bytes;
        EXPECT_EQ(events[0].kind, c.valid ? Kind::stdout_line : Kind::error) << c.bytes;
        if (!c.valid) {
            EXPECT_EQ(events[0].text, "stream did not contain valid UTF-8");
        }
    }
}

}  // namespace
}  // namespace quillory

namespace quillory {
namespace {

std::vector<std::string> lines_of(const std::vector<ChildEvent>& events) {
    std::vector<std::string> out;
    for (const auto& e : events)
        if (e.kind == ChildEvent::Kind::stdout_line) out.push_back(e.text);
    return out;
}

// The state letter follows the last ')' and a space in /proc/<pid>/stat, since the command name
// may itself contain ')'. A missing file or a zombie ('Z') counts as not alive.
bool alive(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    if (text.empty()) return false;
    return text.substr(text.rfind(')') + 2, 1) != "Z";
}

// Polls every 10 ms until the process is gone or the limit passes.
bool gone_within(pid_t pid, std::chrono::seconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (alive(pid) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return !alive(pid);
}

TEST(ChildProcess, AChildHasOnlyItsThreeStreamsAndLeadsAProcessGroup) {
    // A descriptor the parent leaves open across exec: the child must not get it.
    const int leaked = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(leaked, 3);
    // Prints each open descriptor number, then field 5 of the shell's stat (its process group),
    // then its pid.
    auto events = run_shell(
        "for fd in /proc/self/fd/*; do [ -e \"$fd\" ] && echo \"${fd##*/}\"; done; "
        "cut -d' ' -f5 /proc/$$/stat; echo $$");
    ::close(leaked);
    auto lines = lines_of(events);
    ASSERT_GE(lines.size(), 2u) << describe(events);
    // The last two lines are the group and the pid; the rest are descriptors.
    const std::string pid = lines.back();
    const std::string pgid = lines[lines.size() - 2];
    lines.resize(lines.size() - 2);
    // The glob's own descriptor of /proc/self/fd is closed before the tests run.
    EXPECT_EQ(lines, (std::vector<std::string>{"0", "1", "2"})) << describe(events);
    // A group id equal to the pid means the child leads its own process group.
    EXPECT_EQ(pgid, pid);
}

TEST(ChildRegistry, KillAllEndsWhatAChildStartedToo) {
    auto registry = std::make_shared<ChildRegistry>();
    // The shell starts a background sleep, prints its pid and waits for it.
    auto child = ChildProcess::spawn("/bin/sh", {"-c", "sleep 30 & echo $!; wait"}, registry);
    ASSERT_TRUE(child);
    auto line = (*child)->next_event();
    ASSERT_TRUE(line && line->kind == ChildEvent::Kind::stdout_line);
    const pid_t grandchild = std::stoi(line->text);
    registry->kill_all();
    // Draining the events lets the child's termination be collected.
    while ((*child)->next_event()) {
    }
    EXPECT_TRUE(gone_within(grandchild, std::chrono::seconds(10)));
}

TEST(ChildProcess, AChildDiesWithAKilledParent) {
    auto dir =
        std::filesystem::temp_directory_path() / ("child_orphan_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto pid_file = dir / "pid";
    // The parent is a forked process that starts the child and is then killed.
    const pid_t parent = ::fork();
    ASSERT_GE(parent, 0);
    if (parent == 0) {
        auto registry = std::make_shared<ChildRegistry>();
        auto child = ChildProcess::spawn("/bin/sleep", {"30"}, registry);
        // _exit keeps the forked copy from running the test runner's exit handlers.
        if (!child) ::_exit(1);
        // The child's pid is passed back to the test process through a file.
        std::ofstream(pid_file) << (*child)->pid() << "\n";
        ::pause();
        ::_exit(0);
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    pid_t helper = 0;
    while (helper == 0 && std::chrono::steady_clock::now() < deadline) {
        std::ifstream in(pid_file);
        // An empty or partly written file reads as 0, so polling goes on.
        if (!(in >> helper)) helper = 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_GT(helper, 0);
    ASSERT_TRUE(alive(helper));
    ::kill(parent, SIGKILL);
    ::waitpid(parent, nullptr, 0);
    // The sleep child must end by itself once its parent is killed.
    EXPECT_TRUE(gone_within(helper, std::chrono::seconds(10)));
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace quillory
