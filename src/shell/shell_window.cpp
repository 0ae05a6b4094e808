/*
 * Each ShellWindow is a plain widget whose whole area is one web view, built by show_pages on a
 * given profile with an AppPage and loaded with a URL. Close requests and focus changes go to the
 * handler set through set_event_handler, which can veto a close through close_prevented.
 * QtNativeApplication applies its activation policy and hiding to every top-level ShellWindow.
 */
#include "shell/shell_window.hpp"

#include <QApplication>
#include <QCloseEvent>
#include <QPalette>
#include <QVBoxLayout>
#include <QWebEnginePage>
#include <QWebEngineView>

#include "shell/app_page.hpp"

namespace quillory {

ShellWindow::ShellWindow(std::string label, NativeApplication& application,
                         std::uint64_t style_mask)
    : label_(std::move(label)), application_(application), style_mask_(style_mask) {
    setObjectName(QString::fromStdString(label_));
    // A closed window is only hidden, not destroyed, so find_window still finds it by label and it
    // can be shown again.
    setAttribute(Qt::WA_DeleteOnClose, false);
    // show_pages adds the view through layout(), so the layout must exist first; zero margins let
    // the view fill the window.
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
}

void ShellWindow::show_pages(QWebEngineProfile* profile, const QUrl& url) {
    view_ = new QWebEngineView(this);
    auto* page = new AppPage(profile, view_);
    view_->setPage(page);
    layout()->addWidget(view_);
    // Black is painted until the document draws, matching the dark appearance.
    page->setBackgroundColor(Qt::black);
    view_->load(url);
}

Result<void> ShellWindow::show_window() {
    show();
    // show() reports nothing itself, so visibility is checked afterwards.
    if (!isVisible()) return fail("the window could not be shown");
    return {};
}

Result<void> ShellWindow::set_focus() {
    raise();
    activateWindow();
    return {};
}

void ShellWindow::set_title_visibility(TitleVisibility visibility) {
    // Only stored here; nothing else reads it in this code.
    title_visibility_ = visibility;
}

void ShellWindow::set_appearance(Appearance appearance) {
    appearance_ = appearance;
    if (appearance != Appearance::vibrant_dark) {
        setPalette(QApplication::palette());
        return;
    }
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(0, 0, 0));
    dark.setColor(QPalette::WindowText, QColor(240, 240, 240));
    dark.setColor(QPalette::Base, QColor(24, 24, 24));
    dark.setColor(QPalette::AlternateBase, QColor(36, 36, 36));
    dark.setColor(QPalette::Text, QColor(240, 240, 240));
    dark.setColor(QPalette::Button, QColor(36, 36, 36));
    dark.setColor(QPalette::ButtonText, QColor(240, 240, 240));
    dark.setColor(QPalette::Highlight, QColor(80, 110, 200));
    dark.setColor(QPalette::HighlightedText, QColor(255, 255, 255));
    setPalette(dark);
}

// prevented is written only when a handler exists, so callers preset it; closeEvent presets false,
// so a close goes ahead when no handler is set.
void ShellWindow::deliver(WindowEventKind kind, bool* prevented) {
    if (!handler_) return;
    WindowEvent event{*this, application_, kind};
    handler_(event);
    if (prevented) *prevented = event.close_prevented;
}

void ShellWindow::closeEvent(QCloseEvent* event) {
    bool prevented = false;
    deliver(WindowEventKind::close_requested, &prevented);
    if (prevented) {
        event->ignore();
    } else {
        event->accept();
    }
}

void ShellWindow::changeEvent(QEvent* event) {
    // ActivationChange comes on both gaining and losing focus; isActiveWindow tells which.
    if (event->type() == QEvent::ActivationChange) {
        deliver(isActiveWindow() ? WindowEventKind::focused : WindowEventKind::unfocused);
    }
    QWidget::changeEvent(event);
}

void QtNativeApplication::set_activation_policy(ActivationPolicy policy) {
    // The same policy again leaves the windows untouched.
    if (policy == policy_) return;
    policy_ = policy;
    // The taskbar entry is the Dock icon's nearest kin: a tool window has none.
    bool skip = policy == ActivationPolicy::accessory;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (!qobject_cast<ShellWindow*>(w)) continue;
        bool visible = w->isVisible();
        w->setWindowFlag(Qt::Tool, skip);
        // Changing a window flag hides a shown widget, so windows that were visible are shown
        // again.
        if (visible) w->show();
    }
}

Result<void> QtNativeApplication::hide() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (qobject_cast<ShellWindow*>(w)) w->hide();
    }
    return {};
}

}  // namespace quillory
