#pragma once

#include <QObject>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_config.hpp"
#include "platform/error.hpp"

class QMenu;
class QSystemTrayIcon;
class QAction;

namespace quillory {

class ChildRegistry;
class ShellWindow;

inline constexpr const char* k_tray_tooltip = "Quillory";
inline constexpr const char* k_rename_selected_id = "rename_selected";
inline constexpr const char* k_search_id = "search";
inline constexpr const char* k_progress_id = "progress";
inline constexpr const char* k_quit_id = "quit";

// One entry of the tray menu; an empty id is a separator.
struct TrayItem {
    std::string id;
    std::string title;
    bool separator() const { return id.empty(); }
};

struct SystemTray {
    std::vector<TrayItem> items;
    std::string tooltip;
};

SystemTray setup_system_tray();

struct TrayEvent {
    enum class Kind { menu_item_click, left_click, other } kind;
    std::string id;  // the item of a menu click
};

// What the tray handler acts on. Main thread only.
class TrayContext {
public:
    virtual ~TrayContext() = default;
    virtual ShellWindow* find_window(std::string_view label) = 0;
    virtual void open_window(ShellWindow* existing, std::string_view route) = 0;
    // Kills every running helper executable and whatever it started.
    virtual void kill_children() = 0;
    // Ends the process with status through its one orderly end (the shell's
    // Shell::end): steps in progress finish, queue writes land, work folders go.
    virtual void exit(int status) = 0;
};

// start_rename_selected starts the Finder-selection rename as a task and returns at once;
// Search and Queue Progress open the window labelled main_window.
void handle_tray_event(TrayContext& context, const TrayEvent& event, std::string_view main_window,
                       const std::function<void()>& start_rename_selected);

// The tray icon with its menu; item titles can change later. Main thread only.
class TrayIcon : public QObject {
    Q_OBJECT
public:
    // The icon's look and whether a left click opens the menu are the configuration's.
    TrayIcon(const SystemTray& tray, const std::string& icon_path, const AppConfig& config,
             std::function<void(const TrayEvent&)> on_event);
    ~TrayIcon() override;

    Result<void> set_item_title(std::string_view id, std::string_view title);
    std::string item_title(std::string_view id) const;
    QMenu* menu() const { return menu_; }
    // Activates an item as a click would.
    void click(std::string_view id);

private:
    QAction* find(std::string_view id) const;

    QMenu* menu_;
    QSystemTrayIcon* icon_;
    bool menu_on_left_click_;
    std::function<void(const TrayEvent&)> on_event_;
};

}  // namespace quillory
