/*
 * Exercises the start-up step runner and a chain of steps and plain calls, with time driven by a
 * fake clock. A step ends through its StepDone callback or through its time-out, whichever comes
 * first, and the follow-up then runs once; a failed step is logged and start-up goes on. The tests
 * judge this by the number of follow-up calls, the log text and the timers left on the clock.
 */
#include "app/app_startup.h"

#include "support/fake_clock.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace velmora {
namespace {

class StartupStepTest : public ::testing::Test {
protected:
    test::FakeClock clock;
    test::LogCapture log;
    int nextCalls = 0;
    // Captures the fixture, so the calls of several steps in one test add up in nextCalls.
    std::function<void()> next() {
        return [this] { ++nextCalls; };
    }
};

TEST_F(StartupStepTest, QuickStepLogsItsTime) {
    runStartupStep(
        QStringLiteral("kv store init"),
        [this](StepDone done) {
            clock.advance(12);
            // An empty text means success; a non-empty one, as in the i18n step below, reports a
            // failure.
            done({});
        },
        3000, next());
    EXPECT_EQ(nextCalls, 1);
    EXPECT_TRUE(log.contains(QStringLiteral("[startup] starting kv store init")));
    EXPECT_TRUE(log.contains(QStringLiteral("[startup] completed kv store init in 12ms")));
    // An ended step must take its time-out timer with it, or the timer would still fire at 3000
    // ms.
    EXPECT_EQ(clock.activeTimerCount(), 0);
}

TEST_F(StartupStepTest, StepThatNeverEndsDelaysByExactlyItsTimeOut) {
    for (const int timeout : {3000, 5000}) {
        nextCalls = 0;
        StepDone keep;
        // The action only stores its callback, which leaves the step open until the clock reaches
        // the time-out.
        runStartupStep(
            QStringLiteral("tray init"), [&keep](StepDone done) { keep = done; }, timeout, next());
        clock.advance(timeout - 1);
        EXPECT_EQ(nextCalls, 0);
        clock.advance(1);
        EXPECT_EQ(nextCalls, 1);
        EXPECT_TRUE(log.contains(QStringLiteral("[startup] ERROR: tray init failed after %1ms, "
                                                "continuing with defaults")
                                     .arg(timeout)))
            << log.joined().toStdString();
        // Its late end changes nothing.
        keep({});
        EXPECT_EQ(nextCalls, 1);
        EXPECT_EQ(log.count(QStringLiteral("completed tray init")), 0);
    }
}

TEST_F(StartupStepTest, ASynchronousStepPastItsTimeOutIsLoggedLate) {
    // A synchronous action cannot be cut short by a timer, so the excess shows only when it
    // returns: 3200 ms against a limit of 3000. The log gives the time taken, not the limit.
    runStartupStep(QStringLiteral("theme init"), syncAction([this] { clock.block(3200); }), 3000,
                   next());
    EXPECT_EQ(nextCalls, 1);
    EXPECT_TRUE(
        log.contains(QStringLiteral("[startup] ERROR: theme init failed after 3200ms, "
                                    "continuing with defaults")))
        << log.joined().toStdString();
    EXPECT_EQ(log.count(QStringLiteral("completed theme init")), 0);
    // Goes well past the limit again to show that no leftover timer calls next or logs the failure
    // twice.
    clock.advance(5000);
    EXPECT_EQ(nextCalls, 1);
    EXPECT_EQ(log.count(QStringLiteral("theme init failed")), 1);
}

TEST_F(StartupStepTest, ThrowingOrFailingActionIsLoggedAndStartUpGoesOn) {
    runStartupStep(QStringLiteral("theme init"),
                   syncAction([] { throw std::runtime_error("bad theme file"); }), 3000, next());
    runStartupStep(
        QStringLiteral("i18n load"), [](StepDone done) { done(QStringLiteral("no")); }, 3000,
        next());
    // A thrown exception and an error text take the same path, each with one follow-up call.
    EXPECT_EQ(nextCalls, 2);
    EXPECT_TRUE(
        log.contains(QStringLiteral("[startup] ERROR: theme init failed after 0ms, continuing "
                                    "with defaults")));
    EXPECT_TRUE(log.contains(QStringLiteral("[startup] ERROR: i18n load failed after 0ms")));
    EXPECT_EQ(clock.activeTimerCount(), 0);
}

TEST_F(StartupStepTest, ChainRunsStagesInOrderAndStopsOnAFailedCall) {
    QStringList order;
    StepDone late;
    StartupChain chain;
    chain.call([&] { order << "a"; });
    chain.step(QStringLiteral("slow"), [&](StepDone done) {
        order << "slow";
        late = done;
    });
    chain.call([&] { order << "b"; });
    chain.call([&] { throw std::runtime_error("window manager failed"); });
    chain.call([&] { order << "never"; });
    chain.run();
    // run() has returned with the chain parked at the slow step; its callback is kept but not
    // called, so only the time-out can move the chain on.
    EXPECT_EQ(order, QStringList({"a", "slow"}));
    // A step without a time-out of its own gives up after 3 s.
    clock.advance(2999);
    EXPECT_EQ(order, QStringList({"a", "slow"}));
    clock.advance(1);
    // After "b" the next call throws, which drops the rest of the chain. A failed step lets the
    // chain continue; a failed plain call ends it.
    EXPECT_EQ(order, QStringList({"a", "slow", "b"}));
    EXPECT_TRUE(log.contains(QStringLiteral("[PlatformError] ERROR: Uncaught async error")))
        << log.joined().toStdString();
}

}  // namespace
}  // namespace velmora
