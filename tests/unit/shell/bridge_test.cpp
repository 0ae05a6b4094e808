/*
 * Tests the Bridge that the application's pages call into. The BridgeTest fixture wires each
 * Bridge to fake services: an invoke function that records commands and answers a few by name,
 * real PageCalls, PageHttp and GlobalShortcuts objects, and lambdas that record broadcasts, opened
 * addresses and update checks. Answers are JSON texts holding "ok" and either "value" or "error".
 * invoke and call return them as futures, while request delivers them through the answered signal
 * with the caller's id. The sender field sets the page address the bridge sees as caller, which
 * drives the checks that only the application's own pages are served.
 */
#include "shell/bridge.hpp"

#include <gtest/gtest.h>

#include <QNetworkAccessManager>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "fakes.hpp"
#include "shell/global_shortcuts.hpp"
#include "shell/page_calls.hpp"
#include "shell/page_http.hpp"
#include "shell/schemes.hpp"
#include "shell/shell_window.hpp"
#include "support/temp_dir.hpp"

namespace quillory {
namespace {

// The future overload blocks in result() until the command has answered.
Json answer_of(const QString& text) { return Json::parse(text.toStdString()); }
Json answer_of(QFuture<QString> answer) { return answer_of(answer.result()); }

class BridgeTest : public ::testing::Test {
protected:
    // Members are built in declaration order, so app exists before window uses it and dir before
    // calls uses its path. PageCalls gets the temporary folder's appdata, the folder itself and
    // resources as its scope folders. appdata is created in the body, after all members exist.
    BridgeTest()
        : window("main", app, k_default_style_mask),
          calls(app_config(),
                scope_folders_for(dir.path() / "appdata", dir.path(), dir.path() / "resources")) {
        std::filesystem::create_directories(dir.path() / "appdata");
    }

    // Every lambda captures this, so a bridge made here must not outlive the fixture.
    Bridge make_bridge() {
        BridgeServices services;
        // The command is recorded before dispatch, so invoked counts every command that reached
        // the service, answered or refused. "wait" blocks until gate opens, "search_index" needs a
        // string query and returns empty results, and any other name is not found.
        services.invoke = [this](std::string_view command, const Json& args) -> CommandResult {
            {
                std::lock_guard lock(invoked_mutex);  // commands run on worker threads
                invoked.emplace_back(command, args);
            }
            if (command == "wait") {
                // Blocks its worker until the test lets it go.
                std::unique_lock lock(gate_mutex);
                // The predicate is re-checked under the lock, so a release that happens before the
                // wait begins, or a spurious wake, is still handled.
                gate_open.wait(lock, [this] { return gate; });
                return Json("waited");
            }
            if (command == "search_index") {
                if (!args.contains("query") || !args["query"].is_string()) {
                    return std::unexpected(
                        std::string("invalid args `query` for command `search_index`"));
                }
                return Json{{"results", Json::array()}, {"total_hits", 0}};
            }
            return std::unexpected("command " + std::string(command) + " not found");
        };
        services.calls = &calls;
        services.http = &http;
        services.shortcuts = &shortcuts;
        services.broadcast = [this](const QString& n, const QString& p) {
            broadcasts.emplace_back(n.toStdString(), p.toStdString());
        };
        services.open_address = [this](const QString& a) {
            opened.push_back(a.toStdString());
            return true;
        };
        services.check_for_update = [this] { ++update_checks; };
        // sender is read on each use, so a test can change it between calls on the same bridge.
        services.sender = [this] { return sender; };
        services.workers = &workers;
        return Bridge(window, std::move(services));
    }

    testing::TempDir dir;
    testing::FakeNativeApplication app;
    ShellWindow window;
    PageCalls calls;
    QNetworkAccessManager network;
    // The HTTP helper gets a base address and a token source that always returns "tok".
    PageHttp http{network, {"https://api.quillory.com", [] { return Result<std::string>("tok"); }}};
    GlobalShortcuts shortcuts;
    std::vector<std::pair<std::string, Json>> invoked;
    std::vector<std::pair<std::string, std::string>> broadcasts;
    std::vector<std::string> opened;
    int update_checks = 0;
    // Defaults to an application page, so tests that leave sender alone pass the caller check.
    QUrl sender = page_url("/queue");
    std::mutex invoked_mutex;
    std::mutex gate_mutex;
    std::condition_variable gate_open;
    bool gate = false;
    BridgeWorkers workers;  // last: dropped, and waited for, before what its work uses
};

TEST_F(BridgeTest, InvokeResolvesWithTheValueOrRejectsWithTheErrorText) {
    Bridge bridge = make_bridge();
    // The command's value is wrapped unchanged as {"ok":true,"value":...}.
    Json ok = answer_of(bridge.invoke("search_index", R"({"query":"cat"})"));
    EXPECT_EQ(ok.dump(), R"({"ok":true,"value":{"results":[],"total_hits":0}})")
        << "keys keep their order";
    Json unknown = answer_of(bridge.invoke("foo", "{}"));
    EXPECT_EQ(unknown["ok"], false);
    EXPECT_EQ(unknown["error"], "command foo not found");
    // An empty argument text still reaches the command, as an object without query, so the fake's
    // own check produces the error. That makes three recorded calls.
    Json missing = answer_of(bridge.invoke("search_index", ""));
    EXPECT_EQ(missing["error"], "invalid args `query` for command `search_index`");
    EXPECT_EQ(invoked.size(), 3u);
}

// An array, a string, broken JSON and a number are refused by the bridge itself, for invoke and
// call alike, so the fake command never runs.
TEST_F(BridgeTest, MalformedArgumentObjectsNeverReachTheCommand) {
    Bridge bridge = make_bridge();
    for (const char* args : {"[1,2]", "\"query\"", "{not json", "42"}) {
        Json answer = answer_of(bridge.invoke("search_index", args));
        EXPECT_EQ(answer["ok"], false) << args;
        EXPECT_NE(answer["error"].get<std::string>().find("invalid args"), std::string::npos);
        answer = answer_of(bridge.call("fs_exists", args));
        EXPECT_EQ(answer["ok"], false) << args;
    }
    EXPECT_TRUE(invoked.empty());
}

// Calls outside the bridge's allowed set are refused with "not allowed", whatever their arguments.
TEST_F(BridgeTest, SystemCallsAreCheckedAndUnknownOnesRefused) {
    Bridge bridge = make_bridge();
    Json version = answer_of(bridge.call("app_version", ""));
    EXPECT_EQ(version["value"], "0.1.4");
    for (const char* name : {"fs_remove_file", "process_exit", "dialog_open", "window_hide",
                             "shell_execute", "fs_rename_file"}) {
        Json answer = answer_of(bridge.call(name, "{}"));
        EXPECT_EQ(answer["ok"], false) << name;
        EXPECT_NE(answer["error"].get<std::string>().find("not allowed"), std::string::npos);
    }
    // The call name is allowed, but the path lies outside the scope folders, so it is refused too.
    Json outside = answer_of(bridge.call("fs_write_text", R"({"path":"/tmp/x","contents":"x"})"));
    EXPECT_NE(outside["error"].get<std::string>().find("not allowed"), std::string::npos);
}

// opened records only addresses the bridge handed on to open_address, so the file address must be
// missing from it.
TEST_F(BridgeTest, ShellOpenOnlyOpensAllowedAddresses) {
    Bridge bridge = make_bridge();
    EXPECT_EQ(answer_of(bridge.call("shell_open", R"({"address":"https://quillory.com"})"))["ok"],
              true);
    Json refused = answer_of(bridge.call("shell_open", R"({"address":"file:///etc/passwd"})"));
    EXPECT_EQ(refused["ok"], false);
    EXPECT_NE(refused["error"].get<std::string>().find("not allowed"), std::string::npos);
    EXPECT_EQ(opened, std::vector<std::string>{"https://quillory.com"});
}

TEST_F(BridgeTest, ShortcutCalls) {
    Bridge bridge = make_bridge();
    Json bad = answer_of(bridge.call("shortcut_register", R"({"shortcut":"Cmd+"})"));
    EXPECT_EQ(bad["ok"], false);
    EXPECT_NE(bad["error"].get<std::string>().find("Invalid accelerator"), std::string::npos);

    EXPECT_EQ(answer_of(bridge.call("shortcut_register", R"({"shortcut":"Cmd+Shift+K"})"))["ok"],
              true);
    EXPECT_EQ(
        answer_of(bridge.call("shortcut_is_registered", R"({"shortcut":"Cmd+Shift+K"})"))["value"],
        true);
    EXPECT_EQ(answer_of(bridge.call("shortcut_unregister_all", ""))["ok"], true);
    EXPECT_EQ(
        answer_of(bridge.call("shortcut_is_registered", R"({"shortcut":"Cmd+Shift+K"})"))["value"],
        false);
}

// Answers must have arrived by the time request returns, since the count is checked without
// processing events.
TEST_F(BridgeTest, HttpRequestsOutsideTheServiceAreRefusedWithoutSending) {
    Bridge bridge = make_bridge();
    std::vector<std::pair<int, Json>> answers;
    QObject::connect(&bridge, &Bridge::answered, [&](int id, const QString& text) {
        answers.emplace_back(id, answer_of(text));
    });
    // A path beginning with "//" and one with ".." segments are both refused, as is an array given
    // in place of an object.
    bridge.request(7, R"({"path":"//evil.example/ek","body":{}})");
    bridge.request(8, R"({"path":"/../etc/passwd","body":{}})");
    bridge.request(9, R"([1])");
    ASSERT_EQ(answers.size(), 3u);
    for (auto& [id, answer] : answers) {
        EXPECT_EQ(answer["ok"], false) << id;
    }
    EXPECT_NE(
        answers[0].second["error"].get<std::string>().find("not a plain path under the service"),
        std::string::npos);
    EXPECT_NE(answers[2].second["error"].get<std::string>().find("invalid args"),
              std::string::npos);
}

// Each address differs from the application's pages in scheme, host, user info or port, or is
// empty. Every entry point is refused for it, and emit_event from it broadcasts nothing.
TEST_F(BridgeTest, OnlyTheApplicationsOwnPagesAreServed) {
    Bridge bridge = make_bridge();
    std::vector<int> answered_ids;
    QObject::connect(&bridge, &Bridge::answered,
                     [&](int id, const QString&) { answered_ids.push_back(id); });
    for (const char* address : {"http://127.0.0.1:8080/x.html", "asset://localhost/%2Ftmp%2Fx.html",
                                "about:blank", "quillory://evil/", "quillory://user@localhost/",
                                "quillory://localhost:81/", "file:///tmp/x.html", ""}) {
        SCOPED_TRACE(address);
        sender = QUrl(address);
        for (Json answer : {answer_of(bridge.invoke("search_index", R"({"query":"a"})")),
                            answer_of(bridge.call("fs_exists", R"({"path":"queue.json"})")),
                            answer_of(bridge.call("app_version", "")),
                            answer_of(bridge.call("shortcut_unregister_all", ""))}) {
            EXPECT_EQ(answer["ok"], false);
            EXPECT_NE(answer["error"].get<std::string>().find("not one of the application's pages"),
                      std::string::npos);
        }
        bridge.emit_event("notification", R"("x")");
    }
    EXPECT_TRUE(invoked.empty());
    EXPECT_TRUE(broadcasts.empty());
    // The same bridge answers normally once the sender is one of its own pages again.
    sender = page_url("/");
    EXPECT_EQ(answer_of(bridge.call("app_version", ""))["ok"], true);
}

TEST_F(BridgeTest, HugeArgumentsAreRefusedWithAClearText) {
    Bridge bridge = make_bridge();
    // 5 << 20 gives 5242880 characters. The JSON wrapper {"query":""} adds 12, which makes the
    // reported 5242892, above the limit of 2097152.
    std::string query(5 << 20, 'a');
    Json huge = answer_of(
        bridge.invoke("search_index", QString::fromStdString(Json{{"query", query}}.dump())));
    EXPECT_EQ(huge["error"],
              "the argument text of command search_index is too long: 5242892 characters, at most "
              "2097152");
    Json long_query = answer_of(bridge.invoke(
        "search_index", QString::fromStdString(Json{{"query", std::string(1025, 'q')}}.dump())));
    EXPECT_EQ(long_query["error"],
              "argument `query` of command `search_index` is too long: 1025 bytes, at most 1024");
    // A 200-character command name is refused by its length alone, before any command runs.
    Json long_name = answer_of(bridge.invoke(QString(200, 'c'), "{}"));
    EXPECT_NE(long_name["error"].get<std::string>().find("command name is too long"),
              std::string::npos);
    EXPECT_TRUE(invoked.empty());
    std::vector<Json> answers;
    QObject::connect(&bridge, &Bridge::answered,
                     [&](int, const QString& text) { answers.push_back(answer_of(text)); });
    // 20 << 20 bytes exceeds the overall text limit. 66 << 10 (67584 bytes) passes that limit but
    // trips the separate body limit, so the two messages differ.
    bridge.request(1, QString::fromStdString(
                          Json{{"path", "/ek"}, {"body", std::string(20 << 20, 'b')}}.dump()));
    bridge.request(2, QString::fromStdString(
                          Json{{"path", "/ek"}, {"body", std::string(66 << 10, 'b')}}.dump()));
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_NE(answers[0]["error"].get<std::string>().find("too long"), std::string::npos);
    EXPECT_NE(answers[1]["error"].get<std::string>().find("request body is too long"),
              std::string::npos);
}

// invoke returns its future at once and the command runs on a worker. While "wait" holds one
// worker, search_index still completes on another.
TEST_F(BridgeTest, CommandsRunOffTheMainThreadAndALongOneHoldsUpNoOther) {
    Bridge bridge = make_bridge();
    QFuture<QString> waiting = bridge.invoke("wait", "{}");
    EXPECT_FALSE(waiting.isFinished()) << "the call returned before its command ended";
    Json quick = answer_of(bridge.invoke("search_index", R"({"query":"cat"})"));
    EXPECT_EQ(quick["ok"], true) << "answered while the first command still runs";
    EXPECT_FALSE(waiting.isFinished());
    {
        // gate is set under the same mutex the waiting predicate uses, so the notify that follows
        // cannot be missed.
        std::lock_guard lock(gate_mutex);
        gate = true;
    }
    gate_open.notify_all();
    EXPECT_EQ(answer_of(waiting)["value"], "waited");
}

// emit_event forwards the name and payload text unchanged to broadcast. Only "check-for-update"
// also starts the updater, so update_checks stays 0.
TEST_F(BridgeTest, PageEventsGoToEveryWindow) {
    Bridge bridge = make_bridge();
    bridge.emit_event("notification", R"("Renaming completed")");
    ASSERT_EQ(broadcasts.size(), 1u);
    EXPECT_EQ(broadcasts[0].first, "notification");
    EXPECT_EQ(broadcasts[0].second, R"("Renaming completed")");
    EXPECT_EQ(update_checks, 0);
}

// The update event is still broadcast to the windows in addition to starting the updater.
TEST_F(BridgeTest, CheckForUpdateStartsTheUpdater) {
    Bridge bridge = make_bridge();
    bridge.emit_event("check-for-update", "null");
    EXPECT_EQ(update_checks, 1);
    ASSERT_EQ(broadcasts.size(), 1u);
    EXPECT_EQ(broadcasts[0].first, "check-for-update");
}

}  // namespace
}  // namespace quillory
