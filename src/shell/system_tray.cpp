/*
 * Builds the tray menu, turns its clicks into window opens, a helper shutdown or a rename start,
 * and wraps Qt's tray icon. TrayIcon makes one QAction per item from setup_system_tray and uses
 * the item id as the action's object name, so lookups by id (find, set_item_title, item_title,
 * click) work. Clicks reach the on_event callback as TrayEvent values, which handle_tray_event
 * dispatches against a TrayContext.
 */
#include "shell/system_tray.hpp"

#include <QAction>
#include <QCursor>
#include <QIcon>
#include <QMenu>
#include <QSystemTrayIcon>

namespace quillory {

SystemTray setup_system_tray() {
    SystemTray tray;
    // The entry with an empty id becomes a separator. The progress title is only a starting text,
    // which set_item_title can replace through k_progress_id.
    tray.items = {
        {k_rename_selected_id, "Rename Selected         (\u2318 + R)"},
        {k_search_id, "Search"},
        {k_progress_id, "Queue Progress: 0/0"},
        {"", ""},
        {k_quit_id, "Quit Quillory"},
    };
    tray.tooltip = k_tray_tooltip;
    return tray;
}

void handle_tray_event(TrayContext& context, const TrayEvent& event, std::string_view main_window,
                       const std::function<void()>& start_rename_selected) {
    // Left clicks and other activations end here, and ids that match no branch do nothing.
    if (event.kind != TrayEvent::Kind::menu_item_click) return;
    if (event.id == k_quit_id) {
        // Helpers are killed before the orderly end begins.
        context.kill_children();
        context.exit(0);
    } else if (event.id == k_search_id) {
        context.open_window(context.find_window(main_window), "/");
    } else if (event.id == k_progress_id) {
        context.open_window(context.find_window(main_window), "/queue");
    } else if (event.id == k_rename_selected_id) {
        if (start_rename_selected) start_rename_selected();
    }
}

// The menu is created without a parent, so the destructor deletes it; the icon is a child of this
// object and is destroyed with it.
TrayIcon::TrayIcon(const SystemTray& tray, const std::string& icon_path, const AppConfig& config,
                   std::function<void(const TrayEvent&)> on_event)
    : menu_(new QMenu),
      icon_(new QSystemTrayIcon(this)),
      menu_on_left_click_(config.tray_menu_on_left_click),
      on_event_(std::move(on_event)) {
    for (const auto& item : tray.items) {
        if (item.separator()) {
            menu_->addSeparator();
            continue;
        }
        auto* action = menu_->addAction(QString::fromStdString(item.title));
        action->setObjectName(QString::fromStdString(item.id));
        // The id is copied into the lambda, so the item list need not outlive the icon.
        connect(action, &QAction::triggered, this, [this, id = item.id] {
            on_event_(TrayEvent{TrayEvent::Kind::menu_item_click, id});
        });
    }
    QIcon image(QString::fromStdString(icon_path));
#ifdef Q_OS_MACOS
    image.setIsMask(config.tray_icon_as_template);
#endif
    icon_->setIcon(image);
    icon_->setToolTip(QString::fromStdString(tray.tooltip));
    icon_->setContextMenu(menu_);
    // A Trigger pops the menu up when the configuration asks for it and is still reported as
    // left_click. Other reasons are reported as other, with an empty id.
    connect(icon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
        if (r == QSystemTrayIcon::Trigger && menu_on_left_click_) {
            menu_->popup(QCursor::pos());
        }
        on_event_(TrayEvent{
            r == QSystemTrayIcon::Trigger ? TrayEvent::Kind::left_click : TrayEvent::Kind::other,
            {}});
    });
    icon_->show();
}

TrayIcon::~TrayIcon() { delete menu_; }

// This is a linear search by object name, which the constructor set to the item id; it returns
// null when nothing matches.
QAction* TrayIcon::find(std::string_view id) const {
    for (QAction* action : menu_->actions()) {
        if (action->objectName().toStdString() == id) return action;
    }
    return nullptr;
}

Result<void> TrayIcon::set_item_title(std::string_view id, std::string_view title) {
    QAction* action = find(id);
    if (!action) return fail("tray item " + std::string(id) + " not found");
    action->setText(QString::fromUtf8(title.data(), static_cast<qsizetype>(title.size())));
    return {};
}

std::string TrayIcon::item_title(std::string_view id) const {
    QAction* action = find(id);
    return action ? action->text().toStdString() : std::string();
}

void TrayIcon::click(std::string_view id) {
    if (QAction* action = find(id)) action->trigger();
}

}  // namespace quillory
