/*
 * Checks how a list of download tasks is boiled down to one progress fraction and one speed text,
 * and when a ball controller on top of the download controller announces a change of them. The
 * first two tests call the plain functions with hand-made values; the fixture tests feed in
 * snapshots and progress events and count the changed signal. A snapshot shows up at once, but
 * progress is passed on once per frame, so each delivery is followed by a clock step of 16 ms
 * before the counts are read.
 */
#include "models/ball_glance.h"
#include "controller_fixture.h"

namespace velmora::test {
namespace {

// The texts are fixed fillers; the cases differ only in status and the two byte counts.
DownloadTask task(TaskStatus status, qint64 done, qint64 total) {
    return DownloadTask({.id = "t",
                         .url = "u",
                         .fileName = "f",
                         .saveDir = "d",
                         .status = status,
                         .downloadedBytes = done,
                         .totalBytes = total});
}

struct ProgressCase {
    const char* name;
    QList<DownloadTask> tasks;
    // Empty when no counted task has a known size, which is not the same as a progress of 0.
    std::optional<double> expected;
};

TEST(BallGlance, AggregateProgress) {
    // The fraction is cut to two decimals, so 1 of 3 gives 0.33. The 0.29 case is delicate: 0.29 *
    // 100 in a double is just under 29, and flooring that would give 0.28. In the last case, done
    // bytes of 2^61 times 100 would not fit in a qint64.
    const QList<ProgressCase> cases = {
        {"unknown size ignored",
         {task(TaskStatus::downloading, 50, 100), task(TaskStatus::downloading, 7, 0)},
         0.5},
        {"rounded down", {task(TaskStatus::downloading, 1, 3)}, 0.33},
        {"0.29 stays 0.29", {task(TaskStatus::downloading, 29, 100)}, 0.29},
        {"only unknown sizes", {task(TaskStatus::downloading, 5, 0)}, std::nullopt},
        {"paused ignored, pending counts",
         {task(TaskStatus::paused, 0, 100), task(TaskStatus::pending, 25, 100)},
         0.25},
        {"huge sizes do not overflow",
         {task(TaskStatus::downloading, qint64(1) << 61, qint64(1) << 62)},
         0.5},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ballAggregateProgress(c.tasks), c.expected) << c.name;
}

TEST(BallGlance, SpeedText) {
    // No speed shows as a dash, not as "0 B/s".
    EXPECT_EQ(ballSpeedText(0), QStringLiteral("—"));
    EXPECT_EQ(ballSpeedText(512), DownloadTask::formatBytes(512) + "/s");
    EXPECT_EQ(ballSpeedText(1536 * 1024), DownloadTask::formatBytes(1536 * 1024) + "/s");
}

class BallControllerTest : public ControllerTest {};

TEST_F(BallControllerTest, PublishesOnlyRealChanges) {
    FloatingBallController ball(*controller);
    QSignalSpy spy(&ball, &FloatingBallController::changed);
    EXPECT_FALSE(ball.state().active);

    // Only a runs, so 50 of 100 bytes gives 0.5, and b's 100 bytes stay out of the sum.
    snapshot({info("a", 1, {.downloadedBytes = 50, .totalBytes = 100}),
              info("b", 2, {.totalBytes = 100})});
    ASSERT_EQ(spy.count(), 1);
    // A failed ASSERT ends the test here, before the optional spec is dereferenced below.
    ASSERT_TRUE(ball.state().active);
    EXPECT_EQ(ball.state().spec->activeCount, 1);  // the paused task is not counted
    EXPECT_EQ(ball.state().spec->progress, 0.5);
    EXPECT_EQ(ball.state().spec->speedText, QStringLiteral("—"));

    // The same glance again tells nobody (progress reaches the controller once per frame).
    deliver(progress("a", 1, {.downloadedBytes = 50, .totalBytes = 100}));
    clock->advance(16);
    EXPECT_EQ(spy.count(), 1);

    // Fraction and speed text both change, yet they share one signal.
    deliver(progress("a", 1, {.downloadedBytes = 60, .totalBytes = 100, .speed = 2048}));
    clock->advance(16);
    ASSERT_EQ(spy.count(), 2);
    EXPECT_EQ(ball.state().spec->progress, 0.6);
    EXPECT_EQ(ball.state().spec->speedText, ballSpeedText(2048));

    // With a finished only the paused b is left, so the ball turns inactive and drops its spec.
    deliver(progress("a", 3, {.downloadedBytes = 100, .totalBytes = 100}));
    clock->advance(16);
    EXPECT_EQ(spy.count(), 3);
    EXPECT_FALSE(ball.state().active);
    EXPECT_FALSE(ball.state().spec.has_value());

    // Progress of a paused task alters nothing the ball shows, so the count stays at 3.
    deliver(progress("b", 2, {.downloadedBytes = 1, .totalBytes = 100}));
    clock->advance(16);
    EXPECT_EQ(spy.count(), 3);
}

TEST_F(BallControllerTest, ThemeChangesRaiseTheRevisionUntilDisposed) {
    FloatingBallController ball(*controller);
    QSignalSpy spy(&ball, &FloatingBallController::changed);
    ball.onThemeChanged();
    EXPECT_EQ(ball.themeRevision(), 1);
    EXPECT_EQ(spy.count(), 1);

    // After dispose neither a theme change nor a snapshot with a running task may raise the
    // revision or the signal.
    ball.dispose();
    ball.onThemeChanged();
    snapshot({info("a", 1, {.totalBytes = 100})});
    EXPECT_EQ(ball.themeRevision(), 1);
    EXPECT_EQ(spy.count(), 1);
}

TEST_F(BallControllerTest, StartsActiveWhenDownloadsAlreadyRun) {
    // The tasks arrive before the ball exists, so its constructor has to read the controller's
    // present state. A task with status 0 counts as active, and its size of 0 leaves the progress
    // empty.
    snapshot({info("a", 0, {.totalBytes = 0})});
    FloatingBallController ball(*controller);
    ASSERT_TRUE(ball.state().active);
    EXPECT_EQ(ball.state().spec->activeCount, 1);
    EXPECT_FALSE(ball.state().spec->progress.has_value());
}

}  // namespace
}  // namespace velmora::test
