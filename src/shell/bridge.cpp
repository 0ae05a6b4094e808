/*
 * Connects the web pages to the native side. Every incoming call is first admitted: the sender
 * must be one of the application's pages, and its name and argument text must fit their limits.
 * Commands then run on an eight-thread pool, file calls on a one-thread pool and window calls on
 * the main thread; each answers with a JSON object holding ok plus value or error. HTTP requests
 * go to the http service, which answers through the answered signal. Events for the pages go
 * through an outbox in batches; a handled count, a page connecting or two quiet seconds lead to
 * the next send.
 */
#include "shell/bridge.hpp"

#include <QMetaType>
#include <QPointer>
#include <QPromise>
#include <QWindow>

#include "rename/queue_state.hpp"
#include "shell/bridge_limits.hpp"
#include "shell/global_shortcuts.hpp"
#include "shell/page_calls.hpp"
#include "shell/page_http.hpp"
#include "shell/page_scope.hpp"
#include "shell/schemes.hpp"
#include "shell/shell_window.hpp"
#include "shell/updater.hpp"

namespace quillory {

namespace {

// Commands wait on the application's state, which a rename run may hold for a
// while; enough threads that a few waiting ones leave others free.
constexpr int k_command_threads = 8;
// How long a page may take over a batch of events before it is sent the next.
constexpr int k_unanswered_events_ms = 2000;
// Window calls carry a shortcut or an address at most.
constexpr std::size_t k_max_window_call_chars = 4096;

std::string text(const QString& q) { return q.toStdString(); }

QFuture<QString> ready(const CommandResult& result) {
    return QtFuture::makeReadyFuture(Bridge::answer_text(result));
}

// The future is handed back before the work runs. The worker adds its single result and finishes
// the promise, which completes the future.
QFuture<QString> run_on(QThreadPool& pool, std::function<QString()> work) {
    // Shared: the pool takes copyable work only.
    auto promise = std::make_shared<QPromise<QString>>();
    QFuture<QString> future = promise->future();
    promise->start();
    pool.start([promise, work = std::move(work)] {
        promise->addResult(work());
        promise->finish();
    });
    return future;
}

// Limits of the commands' text arguments, by command.
struct ArgumentLimit {
    std::string_view command;
    std::string_view key;
    std::size_t max_bytes;
};
// Each entry limits one text argument of one command by its UTF-8 byte size; commands not listed
// here are bound only by the call limit.
constexpr ArgumentLimit k_argument_limits[] = {
    {"search_index", "query", k_max_query_bytes},
    {"open_file_in_finder", "filePath", k_max_path_bytes},
};

}  // namespace

BridgeWorkers::BridgeWorkers() {
    commands_.setMaxThreadCount(k_command_threads);
    // With a single thread, file calls run one at a time.
    files_.setMaxThreadCount(1);
}

BridgeWorkers::~BridgeWorkers() {
    commands_.waitForDone();
    files_.waitForDone();
}

QFuture<QString> BridgeWorkers::run_command(std::function<QString()> work) {
    return run_on(commands_, std::move(work));
}

QFuture<QString> BridgeWorkers::run_file_call(std::function<QString()> work) {
    return run_on(files_, std::move(work));
}

// Blank text and JSON null both read as an empty object, so a call without arguments may send
// nothing. Any other non-object, such as an array or a number, is refused. Parsing runs with
// exceptions off, so bad JSON comes back as a discarded value instead of a throw.
CommandResult parse_arguments(const QString& args_json, std::string_view for_what) {
    if (args_json.trimmed().isEmpty()) return Json::object();
    Json args = Json::parse(args_json.toStdString(), nullptr, false);
    if (args.is_discarded()) {
        return std::unexpected("invalid args for " + std::string(for_what) + ": not JSON");
    }
    if (args.is_null()) return Json::object();
    if (!args.is_object()) {
        return std::unexpected("invalid args for " + std::string(for_what) +
                               ": expected a JSON object");
    }
    return args;
}

CommandResult check_command_arguments(std::string_view command, const Json& args) {
    for (const auto& limit : k_argument_limits) {
        if (limit.command != command) continue;
        auto value = args.find(limit.key);
        // Only text values are measured; a missing key or one of another kind passes here and is
        // left to the command itself.
        if (value == args.end() || !value->is_string()) continue;
        auto ok = check_size(
            "argument `" + std::string(limit.key) + "` of command `" + std::string(command) + "`",
            value->get_ref<const std::string&>().size(), limit.max_bytes);
        if (!ok) return std::unexpected(ok.error().report());
    }
    return args;
}

Bridge::Bridge(ShellWindow& window, BridgeServices services, QObject* parent)
    : QObject(parent),
      window_(window),
      services_(std::move(services)),
      outbox_({std::string(k_rename_selected_files_event)}) {
    // Lets the web channel wait for the answers these methods return.
    qRegisterMetaType<QFuture<QString>>();
    // The timer is single-shot and restarted by every batch sent, so it fires only two seconds
    // after the latest batch if nothing has restarted it.
    unanswered_.setSingleShot(true);
    unanswered_.setInterval(k_unanswered_events_ms);
    connect(&unanswered_, &QTimer::timeout, this, [this] {
        outbox_.forget_handed_over();
        send_waiting();
    });
}

// The answer always holds "ok". It holds "value" only on success and "error" only on failure, for
// example ok false with error "command x not found".
QString Bridge::answer_text(const CommandResult& result) {
    Json answer = Json::object();
    answer["ok"] = result.has_value();
    if (result) {
        answer["value"] = *result;
    } else {
        answer["error"] = result.error();
    }
    return QString::fromStdString(to_compact_json(answer));
}

// Success is a null value used only as a pass mark; callers test it for an error and pass any
// failure straight back. The origin is checked before either size.
CommandResult Bridge::admit(const char* kind, const QString& name, const QString& args_json,
                            std::size_t max_chars) const {
    QUrl sender = services_.sender ? services_.sender() : QUrl();
    if (!is_app_origin(sender)) {
        return std::unexpected(std::string(k_not_allowed_text) + ": " + kind +
                               " from a document that is not one of the application's pages");
    }
    // Sizes in UTF-16 units here: the main thread neither converts nor parses a huge text.
    if (auto ok = check_size(std::string(kind) + " name", static_cast<std::size_t>(name.size()),
                             k_max_name_bytes, "characters");
        !ok) {
        return std::unexpected(ok.error().report());
    }
    auto ok = check_size("the argument text of " + std::string(kind) + " " +
                             text(name.left(static_cast<qsizetype>(k_max_name_bytes))),
                         static_cast<std::size_t>(args_json.size()), max_chars, "characters");
    if (!ok) return std::unexpected(ok.error().report());
    return Json(nullptr);
}

// Only admission runs on the calling thread. Parsing, the per-command limits and the command
// itself run on the command pool, and an exception from the command becomes a failed answer
// carrying its message.
QFuture<QString> Bridge::invoke(const QString& command, const QString& args_json) {
    if (auto admitted = admit("command", command, args_json, k_max_call_chars); !admitted) {
        return ready(admitted);
    }
    if (!services_.invoke || !services_.workers) {
        return ready(std::unexpected("command " + text(command) + " not found"));
    }
    return services_.workers->run_command([invoke = services_.invoke, command, args_json] {
        std::string name = text(command);
        auto args = parse_arguments(args_json, "command `" + name + "`");
        if (!args) return answer_text(args);
        auto checked = check_command_arguments(name, *args);
        if (!checked) return answer_text(checked);
        try {
            return answer_text(invoke(name, *args));
        } catch (const std::exception& e) {
            return answer_text(std::unexpected(std::string(e.what())));
        }
    });
}

// A call counts as a file call only when PageCalls handles its name and both the call service and
// the workers exist. File calls get the larger call limit and the one-thread pool; any other call
// is a window call limited to 4096 characters. An exception in either kind is reported as invalid
// arguments.
QFuture<QString> Bridge::call(const QString& name, const QString& args_json) {
    std::string call_name = text(name);
    bool file_call = PageCalls::handles(call_name) && services_.calls && services_.workers;
    std::size_t max_chars = file_call ? k_max_call_chars : k_max_window_call_chars;
    if (auto admitted = admit("call", name, args_json, max_chars); !admitted) {
        return ready(admitted);
    }
    if (file_call) {
        return services_.workers->run_file_call([calls = services_.calls, call_name, args_json] {
            auto args = parse_arguments(args_json, call_name);
            if (!args) return answer_text(args);
            try {
                return answer_text(calls->call(call_name, *args));
            } catch (const std::exception& e) {
                return answer_text(
                    std::unexpected("invalid args for " + call_name + ": " + e.what()));
            }
        });
    }
    // Window calls need the main thread; each is a short exchange with the X server.
    auto args = parse_arguments(args_json, call_name);
    if (!args) return ready(args);
    try {
        return ready(window_call(call_name, *args));
    } catch (const std::exception& e) {
        return ready(std::unexpected("invalid args for " + call_name + ": " + e.what()));
    }
}

// Each named call runs only when its service is present. An unknown name, or a known one whose
// service is absent, falls through to the not-allowed failure. A registered shortcut's press is
// emitted as shortcut_pressed with the shortcut text as the page sent it.
CommandResult Bridge::window_call(std::string_view name, const Json& args) {
    auto accelerator = [&]() -> std::expected<std::string, std::string> {
        if (!args.contains("shortcut") || !args["shortcut"].is_string()) {
            return std::unexpected(std::string("missing or non-text argument `shortcut`"));
        }
        return args["shortcut"].get<std::string>();
    };
    if (name == "shortcut_is_registered" && services_.shortcuts) {
        auto acc = accelerator();
        if (!acc) return std::unexpected(acc.error());
        return Json(services_.shortcuts->is_registered(*acc));
    }
    if (name == "shortcut_unregister_all" && services_.shortcuts) {
        services_.shortcuts->unregister_all();
        return Json(nullptr);
    }
    if (name == "shortcut_register" && services_.shortcuts) {
        auto acc = accelerator();
        if (!acc) return std::unexpected(acc.error());
        QString pressed = QString::fromStdString(*acc);
        auto done = services_.shortcuts->register_shortcut(
            *acc, [this, pressed] { Q_EMIT shortcut_pressed(pressed); });
        if (!done) return std::unexpected(done.error().report());
        return Json(nullptr);
    }
    if (name == "shell_open" && services_.calls) {
        if (!args.contains("address") || !args["address"].is_string()) {
            return std::unexpected(std::string("missing or non-text argument `address`"));
        }
        std::string address = args["address"].get<std::string>();
        auto allowed = services_.calls->check_open_address(address);
        if (!allowed) return std::unexpected(allowed.error().report());
        // Without an open_address service, the address is only checked and the call still
        // succeeds.
        if (services_.open_address && !services_.open_address(QString::fromStdString(address))) {
            return std::unexpected("failed to open " + address);
        }
        return Json(nullptr);
    }
    if (name == "process_relaunch" && services_.relaunch) {
        services_.relaunch();
        return Json(nullptr);
    }
    return std::unexpected(std::string(k_not_allowed_text) + ": " + std::string(name));
}

// The answer comes through the answered signal, tagged with the caller's id, rather than as a
// return value. The QPointer drops an answer that arrives after the bridge is gone.
void Bridge::request(int id, const QString& args_json) {
    auto answer = [bridge = QPointer<Bridge>(this), id](const CommandResult& result) {
        if (bridge) Q_EMIT bridge->answered(id, answer_text(result));
    };
    // The body's own limit is checked once it is parsed; this one keeps a huge
    // text from being parsed on the main thread at all.
    if (auto admitted = admit("request", QStringLiteral("request"), args_json,
                              k_max_body_bytes + k_max_window_call_chars);
        !admitted) {
        return answer(admitted);
    }
    auto args = parse_arguments(args_json, "request");
    if (!args) return answer(args);
    if (!services_.http)
        return answer(std::unexpected(std::string(k_not_allowed_text) + ": request"));
    services_.http->post(*args, answer);
}

// An event from a foreign document, or one over the event limit, is dropped with no answer. The
// update-check event starts the check and is still passed to broadcast.
void Bridge::emit_event(const QString& name, const QString& payload_json) {
    if (auto admitted = admit("event", name, payload_json, k_max_event_bytes); !admitted) {
        return;
    }
    if (services_.check_for_update && name.toStdString() == k_check_for_update_event)
        services_.check_for_update();
    if (services_.broadcast) services_.broadcast(name, payload_json);
}

void Bridge::deliver(std::string name, std::string payload_json) {
    outbox_.push(std::move(name), std::move(payload_json));
    send_waiting();
}

void Bridge::deliver(std::vector<EventOutbox::Event> events) {
    for (auto& event : events) outbox_.push(std::move(event));
    send_waiting();
}

// The count is how many delivered events the page has handled. A zero or negative count, or one
// from a foreign document, changes nothing; otherwise the next waiting batch follows.
void Bridge::events_handled(int count) {
    if (count <= 0 || !from_app_page()) return;
    outbox_.acknowledge(static_cast<std::size_t>(count));
    send_waiting();
}

// A connecting page makes the outbox forget what it had handed over, and then whatever take gives
// is sent.
void Bridge::events_connected() {
    if (!from_app_page()) return;
    outbox_.forget_handed_over();
    send_waiting();
}

// A non-empty batch restarts the two-second timer before its events are emitted, with payloads
// decoded as UTF-8. An empty take sends nothing and leaves the timer alone.
void Bridge::send_waiting() {
    auto batch = outbox_.take();
    if (batch.empty()) return;
    unanswered_.start();
    for (auto& event : batch)
        Q_EMIT native_event(QString::fromStdString(event.name), QString::fromUtf8(event.text()));
}

// False when there is no sender service, so actions meant only for the application's pages then do
// nothing.
bool Bridge::from_app_page() const { return services_.sender && is_app_origin(services_.sender()); }

// Lets a page drag the window through the window manager. Nothing happens for a foreign document
// or before the window has a native handle.
void Bridge::start_system_move() {
    if (!from_app_page()) return;
    if (QWindow* handle = window_.windowHandle()) handle->startSystemMove();
}

}  // namespace quillory
