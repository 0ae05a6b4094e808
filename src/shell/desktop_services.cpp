#include "shell/desktop_services.hpp"

#include <QClipboard>
#include <QDBusMessage>
#include <QGuiApplication>
#include <QMimeData>
#include <QUrl>

namespace quillory {

namespace {

constexpr const char* k_selection_separator = "<-|->";
constexpr int k_server_default_timeout = -1;

}  // namespace

bool send_desktop_notification(const QString& app_name, const QString& summary, const QString& body,
                               QDBusConnection bus) {
    if (!bus.isConnected()) return false;
    QDBusMessage message = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"),
        QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    QVariantMap hints{{QStringLiteral("sound-name"), QString::fromUtf8(k_notification_sound)}};
    message << app_name << 0u << QString() << summary << body << QStringList() << hints
            << k_server_default_timeout;
    return bus.send(message);
}

std::jthread connect_session_bus_early() {
    return std::jthread([] { (void)QDBusConnection::sessionBus().isConnected(); });
}

std::string clipboard_file_selection() {
    std::string joined;
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    if (!data) return joined;
    for (const QUrl& url : data->urls()) {
        if (!url.isLocalFile()) continue;
        if (!joined.empty()) joined += k_selection_separator;
        joined += url.toLocalFile().toStdString();
    }
    return joined;
}

}  // namespace quillory
