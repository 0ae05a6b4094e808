#pragma once

#include <QWidget>
#include <functional>
#include <string>

#include "platform/appkit.hpp"
#include "platform/error.hpp"

class QWebEngineView;
class QWebEngineProfile;

namespace quillory {

class ShellWindow;

enum class WindowEventKind { close_requested, focused, unfocused, other };

// A window event as the window-event handler sees it.
struct WindowEvent {
    ShellWindow& window;
    NativeApplication& application;
    WindowEventKind kind;
    bool close_prevented = false;
    void prevent_close() { close_prevented = true; }
};

using WindowEventHandler = std::function<void(WindowEvent&)>;

// A window of the application: a label, its AppKit-like native state and,
// when it shows pages, a web view. Main thread only.
class ShellWindow : public QWidget, public NativeWindow {
    Q_OBJECT
public:
    ShellWindow(std::string label, NativeApplication& application, std::uint64_t style_mask);

    const std::string& label() const { return label_; }
    QWebEngineView* web_view() const { return view_; }
    // Gives the window a web view on profile, loading url.
    void show_pages(QWebEngineProfile* profile, const QUrl& url);
    void set_event_handler(WindowEventHandler handler) { handler_ = std::move(handler); }

    Result<void> show_window();
    Result<void> set_focus();

    std::uint64_t style_mask() const override { return style_mask_; }
    void set_style_mask(std::uint64_t mask) override { style_mask_ = mask; }
    TitleVisibility title_visibility() const override { return title_visibility_; }
    void set_title_visibility(TitleVisibility visibility) override;
    bool titlebar_appears_transparent() const override { return titlebar_transparent_; }
    void set_titlebar_appears_transparent(bool transparent) override {
        titlebar_transparent_ = transparent;
    }
    Appearance appearance() const override { return appearance_; }
    // The dark appearance gives the window a dark palette.
    void set_appearance(Appearance appearance) override;

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void deliver(WindowEventKind kind, bool* prevented = nullptr);

    std::string label_;
    NativeApplication& application_;
    QWebEngineView* view_ = nullptr;
    WindowEventHandler handler_;
    std::uint64_t style_mask_;
    TitleVisibility title_visibility_ = TitleVisibility::visible;
    bool titlebar_transparent_ = false;
    Appearance appearance_ = Appearance::none;
};

// The application object over Qt: Accessory hides the windows from the taskbar.
class QtNativeApplication : public NativeApplication {
public:
    void set_activation_policy(ActivationPolicy policy) override;
    ActivationPolicy activation_policy() const override { return policy_; }
    Result<void> hide() override;

private:
    ActivationPolicy policy_ = ActivationPolicy::regular;
};

}  // namespace quillory
