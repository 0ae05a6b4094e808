/*
 * Tests the tray's pure parts and the Qt icon built on them: setup_system_tray's list of items,
 * handle_tray_event's dispatch of each click, and TrayIcon's menu and titles. RecordingTrayContext
 * stands in for the shell, appending one string per request to calls, so each case can compare the
 * exact sequence the handler asked for. One test spawns a real child process to see the quit path
 * kill it.
 */
#include "shell/system_tray.hpp"

#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>

#include "platform/child_process.hpp"

namespace quillory {
namespace {

TEST(SetupSystemTray, ItemsIdsTitlesOrderAndTooltip) {
    SystemTray tray = setup_system_tray();
    // Five entries, of which the fourth is a separator rather than a clickable item.
    ASSERT_EQ(tray.items.size(), 5u);
    EXPECT_EQ(tray.items[0].id, "rename_selected");
    EXPECT_EQ(tray.items[0].title, "Rename Selected         (\xE2\x8C\x98 + R)");
    EXPECT_EQ(tray.items[1].id, "search");
    EXPECT_EQ(tray.items[1].title, "Search");
    EXPECT_EQ(tray.items[2].id, "progress");
    EXPECT_EQ(tray.items[2].title, "Queue Progress: 0/0");
    EXPECT_TRUE(tray.items[3].separator());
    EXPECT_EQ(tray.items[4].id, "quit");
    EXPECT_EQ(tray.items[4].title, "Quit Quillory");
    EXPECT_EQ(tray.tooltip, "Quillory");
    // Nine blanks between "Selected" and the bracket.
    EXPECT_NE(tray.items[0].title.find("Selected" + std::string(9, ' ') + "("), std::string::npos);
}

// Records what the handler asks of the shell, in order.
class RecordingTrayContext : public TrayContext {
public:
    // Returns whatever window was set, null by default, which is why the open calls in the table
    // record "none".
    ShellWindow* find_window(std::string_view label) override {
        calls.push_back("find " + std::string(label));
        return window;
    }
    void open_window(ShellWindow* existing, std::string_view route) override {
        calls.push_back(std::string("open ") + (existing ? "existing " : "none ") +
                        std::string(route));
    }
    // Kills through the registry only when a test gave one; otherwise the call is just recorded.
    void kill_children() override {
        calls.push_back("kill");
        if (children) children->kill_all();
    }
    void exit(int status) override { calls.push_back("exit " + std::to_string(status)); }

    ShellWindow* window = nullptr;
    std::shared_ptr<ChildRegistry> children;
    std::vector<std::string> calls;
};

// Only menu_item_click acts; ids match case-sensitively, so "Quit" does nothing; rename_selected
// calls the callback and asks nothing of the context; search and progress both look up "main" and
// open it at "/" and "/queue".
TEST(HandleTrayEvent, EachMenuItem) {
    struct Case {
        TrayEvent event;
        std::vector<std::string> calls;
        int renames;
    } cases[] = {
        {{TrayEvent::Kind::menu_item_click, "quit"}, {"kill", "exit 0"}, 0},
        {{TrayEvent::Kind::menu_item_click, "search"}, {"find main", "open none /"}, 0},
        {{TrayEvent::Kind::menu_item_click, "progress"}, {"find main", "open none /queue"}, 0},
        {{TrayEvent::Kind::menu_item_click, "rename_selected"}, {}, 1},
        {{TrayEvent::Kind::menu_item_click, "Quit"}, {}, 0},
        {{TrayEvent::Kind::menu_item_click, "unknown"}, {}, 0},
        {{TrayEvent::Kind::left_click, "quit"}, {}, 0},
        {{TrayEvent::Kind::other, "search"}, {}, 0},
    };
    for (const auto& c : cases) {
        // A fresh context per case keeps calls from one case out of the next.
        RecordingTrayContext context;
        int renames = 0;
        handle_tray_event(context, c.event, "main", [&] { ++renames; });
        EXPECT_EQ(context.calls, c.calls) << c.event.id;
        EXPECT_EQ(renames, c.renames) << c.event.id;
    }
}

TEST(HandleTrayEvent, EveryClickOnRenameSelectedStartsAnotherRun) {
    RecordingTrayContext context;
    int renames = 0;
    // Two clicks must give two runs: nothing suppresses a click while a run is counted.
    for (int i = 0; i < 2; ++i) {
        handle_tray_event(context, {TrayEvent::Kind::menu_item_click, "rename_selected"}, "main",
                          [&] { ++renames; });
    }
    EXPECT_EQ(renames, 2);
}

TEST(HandleTrayEvent, QuitKillsARunningHelperBeforeExiting) {
    RecordingTrayContext context;
    context.children = std::make_shared<ChildRegistry>();
    // A thirty-second sleep registered in the context's registry, so only the quit path's kill can
    // end it in time.
    auto helper = ChildProcess::spawn("/bin/sleep", {"30"}, context.children);
    ASSERT_TRUE(helper.has_value());

    // A null rename callback is fine here because quit never calls it.
    handle_tray_event(context, {TrayEvent::Kind::menu_item_click, "quit"}, "main", nullptr);

    EXPECT_EQ(context.calls, (std::vector<std::string>{"kill", "exit 0"}));
    std::optional<ChildEvent> last;
    while (auto e = (*helper)->next_event()) last = e;
    ASSERT_TRUE(last.has_value());
    EXPECT_EQ(last->signal, SIGKILL);
}

TEST(TrayIcon, MenuFollowsTheTrayAndTitlesChange) {
    std::vector<TrayEvent> events;
    TrayIcon icon(setup_system_tray(), "", app_config(),
                  [&](const TrayEvent& e) { events.push_back(e); });
    auto actions = icon.menu()->actions();
    ASSERT_EQ(actions.size(), 5);
    EXPECT_TRUE(actions[3]->isSeparator());
    // Every action is enabled, unchecked and without a shortcut; the key hint in the first title
    // is only text.
    for (QAction* a : actions) {
        EXPECT_TRUE(a->isEnabled());
        EXPECT_FALSE(a->isChecked());
        EXPECT_TRUE(a->shortcut().isEmpty());
    }

    ASSERT_TRUE(icon.set_item_title("rename_selected", "Rename Selected         (Cmd+I)"));
    EXPECT_EQ(icon.item_title("rename_selected"), "Rename Selected         (Cmd+I)");
    // An unknown id fails, and the error names the id that was asked for.
    auto missing = icon.set_item_title("nope", "x");
    ASSERT_FALSE(missing.has_value());
    EXPECT_NE(missing.error().message().find("nope"), std::string::npos);

    // click simulates choosing the item, and the callback sees it as a menu_item_click with that
    // id.
    icon.click("progress");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, TrayEvent::Kind::menu_item_click);
    EXPECT_EQ(events[0].id, "progress");
}

}  // namespace
}  // namespace quillory
