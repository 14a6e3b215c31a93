// Desktop notifications of ended downloads over a real session bus (a dbus-daemon this test
// starts) to a notification service on it: a peer's file name reaches the service as plain
// text, escaped when the service renders markup. Each test needs a process of its own (the
// session bus is joined once per process), as ctest runs them.
#include <gtest/gtest.h>

#ifdef TESSORIN_HAVE_DBUS
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QFileInfo>
#include <QProcess>

#include "qt_fixture.h"
#include "support/TransferFixtures.h"
#include "transfer/QueueItem.h"
#include "ui/View.h"

namespace tessorin {
namespace {

using namespace test::desktop;
using test::ScriptedHttpServer;

// Thirty-two hex digits that end the location text of the queued item, after the address, the port
// and a "1".
const std::string kServentId = "00112233445566778899AABBCCDDEEFF";

// The notification service: answers its capabilities and records every body it is sent.
class NotificationService : public QDBusVirtualObject {
  public:
    QStringList capabilities;
    QStringList bodies;
    int capabilityRequests = 0;

    // Empty XML is enough here, because handleMessage picks calls by member name and needs no
    // declared interface.
    QString introspect(const QString&) const override { return {}; }
    // Returning true tells Qt that a reply was sent; false leaves the call unhandled, so the
    // caller gets an error from Qt instead of waiting.
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.member() == QStringLiteral("GetCapabilities")) {
            ++capabilityRequests;
            connection.send(message.createReply(QVariant(capabilities)));
            return true;
        }
        // The body is the fifth argument of Notify, so a shorter call is turned away before at(4)
        // could run past the list.
        if (message.member() == QStringLiteral("Notify") && message.arguments().size() >= 5) {
            bodies.push_back(message.arguments().at(4).toString());
            // The notification id in the protocol is unsigned; a plain 1 would travel as a signed
            // integer.
            connection.send(message.createReply(QVariant(1u)));
            return true;
        }
        return false;
    }
};

TEST(QtNotify, APeersFileNameReachesTheServiceAsText) {
    test::Sandbox bus;
    const QString socket = fromBytes(bus.path("bus"));
    QProcess daemon;
    // With --nofork the bus stays the very process QProcess started, so terminate() at the end
    // reaches it.
    daemon.start(QStringLiteral("dbus-daemon"),
                 {QStringLiteral("--session"), QStringLiteral("--nofork"),
                  QStringLiteral("--address=unix:path=") + socket});
    ASSERT_TRUE(daemon.waitForStarted(5000));
    // A started process need not be listening yet; its socket file appearing is the sign that a
    // connection can be tried.
    ASSERT_TRUE(waitFor([&] { return QFileInfo::exists(socket); }, 5000));
    const QString address = QStringLiteral("unix:path=") + socket;
    // Set before the first servent is built, since the process reads this address only when it
    // first joins the session bus.
    qputenv("DBUS_SESSION_BUS_ADDRESS", address.toUtf8());

    NotificationService service;
    QDBusConnection server = QDBusConnection::connectToBus(address, QStringLiteral("service"));
    ASSERT_TRUE(server.isConnected());
    ASSERT_TRUE(server.registerService(QStringLiteral("org.freedesktop.Notifications")));
    ASSERT_TRUE(
        server.registerVirtualObject(QStringLiteral("/org/freedesktop/Notifications"), &service));

    const std::string name = "<img src=x onerror=1><a href=x>song.ogg";
    struct Case {
        const char* what;
        QStringList capabilities;
        QString body;
    };
    // The same name is expected in two forms: with "body-markup" each < and > becomes &lt; and
    // &gt;, without it the text arrives unchanged.
    const Case cases[] = {
        {"a service that renders markup",
         {QStringLiteral("body"), QStringLiteral("body-markup")},
         QStringLiteral("&lt;img src=x onerror=1&gt;&lt;a href=x&gt;song.ogg")},
        {"a service that shows text as it is", {QStringLiteral("body")}, fromBytes(name)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        service.capabilities = c.capabilities;
        // Drops the previous case's body, which would otherwise end the last wait at once and be
        // the one compared.
        service.bodies.clear();
        DesktopServent servent;
        MainWindowWidget& window = servent.window();
        // -1 means no answer has come yet; afterwards 1 stands for markup and 0 for plain text.
        ASSERT_TRUE(waitFor([&] { return window.notificationServiceMarkup() != -1; }));
        EXPECT_EQ(window.notificationServiceMarkup(),
                  c.capabilities.contains(QStringLiteral("body-markup")) ? 1 : 0);

        ScriptedHttpServer source;
        QueueItem item{name, "5",
                       "127.0.0.1:" + std::to_string(source.port()) + ":1:" + kServentId};
        servent.app().transfers().enqueueDownload(item);
        // The fixture stops the window's timer, so both the servent and the scripted source move
        // only when this loop drives them.
        ASSERT_TRUE(waitFor([&] {
            window.timerTick();
            source.pump();
            return source.requestComplete();
        }));
        // The five bytes of "hello" match both the announced length and the queued size "5", so
        // the download can complete.
        source.send("HTTP 200 OK\r\nContent-length: 5\r\n\r\nhello");
        source.closeWhenSent();
        ASSERT_TRUE(waitFor([&] {
            window.timerTick();
            source.pump();
            return !service.bodies.empty();
        }));
        EXPECT_EQ(service.bodies.front(), c.body);
    }
    // The service leaves the bus while the daemon still runs, and only then is the daemon stopped.
    server.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
    QDBusConnection::disconnectFromBus(QStringLiteral("service"));
    daemon.terminate();
    daemon.waitForFinished(5000);
}

}  // namespace
}  // namespace tessorin
#endif
