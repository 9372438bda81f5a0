// The desktop services bound to the real download controller and settings model.
#include "models/download_controller.h"
#include "models/settings_provider.h"
#include "models/system_proxy_status_service.h"
#include "services/notification_service.h"
#include "services/power_service.h"
#include "services/shutdown_service.h"
#include "support/fake_clock.h"
#include "support/fake_engine.h"
#include "support/fake_process_runner.h"
#include "support/fake_system_notifications.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

using bindings::TaskInfo;

class ServiceBindingsTest : public test::BridgeTest {
protected:
    void SetUp() override {
        BridgeTest::SetUp();
        SettingsProvider::resetForTests();
        PowerService::resetForTests();
        ShutdownService::resetForTests();
        NotificationService::resetForTests();
        settings = std::make_unique<SettingsProvider>();
        controller = std::make_unique<DownloadController>();
    }
    void TearDown() override {
        PowerService::resetForTests();
        ShutdownService::resetForTests();
        NotificationService::resetForTests();
        controller.reset();
        settings.reset();
        SettingsProvider::resetForTests();
        BridgeTest::TearDown();
    }

    void configure(std::initializer_list<std::pair<QString, QString>> pairs) {
        QList<bindings::ConfigEntry> entries;
        for (const auto& [k, v] : pairs)
            entries.append({k, v});
        bindings::signalStream<bindings::ConfigLoaded>().add({bindings::ConfigLoaded{entries}});
        bindings::Microtasks::flush();
    }
    // One task "a" in the given wire status.
    void taskStatus(qint64 status) {
        TaskInfo info;
        info.id = QStringLiteral("a");
        info.url = QStringLiteral("https://example.com/a.iso");
        info.fileName = QStringLiteral("a.iso");
        info.saveDir = QStringLiteral("/dl");
        info.status = status;
        info.createdAt = QStringLiteral("1700000000");
        ASSERT_TRUE(engine->post(bindings::AllTasks{{info}}));
        test::spinEventLoop();
        ASSERT_EQ(controller->tasks().size(), 1);
    }

    test::FakeClock clock;
    test::FakeProcessRunner runner;
    std::unique_ptr<SettingsProvider> settings;
    std::unique_ptr<DownloadController> controller;
};

TEST_F(ServiceBindingsTest, KeepAwakeAndShutdownFollowTheControllerAndTheSetting) {
    configure({{"keep_awake_while_downloading", "true"}});
    PowerService::instance().bind(*controller, *settings);
    ShutdownService::instance().bind(*controller);

    taskStatus(0);  // pending: holds the shutdown back, keeps nothing awake
    EXPECT_TRUE(runner.starts.empty());
    EXPECT_TRUE(ShutdownService::instance().arm(0));

    taskStatus(1);  // downloading
    EXPECT_EQ(runner.starts.size(), 1u);

    taskStatus(3);                      // completed
    EXPECT_EQ(runner.runs.size(), 1u);  // shutdown issued at once with delay 0
    clock.advance(2999);
    EXPECT_TRUE(runner.processes[0]->running);
    clock.advance(1);
    EXPECT_FALSE(runner.processes[0]->running);

    configure({{"keep_awake_while_downloading", "false"}});
    taskStatus(1);
    clock.advance(5000);
    EXPECT_EQ(runner.starts.size(), 1u);
}

TEST_F(ServiceBindingsTest, NotificationsReadTheTaskAndTheGlobalSettings) {
    test::FakeSystemNotifications system;
    taskStatus(3);
    NotificationService::instance().showDownloadComplete(controller->tasks().first());
    clock.advance(799);
    EXPECT_TRUE(system.shown.empty());
    clock.advance(1);
    ASSERT_EQ(system.shown.size(), 1u);
    EXPECT_EQ(system.shown[0].payload,
              QStringLiteral("open_file|") + controller->tasks().first().filePath());

    configure({{"notify_on_complete", "false"}});
    NotificationService::instance().showDownloadComplete(controller->tasks().first());
    EXPECT_FALSE(NotificationService::instance().hasPending());
}

TEST_F(ServiceBindingsTest, ManualProxyUrlFromTheSettingsModel) {
    configure({{"proxy_type", "socks5"},
               {"proxy_host", " 10.0.0.2 "},
               {"proxy_port", "1080"},
               {"proxy_username", "bob"},
               {"proxy_password", "p w"}});
    EXPECT_EQ(manualProxyUrlFromSettings(*settings),
              QStringLiteral("socks5://bob:p%20w@10.0.0.2:1080"));
}

}  // namespace
}  // namespace velmora
