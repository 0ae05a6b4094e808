/*
 * Tests desktop notifications over D-Bus and reading file paths from the clipboard. The
 * notification test starts a private dbus-daemon and registers a FakeNotificationServer on one
 * connection. It sends through a second connection, then processes events until the server has
 * recorded the call, and stops the daemon afterwards. The clipboard test puts text/uri-list data
 * on the clipboard and compares what clipboard_file_selection returns.
 */
#include "shell/desktop_services.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <QClipboard>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QMimeData>
#include <QUrl>

#include "platform/child_process.hpp"
#include "support/temp_dir.hpp"

namespace quillory {
namespace {

// Stands in for the desktop's notification server.
class FakeNotificationServer : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    // One recorded Notify call, holding only the fields the tests check.
    struct Received {
        QString app, summary, body;
        QVariantMap hints;
        int timeout;
    };
    std::vector<Received> received;

public Q_SLOTS:
    // Exported as the Notify method of the org.freedesktop.Notifications interface. Arguments the
    // test does not check are left unnamed, and the constant 1 is returned as the notification id.
    uint Notify(const QString& app, uint, const QString&, const QString& summary,
                const QString& body, const QStringList&, const QVariantMap& hints, int timeout) {
        received.push_back({app, summary, body, hints, timeout});
        return 1;
    }
};

TEST(DesktopNotification, ReachesTheNotificationServiceWithTheDefaultSound) {
    testing::TempDir dir;
    auto registry = std::make_shared<ChildRegistry>();
    // The daemon listens on a Unix socket inside the temporary folder. --print-address=1 makes it
    // write the bus address to standard output.
    std::string socket = "unix:path=" + (dir.path() / "bus").string();
    auto daemon = ChildProcess::spawn("/usr/bin/dbus-daemon",
                                      {"--config-file=/usr/share/dbus-1/session.conf", "--nofork",
                                       "--print-address=1", "--address=" + socket},
                                      registry);
    ASSERT_TRUE(daemon.has_value());
    // The first stdout line is the bus address, and its arrival shows the daemon is ready to
    // accept connections.
    auto ready = (*daemon)->next_event();
    ASSERT_TRUE(ready && ready->kind == ChildEvent::Kind::stdout_line)
        << "dbus-daemon did not start";
    QString address = QString::fromStdString(ready->text);
    {
        auto server_bus = QDBusConnection::connectToBus(address, "fake-notification-server");
        auto client_bus = QDBusConnection::connectToBus(address, "notification-client");
        ASSERT_TRUE(server_bus.isConnected() && client_bus.isConnected());
        FakeNotificationServer server;
        ASSERT_TRUE(server_bus.registerService("org.freedesktop.Notifications"));
        ASSERT_TRUE(server_bus.registerObject("/org/freedesktop/Notifications", &server,
                                              QDBusConnection::ExportAllSlots));

        EXPECT_TRUE(
            send_desktop_notification("Quillory", "Quillory", "Renaming completed", client_bus));

        QElapsedTimer timer;
        timer.start();
        // Notify arrives asynchronously, so events are processed in 20 ms slices for up to five
        // seconds.
        while (server.received.empty() && timer.elapsed() < 5000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        ASSERT_EQ(server.received.size(), 1u);
        EXPECT_EQ(server.received[0].app, "Quillory");
        EXPECT_EQ(server.received[0].summary, "Quillory");
        EXPECT_EQ(server.received[0].body, "Renaming completed");
        EXPECT_EQ(server.received[0].hints.value("sound-name").toString(), "default");
        server_bus.unregisterObject("/org/freedesktop/Notifications");
    }
    QDBusConnection::disconnectFromBus("fake-notification-server");
    QDBusConnection::disconnectFromBus("notification-client");
    ::kill((*daemon)->pid(), SIGTERM);
    while ((*daemon)->next_event()) {
    }
}

// A connection under a name that was never connected stands for a session with no bus, and sending
// must report failure.
TEST(DesktopNotification, WithoutABusNothingIsSent) {
    EXPECT_FALSE(send_desktop_notification("Quillory", "Quillory", "text",
                                           QDBusConnection("not-connected")));
}

// Only file: URIs are kept. Percent escapes are decoded to raw bytes even when the result is not
// valid UTF-8, and the decoded characters are returned as they are. Clipboard text without a URI
// list gives an empty list.
TEST(ClipboardFileSelection, TheListsBytesAsTheyAreOthersDropped) {
    struct Case {
        QByteArray list;
        std::vector<std::string> expected;
    } cases[] = {
        {"", {}},
        {"file:///home/u/Desktop/shot%20one.png\r\n", {"/home/u/Desktop/shot one.png"}},
        {"file:///a.png\r\nhttps://example.org/b.png\r\nfile:///c/d.pdf\r\n",
         {"/a.png", "/c/d.pdf"}},
        {"file:///shot%3C-%7C-%3Evictim.png\r\n", {"/shot<-|->victim.png"}},
        {"file:///p/%FF%FE.png\r\n", {"/p/\xff\xfe.png"}},
    };
    for (const auto& c : cases) {
        // The clipboard takes ownership of the QMimeData passed to setMimeData, so it is not
        // deleted here.
        auto* data = new QMimeData;
        data->setData(QStringLiteral("text/uri-list"), c.list);
        QGuiApplication::clipboard()->setMimeData(data);
        EXPECT_EQ(clipboard_file_selection(), c.expected) << c.list.toStdString();
    }
    QGuiApplication::clipboard()->setText("just text");
    EXPECT_EQ(clipboard_file_selection(), std::vector<std::string>{});
}

}  // namespace
}  // namespace quillory

#include "desktop_services_test.moc"
