/*
 * Desktop glue over D-Bus and the Qt clipboard: a notification call that does not wait for a
 * reply, a thread that opens the session bus connection before its first use, and a read of a file
 * manager's copied files as raw uri-list bytes.
 */
#include "shell/desktop_services.hpp"

#include <QClipboard>
#include <QDBusMessage>
#include <QGuiApplication>
#include <QMimeData>

#include "platform/uri_list.hpp"

namespace quillory {

namespace {

constexpr const char* k_uri_list_type = "text/uri-list";
// -1 as Notify's expire_timeout leaves how long it shows to the notification server.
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
    // Notify's arguments in order: app name, replaces-id 0 for a new notification, no icon,
    // summary, body, no actions, hints, timeout.
    message << app_name << 0u << QString() << summary << body << QStringList() << hints
            << k_server_default_timeout;
    return bus.send(message);
}

std::jthread connect_session_bus_early() {
    // Asking isConnected makes the shared session connection on this thread; the answer itself is
    // dropped.
    return std::jthread([] { (void)QDBusConnection::sessionBus().isConnected(); });
}

std::vector<std::string> clipboard_file_selection() {
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    if (!data || !data->hasFormat(QString::fromLatin1(k_uri_list_type))) return {};
    // The raw bytes: Qt's URLs turn a name that is not UTF-8 into another name.
    const QByteArray list = data->data(QString::fromLatin1(k_uri_list_type));
    return local_paths_from_uri_list(std::string_view(list.constData(), list.size()));
}

}  // namespace quillory
