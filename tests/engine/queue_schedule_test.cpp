// Queue schedules: bit 0 of the days mask is Monday and bit 6 Sunday (ISO weekday 7); a saved
// schedule survives a restart and starts or stops the queue at its minute.
#include "support/engine_harness.h"
#include "support/http_server.h"
#include "tasks/model.h"

#include <gtest/gtest.h>

namespace velmora::test {
namespace {

// Builds an enabled queue without an engine, so scheduleActionAt can be tested as a plain
// function. The days value is the finished mask and not a weekday number; leaving out stop means
// no stop time.
engine::Queue scheduled(qint64 days, const QString& start, const QString& stop = {}) {
    engine::Queue q;
    q.id = QStringLiteral("q1");
    q.scheduleEnabled = true;
    q.startTime = start;
    q.stopTime = stop;
    q.days = days;
    return q;
}

// Tries every mask day against every weekday, 49 pairs in all. For isoDay 3 the mask is 1 << 2 =
// 4, and only the check with other equal to 3 may return 1.
TEST(QueueSchedule, WeekdayBitsRunMondayToSunday) {
    for (int isoDay = 1; isoDay <= 7; ++isoDay) {
        const engine::Queue q = scheduled(qint64(1) << (isoDay - 1), QStringLiteral("09:00"));
        for (int other = 1; other <= 7; ++other)
            EXPECT_EQ(engine::scheduleActionAt(q, other, 9, 0), other == isoDay ? 1 : 0)
                << "mask day " << isoDay << ", checked on " << other;
    }
}

TEST(QueueSchedule, ActionTable) {
    // Mask 64 is bit 6, Sunday. The start time has no leading zero on purpose: "9:00" must be read
    // as hour 9 just like "09:00".
    const engine::Queue q = scheduled(64, QStringLiteral("9:00"), QStringLiteral("23:30"));
    // The result is 1 to start, -1 to stop and 0 for nothing to do.
    EXPECT_EQ(engine::scheduleActionAt(q, 7, 9, 0), 1);
    EXPECT_EQ(engine::scheduleActionAt(q, 7, 23, 30), -1);
    // One minute after the start gives 0: the function reports the exact minute and not whether
    // the time lies between start and stop.
    EXPECT_EQ(engine::scheduleActionAt(q, 7, 9, 1), 0);
    // Weekdays 0 and 8 lie outside the ISO range 1 to 7. As bit positions they would be -1 and 7,
    // so they must yield no action rather than be used for a shift.
    EXPECT_EQ(engine::scheduleActionAt(q, 0, 9, 0), 0);
    EXPECT_EQ(engine::scheduleActionAt(q, 8, 9, 0), 0);
    engine::Queue off = q;
    off.scheduleEnabled = false;
    // Day and minute both match here, so the 0 can only come from the disabled flag.
    EXPECT_EQ(engine::scheduleActionAt(off, 7, 9, 0), 0);
    // An empty mask counts as every day.
    engine::Queue any = q;
    any.days = 0;
    EXPECT_EQ(engine::scheduleActionAt(any, 3, 9, 0), 1);
}

TEST(QueueSchedule, ASundayScheduleIsKeptAcrossARestartAndStartsOnSunday) {
    QTemporaryDir root;
    // The folder belongs to root, which outlives both engines, so the second one finds what the
    // first one saved.
    const std::string dataDir = root.path().toStdString() + "/velmora";
    QString queueId;
    {
        // The inner block ends this engine before the next one opens the same folder.
        EngineHarness engine(dataDir);
        engine.send(
            bindings::CreateQueue{QStringLiteral("Weekend"), 0, 0, 0, QString(), 0, QString()});
        // Waits for three queues because two exist before this one is added. The new queue is then
        // expected at the end of the list.
        auto queues = engine.posts().waitFor<bindings::AllQueues>(
            [](const bindings::AllQueues& all) { return all.queues.size() == 3; });
        ASSERT_TRUE(queues);
        queueId = queues->queues.last().queueId;
        // Out-of-range bits are dropped; Sunday stays.
        engine.send(bindings::SetQueueSchedule{queueId, true, QStringLiteral("09:00"), QString(),
                                               64 | 128});
        // Leaving the block before the change shows up in a post could end the engine with the
        // schedule not yet applied.
        ASSERT_TRUE(engine.posts().waitFor<bindings::AllQueues>(
            [&](const bindings::AllQueues& a) { return a.queues.last().scheduleEnabled; }));
    }
    EngineHarness engine(dataDir);
    engine.send(bindings::RequestAllQueues{});
    auto queues = engine.posts().waitFor<bindings::AllQueues>();
    ASSERT_TRUE(queues);
    const bindings::QueueInfo& info = queues->queues.last();
    // The checks below read the last entry, so they mean something only if it is still the queue
    // created before the restart.
    ASSERT_EQ(info.queueId, queueId);
    EXPECT_EQ(info.days, 64);
    EXPECT_EQ(info.startTime, QStringLiteral("09:00"));
    // Carries the reloaded values back into the engine's own type, so the test covers what the
    // stored mask does and not just its number.
    engine::Queue q;
    q.scheduleEnabled = info.scheduleEnabled;
    q.startTime = info.startTime;
    q.stopTime = info.stopTime;
    q.days = info.days;
    EXPECT_EQ(engine::scheduleActionAt(q, 7, 9, 0), 1);
    // Saturday and Monday are Sunday's neighbours in the week, so a mask shifted by one day or a
    // week counted from Sunday would show up here.
    EXPECT_EQ(engine::scheduleActionAt(q, 6, 9, 0), 0);
    EXPECT_EQ(engine::scheduleActionAt(q, 1, 9, 0), 0);
}

// Tasks added with "later" wait paused in the stopped queue; starting the queue runs them to the
// end, and a queue that stays stopped keeps its tasks waiting.
TEST(QueueStart, StartingAQueueRunsTheTasksWaitingInIt) {
    TestHttpServer server;
    const std::string content = TestHttpServer::randomContent(64 * 1024);
    server.addFile("/a.bin", content);
    server.addFile("/b.bin", content);
    EngineHarness engine;
    QTemporaryDir out;
    // Both tasks go into the queue with the id "later" and are created paused, so adding them must
    // not start a transfer.
    auto addLater = [&](const char* path) {
        bindings::CreateTask create;
        create.url = QString::fromStdString(server.url(path));
        create.saveDir = out.path();
        create.queueId = QStringLiteral("later");
        create.startPaused = true;
        return engine.createTask(create);
    };
    const QString a = addLater("/a.bin");
    const QString b = addLater("/b.bin");
    // Both tasks must be seen paused before the requests are counted. Without these waits the
    // count could be 0 merely because the engine had not handled the tasks yet.
    ASSERT_TRUE(engine.waitForTask(a, [](const auto& p) { return p.status == kPaused; }));
    ASSERT_TRUE(engine.waitForTask(b, [](const auto& p) { return p.status == kPaused; }));
    EXPECT_EQ(server.requests(), 0);

    // No task is resumed by itself; starting the queue alone has to bring both to completion.
    engine.send(bindings::StartQueue{QStringLiteral("later")});
    for (const QString& id : {a, b}) {
        const auto done = engine.waitFinished(id);
        ASSERT_TRUE(done);
        EXPECT_EQ(done->status, kCompleted) << done->errorMessage.toStdString();
    }
}

}  // namespace
}  // namespace velmora::test
