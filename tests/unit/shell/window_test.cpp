/*
 * Tests the window rules: how handle_window_exit answers each event kind, how open_window reuses
 * or builds the main window, what set_transparent_title_bar changes in the style mask, and how
 * set_dark_theme walks a list of windows. The fakes record hides, activation policies and built
 * windows, so most tests check the requests made without a native application; one test uses
 * QtNativeApplication to see a real close turned into a hide.
 */
#include "shell/window.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <sstream>

#include "fakes.hpp"

namespace quillory {
namespace {

using testing::FakeNativeApplication;
using testing::FakeWindowHost;

// A close request is prevented, hides the application once and switches to the accessory policy;
// focus switches to regular; unfocus and other change nothing.
TEST(HandleWindowExit, EachEventKind) {
    struct Case {
        WindowEventKind kind;
        bool prevented;
        int hides;
        std::vector<ActivationPolicy> policies;
    } cases[] = {
        {WindowEventKind::close_requested, true, 1, {ActivationPolicy::accessory}},
        {WindowEventKind::focused, false, 0, {ActivationPolicy::regular}},
        {WindowEventKind::unfocused, false, 0, {}},
        {WindowEventKind::other, false, 0, {}},
    };
    for (const auto& c : cases) {
        FakeNativeApplication app;
        ShellWindow window("main", app, k_default_style_mask);
        // The event refers to the window and the application, and the handler reports back through
        // close_prevented.
        WindowEvent event{window, app, c.kind};
        handle_window_exit(event);
        EXPECT_EQ(event.close_prevented, c.prevented);
        EXPECT_EQ(app.hides, c.hides);
        EXPECT_EQ(app.policies, c.policies);
    }
}

TEST(HandleWindowExit, ClosingTheRealWindowHidesItAndKeepsItOffTheTaskbar) {
    QtNativeApplication app;
    ShellWindow window("main", app, k_default_style_mask);
    window.set_event_handler(handle_window_exit);
    window.show();
    ASSERT_TRUE(window.isVisible());

    // close() returns false because the handler prevents it, yet the window still ends up hidden.
    EXPECT_FALSE(window.close()) << "the close is refused";
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(app.activation_policy(), ActivationPolicy::accessory);
    // While the policy is accessory the window carries Qt::Tool, and switching back to regular
    // takes the flag away again.
    EXPECT_TRUE(window.windowFlags().testFlag(Qt::Tool)) << "no taskbar entry while Accessory";

    app.set_activation_policy(ActivationPolicy::regular);
    EXPECT_FALSE(window.windowFlags().testFlag(Qt::Tool));
}

TEST(OpenWindow, AnExistingWindowComesBackOnItsOwnPage) {
    FakeWindowHost host;
    // Starts from accessory, then clears the recorded policies so only the change made by
    // open_window is seen.
    host.app.set_activation_policy(ActivationPolicy::accessory);
    host.app.policies.clear();
    ShellWindow& existing = host.add("main");
    std::ostringstream err;

    // With an existing window it is shown again, the route is ignored, nothing is built and the
    // policy becomes regular.
    open_window(host, &existing, "/queue", app_config().main_window, err);

    EXPECT_TRUE(existing.isVisible());
    EXPECT_TRUE(host.built.empty()) << "the route is not used";
    EXPECT_EQ(host.app.policies, std::vector{ActivationPolicy::regular});
    EXPECT_EQ(err.str(), "");
}

TEST(OpenWindow, WithoutAWindowBuildsMainAtTheRouteWithATransparentTitleBar) {
    FakeWindowHost host;
    std::ostringstream err;

    // With no existing window, main is built from the config at the route: 900 by 600, titled, not
    // fullscreen, with the full-size-content bit added to the default mask and a hidden,
    // transparent title.
    open_window(host, nullptr, "/queue", app_config().main_window, err);

    ASSERT_EQ(host.built.size(), 1u);
    EXPECT_EQ(host.built[0].label, "main");
    EXPECT_EQ(host.built[0].route, "/queue");
    EXPECT_EQ(host.built[0].width, 900);
    EXPECT_EQ(host.built[0].height, 600);
    EXPECT_EQ(host.built[0].title, "Quillory");
    EXPECT_FALSE(host.built[0].fullscreen);
    ShellWindow* window = host.find_window("main");
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->style_mask(), k_default_style_mask | k_style_full_size_content_view);
    EXPECT_EQ(window->title_visibility(), TitleVisibility::hidden);
    EXPECT_TRUE(window->titlebar_appears_transparent());
    EXPECT_EQ(window->appearance(), Appearance::none) << "a later window gets no dark appearance";
    EXPECT_EQ(host.app.policies, std::vector{ActivationPolicy::regular});
    EXPECT_EQ(err.str(), "");
}

TEST(OpenWindow, AFailedBuildIsReportedOnStandardError) {
    FakeWindowHost host;
    // refuse_builds makes every build fail, so open_window must print its fixed line to err and
    // leave no window behind.
    host.refuse_builds = true;
    std::ostringstream err;
    open_window(host, nullptr, "/", app_config().main_window, err);
    EXPECT_EQ(err.str(), "Failed to create a new window.\n");
    EXPECT_TRUE(host.windows().empty());
}

// The masks cover no bits, the default, the bit already set, all low 32 bits, and one bit above
// 32; turning on ORs the bit in and turning off ANDs it out, so the other bits always survive.
TEST(SetTransparentTitleBar, TouchesBit15AndNothingElse) {
    struct Case {
        std::uint64_t mask;
    } cases[] = {{0},
                 {k_default_style_mask},
                 {k_default_style_mask | k_style_full_size_content_view},
                 {0xFFFF'FFFFull},
                 {1ull << 40}};
    for (const auto& c : cases) {
        FakeNativeApplication app;
        ShellWindow window("main", app, c.mask);
        set_transparent_title_bar(window, true);
        EXPECT_EQ(window.style_mask(), c.mask | k_style_full_size_content_view);
        EXPECT_EQ(window.title_visibility(), TitleVisibility::hidden);
        EXPECT_TRUE(window.titlebar_appears_transparent());

        set_transparent_title_bar(window, false);
        EXPECT_EQ(window.style_mask(), c.mask & ~k_style_full_size_content_view);
        EXPECT_EQ(window.title_visibility(), TitleVisibility::visible);
        EXPECT_FALSE(window.titlebar_appears_transparent());
    }
}

TEST(SetDarkTheme, GivesEveryWindowTheDarkAppearanceAndPalette) {
    FakeNativeApplication app;
    ShellWindow first("main", app, k_default_style_mask);
    ShellWindow second("other", app, k_default_style_mask);
    // Both windows get the dark appearance, with a window colour of lightness under 50 and text of
    // lightness over 200.
    ASSERT_TRUE(set_dark_theme({&first, &second}).has_value());
    for (ShellWindow* w : {&first, &second}) {
        EXPECT_EQ(w->appearance(), Appearance::vibrant_dark);
        EXPECT_LT(w->palette().color(QPalette::Window).lightness(), 50);
        EXPECT_GT(w->palette().color(QPalette::WindowText).lightness(), 200);
    }
}

TEST(SetDarkTheme, AWindowWithoutANativeSideStopsWithInvalidWindowHandle) {
    FakeNativeApplication app;
    ShellWindow first("main", app, k_default_style_mask);
    ShellWindow last("other", app, k_default_style_mask);
    // A null entry in the middle stops the walk: the windows before it are dark, the error is
    // returned, and those after it are untouched.
    auto result = set_dark_theme({&first, nullptr, &last});
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message(), "Invalid window handle");
    EXPECT_EQ(first.appearance(), Appearance::vibrant_dark);
    EXPECT_EQ(last.appearance(), Appearance::none) << "windows after it are left as they are";
}

}  // namespace
}  // namespace quillory
