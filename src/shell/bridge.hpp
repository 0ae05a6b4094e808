#pragma once

#include <QFuture>
#include <QObject>
#include <QString>
#include <QThreadPool>
#include <QTimer>
#include <QUrl>
#include <functional>
#include <string_view>
#include <vector>

#include "core/command.hpp"
#include "platform/json.hpp"
#include "shell/event_outbox.hpp"

namespace quillory {

class GlobalShortcuts;
class PageCalls;
class PageHttp;
class ShellWindow;

// The threads that run the pages' native commands and file calls, never the main
// thread. Commands run side by side, so a long search holds up no other command;
// file calls run one at a time in the order they came, as the pages expect of
// writes they do not wait for. Dropping it waits for the work under way.
class BridgeWorkers {
public:
    BridgeWorkers();
    ~BridgeWorkers();

    QFuture<QString> run_command(std::function<QString()> work);
    QFuture<QString> run_file_call(std::function<QString()> work);

private:
    QThreadPool commands_;
    QThreadPool files_;
};

// What one window's bridge reaches on the native side. Main thread only.
struct BridgeServices {
    // Runs on a command worker: the dispatcher must be safe on any thread.
    std::function<CommandResult(std::string_view, const Json&)> invoke;
    const PageCalls* calls = nullptr;  // run on the file worker
    GlobalShortcuts* shortcuts = nullptr;
    const PageHttp* http = nullptr;  // the pages' requests to the maker's service
    // Sends an event to every window.
    std::function<void(const QString&, const QString&)> broadcast;
    std::function<void()> relaunch;
    std::function<bool(const QString&)> open_address;  // opens in the default browser
    std::function<void()> check_for_update;            // the pages' check-for-update event
    // The address of the document the channel serves; every call is refused
    // unless it is one of the application's own pages.
    std::function<QUrl()> sender;
    BridgeWorkers* workers = nullptr;  // must outlive the bridge
};

// The object the pages call through the web channel. Answers are JSON texts
// {"ok": true, "value": ...} or {"ok": false, "error": "..."}, so that key order
// survives the trip. The methods return at once on the main thread; commands and
// file calls answer once their worker is done.
class Bridge : public QObject {
    Q_OBJECT
public:
    Bridge(ShellWindow& window, BridgeServices services, QObject* parent = nullptr);

    // A native command with its JSON object of named arguments.
    Q_INVOKABLE QFuture<QString> invoke(const QString& command, const QString& args_json);
    // A page-side system call, checked against its scope before it runs.
    Q_INVOKABLE QFuture<QString> call(const QString& name, const QString& args_json);
    // A POST to the maker's service; the answer comes as `answered`.
    Q_INVOKABLE void request(int id, const QString& args_json);
    // A page's event, sent to every window.
    Q_INVOKABLE void emit_event(const QString& name, const QString& payload_json);
    // Moves the window with the pointer (the drag strip).
    Q_INVOKABLE void start_system_move();
    // The page has handled count more of the native events it was sent.
    Q_INVOKABLE void events_handled(int count);
    // The page has just connected to native_event: a page loaded anew, which
    // was sent nothing yet.
    Q_INVOKABLE void events_connected();

    // Sends an event to this window's page through its outbox: a batch at a
    // time, the next once the page has handled the last. Main thread only.
    void deliver(std::string name, std::string payload_json);
    // Several at once, which may then go out in one batch.
    void deliver(std::vector<EventOutbox::Event> events);

    // The answer of a call as the pages receive it; exposed for tests.
    static QString answer_text(const CommandResult& result);

Q_SIGNALS:
    void native_event(const QString& name, const QString& payload_json);
    void shortcut_pressed(const QString& accelerator);
    void answered(int id, const QString& result_json);

private:
    CommandResult window_call(std::string_view name, const Json& args);
    // Refuses a call whose document is not one of the application's pages, or
    // whose name or argument text passes its limit; checked on the main thread.
    CommandResult admit(const char* kind, const QString& name, const QString& args_json,
                        std::size_t max_chars) const;

    void send_waiting();
    bool from_app_page() const;

    ShellWindow& window_;
    BridgeServices services_;
    EventOutbox outbox_;
    // A page that stops answering (a hung script, a document without the
    // bridge's client) is sent the next batch after this wait all the same.
    QTimer unanswered_;
};

// Parses the page's argument text: empty means {}, anything but an object is refused.
CommandResult parse_arguments(const QString& args_json, std::string_view for_what);

// The size limits of the native commands' arguments ("query", "filePath").
CommandResult check_command_arguments(std::string_view command, const Json& args);

}  // namespace quillory
