/*
 * Drives the real ShellBuilder on the live Qt application: a setup callback checks the tray, the
 * main window and the handle before the event loop starts, then a timer reads state from inside
 * the loop and exits with a chosen status that run hands back. The test keeps no pointers to the
 * shell's objects, so the helpers find tray actions and the main window by scanning top-level
 * widgets. Events the shell sends to the pages are recorded by connecting to the Bridge's
 * native_event signal. A last test checks that helper spawning refuses any name outside the
 * bundle.
 */
#include "shell/shell.hpp"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QScreen>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <thread>

#include "shell/bridge.hpp"

namespace quillory {
namespace {

// Searches every top-level QMenu for an action with this object name and returns null when none
// has it, which is how the first test shows the tray is gone once run returns.
QAction* tray_action(const char* id) {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* menu = qobject_cast<QMenu*>(w)) {
            for (QAction* a : menu->actions()) {
                if (a->objectName() == id) return a;
            }
        }
    }
    return nullptr;
}

// Returns the first top-level ShellWindow whose label is "main", or null if there is none.
ShellWindow* main_window() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* window = qobject_cast<ShellWindow*>(w); window && window->label() == "main") {
            return window;
        }
    }
    return nullptr;
}

// One run of the real builder: the checks happen inside setup and once the loop runs.
TEST(ShellBuilder, BuildsTrayAndWindowBeforeSetupAndServesTheHandleFromAnyThread) {
    ShellBuilder builder(app_config(), process_env());
    AppHandle& handle = builder.handle();

    // Captured by reference and filled inside setup or the loop, then checked only after run
    // returns.
    int setups = 0;
    std::string titles_in_loop;
    std::vector<std::pair<std::string, std::string>> events;
    builder.setup([&](AppHandle& app) {
        ++setups;
        ASSERT_EQ(&app, &handle);
        EXPECT_TRUE(app.has_window("main"));
        EXPECT_FALSE(app.has_window("other"));
        ASSERT_NE(tray_action("rename_selected"), nullptr) << "the tray exists before setup";
        ShellWindow* window = main_window();
        ASSERT_NE(window, nullptr);
        EXPECT_EQ(window->windowTitle(), "Quillory");
        EXPECT_EQ(window->size(), QSize(900, 600));
        EXPECT_TRUE(window->isVisible());
        QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
        // Allows two pixels either way, since centering a window can round by a pixel.
        EXPECT_LE(std::abs(window->geometry().center().x() - screen.center().x()), 2);

        EXPECT_TRUE(app.set_dark_theme().has_value());
        EXPECT_EQ(window->appearance(), Appearance::vibrant_dark);
        app.set_transparent_title_bar("main", true);
        EXPECT_EQ(window->title_visibility(), TitleVisibility::hidden);

        auto* bridge = window->findChild<Bridge*>();
        ASSERT_NE(bridge, nullptr);
        QObject::connect(bridge, &Bridge::native_event, [&](const QString& n, const QString& p) {
            events.emplace_back(n.toStdString(), p.toStdString());
        });

        // Tray titles and events come from worker threads in a rename run.
        std::thread worker([&app] {
            EXPECT_TRUE(app.set_tray_item_title("progress", "Queue Progress: 1/3").has_value());
            EXPECT_TRUE(app.emit("images-added", Json(3)).has_value());
            EXPECT_TRUE(app.emit("rename-selected-files", Json::array({Json{{"b", 1}, {"a", 2}}})));
        });
        worker.join();
        auto unknown = app.set_tray_item_title("nope", "x");
        ASSERT_FALSE(unknown.has_value());
        // The title set on the worker is posted to the GUI thread rather than applied at once, so
        // before the loop runs it still reads the initial "0/0".
        EXPECT_EQ(tray_action("progress")->text(), "Queue Progress: 0/0") << "posted, not yet run";
        // Fifty milliseconds into the loop the posted title has run; the read is kept for after
        // run, and exit(7) makes run return 7.
        QTimer::singleShot(50, [&] {
            titles_in_loop = tray_action("progress")->text().toStdString();
            QCoreApplication::exit(7);
        });
    });

    auto status = builder.run(0, nullptr);
    ASSERT_TRUE(status.has_value()) << status.error().report();
    EXPECT_EQ(*status, 7);
    EXPECT_EQ(setups, 1);
    EXPECT_EQ(tray_action("progress"), nullptr) << "the tray goes with the run";
    EXPECT_EQ(titles_in_loop, "Queue Progress: 1/3");
    // Only the two emit calls produce events; a tray title change is not sent to the pages.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0], (std::pair<std::string, std::string>{"images-added", "3"}));
    // The payload keeps the object's keys as inserted, "b" before "a", not sorted.
    EXPECT_EQ(events[1].second, R"([{"b":1,"a":2}])");
}

// The pages' check-for-update reaches the updater, whose answer comes back as update-status.
TEST(ShellBuilder, PagesCheckForUpdateIsAnsweredWithAnUpdateStatus) {
    ShellBuilder builder(app_config(), process_env());
    std::vector<std::pair<std::string, std::string>> events;
    builder.setup([&](AppHandle&) {
        auto* bridge = main_window()->findChild<Bridge*>();
        ASSERT_NE(bridge, nullptr);
        QObject::connect(bridge, &Bridge::native_event, [&](const QString& n, const QString& p) {
            events.emplace_back(n.toStdString(), p.toStdString());
            if (n == "update-status") QCoreApplication::exit(0);
        });
        // As a page sends it: from the loaded document, the only sender the bridge serves.
        QObject::connect(main_window()->web_view()->page(), &QWebEnginePage::loadFinished, bridge,
                         [bridge] { bridge->emit_event("check-for-update", "null"); });
        // A twenty-second fallback exits with 1, so a missing update-status fails the status check
        // rather than hanging the test.
        QTimer::singleShot(20000, [] { QCoreApplication::exit(1); });
    });
    auto status = builder.run(0, nullptr);
    ASSERT_TRUE(status.has_value()) << status.error().report();
    EXPECT_EQ(*status, 0) << "no update-status came";
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front().first, "check-for-update");
    // The exact error text is known only for a build with no update public key; otherwise only the
    // order of events is checked.
    if (app_config().updater_public_key.empty()) {
        EXPECT_EQ(
            events.back().second,
            R"({"status":"ERROR","error":"this build has no update public key, so it installs no update"})");
    }
}

TEST(ShellHandle, HelpersAreOnlyTheBundledOnes) {
    ShellBuilder builder(app_config(), process_env());
    AppHandle& handle = builder.handle();
    // A shell name, a path that climbs out, a near-miss of a bundled name and the empty name must
    // all be refused with the same message.
    for (const char* name : {"sh", "../ffmpeg", "ffmpeg2", ""}) {
        auto child = handle.spawn_helper(name, {});
        ASSERT_FALSE(child.has_value()) << name;
        EXPECT_NE(child.error().message().find("not part of the bundle"), std::string::npos);
    }
    // resource_path keeps the requested relative path's last parts, so the file and its folder
    // name come back unchanged.
    EXPECT_EQ(handle.resource_path("binaries/ffmpeg").filename(), "ffmpeg");
    EXPECT_EQ(handle.resource_path("resources/font.ttf").parent_path().filename(), "resources");
}

}  // namespace
}  // namespace quillory
