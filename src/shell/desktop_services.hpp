#pragma once

#include <QDBusConnection>
#include <QString>
#include <string>
#include <thread>
#include <vector>

namespace quillory {

inline constexpr const char* k_notification_sound = "default";

// A desktop notification over org.freedesktop.Notifications on bus, with the
// sound "default". Does not wait for an answer; a missing service is ignored.
// Answers whether the message was handed to a connected bus.
bool send_desktop_notification(const QString& app_name, const QString& summary, const QString& body,
                               QDBusConnection bus = QDBusConnection::sessionBus());

// Connects to the session bus on a worker thread, starting a bus when the
// display has none: the tray and the notifications then find it connected.
// Call once the application object exists; the thread joins when the handle
// goes, which must be before the application object does.
std::jthread connect_session_bus_early();

// The local files that a file manager put on the clipboard (text/uri-list), in
// list order, bytes exact; none when there are none. Main thread only.
std::vector<std::string> clipboard_file_selection();

}  // namespace quillory
