#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <string_view>

#include "core/command.hpp"
#include "platform/json.hpp"

namespace quillory {

class GlobalShortcuts;
class PageCalls;
class PageHttp;
class ShellWindow;

// What one window's bridge reaches on the native side. Main thread only.
struct BridgeServices {
    std::function<CommandResult(std::string_view, const Json&)> invoke;
    const PageCalls* calls = nullptr;
    GlobalShortcuts* shortcuts = nullptr;
    const PageHttp* http = nullptr;  // the pages' requests to the maker's service
    // Sends an event to every window.
    std::function<void(const QString&, const QString&)> broadcast;
    std::function<void()> relaunch;
    std::function<bool(const QString&)> open_address;  // opens in the default browser
    std::function<void()> check_for_update;            // the pages' check-for-update event
};

// The object the pages call through the web channel. Answers are JSON texts
// {"ok": true, "value": ...} or {"ok": false, "error": "..."}, so that key order
// survives the trip.
class Bridge : public QObject {
    Q_OBJECT
public:
    Bridge(ShellWindow& window, BridgeServices services, QObject* parent = nullptr);

    // A native command with its JSON object of named arguments.
    Q_INVOKABLE QString invoke(const QString& command, const QString& args_json);
    // A page-side system call, checked against its scope before it runs.
    Q_INVOKABLE QString call(const QString& name, const QString& args_json);
    // A POST to the maker's service; the answer comes as `answered`.
    Q_INVOKABLE void request(int id, const QString& args_json);
    // A page's event, sent to every window.
    Q_INVOKABLE void emit_event(const QString& name, const QString& payload_json);
    // Moves the window with the pointer (the drag strip).
    Q_INVOKABLE void start_system_move();

    // The answer of a call as the pages receive it; exposed for tests.
    static QString answer_text(const CommandResult& result);

Q_SIGNALS:
    void native_event(const QString& name, const QString& payload_json);
    void shortcut_pressed(const QString& accelerator);
    void answered(int id, const QString& result_json);

private:
    CommandResult window_call(std::string_view name, const Json& args);

    ShellWindow& window_;
    BridgeServices services_;
};

// Parses the page's argument text: empty means {}, anything but an object is refused.
CommandResult parse_arguments(const QString& args_json, std::string_view for_what);

}  // namespace quillory
