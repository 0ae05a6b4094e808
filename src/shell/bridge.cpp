#include "shell/bridge.hpp"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QWindow>

#include "shell/global_shortcuts.hpp"
#include "shell/page_calls.hpp"
#include "shell/page_scope.hpp"
#include "shell/shell_window.hpp"

namespace quillory {

namespace {

constexpr int k_max_redirects = 3;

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
    return QString::fromStdString(answer.dump(-1, ' ', false, Json::error_handler_t::replace));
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
    auto fail_with = [&](std::string error) {
        Q_EMIT answered(id, answer_text(std::unexpected(std::move(error))));
    };
    auto args = parse_arguments(args_json, "request");
    if (!args) return fail_with(args.error());
    if (!args->contains("url") || !(*args)["url"].is_string()) {
        return fail_with("missing or non-text argument `url`");
    }
    std::string url = (*args)["url"].get<std::string>();
    if (!services_.calls || !services_.network) return fail_with("not allowed: request");
    if (auto allowed = services_.calls->check_http_address(url); !allowed) {
        return fail_with(allowed.error().report());
    }
    QNetworkRequest req(QUrl(QString::fromStdString(url)));
    req.setMaximumRedirectsAllowed(k_max_redirects);
    req.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                     QNetworkRequest::NoLessSafeRedirectPolicy);
    req.setTransferTimeout(0);
    if (auto headers = args->find("headers"); headers != args->end() && headers->is_object()) {
        for (auto& [key, value] : headers->items()) {
            if (value.is_string()) {
                req.setRawHeader(QByteArray::fromStdString(key),
                                 QByteArray::fromStdString(value.get<std::string>()));
            }
        }
    }
    std::string method = "POST";
    if (auto m = args->find("method"); m != args->end() && m->is_string())
        method = m->get<std::string>();
    QByteArray body;
    if (auto b = args->find("body"); b != args->end() && !b->is_null()) {
        body = QByteArray::fromStdString(b->dump());
        if (!req.hasRawHeader("Content-Type")) req.setRawHeader("Content-Type", "application/json");
    }
    QNetworkReply* reply =
        services_.network->sendCustomRequest(req, QByteArray::fromStdString(method), body);
    connect(reply, &QNetworkReply::finished, this, [this, id, reply] {
        reply->deleteLater();
        int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (reply->error() != QNetworkReply::NoError && status == 0) {
            Q_EMIT answered(id, answer_text(std::unexpected(reply->errorString().toStdString())));
            return;
        }
        Json data = Json::parse(reply->readAll().toStdString(), nullptr, false);
        if (data.is_discarded()) data = nullptr;
        Json answer = {{"status", status}, {"ok", status >= 200 && status < 300}, {"data", data}};
        Q_EMIT answered(id, answer_text(answer));
    });
}

void Bridge::emit_event(const QString& name, const QString& payload_json) {
    if (services_.broadcast) services_.broadcast(name, payload_json);
}

void Bridge::start_system_move() {
    if (QWindow* handle = window_.windowHandle()) handle->startSystemMove();
}

}  // namespace quillory
