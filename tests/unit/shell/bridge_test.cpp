#include "shell/bridge.hpp"

#include <gtest/gtest.h>

#include <QNetworkAccessManager>

#include "fakes.hpp"
#include "shell/global_shortcuts.hpp"
#include "shell/page_calls.hpp"
#include "shell/page_http.hpp"
#include "shell/shell_window.hpp"
#include "support/temp_dir.hpp"

namespace quillory {
namespace {

Json answer_of(const QString& text) { return Json::parse(text.toStdString()); }

class BridgeTest : public ::testing::Test {
protected:
    BridgeTest()
        : window("main", app, k_default_style_mask),
          calls(scope_folders_for(dir.path() / "appdata", dir.path(), dir.path() / "resources")) {
        std::filesystem::create_directories(dir.path() / "appdata");
    }

    Bridge make_bridge() {
        BridgeServices services;
        services.invoke = [this](std::string_view command, const Json& args) -> CommandResult {
            invoked.emplace_back(command, args);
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
        return Bridge(window, std::move(services));
    }

    testing::TempDir dir;
    testing::FakeNativeApplication app;
    ShellWindow window;
    PageCalls calls;
    QNetworkAccessManager network;
    PageHttp http{network, {"https://api.quillory.com", [] { return Result<std::string>("tok"); }}};
    GlobalShortcuts shortcuts;
    std::vector<std::pair<std::string, Json>> invoked;
    std::vector<std::pair<std::string, std::string>> broadcasts;
    std::vector<std::string> opened;
    int update_checks = 0;
};

TEST_F(BridgeTest, InvokeResolvesWithTheValueOrRejectsWithTheErrorText) {
    Bridge bridge = make_bridge();
    Json ok = answer_of(bridge.invoke("search_index", R"({"query":"cat"})"));
    EXPECT_EQ(ok.dump(), R"({"ok":true,"value":{"results":[],"total_hits":0}})")
        << "keys keep their order";
    Json unknown = answer_of(bridge.invoke("foo", "{}"));
    EXPECT_EQ(unknown["ok"], false);
    EXPECT_EQ(unknown["error"], "command foo not found");
    Json missing = answer_of(bridge.invoke("search_index", ""));
    EXPECT_EQ(missing["error"], "invalid args `query` for command `search_index`");
    EXPECT_EQ(invoked.size(), 3u);
}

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
    Json outside = answer_of(bridge.call("fs_write_text", R"({"path":"/tmp/x","contents":"x"})"));
    EXPECT_NE(outside["error"].get<std::string>().find("not allowed"), std::string::npos);
}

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

TEST_F(BridgeTest, HttpRequestsOutsideTheServiceAreRefusedWithoutSending) {
    Bridge bridge = make_bridge();
    std::vector<std::pair<int, Json>> answers;
    QObject::connect(&bridge, &Bridge::answered, [&](int id, const QString& text) {
        answers.emplace_back(id, answer_of(text));
    });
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

TEST_F(BridgeTest, PageEventsGoToEveryWindow) {
    Bridge bridge = make_bridge();
    bridge.emit_event("notification", R"("Renaming completed")");
    ASSERT_EQ(broadcasts.size(), 1u);
    EXPECT_EQ(broadcasts[0].first, "notification");
    EXPECT_EQ(broadcasts[0].second, R"("Renaming completed")");
    EXPECT_EQ(update_checks, 0);
}

TEST_F(BridgeTest, CheckForUpdateStartsTheUpdater) {
    Bridge bridge = make_bridge();
    bridge.emit_event("check-for-update", "null");
    EXPECT_EQ(update_checks, 1);
    ASSERT_EQ(broadcasts.size(), 1u);
    EXPECT_EQ(broadcasts[0].first, "check-for-update");
}

}  // namespace
}  // namespace quillory
