#include "services/notification_service.h"
#include "support/fake_clock.h"
#include "support/fake_engine.h"
#include "support/fake_system_notifications.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

using Svc = NotificationService;

CompletedDownload task(const QString& name, const QString& dir = QStringLiteral("/dl")) {
    return {QStringLiteral("id-") + name, name, dir, dir + QLatin1Char('/') + name};
}

class NotificationServiceTest : public test::BridgeTest {
protected:
    void SetUp() override {
        BridgeTest::SetUp();
        Svc::resetForTests();
        Svc::setTexts(NotificationTexts{
            [] { return QStringLiteral("Show in folder"); }, [] { return QStringLiteral("Open"); },
            [] { return QStringLiteral("Download completed"); },
            [](qint64 n) { return QStringLiteral("%1 downloads completed").arg(n); },
            [](qint64 n) { return QStringLiteral("and %1 more").arg(n); }});
        Svc::setSettingsSource([this] { return settings; });
    }
    void TearDown() override {
        Svc::resetForTests();
        Svc::setTexts(std::nullopt);
        Svc::setSettingsSource({});
        BridgeTest::TearDown();
    }
    static Svc& service() { return Svc::instance(); }
    template <class Message>
    std::vector<QString> sentPaths() const {
        std::vector<QString> out;
        for (const auto& m : engine->sentOf<Message>())
            out.push_back(m.path);
        return out;
    }
    std::vector<QString> opened() const { return sentPaths<bindings::OpenFile>(); }
    std::vector<QString> revealed() const { return sentPaths<bindings::RevealFile>(); }

    test::FakeClock clock;
    test::FakeSystemNotifications system;
    test::LogCapture log;
    std::optional<NotificationSettings> settings;
};

TEST_F(NotificationServiceTest, InitRegistersBothCategoriesOnce) {
    service().init();
    EXPECT_TRUE(service().isSystemReady());
    ASSERT_EQ(system.categories.size(), 2);
    EXPECT_EQ(system.categories[0].id, "velmora_download_complete");
    ASSERT_EQ(system.categories[0].actions.size(), 2);
    EXPECT_EQ(system.categories[0].actions[0].id, QStringLiteral("open_folder"));
    EXPECT_EQ(system.categories[0].actions[0].title, QStringLiteral("Show in folder"));
    EXPECT_FALSE(system.categories[0].actions[0].bringsAppToFront);
    EXPECT_EQ(system.categories[0].actions[1].id, QStringLiteral("open_file"));
    EXPECT_TRUE(system.categories[0].actions[1].bringsAppToFront);
    EXPECT_EQ(system.categories[1].id, "velmora_batch_complete");
    ASSERT_EQ(system.categories[1].actions.size(), 1);
    EXPECT_EQ(system.categories[1].actions[0].id, QStringLiteral("open_folder"));
    EXPECT_TRUE(log.contains("[NotifySvc] initialized"));
    EXPECT_TRUE(log.contains("initSystem: initialize result=true"));
    EXPECT_TRUE(log.contains("initSystem: success"));
    service().showDownloadComplete(task("a.zip"));
    clock.advance(800);
    EXPECT_EQ(system.initCalls, 1);
}

TEST_F(NotificationServiceTest, OneCompletionGivesOneFileNotificationThatOpensTheFile) {
    service().showDownloadComplete(task("a.zip"));
    clock.advance(799);
    EXPECT_TRUE(system.shown.empty());
    clock.advance(1);
    ASSERT_EQ(system.shown.size(), 1u);
    const NotificationRequest& n = system.shown[0];
    EXPECT_EQ(n.title, QStringLiteral("Download completed"));
    EXPECT_EQ(n.body, QStringLiteral("a.zip"));
    EXPECT_EQ(n.payload, QStringLiteral("open_file|/dl/a.zip"));
    EXPECT_EQ(n.categoryId, "velmora_download_complete");
    EXPECT_EQ(n.id, Svc::notificationIdFor(QStringLiteral("id-a.zip")));
    EXPECT_TRUE(log.contains("systemNotify: show(id=" + QString::number(n.id) +
                             ", title=\"Download completed\", body=\"a.zip\")"));

    system.respond(QString(), n.payload);
    system.respond(QStringLiteral("open_folder"), n.payload);
    EXPECT_EQ(opened(), std::vector<QString>{QStringLiteral("/dl/a.zip")});
    EXPECT_EQ(revealed(), std::vector<QString>{QStringLiteral("/dl/a.zip")});
}

TEST_F(NotificationServiceTest, CompletionsCloseTogetherBecomeOneBatch) {
    service().showDownloadComplete(task("a.zip", "/one"));
    clock.advance(500);
    service().showDownloadComplete(task("b.zip", "/two"));
    clock.advance(500);
    service().showDownloadComplete(task("c.zip", "/three"));
    clock.advance(799);
    EXPECT_TRUE(system.shown.empty());
    clock.advance(1);
    ASSERT_EQ(system.shown.size(), 1u);
    const NotificationRequest& n = system.shown[0];
    EXPECT_EQ(n.title, QStringLiteral("3 downloads completed"));
    EXPECT_EQ(n.body, QStringLiteral("c.zip and 2 more"));
    EXPECT_EQ(n.payload, QStringLiteral("open_folder|/three"));
    EXPECT_EQ(n.categoryId, "velmora_batch_complete");
    EXPECT_EQ(n.id, Svc::notificationIdFor(QStringLiteral("id-c.zip")));
    system.respond(QString(), n.payload);
    EXPECT_EQ(revealed(), std::vector<QString>{QStringLiteral("/three")});
}

TEST_F(NotificationServiceTest, ABurstThatKeepsGoingIsCutEveryThreeSeconds) {
    for (int i = 0; i < 5; ++i) {  // 0, 0.7, ..., 2.8 s
        service().showDownloadComplete(task(QStringLiteral("f%1").arg(i)));
        clock.advance(700);
    }
    EXPECT_TRUE(system.shown.empty());
    service().showDownloadComplete(task("f5"));  // 3.5 s: flushed with the rest at once
    ASSERT_EQ(system.shown.size(), 1u);
    EXPECT_EQ(system.shown[0].title, QStringLiteral("6 downloads completed"));
    clock.advance(700);
    service().showDownloadComplete(task("f6"));  // a new batch
    clock.advance(800);
    ASSERT_EQ(system.shown.size(), 2u);
    EXPECT_EQ(system.shown[1].body, QStringLiteral("f6"));
}

TEST_F(NotificationServiceTest, TheSettingTurnsNotificationsOffButNoSettingsMeansOn) {
    settings = NotificationSettings{false, {}};
    service().showDownloadComplete(task("a.zip"));
    EXPECT_FALSE(service().hasPending());
    EXPECT_TRUE(log.contains("showDownloadComplete: skipped (notifyOnComplete=false)"));
    settings.reset();
    service().showDownloadComplete(task("a.zip"));
    EXPECT_TRUE(service().hasPending());
}

TEST_F(NotificationServiceTest, AfterShutdownNothingIsQueuedOrShown) {
    service().showDownloadComplete(task("a.zip"));
    service().shutdown();
    EXPECT_FALSE(service().hasPending());
    service().showDownloadComplete(task("b.zip"));
    EXPECT_TRUE(log.contains("showDownloadComplete: file=b.zip, shuttingDown=true"));
    EXPECT_TRUE(log.contains("skipped (shuttingDown)"));
    clock.advance(5000);
    EXPECT_TRUE(system.shown.empty());
}

TEST_F(NotificationServiceTest, ResponsesSplitThePayloadAtTheFirstBarOnly) {
    settings = NotificationSettings{true, QStringLiteral("/default")};
    service().init();
    system.respond(QString(), QStringLiteral("open_file|/dl/a|b.zip"));
    system.respond(QString(), QStringLiteral("open_folder|/dl/x|y"));
    system.respond(QString(), QStringLiteral("garbage"));
    system.respond(QString(), QString());
    system.respond(QStringLiteral("open_file"), QStringLiteral("open_folder|/dl/c.zip"));
    EXPECT_EQ(opened(),
              (std::vector<QString>{QStringLiteral("/dl/a|b.zip"), QStringLiteral("/dl/c.zip")}));
    EXPECT_EQ(revealed(),
              (std::vector<QString>{QStringLiteral("/dl/x|y"), QStringLiteral("/default"),
                                    QStringLiteral("/default")}));
    settings.reset();
    system.respond(QString(), QString());  // no default folder: nothing to reveal
    system.respond(QString(), QStringLiteral("open_file|"));
    EXPECT_EQ(revealed().size(), 3u);
    EXPECT_EQ(opened().size(), 2u);
}

TEST_F(NotificationServiceTest, AFailedInitialisationDropsTheBatchAndIsRetriedByTheNext) {
    system.initError = QStringLiteral("no D-Bus session bus");
    service().showDownloadComplete(task("a.zip"));
    clock.advance(800);
    EXPECT_TRUE(system.shown.empty());
    EXPECT_TRUE(log.contains("ERROR: initSystem: FAILED"));
    EXPECT_TRUE(log.contains("systemNotify: skipped — system not ready"));
    system.initError.clear();
    service().showDownloadComplete(task("b.zip"));
    clock.advance(800);
    ASSERT_EQ(system.shown.size(), 1u);
    EXPECT_EQ(system.shown[0].body, QStringLiteral("b.zip"));
    EXPECT_EQ(system.initCalls, 2);
}

TEST_F(NotificationServiceTest, ABatchWaitsForAnInitialisationUnderWay) {
    system.holdInit = true;
    service().init();
    service().showDownloadComplete(task("a.zip"));
    clock.advance(800);
    EXPECT_TRUE(system.shown.empty());
    system.completeInit();
    EXPECT_EQ(system.initCalls, 1);
    ASSERT_EQ(system.shown.size(), 1u);
}

TEST_F(NotificationServiceTest, ADeniedPermissionStillMakesTheServiceReady) {
    system.permissionRequest = true;
    system.permissionGranted = false;
    service().init();
    EXPECT_TRUE(log.contains("initSystem: macOS permission granted=false"));
    EXPECT_TRUE(service().isSystemReady());
    service().showDownloadComplete(task("a.zip"));
    clock.advance(800);
    EXPECT_EQ(system.shown.size(), 1u);
}

TEST_F(NotificationServiceTest, AFailedShowIsLogged) {
    system.showError = QStringLiteral("org.freedesktop.DBus.Error.ServiceUnknown");
    service().showDownloadComplete(task("a.zip"));
    clock.advance(800);
    EXPECT_TRUE(log.contains("ERROR: systemNotify: show() failed"));
}

// Without the desktop's service (never reached, or gone since), the notice goes to the window
// while it is in view, and to the log either way.
TEST_F(NotificationServiceTest, WithoutTheServiceTheWindowShowsTheNoticeAndTheLogKeepsIt) {
    struct Case {
        const char* name;
        QString initError;
        QString showError;
        bool windowShown;
        const char* logged;
    } cases[] = {
        {"no service, window shown",
         QStringLiteral("ServiceUnknown"),
         {},
         true,
         "shown in the window instead: title=\"Download completed\", body=\"a.zip\""},
        {"no service, window hidden",
         QStringLiteral("ServiceUnknown"),
         {},
         false,
         "not shown (no window open): title=\"Download completed\", body=\"a.zip\""},
        {"service gone since",
         {},
         QStringLiteral("ServiceUnknown"),
         true,
         "shown in the window instead: title=\"Download completed\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Svc::resetForTests();
        system.initError = c.initError;
        system.showError = c.showError;
        QStringList toasts;
        service().setInWindowFallback([&](const QString& title, const QString& body) {
            if (c.windowShown)
                toasts << title + QStringLiteral(" / ") + body;
            return c.windowShown;
        });
        service().showDownloadComplete(task("a.zip"));
        clock.advance(800);
        EXPECT_EQ(toasts, c.windowShown ? QStringList{QStringLiteral("Download completed / a.zip")}
                                        : QStringList{});
        EXPECT_TRUE(log.contains(QString::fromUtf8(c.logged))) << log.joined().toStdString();
    }
}

TEST_F(NotificationServiceTest, WaitForPendingWaitsHalfASecondOnlyWhenTasksArePending) {
    bool done = false;
    service().waitForPending([&] { done = true; });
    EXPECT_TRUE(done);
    EXPECT_TRUE(log.contains("waitForPending: hasPending=false"));
    service().showDownloadComplete(task("a.zip"));
    done = false;
    service().waitForPending([&] { done = true; });
    clock.advance(499);
    EXPECT_FALSE(done);
    clock.advance(1);
    EXPECT_TRUE(done);
}

TEST(NotificationIds, StableAndNonNegative) {
    const qint32 a = NotificationService::notificationIdFor(QStringLiteral("task-1"));
    EXPECT_EQ(a, NotificationService::notificationIdFor(QStringLiteral("task-1")));
    EXPECT_NE(a, NotificationService::notificationIdFor(QStringLiteral("task-2")));
    EXPECT_GE(a, 0);
    EXPECT_GE(NotificationService::notificationIdFor(QString()), 0);
}

}  // namespace
}  // namespace velmora
