/*
 * Tests accelerator parsing and the X11 global shortcut grab. parse_accelerator is checked on
 * accepted texts, comparing every modifier flag and the keysym, and on refused texts. The
 * GlobalShortcuts tests register a counting callback, send real key presses through xdotool with
 * press, and pump the Qt event loop with wait_for until the counter reaches the expected value or
 * five seconds pass.
 */
#include "shell/accelerator.hpp"

#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include "platform/child_process.hpp"
#include "shell/global_shortcuts.hpp"

namespace quillory {
namespace {

// The cases show that Cmd, command and Super all set super, and Option sets alt. CmdOrCtrl sets
// ctrl, names are case-insensitive, and spaces around parts are ignored. A "+" after the separator
// is the plus key, and a lone key needs no modifier.
TEST(ParseAccelerator, AcceptedTexts) {
    struct Case {
        const char* text;
        bool super, ctrl, shift, alt;
        std::uint32_t keysym;
    } cases[] = {
        {"Cmd+I", true, false, false, false, XK_i},
        {"Cmd+Shift+R", true, false, true, false, XK_r},
        {"command+shift+r", true, false, true, false, XK_r},
        {"Super+Alt+F5", true, false, false, true, XK_F5},
        {"Ctrl+Option+9", false, true, false, true, XK_9},
        {"CmdOrCtrl+K", false, true, false, false, XK_k},
        {"Shift+Space", false, false, true, false, XK_space},
        {" Cmd + I ", true, false, false, false, XK_i},
        {"Ctrl++", false, true, false, false, XK_plus},
        {"F12", false, false, false, false, XK_F12},
    };
    for (const auto& c : cases) {
        auto acc = parse_accelerator(c.text);
        ASSERT_TRUE(acc.has_value()) << c.text << ": " << acc.error().message();
        EXPECT_EQ(acc->super, c.super) << c.text;
        EXPECT_EQ(acc->ctrl, c.ctrl) << c.text;
        EXPECT_EQ(acc->shift, c.shift) << c.text;
        EXPECT_EQ(acc->alt, c.alt) << c.text;
        EXPECT_EQ(acc->keysym, c.keysym) << c.text;
    }
}

// Refused: empty text, a missing or unknown key, an unknown modifier, two keys, F25, a modifier
// after a plus key, and a bare "+".
TEST(ParseAccelerator, RefusedTextsSayInvalidAccelerator) {
    for (const char* text :
         {"", "Cmd+", "Cmd+Foo", "Hyper+I", "Cmd+I+J", "F25", "Cmd++Shift", "+"}) {
        auto acc = parse_accelerator(text);
        ASSERT_FALSE(acc.has_value()) << text;
        EXPECT_NE(acc.error().message().find("Invalid accelerator"), std::string::npos) << text;
    }
}

// Reads child events until next_event yields nothing, so xdotool has exited before press returns.
void press(const std::string& keys) {
    auto registry = std::make_shared<ChildRegistry>();
    auto xdotool = ChildProcess::spawn("/usr/bin/xdotool", {"key", keys}, registry);
    ASSERT_TRUE(xdotool.has_value());
    while ((*xdotool)->next_event()) {
    }
}

// Processes events until the count reaches want or five seconds pass.
bool wait_for(const int& count, int want) {
    QElapsedTimer timer;
    timer.start();
    // count is a reference, so the loop sees increments made by callbacks that run inside
    // processEvents. Each pass waits at most 20 ms.
    while (count < want && timer.elapsed() < 5000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return count >= want;
}

// Presses go to the real X display, so this test needs a running X server with xdotool at
// /usr/bin/xdotool.
TEST(GlobalShortcuts, AKeyGrabOnTheRootWindowFiresWithAndWithoutNumLock) {
    GlobalShortcuts shortcuts;
    int presses = 0;
    ASSERT_TRUE(shortcuts.register_shortcut("Cmd+I", [&] { ++presses; }));
    EXPECT_TRUE(shortcuts.is_registered("Cmd+I"));
    EXPECT_FALSE(shortcuts.is_registered("Cmd+J"));

    press("super+i");
    EXPECT_TRUE(wait_for(presses, 1));
    // Turning Num_Lock on adds a modifier to the key event. The shortcut must still fire, and the
    // second toggle turns Num_Lock off again.
    press("Num_Lock");
    press("super+i");
    EXPECT_TRUE(wait_for(presses, 2)) << "NumLock on";
    press("Num_Lock");
    // ctrl+i has the same key but other modifiers, so only the following super+i may raise the
    // count to 3.
    press("ctrl+i");
    press("super+i");
    EXPECT_TRUE(wait_for(presses, 3));
    EXPECT_EQ(presses, 3) << "ctrl+i is not the shortcut";

    shortcuts.unregister_all();
    EXPECT_FALSE(shortcuts.is_registered("Cmd+I"));
    press("super+i");
    // No wait_for here because no press is expected: events are processed for up to 200 ms and the
    // count must stay at 3.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 200);
    EXPECT_EQ(presses, 3);
}

// A refused accelerator leaves nothing registered under its text.
TEST(GlobalShortcuts, AnUnreadableAcceleratorIsRefusedAndNothingIsGrabbed) {
    GlobalShortcuts shortcuts;
    auto result = shortcuts.register_shortcut("Cmd+", [] {});
    ASSERT_FALSE(result.has_value());
    EXPECT_NE(result.error().report().find("Invalid accelerator"), std::string::npos);
    EXPECT_FALSE(shortcuts.is_registered("Cmd+"));
}

}  // namespace
}  // namespace quillory
