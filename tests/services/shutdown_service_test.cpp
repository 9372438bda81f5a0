#include "services/shutdown_service.h"
#include "platform/process_runner.h"
#include "support/change_notifier.h"
#include "support/fake_clock.h"
#include "support/fake_process_runner.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

class ShutdownServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        ShutdownService::resetForTests();
        service().bind({&tasks, nullptr, [this] { return active; }});
        QObject::connect(&service(), &ShutdownService::changed, [this] {
            ++changes;
            texts << service().remainingText();
        });
    }
    void TearDown() override { ShutdownService::resetForTests(); }

    static ShutdownService& service() { return ShutdownService::instance(); }
    void setActive(int n) {
        active = n;
        tasks.notify();
    }
    static ProcessSpec shutdownCommand() {
        return {QStringLiteral("osascript"),
                {QStringLiteral("-e"),
                 QStringLiteral("tell application \"System Events\" to shut down")}};
    }

    test::FakeClock clock;
    test::FakeProcessRunner runner;
    test::LogCapture log;
    test::ChangeNotifier tasks;
    int active = 0;
    int changes = 0;
    QStringList texts;
};

TEST_F(ShutdownServiceTest, ArmingNeedsAnActiveDownload) {
    EXPECT_FALSE(service().canArm());
    EXPECT_FALSE(service().arm(10));
    EXPECT_FALSE(service().armed());
    EXPECT_EQ(service().delayMinutes(), 5);
    EXPECT_EQ(changes, 0);
}

TEST_F(ShutdownServiceTest, DelayZeroShutsDownTheMomentTheLastDownloadEnds) {
    setActive(2);
    ASSERT_TRUE(service().arm(0));
    EXPECT_TRUE(log.contains("[ShutdownService] armed: shutdown 0min after downloads done"));
    setActive(1);
    EXPECT_TRUE(runner.runs.empty());
    setActive(0);
    ASSERT_EQ(runner.runs.size(), 1u);
    EXPECT_EQ(runner.runs[0], shutdownCommand());
    EXPECT_FALSE(service().armed());
    EXPECT_TRUE(log.contains("issuing system shutdown..."));
    EXPECT_TRUE(log.contains(ProcessRunner::resolve(shutdownCommand()).program + " succeeded"));
    setActive(0);
    EXPECT_EQ(runner.runs.size(), 1u);  // issued once
}

TEST_F(ShutdownServiceTest, TheCountdownTicksAndANewDownloadStopsIt) {
    setActive(1);
    service().arm(2);
    setActive(0);
    EXPECT_EQ(service().remainingText(), QStringLiteral("02:00"));
    EXPECT_TRUE(log.contains("all downloads done, shutdown in 2min"));
    clock.advance(1000);
    EXPECT_EQ(service().remainingText(), QStringLiteral("01:59"));
    clock.advance(30000);
    setActive(1);
    EXPECT_EQ(service().remainingSeconds(), -1);
    EXPECT_TRUE(service().armed());
    EXPECT_TRUE(log.contains("countdown cancelled: new active task detected"));
    clock.advance(600000);
    EXPECT_TRUE(runner.runs.empty());

    setActive(0);
    texts.clear();
    clock.advance(119000);
    EXPECT_TRUE(runner.runs.empty());
    EXPECT_EQ(texts.size(), 119);
    EXPECT_EQ(texts.last(), QStringLiteral("00:01"));
    clock.advance(1000);
    EXPECT_EQ(runner.runs.size(), 1u);
    EXPECT_EQ(service().remainingSeconds(), -1);
}

TEST_F(ShutdownServiceTest, DelayIsClampedAndAZeroDelayDuringTheCountdownShutsDownAtOnce) {
    service().setDelayMinutes(5000);
    EXPECT_EQ(service().delayMinutes(), 1440);
    setActive(1);
    service().arm();
    setActive(0);
    EXPECT_EQ(service().remainingText(), QStringLiteral("1440:00"));
    service().setDelayMinutes(-3);
    EXPECT_EQ(service().delayMinutes(), 0);
    EXPECT_EQ(runner.runs.size(), 1u);
}

TEST_F(ShutdownServiceTest, ChangingTheDelayRestartsARunningCountdown) {
    setActive(1);
    service().arm(3);
    setActive(0);
    clock.advance(10000);
    service().setDelayMinutes(1);
    EXPECT_EQ(service().remainingSeconds(), 60);
}

TEST_F(ShutdownServiceTest, CancelDisarmsAndStopsTheCountdown) {
    setActive(1);
    service().arm(1);
    setActive(0);
    service().cancel();
    EXPECT_FALSE(service().armed());
    EXPECT_EQ(service().remainingSeconds(), -1);
    EXPECT_TRUE(log.contains("auto-shutdown cancelled by user"));
    const int before = changes;
    service().cancel();  // nothing to cancel
    EXPECT_EQ(changes, before);
    clock.advance(120000);
    EXPECT_TRUE(runner.runs.empty());
}

TEST_F(ShutdownServiceTest, AFailedShutdownIsLoggedAndNotRepeated) {
    runner.runResult.exitCode = 1;
    runner.runResult.stdErr = "not authorised";
    setActive(1);
    service().arm(0);
    setActive(0);
    const QString program = ProcessRunner::resolve(shutdownCommand()).program;
    EXPECT_TRUE(log.contains("ERROR: " + program + " exited 1: not authorised"));
    setActive(1);
    setActive(0);
    EXPECT_EQ(runner.runs.size(), 1u);
    EXPECT_FALSE(service().armed());
}

TEST_F(ShutdownServiceTest, UnbindResetsWithoutNotifying) {
    setActive(1);
    service().arm(1);
    setActive(0);
    const int before = changes;
    service().unbind();
    EXPECT_EQ(changes, before);
    EXPECT_FALSE(service().armed());
    EXPECT_EQ(service().remainingSeconds(), -1);
    EXPECT_FALSE(service().canArm());
    clock.advance(120000);
    EXPECT_TRUE(runner.runs.empty());
}

TEST(ShutdownRemainingText, MinutesAndSecondsPaddedToTwoDigits) {
    ShutdownService::resetForTests();
    EXPECT_EQ(ShutdownService::instance().remainingText(), QStringLiteral("00:00"));
    ShutdownService::resetForTests();
}

}  // namespace
}  // namespace velmora
