#include "services/power_service.h"
#include "platform/process_runner.h"
#include "support/change_notifier.h"
#include "support/fake_clock.h"
#include "support/fake_process_runner.h"
#include "support/log_capture.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

namespace velmora {
namespace {

class PowerServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        PowerService::resetForTests();
        power().bind({&tasks, [this] { return active; }, [this] { return active ? 1 : 0; }},
                     {&setting, [this] { return keepAwake; }});
    }
    void TearDown() override { PowerService::resetForTests(); }

    static PowerService& power() { return PowerService::instance(); }
    void setActive(bool value) {
        active = value;
        tasks.notify();
    }
    void setKeepAwake(bool value) {
        keepAwake = value;
        setting.notify();
    }
    test::FakeProcessRunner::Process& process(size_t i) { return *runner.processes.at(i); }

    test::FakeClock clock;
    test::FakeProcessRunner runner;
    test::LogCapture log;
    test::ChangeNotifier tasks, setting;
    bool active = false;
    bool keepAwake = true;
};

TEST_F(PowerServiceTest, AnActiveTransferStartsTheInhibitorAndItsEndStopsItThreeSecondsLater) {
    setActive(true);
    ASSERT_EQ(runner.starts.size(), 1u);
    EXPECT_EQ(runner.starts[0],
              (ProcessSpec{QStringLiteral("/usr/bin/caffeinate"),
                           {"-di", "-w", QString::number(QCoreApplication::applicationPid())}}));
    EXPECT_TRUE(power().applied());
    EXPECT_TRUE(log.contains("[PowerService] wake lock acquired"));

    setActive(false);
    clock.advance(2999);
    EXPECT_TRUE(process(0).running);
    clock.advance(1);
    EXPECT_TRUE(process(0).stdinClosed);
    EXPECT_TRUE(process(0).terminated);
    EXPECT_FALSE(power().applied());
    EXPECT_TRUE(log.contains("[PowerService] wake lock released"));
}

TEST_F(PowerServiceTest, ATransferThatResumesWithinTheGraceKeepsTheInhibitor) {
    setActive(true);
    setActive(false);
    clock.advance(2000);
    setActive(true);
    clock.advance(5000);
    EXPECT_EQ(runner.starts.size(), 1u);
    EXPECT_TRUE(process(0).running);
}

TEST_F(PowerServiceTest, NothingIsStartedWhileTheSettingIsOffAndTurningItOffReleases) {
    keepAwake = false;
    setActive(true);
    EXPECT_TRUE(runner.starts.empty());
    setKeepAwake(true);
    ASSERT_EQ(runner.starts.size(), 1u);
    clock.advance(1000);
    setKeepAwake(false);  // no grace for the setting
    EXPECT_TRUE(process(0).terminated);
}

TEST_F(PowerServiceTest, AtMostOneProcessStartOrStopPerSecond) {
    setActive(true);  // started at 0
    clock.advance(200);
    setKeepAwake(false);  // wants release at 0.2 s
    EXPECT_TRUE(process(0).running);
    clock.advance(799);
    EXPECT_TRUE(process(0).running);
    clock.advance(1);  // 1.0 s
    EXPECT_TRUE(process(0).terminated);
    clock.advance(200);
    setKeepAwake(true);  // wants it again at 1.2 s
    EXPECT_EQ(runner.starts.size(), 1u);
    clock.advance(800);  // 2.0 s
    EXPECT_EQ(runner.starts.size(), 2u);
}

TEST_F(PowerServiceTest, AFailedStartIsRetriedAfterFifteenSeconds) {
    runner.startFailure = StartFailure::other;
    setActive(true);
    EXPECT_EQ(runner.starts.size(), 1u);
    EXPECT_TRUE(log.contains("ERROR: failed to spawn"));
    EXPECT_TRUE(
        log.contains("ERROR: power transition unsuccessful (target=true), retry after 15s"));
    runner.startFailure = StartFailure::none;
    clock.advance(14999);
    EXPECT_EQ(runner.starts.size(), 1u);
    clock.advance(1);
    EXPECT_EQ(runner.starts.size(), 2u);
    EXPECT_TRUE(power().applied());
}

TEST_F(PowerServiceTest, AMissingProgramDisablesKeepAwakeForTheRestOfTheRun) {
    runner.startFailure = StartFailure::notFound;
    setActive(true);
    const QString program = ProcessRunner::resolve({kCaffeinateProgram, {}}).program;
    EXPECT_EQ(log.count(program + " not found, keep-awake disabled"), 1);
    EXPECT_TRUE(power().disabled());
    clock.advance(60000);
    setActive(false);
    clock.advance(60000);
    setActive(true);
    clock.advance(60000);
    EXPECT_EQ(runner.starts.size(), 1u);
    EXPECT_EQ(log.count("not found"), 1);
    EXPECT_TRUE(power().applied());  // transitions only record the wish
}

TEST_F(PowerServiceTest, AnInhibitorThatDiesIsStartedAgain) {
    setActive(true);
    process(0).exit(1);
    EXPECT_TRUE(log.contains("ERROR: inhibitor process exited unexpectedly, code=1"));
    EXPECT_FALSE(power().applied());
    clock.advance(14999);
    EXPECT_EQ(runner.starts.size(), 1u);
    clock.advance(1);
    ASSERT_EQ(runner.starts.size(), 2u);
    EXPECT_TRUE(power().applied());
}

TEST_F(PowerServiceTest, AnInhibitorIgnoringTerminationIsKilledAfterOneSecond) {
    runner.exitsOnTerminate = false;
    setActive(true);
    clock.advance(1000);
    setKeepAwake(false);
    EXPECT_TRUE(process(0).terminated);
    EXPECT_TRUE(process(0).running);
    EXPECT_TRUE(power().applied());  // the stop is still under way
    clock.advance(999);
    EXPECT_FALSE(process(0).killed);
    clock.advance(1);
    EXPECT_TRUE(process(0).killed);
    EXPECT_FALSE(power().applied());
}

TEST_F(PowerServiceTest, ShutdownReleasesAtOnceDespiteTheRateLimit) {
    setActive(true);
    bool done = false;
    power().shutdown([&] { done = true; });
    EXPECT_TRUE(done);
    EXPECT_TRUE(process(0).terminated);
    EXPECT_FALSE(power().applied());
    // Unbound: later changes of the old objects do nothing.
    setActive(true);
    clock.advance(5000);
    EXPECT_EQ(runner.starts.size(), 1u);
}

}  // namespace
}  // namespace velmora
