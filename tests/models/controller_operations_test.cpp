/*
 * Checks the controller's task, group, queue, boost and torrent file operations from both sides:
 * the message sent to the engine and the state the controller shows. Many operations change local
 * state at once, before the engine answers, so tests often read a task's status right after the
 * call. Batch deletes then wait for the engine's confirmations, which the tests deliver one by one
 * or hold back while the clock moves on. In the control messages, action 0 pauses, 1 resumes and 2
 * cancels.
 */
#include "controller_fixture.h"

#include <QTemporaryDir>

using namespace velmora;
using namespace velmora::bindings;
using velmora::test::ControllerTest;

TEST_F(ControllerTest, BatchDeleteCountsConfirmationsAndResets) {
    snapshot({info("a", 1), info("b", 1), info("c", 1), info("d", 1)});
    controller->enterManageMode();
    for (const char* id : {"c", "a", "b"})
        controller->toggleTaskChecked(id);
    controller->deleteCheckedTasks(true);
    // The ids go out in the order they were checked, not in list order.
    EXPECT_EQ(engine->sentOf<BatchControlTask>().back(), (BatchControlTask{{"c", "a", "b"}, 3}));
    // The tasks leave the list before any confirmation arrives; the batch counters track what is
    // still open.
    EXPECT_EQ(ids(), QStringList{"d"});
    EXPECT_TRUE(controller->isBatchDeleting());
    EXPECT_EQ(controller->batchDeleteTotal(), 3);
    EXPECT_FALSE(controller->isManageMode());
    EXPECT_EQ(controller->checkedCount(), 0);

    notifications();
    for (const char* id : {"a", "b", "c"})
        deliver(deletedEvent(id));
    // A batch this small signals on each confirmation, unlike the 250 tasks of the next test.
    EXPECT_EQ(notifications(), 3);
    EXPECT_FALSE(controller->isBatchDeleting());
    EXPECT_EQ(controller->batchDeleteDone(), 3);
    // The final counts stay readable for 800 ms after the batch ends: still 3 at 799 ms, cleared
    // to 0 one millisecond later.
    clock->advance(799);
    EXPECT_EQ(controller->batchDeleteTotal(), 3);
    clock->advance(1);
    EXPECT_EQ(controller->batchDeleteTotal(), 0);
    EXPECT_EQ(controller->batchDeleteDone(), 0);
}

TEST_F(ControllerTest, LargeBatchNotifiesInSteps) {
    QList<TaskInfo> infos;
    for (int i = 0; i < 250; ++i)
        infos.append(info(QString::number(i), 1));
    snapshot(infos);
    controller->selectAllFiltered();
    controller->deleteCheckedTasks(false);
    notifications();
    // Posted without spinning the loop in between; waitUntil then lets the whole backlog through.
    for (int i = 0; i < 250; ++i)
        engine->post(deletedEvent(QString::number(i)));
    test::waitUntil([&] { return !controller->isBatchDeleting(); });
    // Confirmations 3, 6, up to 249 give 83 signals. The 250th is not a multiple of 3, so the end
    // of the batch adds one of its own.
    EXPECT_EQ(notifications(), 83 + 1);  // every third, then the end
}

TEST_F(ControllerTest, SecondBatchJoinsTheRunningOne) {
    snapshot({info("a", 1), info("b", 1), info("c", 1)});
    controller->setMarqueeChecked({"a", "b"}, {});
    controller->deleteCheckedTasks(false);
    deliver(deletedEvent("a"));
    controller->toggleTaskChecked("c");  // one task, but a batch is running
    controller->deleteCheckedTasks(false);
    // The total grows from 2 to 3 instead of starting again, and "b" from the first batch stays
    // pending beside "c". The already confirmed "a" still counts towards the total.
    EXPECT_EQ(controller->batchDeleteTotal(), 3);
    EXPECT_EQ(controller->batchDeletePendingIds(), (QSet<QString>{"b", "c"}));
}

// With no batch running, deleting one checked task leaves the batch state untouched.
TEST_F(ControllerTest, SingleDeleteIsNotABatch) {
    snapshot({info("a", 1), info("b", 1)});
    controller->toggleTaskChecked("a");
    controller->deleteCheckedTasks(false);
    EXPECT_FALSE(controller->isBatchDeleting());
    EXPECT_EQ(controller->batchDeleteTotal(), 0);
}

TEST_F(ControllerTest, BatchDeleteNeverHangsOnMissingConfirmations) {
    snapshot({info("a", 1), info("b", 1), info("c", 1)});
    // A checked task that disappears is no longer checked.
    controller->setMarqueeChecked({"a", "b", "c"}, {});
    // The new snapshot replaces the list, and "c" loses its check along with its place in it.
    snapshot({info("a", 1), info("b", 1)});
    EXPECT_EQ(controller->checkedIds().values(), (QList<QString>{"a", "b"}));
    // A deletion event drops the check as well, not just a snapshot.
    deliver(deletedEvent("b"));
    EXPECT_EQ(controller->checkedIds().values(), QList<QString>{"a"});

    // Tasks of other devices are sent along but not awaited.
    controller->updateRemoteTasks({DownloadTask(DownloadTaskFields{
        .id = "remote", .url = "u", .fileName = "f", .saveDir = "", .deviceId = "dev"})});
    controller->setMarqueeChecked({"a", "remote"}, {});
    controller->deleteCheckedTasks(false);
    // Waiting for "remote" would stall the batch, so "a" is the one id left to confirm.
    EXPECT_EQ(controller->batchDeletePendingIds(), QSet<QString>{"a"});

    // A member the engine never confirms ends the batch after a bounded wait.
    clock->advance(DownloadController::kBatchConfirmTimeoutMs - 1);
    // The batch is still open one millisecond before the limit and closes exactly on it.
    EXPECT_TRUE(controller->isBatchDeleting());
    clock->advance(1);
    EXPECT_FALSE(controller->isBatchDeleting());
    // A batch that timed out keeps its counts for the same 800 ms as a completed one.
    clock->advance(800);
    EXPECT_EQ(controller->batchDeleteTotal(), 0);
    deliver(deletedEvent("a"));  // a late confirmation changes nothing
    EXPECT_EQ(controller->batchDeleteDone(), 0);
}

TEST_F(ControllerTest, DeleteStaleTasks) {
    // Two kinds of stale task: "m" is complete but its file is missing, "f" has failed. "ok" is
    // complete with its file in place and must survive.
    snapshot({info("m", 3, {.fileMissing = true}), info("f", 4), info("ok", 3)});
    EXPECT_EQ(controller->staleTaskCount(), 2);
    controller->deleteStaleTasks();
    const auto sent = engine->sentOf<BatchControlTask>();
    // Asserted, because the next lines index into the list.
    ASSERT_EQ(sent.size(), 2u);
    // One message carries a single action for all its ids, so the two kinds, which need different
    // actions, are sent separately.
    EXPECT_EQ(sent[0], (BatchControlTask{{"m"}, 4}));
    EXPECT_EQ(sent[1], (BatchControlTask{{"f"}, 3}));
    EXPECT_EQ(ids(), QStringList{"ok"});
}

TEST_F(ControllerTest, PauseAllAndResumeAll) {
    deliver(AllQueues{{QueueInfo{.queueId = "stopped", .running = false},
                       QueueInfo{.queueId = "run", .running = true}}});
    // A completed task that is not seeding can be neither paused nor resumed, and an empty
    // selection sends no message at all.
    snapshot({info("done", 3)});
    controller->pauseAll();
    controller->resumeAll();
    EXPECT_EQ(engine->countOf<BatchControlTask>(), 0);

    snapshot({info("dl", 1), info("waiting", 2),
              info("seed", 3, {.url = "magnet:?", .seedingStatus = 1}), info("held", 2)});
    // "waiting" and "held" share status 2; the queue position given here is what tells them apart.
    // So pauseAll includes "waiting" and leaves out "held", which counts as paused already.
    deliver(QueuePositionsUpdate{{QueuePosition{"waiting", 1}}});
    controller->pauseAll();
    EXPECT_EQ(engine->sentOf<BatchControlTask>().back(),
              (BatchControlTask{{"dl", "waiting", "seed"}, 0}));
    EXPECT_EQ(taskOf("dl").status(), TaskStatus::paused);
    // A completed task that seeds keeps its status; the pause shows in its seeding status instead.
    EXPECT_EQ(taskOf("seed").seedingStatus(), SeedingStatus::userStopped);

    // One task for each case of resumeAll: "s1" is skipped because its queue is stopped, while
    // "r1" has a running queue, "u1" an unknown one and "n1" none. Of the two seeding tasks, "us"
    // is resumed and "rr" is not.
    snapshot({info("s1", 2, {.queueId = "stopped"}), info("r1", 2, {.queueId = "run"}),
              info("u1", 4, {.queueId = "unknown"}), info("n1", 2),
              info("us", 3, {.url = "magnet:?", .seedingStatus = 4}),
              info("rr", 3, {.url = "magnet:?", .seedingStatus = 2})});
    controller->resumeAll();
    EXPECT_EQ(engine->sentOf<BatchControlTask>().back(),
              (BatchControlTask{{"r1", "u1", "n1", "us"}, 1}));
    // A failed task is resumed like a paused one and shows as resuming until the engine reports
    // back.
    EXPECT_EQ(taskOf("u1").status(), TaskStatus::resuming);
    EXPECT_EQ(taskOf("s1").status(), TaskStatus::paused);
    EXPECT_EQ(taskOf("us").seedingStatus(), SeedingStatus::seeding);
}

TEST_F(ControllerTest, BoostPausesOthersAndTogglesOff) {
    snapshot({info("a", 1), info("b", 0), info("c", 2)});
    controller->setPriorityTask("a");
    EXPECT_EQ(engine->sentOf<SetPriorityTask>().back().taskId, "a");
    // The boosted task keeps downloading while "b", which had status 0, is paused to make room.
    EXPECT_EQ(taskOf("a").status(), TaskStatus::downloading);
    EXPECT_EQ(taskOf("b").status(), TaskStatus::paused);

    controller->setPriorityTask("b");  // a new boost first releases the previous one's pauses
    EXPECT_EQ(controller->boostedTaskId(), "b");
    EXPECT_EQ(taskOf("a").status(), TaskStatus::paused);
    controller->resumeTask("a");
    controller->setPriorityTask("b");  // boosting the boosted task ends the boost
    // An empty task id tells the engine that no task is boosted.
    EXPECT_EQ(engine->sentOf<SetPriorityTask>().back().taskId, "");
    EXPECT_FALSE(controller->isBoostActive());
    controller->cancelBoost();
    EXPECT_EQ(engine->countOf<SetPriorityTask>(), 4);
}

TEST_F(ControllerTest, GroupOperations) {
    deliver(AllGroups{{GroupInfo{.id = "g", .saveDir = "/dl"}}});
    snapshot({info("m1", 1, {.groupId = "g"}), info("m2", 4, {.groupId = "g"}),
              info("m3", 2, {.groupId = "g"}), info("other", 1)});
    // "m1" is downloading, so the toggle chooses pause for the whole group.
    controller->toggleGroupPauseResume("g");
    EXPECT_EQ(engine->sentOf<GroupControl>().back(), (GroupControl{"g", 0}));
    EXPECT_EQ(taskOf("m1").status(), TaskStatus::paused);
    // The failed member keeps its error, which retryGroupFailed relies on to find it below.
    EXPECT_EQ(taskOf("m2").status(), TaskStatus::error);

    controller->retryGroupFailed("g");
    EXPECT_EQ(taskOf("m2").status(), TaskStatus::resuming);
    // The retry touches failed members only; the paused "m1" stays as it is.
    EXPECT_EQ(taskOf("m1").status(), TaskStatus::paused);
    controller->toggleGroupPauseResume("g");  // a member is resuming: pause again
    EXPECT_EQ(engine->sentOf<GroupControl>().back(), (GroupControl{"g", 0}));
    controller->resumeGroup("g");
    EXPECT_EQ(taskOf("m3").status(), TaskStatus::resuming);

    // Sets up a selection, an expanded group and a collapsed folder, so that the deletion has
    // leftover state to clear.
    controller->selectTask(QString("m1"));
    controller->toggleGroupExpanded("g");
    controller->toggleDirCollapsed("g", "sub");
    controller->deleteGroup("g", true);
    EXPECT_EQ(engine->sentOf<GroupControl>().back(), (GroupControl{"g", 3}));
    EXPECT_EQ(ids(), QStringList{"other"});
    EXPECT_FALSE(controller->selectedTaskId().has_value());
    EXPECT_FALSE(controller->groupById("g").has_value());
    EXPECT_FALSE(controller->isDirCollapsed("g", "sub"));
    // A group goes out as one GroupControl message and does not use the batch counters, although
    // three tasks disappear.
    EXPECT_FALSE(controller->isBatchDeleting());
    // Late messages about deleted members, even a progress event with an active status, must not
    // bring them back.
    deliver(deletedEvent("m1"));
    deliver(progress("m2", 1));
    EXPECT_EQ(ids(), QStringList{"other"});
}

TEST_F(ControllerTest, SmallOperationsSendWhatTheySay) {
    snapshot({info("a", 1), info("b", 1), info("c", 1)});
    // The name is trimmed first: blanks alone leave nothing and send nothing, while "  new.bin "
    // goes out as "new.bin".
    controller->renameTask("a", "   ");
    EXPECT_EQ(engine->countOf<RenameTask>(), 0);
    controller->renameTask("a", "  new.bin ");
    EXPECT_EQ(engine->sentOf<RenameTask>().back(), (RenameTask{"a", "new.bin"}));
    // Negative segment counts are raised to 0.
    controller->setTaskSegments("a", -3);
    EXPECT_EQ(engine->sentOf<UpdateTaskSegments>().back(), (UpdateTaskSegments{"a", 0}));
    controller->cancelTask("b");
    EXPECT_EQ(engine->sentOf<ControlTask>().back(), (ControlTask{"b", 2}));
    // Unlike a pause, a cancel leaves the local status alone.
    EXPECT_EQ(taskOf("b").status(), TaskStatus::downloading);

    // An empty order is dropped before it reaches the engine.
    controller->reorderQueueTasks("main", {});
    EXPECT_EQ(engine->countOf<ReorderQueueTasks>(), 0);
    controller->reorderQueueTasks("main", {"c", "a", "b"});
    // Queue order counts from 1 by position in the list: "c" gets 1, "a" 2 and "b" 3.
    EXPECT_EQ(taskOf("c").queueOrder(), 1);
    EXPECT_EQ(taskOf("b").queueOrder(), 3);
    EXPECT_EQ(engine->sentOf<ReorderQueueTasks>().back().taskIds, (QList<QString>{"c", "a", "b"}));

    controller->setTaskSeedLimits("a", {.seedRatioLimitMilli = -1,
                                        .seedPostRatioLimitMilli = -1,
                                        .seedTimeLimitMinutes = -1,
                                        .seedInactiveTimeLimitMinutes = -1});
    // The -1 values are kept and sent as given, not clamped like the segment count above.
    EXPECT_EQ(taskOf("a").seedTimeLimitMinutes(), -1);
    EXPECT_EQ(engine->sentOf<SetTaskSeedLimits>().back(),
              (SetTaskSeedLimits{"a", -1, -1, -1, -1, 0}));

    controller->createTask("/dl", "https://h/x", {.fileName = "x", .httpPassword = "pw"});
    const CreateTask created = engine->sentOf<CreateTask>().back();
    EXPECT_EQ(created.url, "https://h/x");
    EXPECT_EQ(created.httpPassword, "pw");
    EXPECT_TRUE(created.torrentBytes.isEmpty());
    controller->batchCreateTask({.entries = {UrlEntry{.url = "u1"}}, .saveDir = "/dl"});
    EXPECT_EQ(engine->sentOf<BatchCreateTask>().back().entries.size(), 1);
    EXPECT_FALSE(engine->sentOf<BatchCreateTask>().back().skipSelection);
}

TEST_F(ControllerTest, QueueOperations) {
    deliver(AllQueues{{QueueInfo{.queueId = "main", .running = true}, QueueInfo{.queueId = "q"}}});
    notifications();
    controller->startQueue("q");
    controller->startQueue("q");
    controller->startQueue("nope");
    EXPECT_TRUE(controller->queueById("q")->running);
    // Three calls but one change: the second finds "q" already running and "nope" does not exist.
    // The messages are still sent each time, three in all.
    EXPECT_EQ(notifications(), 1);
    EXPECT_EQ(engine->countOf<StartQueue>(), 3);
    controller->stopQueue("main");
    EXPECT_FALSE(controller->isQueueRunning("main"));
    // An unknown or empty queue id counts as running, which matches resumeAll picking up tasks
    // without a known queue.
    EXPECT_TRUE(controller->isQueueRunning("nope"));
    EXPECT_TRUE(controller->isQueueRunning(""));

    controller->setQueueFilter(QString("q"));
    controller->deleteQueue("q");
    // The filter pointed at the deleted queue, so it is cleared with it.
    EXPECT_FALSE(controller->queueFilter().has_value());
    EXPECT_EQ(engine->sentOf<DeleteQueue>().back().queueId, "q");
}

TEST_F(ControllerTest, TorrentFiles) {
    QTemporaryDir dir;
    auto write = [&](const QString& name, const QByteArray& bytes) {
        QFile f(dir.filePath(name));
        f.open(QIODevice::WriteOnly);
        f.write(bytes);
        // The file is closed when the lambda ends, so its bytes are written out before the caller
        // uses the path.
        return f.fileName();
    };
    // Larger than any torrent: refused by its size, never read whole (sparse, so it costs no disk).
    const QString huge = write("huge.torrent", "d");
    // One byte over the limit, the smallest size that must be refused.
    ASSERT_TRUE(QFile::resize(huge, kMaxTorrentFileBytes + 1));
    std::vector<std::pair<QString, TorrentFileProblem>> problems;
    auto problemOf = [&](const QString& path) {
        // The path is captured by value because the callback runs later, after problemOf has
        // returned; the shared list is captured by reference and outlives the wait below.
        return [&problems, path](TorrentFileProblem p) { problems.emplace_back(path, p); };
    };
    controller->createTaskFromTorrentFile(write("movie.torrent", "d4:infoe"), "/dl", "", true);
    DownloadController::sendTorrentFileSignal(write("movie.TORRENT", "d4:infoe"), "/dl");
    const QString empty = write("empty.torrent", "");
    DownloadController::sendTorrentFileSignal(empty, "/dl", {}, problemOf(empty));
    const QString missing = dir.filePath("missing.torrent");
    DownloadController::sendTorrentFileSignal(missing, "/dl", {}, problemOf(missing));
    DownloadController::sendTorrentFileSignal(huge, "/dl", {}, problemOf(huge));
    DownloadController::sendTorrentFileSignal(write("x.torrent", "d"), "/dl",
                                              {.torrentName = "Named"});
    // Read off the UI thread, and sent in the order given.
    ASSERT_TRUE(test::waitUntil(
        [&] { return problems.size() == 3 && engine->countOf<CreateTask>() == 3; }));
    const auto sent = engine->sentOf<CreateTask>();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].fileName, "movie");
    EXPECT_EQ(sent[0].torrentBytes, "d4:infoe");
    EXPECT_TRUE(sent[0].startPaused);
    EXPECT_TRUE(sent[0].url.isEmpty());
    // The extension in capitals stays in the name, whereas "movie.torrent" above became "movie".
    EXPECT_EQ(sent[1].fileName, "movie.TORRENT");
    // A given torrent name wins over the name of the file.
    EXPECT_EQ(sent[2].fileName, "Named");
    const std::vector<std::pair<QString, TorrentFileProblem>> expected = {
        {empty, TorrentFileProblem::empty},
        {missing, TorrentFileProblem::unreadable},
        {huge, TorrentFileProblem::tooLarge}};
    // The list is compared in order, so problems must also be reported in the order the files were
    // given.
    EXPECT_EQ(problems, expected);
}
