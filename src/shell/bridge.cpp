#include "shell/bridge.hpp"

#include <QPointer>
#include <QWindow>

#include "shell/global_shortcuts.hpp"
#include "shell/page_calls.hpp"
#include "shell/page_http.hpp"
#include "shell/page_scope.hpp"
#include "shell/shell_window.hpp"
#include "shell/updater.hpp"

namespace quillory {

namespace {

std::string text(const QString& q) { return q.toStdString(); }

}  // namespace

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

Bridge::Bridge(ShellWindow& window, BridgeServices services, QObject* parent)
    : QObject(parent), window_(window), services_(std::move(services)) {}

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

QString Bridge::invoke(const QString& command, const QString& args_json) {
    std::string name = text(command);
    auto args = parse_arguments(args_json, "command `" + name + "`");
    if (!args) return answer_text(args);
    if (!services_.invoke) return answer_text(std::unexpected("command " + name + " not found"));
    try {
        return answer_text(services_.invoke(name, *args));
    } catch (const std::exception& e) {
        return answer_text(std::unexpected(std::string(e.what())));
    }
}

QString Bridge::call(const QString& name, const QString& args_json) {
    std::string call_name = text(name);
    auto args = parse_arguments(args_json, call_name);
    if (!args) return answer_text(args);
    try {
        if (PageCalls::handles(call_name) && services_.calls) {
            return answer_text(services_.calls->call(call_name, *args));
        }
        return answer_text(window_call(call_name, *args));
    } catch (const std::exception& e) {
        return answer_text(std::unexpected("invalid args for " + call_name + ": " + e.what()));
    }
}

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
    if (name == "shell_open") {
        if (!args.contains("address") || !args["address"].is_string()) {
            return std::unexpected(std::string("missing or non-text argument `address`"));
        }
        std::string address = args["address"].get<std::string>();
        auto allowed = PageCalls::check_open_address(address);
        if (!allowed) return std::unexpected(allowed.error().report());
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

void Bridge::request(int id, const QString& args_json) {
    auto answer = [bridge = QPointer<Bridge>(this), id](const CommandResult& result) {
        if (bridge) Q_EMIT bridge->answered(id, answer_text(result));
    };
    auto args = parse_arguments(args_json, "request");
    if (!args) return answer(args);
    if (!services_.http)
        return answer(std::unexpected(std::string(k_not_allowed_text) + ": request"));
    services_.http->post(*args, answer);
}

void Bridge::emit_event(const QString& name, const QString& payload_json) {
    if (services_.check_for_update && name.toStdString() == k_check_for_update_event)
        services_.check_for_update();
    if (services_.broadcast) services_.broadcast(name, payload_json);
}

void Bridge::start_system_move() {
    if (QWindow* handle = window_.windowHandle()) handle->startSystemMove();
}

}  // namespace quillory
