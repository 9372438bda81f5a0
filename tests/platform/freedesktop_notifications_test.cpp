/*
 * Runs the notification client against a fake desktop service on a private D-Bus daemon, so no
 * real desktop is involved. Calls travel over the bus to the fake, which records them and hands
 * out ids; signals emitted on the fake travel back and reach the client's response callback.
 * Replies arrive through the event loop, so tests wait for a callback before reading its result. A
 * further test covers a bus that cannot be reached.
 */
#include "platform/freedesktop_notifications.h"
#include "support/wait_until.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QProcess>
#include <QStandardPaths>
#include <QVariantMap>

#include <gtest/gtest.h>

namespace velmora {
namespace {

// The notification service as a desktop runs it, on a private bus.
class FakeNotificationServer : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    // What the tests look at from one Notify call; the application name, icon and timeout are
    // dropped.
    struct Call {
        uint replacesId;
        QString summary, body;
        QStringList actions;
        QVariantMap hints;
    };

public slots:
    QStringList GetCapabilities() { return {"actions", "body", "body-markup"}; }
    // QtDBus derives the D-Bus signature from these parameter types, so changing one changes the
    // method that callers see.
    uint Notify(const QString&, uint replacesId, const QString&, const QString& summary,
                const QString& body, const QStringList& actions, const QVariantMap& hints, int) {
        calls.push_back({replacesId, summary, body, actions, hints});
        // A replaced notification keeps its id. New ones count up from lastId, so the first is
        // 101, the number the tests rely on.
        return replacesId ? replacesId : ++lastId;
    }

signals:
    void ActionInvoked(uint id, const QString& actionKey);
    void NotificationClosed(uint id, uint reason);

public:
    std::vector<Call> calls;
    uint lastId = 100;
};

class FreedesktopNotificationsTest : public ::testing::Test {
protected:
    void SetUp() override {
        const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        // Skipping here keeps the test body from running, but TearDown still runs and must cope
        // with a bus that was never started.
        if (daemon.isEmpty())
            GTEST_SKIP() << "dbus-daemon is not installed";
        // Without forking, the daemon stays this process's child, so TearDown can kill it. It
        // prints its address on standard output, where the next lines read it.
        bus.start(daemon, {QStringLiteral("--session"), QStringLiteral("--nofork"),
                           QStringLiteral("--nopidfile"), QStringLiteral("--print-address=1")});
        ASSERT_TRUE(bus.waitForReadyRead(5000));
        address = QString::fromUtf8(bus.readLine()).trimmed();
        auto server = QDBusConnection::connectToBus(address, QStringLiteral("fd-server"));
        ASSERT_TRUE(server.isConnected());
        // The object is registered before the service name, so a caller that sees the name also
        // finds the object behind it.
        ASSERT_TRUE(server.registerObject(
            QStringLiteral("/org/freedesktop/Notifications"), &fake,
            QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals));
        ASSERT_TRUE(server.registerService(QStringLiteral("org.freedesktop.Notifications")));
    }
    void TearDown() override {
        // Connection names are global to the process. Unless they are released, the next test's
        // connectToBus() would get the old connection to a dead bus.
        QDBusConnection::disconnectFromBus(QStringLiteral("fd-server"));
        QDBusConnection::disconnectFromBus(QStringLiteral("fd-client"));
        bus.kill();
        bus.waitForFinished();
    }
    QDBusConnection client() { return QDBusConnection::connectToBus(address, "fd-client"); }

    QProcess bus;
    QString address;
    FakeNotificationServer fake;
};

TEST_F(FreedesktopNotificationsTest, ShowsWithActionsAndRoutesClicksByPayload) {
    FreedesktopNotifications notifications(client());
    std::vector<std::pair<QString, QString>> responses;
    // Unset means no answer yet, while an empty string means success, so the wait and the check
    // are separate steps.
    std::optional<QString> initError;
    notifications.initialize(
        {{"velmora_download_complete", {{"open_folder", "Show in folder"}, {"open_file", "Open"}}}},
        [&](const QString& action, const QString& payload) {
            responses.emplace_back(action, payload);
        },
        [&](std::optional<bool>, const QString& error) { initError = error; });
    ASSERT_TRUE(test::waitUntil([&] { return initError.has_value(); }));
    ASSERT_EQ(*initError, QString());

    std::optional<QString> shown;
    // The body and the payload both hold markup characters: the body must reach the service
    // escaped, while the payload must come back unchanged.
    notifications.show({7, "Download completed", "a<b>&c.zip", "open_file|/dl/a<b>&c.zip",
                        "velmora_download_complete"},
                       [&](const QString& error) { shown = error; });
    ASSERT_TRUE(test::waitUntil([&] { return shown.has_value(); }));
    ASSERT_EQ(*shown, QString());
    ASSERT_EQ(fake.calls.size(), 1u);
    EXPECT_EQ(fake.calls[0].replacesId, 0u);
    EXPECT_EQ(fake.calls[0].summary, QStringLiteral("Download completed"));
    EXPECT_EQ(fake.calls[0].body, QStringLiteral("a&lt;b&gt;&amp;c.zip"));
    // Actions are a flat list of key and label pairs. The default action, a click on the
    // notification itself, comes first with an empty label, followed by the category's own in
    // their order.
    EXPECT_EQ(fake.calls[0].actions,
              (QStringList{"default", "", "open_folder", "Show in folder", "open_file", "Open"}));

    // 101 is the id the fake gave to the notification above. A default click is reported with an
    // empty action name.
    emit fake.ActionInvoked(101, QStringLiteral("default"));
    emit fake.ActionInvoked(101, QStringLiteral("open_folder"));
    emit fake.ActionInvoked(555, QStringLiteral("default"));  // another application's
    ASSERT_TRUE(test::waitUntil([&] { return responses.size() >= 2; }));
    // Gives a third response time to arrive, so the exact comparison would catch the foreign id
    // being routed too.
    test::spinEventLoop();
    EXPECT_EQ(responses,
              (std::vector<std::pair<QString, QString>>{
                  {"", "open_file|/dl/a<b>&c.zip"}, {"open_folder", "open_file|/dl/a<b>&c.zip"}}));

    // The same id again replaces the notification on screen.
    shown.reset();
    notifications.show({7, "t", "b", "p2", "velmora_download_complete"},
                       [&](const QString& error) { shown = error; });
    ASSERT_TRUE(test::waitUntil([&] { return shown.has_value(); }));
    // The caller's id 7 has to be translated to the service's id 101 for the replacement to work.
    EXPECT_EQ(fake.calls.back().replacesId, 101u);
}

TEST(FreedesktopNotificationsNoBus, InitialisationFailsWithAReason) {
    FreedesktopNotifications notifications(
        QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"), "fd-none"));
    std::optional<QString> error;
    notifications.initialize({}, {}, [&](std::optional<bool>, const QString& e) { error = e; });
    ASSERT_TRUE(test::waitUntil([&] { return error.has_value(); }));
    EXPECT_FALSE(error->isEmpty());
    QDBusConnection::disconnectFromBus(QStringLiteral("fd-none"));
}

}  // namespace
}  // namespace velmora

#include "freedesktop_notifications_test.moc"
