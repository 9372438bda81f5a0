// The main instance's start-up, in this process, on the fake engine and a fresh data folder.
#include "app/app_main.h"
#include "app/app_root.h"
#include "platform/host_channels.h"

#include "base/kv_store.h"
#include "base/log.h"
#include "bindings/messages.h"
#include "i18n/locale_provider.h"
#include "models/settings_provider.h"
#include "services/app_icon_service.h"
#include "services/notification_service.h"
#include "services/power_service.h"
#include "services/shutdown_service.h"
#include "services/tray_service.h"
#include "services/update_service.h"
#include "services/window_state_service.h"
#include "support/app_service_resets.h"
#include "support/fake_engine.h"
#include "support/fake_system_notifications.h"
#include "support/fake_tray_icon.h"
#include "support/log_capture.h"
#include "support/temp_data_dir.h"
#include "support/wait_until.h"

#include <QMainWindow>

#include <gtest/gtest.h>

namespace velmora {
namespace {

class AppMainTest : public test::BridgeTest {
protected:
    // appMain() brings up the store and the services itself, so state from earlier tests is
    // dropped here. The window attribute lets the window count as shown without appearing on the
    // screen.
    void SetUp() override {
        BridgeTest::SetUp();
        KvStore::resetForTests(nullptr);
        SettingsProvider::resetForTests();
        resetAppServicesForTests();
        window.setAttribute(Qt::WA_DontShowOnScreen);
    }
    void TearDown() override {
        // The root object goes first, while the services it ran on still exist; the spin then runs
        // deletions that are still pending.
        delete velmoraApp();
        test::spinEventLoop();
        WindowManager::setInstance(nullptr);
        // The data folder is a member and outlives TearDown(), so the log is closed here while its
        // folder still exists.
        LogService::instance().dispose();
        LogService::resetForTests();
        resetLocaleNotifierForTests();
        TrayService::resetForTests();
        // The messenger is a member and dies with the fixture, so the global pointer to it is
        // cleared.
        setMainMessenger(nullptr);
        BridgeTest::TearDown();
    }

    // Declared first and so destroyed last, after the window and the fakes below it.
    test::TempDataDir data;
    test::FakeTrayIcon tray;
    test::FakeSystemNotifications notifications;
    test::LogCapture log;
    BinaryMessenger messenger;
    QMainWindow window;
};

TEST_F(AppMainTest, StepsRunInOrderAndTheRootObjectComesLast) {
    // A zero return does not mean that start-up is over: the root object may appear later, from
    // the event loop, so the test waits for it.
    ASSERT_EQ(appMain({QStringLiteral("magnet:?xt=urn:btih:CC")}, HostContext{&window, &messenger}),
              0);
    ASSERT_TRUE(test::waitUntil([] { return velmoraApp() != nullptr; }));
    // Beginnings of log lines, compared with startsWith(). The one magnet argument counts as a
    // link, hence torrentFiles=0 and protocolRequests=1.
    const QStringList expected = {
        QStringLiteral("[main] bootstrap start, args=[magnet:?xt=urn:btih:CC]"),
        QStringLiteral("[startup] starting kv store init"),
        QStringLiteral("[startup] starting i18n load"),
        QStringLiteral("[startup] starting locale init"),
        QStringLiteral("[main] Velmora starting, args=[magnet:?xt=urn:btih:CC], torrentFiles=0, "
                       "protocolRequests=1"),
        QStringLiteral("[main] initializing theme..."),
        QStringLiteral("[startup] starting theme init"),
        QStringLiteral("[main] theme init step finished"),
        QStringLiteral("[startup] starting load saved window state"),
        QStringLiteral("[startup] starting apply saved window state"),
        QStringLiteral("[main] login item setup done"),
        QStringLiteral("[main] initializing tray..."),
        QStringLiteral("[startup] starting tray init"),
        QStringLiteral("[main] tray init step finished"),
        QStringLiteral("[startup] starting app icon init"),
        QStringLiteral("[main] app icon init step finished"),
        QStringLiteral("[main] engine bridge running"),
        QStringLiteral("[main] running VelmoraApp..."),
        QStringLiteral("[VelmoraApp] initState done"),
        QStringLiteral("[main] main window shown"),
    };
    // Finds the first log line that matches and demands that it come after the previous match;
    // other lines may lie between. A missing line leaves at on -1, which is never above last.
    // max() keeps the position then: after a match at 7 and a miss, the next match must still be
    // above 7.
    int last = -1;
    for (const QString& line : expected) {
        int at = -1;
        for (int i = 0; i < log.lines.size() && at < 0; ++i) {
            if (log.lines[i].startsWith(line))
                at = i;
        }
        EXPECT_GT(at, last) << line.toStdString() << "\n" << log.joined().toStdString();
        last = std::max(last, at);
    }
    EXPECT_EQ(log.count(QStringLiteral("failed after")), 0) << log.joined().toStdString();
    EXPECT_TRUE(LogService::instance().isEnabled());
    EXPECT_TRUE(KvStore::instance().isInitialized());
    EXPECT_TRUE(tray.shown);
    EXPECT_TRUE(engine->started);
    EXPECT_TRUE(window.isVisible() || window.testAttribute(Qt::WA_WState_Visible));
    EXPECT_NE(localeNotifier(), nullptr);
    EXPECT_NE(WindowManager::instance(), nullptr);
}

}  // namespace
}  // namespace velmora
