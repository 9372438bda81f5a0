/*
 * Drives the download controller with the events an engine sends and checks the tasks, filters,
 * histories and change signals that result. Most tests begin with a snapshot, which replaces the
 * task list, then deliver single events and read a task back by its id. Local operations such as
 * pause, delete and boost leave marks that hold against later engine events, and several tests
 * check when such a mark is let go. Reading the notification count also resets it, so a bare call
 * to notifications() just starts a new count. The last test follows the log kept in each task.
 */
#include "controller_fixture.h"

using namespace velmora;
using namespace velmora::bindings;
using velmora::test::ControllerTest;

TEST_F(ControllerTest, SubscribesThenAsksForTheThreeSnapshots) {
    // The list is compared whole, so these three requests, in this order, are the only messages
    // sent so far.
    EXPECT_EQ(engine->sentNames(),
              (std::vector<std::string>{"engine_send_signal_request_all_tasks",
                                        "engine_send_signal_request_all_queues",
                                        "engine_send_signal_request_all_groups"}));
    EXPECT_EQ(signalStream<AllTasks>().listenerCount(), 1);
    EXPECT_EQ(signalStream<AllGroups>().listenerCount(), 1);
    EXPECT_EQ(signalStream<PluginHookActivityEvent>().listenerCount(), 1);
    EXPECT_EQ(DownloadController::globalInstance(), controller.get());

    // The newer controller takes over the global pointer when it is made. Disposing the older one
    // may clear that pointer only while it still points to the older one itself, or the newer one
    // would vanish from view.
    auto newer = std::make_unique<DownloadController>();
    controller->dispose();
    EXPECT_EQ(DownloadController::globalInstance(), newer.get());  // a newer one stays published
    // The listener left is the newer controller's; the older one's subscription is gone.
    EXPECT_EQ(signalStream<AllTasks>().listenerCount(), 1);
    // Destroying a controller without calling dispose first has to clean up just as much: the
    // pointer goes back to null and the listeners are removed.
    newer.reset();
    EXPECT_EQ(DownloadController::globalInstance(), nullptr);
    EXPECT_EQ(signalStream<TaskProgress>().listenerCount(), 0);
}

TEST_F(ControllerTest, SnapshotReplacesTasksInOrder) {
    // The list keeps the order of the snapshot and is not sorted by id. A seeding status of 8 is
    // read as queued.
    snapshot({info("b", 1), info("a", 3, {.seedingStatus = 8})});
    EXPECT_EQ(ids(), (QStringList{"b", "a"}));
    EXPECT_EQ(taskOf("a").seedingStatus(), SeedingStatus::queued);
    EXPECT_EQ(notifications(), 1);
    snapshot({info("a", 3)});
    EXPECT_EQ(ids(), QStringList{"a"});
}

TEST_F(ControllerTest, ProgressForUnknownTaskInsertsAtFront) {
    QList<DownloadTask> completed;
    controller->onTaskCompleted = [&](const DownloadTask& t) { completed.append(t); };
    snapshot({info("a", 1)});
    // The first sign of this task is already a completion. It is still reported, although the
    // controller never saw the task running.
    deliver(progress("new", 3, {.fileName = "", .url = "https://h/n"}));
    EXPECT_EQ(ids(), (QStringList{"new", "a"}));
    const DownloadTask fresh = taskOf("new");
    // The task carries a marker where its queue id would be.
    EXPECT_EQ(fresh.queueId(), DownloadController::kPendingQueueMarker);
    EXPECT_EQ(fresh.queueId().size(), 14);
    // With no file name given the url stands in for it, and the unconfirmed flag tells the two
    // cases apart.
    EXPECT_EQ(fresh.fileName(), "https://h/n");
    EXPECT_FALSE(fresh.fileNameConfirmed());
    ASSERT_EQ(completed.size(), 1);
    EXPECT_EQ(completed[0].id(), "new");
}

TEST_F(ControllerTest, CompletionIsReportedOnce) {
    int completions = 0;
    controller->onTaskCompleted = [&](const DownloadTask&) { ++completions; };
    snapshot({info("a", 1)});
    deliver(progress("a", 3));
    // The task is completed already, so the second report is no change of status and the callback
    // stays silent.
    deliver(progress("a", 3));
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(taskOf("a").status(), TaskStatus::completed);
}

TEST_F(ControllerTest, SnapshotKeepsHistoriesButDropsLiveValues) {
    snapshot({info("a", 1)});
    deliver(progress("a", 1, {.speed = 900}));
    // Speed and segments are live values; the splits, CDN events and routes that follow are
    // histories. The task is given some of each, so that the next snapshot shows which ones
    // survive.
    deliver(SegmentProgress{"a", 0, 0, {SegmentDetail{0, 0, 99, 50}}});
    deliver(SegmentSplitEvent{"a", 0, 49, 1, 50, 99, true, 2});
    deliver(TaskCdnEvent{"a", "pool", "h", {}, "", "", 1, 1, 1, false});
    deliver(TaskRouteChanged{"a", "direct"});
    ASSERT_TRUE(taskOf("a").segments().has_value());
    EXPECT_EQ(taskOf("a").speed(), 900);

    // The record equals that of the first snapshot, so live values have to go even when nothing in
    // the record has changed.
    snapshot({info("a", 1)});
    const DownloadTask t = taskOf("a");
    EXPECT_EQ(t.speed(), 0);
    EXPECT_FALSE(t.segments().has_value());
    EXPECT_EQ(t.queuePosition(), -1);
    EXPECT_EQ(t.recentSplits().size(), 1);
    EXPECT_EQ(t.cdnEvents().size(), 1);
    EXPECT_EQ(t.routeEvents().size(), 1);
}

// Every field of a task as a snapshot leaves it, apart from the seeding anchor (the time of
// receipt) and the task's log, which the client keeps across snapshots.
void expectSameFields(const DownloadTask& a, const DownloadTask& b, const char* what) {
// The macro runs over the task's own field list, so a field added there is compared here with no
// change to this function. A failure names the field and the case.
#define VELM_EXPECT_FIELD(part, type, name, init)                                                  \
    if (std::string_view(#name) != "seedingTimeAnchor" && std::string_view(#name) != "activity") { \
        EXPECT_TRUE(a.name() == b.name()) << what << ": " #name;                                   \
    }
    VELM_DOWNLOAD_TASK_FIELDS(VELM_EXPECT_FIELD)
#undef VELM_EXPECT_FIELD
}

// A snapshot makes again only the tasks whose record changed, and whatever field changed, the
// new value is the one the record gives; the others stay the very same values.
TEST_F(ControllerTest, ASnapshotRemakesExactlyTheTasksThatChanged) {
    // Most of the record is filled in, so that changes which clear a field, such as the file name
    // or completion time, have something to take away.
    const TaskInfo full = info("a", 3,
                               {.url = "https://cdn.example.org/f.iso",
                                .fileName = "f.iso",
                                .saveDir = "/dl",
                                .downloadedBytes = 10,
                                .totalBytes = 10,
                                .queueId = "main",
                                .completedAt = "1700000100",
                                .configuredSegments = 8,
                                .queueOrder = 2,
                                .seedRatioLimitMilli = -2,
                                .seedPostRatioLimitMilli = -2,
                                .seedTimeLimitMinutes = -2,
                                .seedInactiveTimeLimitMinutes = -2});
    // Each entry changes one field of a copy. The empty texts and the unknown status are listed as
    // cases of their own, next to an ordinary change of the same field.
    const QList<std::pair<const char*, std::function<void(TaskInfo&)>>> changes = {
        {"url", [](TaskInfo& t) { t.url = "https://other.example/f.iso"; }},
        {"fileName", [](TaskInfo& t) { t.fileName = "g.iso"; }},
        {"no fileName", [](TaskInfo& t) { t.fileName.clear(); }},
        {"saveDir", [](TaskInfo& t) { t.saveDir = "/other"; }},
        {"status", [](TaskInfo& t) { t.status = 2; }},
        {"unknown status", [](TaskInfo& t) { t.status = 9; }},
        {"downloadedBytes", [](TaskInfo& t) { t.downloadedBytes = 5; }},
        {"totalBytes", [](TaskInfo& t) { t.totalBytes = 20; }},
        {"errorMessage", [](TaskInfo& t) { t.errorMessage = "boom"; }},
        {"createdAt", [](TaskInfo& t) { t.createdAt = "1600000000"; }},
        {"proxyUrl", [](TaskInfo& t) { t.proxyUrl = "http://p:1"; }},
        {"queueId", [](TaskInfo& t) { t.queueId = "later"; }},
        {"checksum", [](TaskInfo& t) { t.checksum = "md5=1"; }},
        {"ignoreTlsErrors", [](TaskInfo& t) { t.ignoreTlsErrors = true; }},
        {"fileMissing", [](TaskInfo& t) { t.fileMissing = true; }},
        {"completedAt", [](TaskInfo& t) { t.completedAt = "1700000200"; }},
        {"no completedAt", [](TaskInfo& t) { t.completedAt.clear(); }},
        {"configuredSegments", [](TaskInfo& t) { t.configuredSegments = 4; }},
        {"queueOrder", [](TaskInfo& t) { t.queueOrder = 3; }},
        {"uploadedBytes", [](TaskInfo& t) { t.uploadedBytes = 7; }},
        {"uploadedAtCompletion", [](TaskInfo& t) { t.uploadedAtCompletion = 7; }},
        {"seedingStatus", [](TaskInfo& t) { t.seedingStatus = 1; }},
        {"seedingMessage", [](TaskInfo& t) { t.seedingMessage = "m"; }},
        {"seedingTimeSecs", [](TaskInfo& t) { t.seedingTimeSecs = 60; }},
        {"seedRatioLimitMilli", [](TaskInfo& t) { t.seedRatioLimitMilli = 1500; }},
        {"seedPostRatioLimitMilli", [](TaskInfo& t) { t.seedPostRatioLimitMilli = 1; }},
        {"seedTimeLimitMinutes", [](TaskInfo& t) { t.seedTimeLimitMinutes = 1; }},
        {"seedInactiveTimeLimitMinutes", [](TaskInfo& t) { t.seedInactiveTimeLimitMinutes = 1; }},
        {"seedUploadLimitBps", [](TaskInfo& t) { t.seedUploadLimitBps = 1; }},
        {"referrer", [](TaskInfo& t) { t.referrer = "https://r/"; }},
        {"groupId", [](TaskInfo& t) { t.groupId = "g"; }},
        {"rssSourceId", [](TaskInfo& t) { t.rssSourceId = "r"; }},
        {"originUrl", [](TaskInfo& t) { t.originUrl = "https://o/"; }},
        {"autoRoute", [](TaskInfo& t) { t.autoRoute = "proxy"; }},
    };
    const TaskInfo other = info("b", 1);
    snapshot({full, other});
    // Copies of a task can be told apart from an equal task made anew by isSameInstance, so this
    // copy is the yardstick for whether a was kept.
    const DownloadTask keptA = taskOf("a");
    snapshot({full, other});
    EXPECT_TRUE(taskOf("a").isSameInstance(keptA));
    for (const auto& [what, change] : changes) {
        // Taken afresh in each round, so the check below concerns only the snapshot that follows.
        const DownloadTask b = taskOf("b");
        TaskInfo changed = full;
        change(changed);
        snapshot({changed, other});
        EXPECT_FALSE(taskOf("a").isSameInstance(keptA)) << what;
        // The expected task is built from the changed record from scratch. A field forgotten when
        // the controller compares or updates records would show up here by name.
        expectSameFields(taskOf("a"), DownloadTask::fromTaskInfo(changed), what);
        EXPECT_TRUE(taskOf("b").isSameInstance(b)) << what;
        // Going back to the first record keeps the cases independent. The fields have to return to
        // their old values, while the instance may be a new one.
        snapshot({full, other});
        expectSameFields(taskOf("a"), keptA, what);
    }
}

// A snapshot that changes tasks in place leaves the list's sections as a full build of the same
// tasks would make them, and the shown counts follow it.
TEST_F(ControllerTest, ASnapshotInPlaceMovesRowsBetweenSections) {
    snapshot({info("a", 1), info("b", 1), info("c", 3)});
    const ViewPrefs prefs;
    // Flattens the sections into one list of section ids, each followed by its row ids, so that
    // one comparison covers membership and order.
    const auto rowIds = [](const QList<ListSection>& sections) {
        QStringList out;
        for (const ListSection& s : sections) {
            out << s.id;
            for (const ListEntity& e : s.entities)
                out << e.id();
        }
        return out;
    };
    // Sections and counts are read once before the second snapshot, so anything kept from here
    // would show up as stale further down.
    ASSERT_EQ(rowIds(controller->buildListSections(prefs)).first(), "smart:live");
    EXPECT_EQ(controller->shownCounts().forTab(StatusTab::downloading), 2);
    // The ids and their order stay the same while a finishes and c becomes paused, so the tasks
    // change in place but belong to other sections.
    snapshot({info("a", 3), info("b", 1), info("c", 2)});
    EXPECT_EQ(notifications(), 2);
    const QList<ListSection> built = controller->buildListSections(prefs);
    // The expected rows come from a full build over the same tasks.
    EXPECT_EQ(rowIds(built),
              rowIds(buildListSections(controller->filteredTasks(), prefs, ListBuildContext{})));
    // One task each: b is downloading, a is completed and c is paused.
    const DownloadController::ShownCounts& counts = controller->shownCounts();
    EXPECT_EQ(counts.forTab(StatusTab::all), 3);
    EXPECT_EQ(counts.forTab(StatusTab::downloading), 1);
    EXPECT_EQ(counts.forTab(StatusTab::completed), 1);
    EXPECT_EQ(counts.forTab(StatusTab::paused), 1);
    EXPECT_EQ(counts.total, 3);
    EXPECT_EQ(counts.active, 1);
    EXPECT_EQ(counts.paused, 1);
}

TEST_F(ControllerTest, DeletedTasksStayGoneUntilTheEngineForgetsThem) {
    snapshot({info("a", 1), info("b", 1)});
    // Selected first, so that the deletion has a selection to clear.
    controller->selectTask(QString("a"));
    controller->deleteTask("a", false);
    // The call sends action 4 and takes the task off the list at once, without waiting for an
    // answer.
    EXPECT_EQ(engine->sentOf<ControlTask>().back(), (ControlTask{"a", 4}));
    EXPECT_EQ(ids(), QStringList{"b"});
    EXPECT_FALSE(controller->selectedTaskId().has_value());

    // Progress for an unknown id normally inserts a task, so without a note of the deletion this
    // late event would bring a back.
    deliver(progress("a", 1));
    deliver(TaskMetaProbed{"a", "x", 10});
    snapshot({info("a", 1), info("b", 1)});  // still listed: stays hidden
    EXPECT_EQ(ids(), QStringList{"b"});
    snapshot({info("b", 1)});  // forgotten by the engine: the ledger lets go
    snapshot({info("a", 1), info("b", 1)});
    EXPECT_EQ(ids(), (QStringList{"a", "b"}));
}

TEST_F(ControllerTest, DeletionEventRemovesTask) {
    snapshot({info("a", 1), info("b", 1)});
    // A failure leaves the task in the list with the error status; only the deletion event takes a
    // task out.
    deliver(progress("b", 4, {.errorMessage = "disk full"}));
    EXPECT_EQ(taskOf("b").status(), TaskStatus::error);
    deliver(deletedEvent("a"));
    EXPECT_EQ(ids(), QStringList{"b"});
    deliver(progress("a", 1));  // late event of the removed task
    EXPECT_EQ(ids(), QStringList{"b"});
}

TEST_F(ControllerTest, UserPauseHoldsAgainstTheEngine) {
    snapshot({info("a", 1)});
    // The task shows as paused as soon as the call returns, before the engine has confirmed
    // anything.
    controller->pauseTask("a");
    EXPECT_EQ(engine->sentOf<ControlTask>().back(), (ControlTask{"a", 0}));
    EXPECT_EQ(taskOf("a").status(), TaskStatus::paused);

    // The engine still reports the task as running. Neither such progress nor a snapshot may lift
    // the user's pause, or the row would flicker between the two states.
    deliver(progress("a", 1, {.speed = 100}));
    EXPECT_EQ(taskOf("a").status(), TaskStatus::paused);
    snapshot({info("a", 1)});
    EXPECT_EQ(taskOf("a").status(), TaskStatus::paused);
    EXPECT_EQ(taskOf("a").speed(), 0);

    // Resuming lifts the hold. The task shows as resuming until the next progress with status 1
    // confirms that it runs.
    controller->resumeTask("a");
    EXPECT_EQ(taskOf("a").status(), TaskStatus::resuming);
    deliver(progress("a", 1, {.speed = 100}));
    EXPECT_EQ(taskOf("a").status(), TaskStatus::downloading);
}

TEST_F(ControllerTest, UserStoppedSeederIgnoresSeedingReports) {
    snapshot({info("s", 3, {.url = "magnet:?xt=1", .seedingStatus = 1})});
    // For a completed task that is seeding, pausing changes the seeding status and not the task's
    // own status. The hold then works as for a paused download: a report that it still seeds is
    // ignored.
    controller->pauseTask("s");
    EXPECT_EQ(taskOf("s").seedingStatus(), SeedingStatus::userStopped);
    deliver(progress("s", 3, {.seedingStatus = 1}));
    EXPECT_EQ(taskOf("s").seedingStatus(), SeedingStatus::userStopped);
    // Here there is no state in between: seeding shows at once, and the task has stayed completed.
    controller->resumeTask("s");
    EXPECT_EQ(taskOf("s").seedingStatus(), SeedingStatus::seeding);
    EXPECT_EQ(taskOf("s").status(), TaskStatus::completed);
}

TEST_F(ControllerTest, SplitsRecordedWhileDownloadingAndClearedWhenItStops) {
    snapshot({info("a", 1), info("p", 2)});
    // Of 25 splits the newest 20 are kept. Children 0 to 4 drop out, so the first one left is 5.
    for (int i = 0; i < 25; ++i)
        deliver(SegmentSplitEvent{"a", 0, 1, i, 2, 3, false, 2});
    // The task p is paused, so its split is not recorded.
    deliver(SegmentSplitEvent{"p", 0, 1, 1, 2, 3, false, 2});
    EXPECT_EQ(taskOf("a").recentSplits().size(), 20);
    EXPECT_EQ(taskOf("a").recentSplits().first().childIndex, 5);
    EXPECT_TRUE(taskOf("p").recentSplits().isEmpty());
    // Once the task is paused its splits are cleared.
    deliver(progress("a", 2));
    EXPECT_TRUE(taskOf("a").recentSplits().isEmpty());
}

TEST_F(ControllerTest, CdnEventsCollapseLeasesAndKeepForty) {
    snapshot({info("a", 2)});
    // The number ends up in candidates, where the checks read it to see which events were kept.
    auto cdn = [](const char* kind, qint64 n) {
        return TaskCdnEvent{"a", kind, "h", {}, "", "", n, 0, 0, false};
    };
    // A leases event directly after another replaces it, so one entry with the newer value 2 is
    // left. The kick breaks the run, so the next leases event gets its own entry and the total is
    // three.
    deliver(cdn("leases", 1));
    deliver(cdn("leases", 2));
    EXPECT_EQ(taskOf("a").cdnEvents().size(), 1);
    EXPECT_EQ(taskOf("a").cdnEvents()[0].candidates, 2);
    deliver(cdn("kick", 3));
    deliver(cdn("leases", 4));
    EXPECT_EQ(taskOf("a").cdnEvents().size(), 3);
    // Forty more events push out the three earlier ones, and the oldest left is the first of this
    // loop, with 100.
    for (int i = 0; i < 40; ++i)
        deliver(cdn("pool", 100 + i));
    EXPECT_EQ(taskOf("a").cdnEvents().size(), 40);
    EXPECT_EQ(taskOf("a").cdnEvents().first().candidates, 100);
}

TEST_F(ControllerTest, RouteChangesDedupeAndWaitForUnknownTasks) {
    snapshot({info("a", 1)});
    deliver(TaskRouteChanged{"a", "direct"});
    // The same route twice in a row is logged once.
    deliver(TaskRouteChanged{"a", "direct"});
    EXPECT_EQ(taskOf("a").routeEvents().size(), 1);
    EXPECT_EQ(taskOf("a").autoRoute(), "direct");
    // Starts a new count, so that the checks below see only the next event.
    notifications();
    // An empty route clears the current one but is not logged, so the history keeps its single
    // entry.
    deliver(TaskRouteChanged{"a", ""});
    EXPECT_EQ(taskOf("a").autoRoute(), "");
    EXPECT_EQ(taskOf("a").routeEvents().size(), 1);
    // Route changes are frequent events: they notify at the end of the frame.
    EXPECT_EQ(notifications(), 0);
    clock->advance(16);
    EXPECT_EQ(notifications(), 1);

    // Routes of tasks that are not known yet are set aside without a notification, until a
    // snapshot or a progress event brings the task.
    deliver(TaskRouteChanged{"later", "cdn"});
    deliver(TaskRouteChanged{"fresh", "r1"});
    deliver(TaskRouteChanged{"fresh", "r2"});
    EXPECT_EQ(notifications(), 0);
    snapshot({info("a", 1), info("later", 1)});
    EXPECT_EQ(taskOf("later").routeEvents().size(), 1);
    EXPECT_EQ(taskOf("later").autoRoute(), "");  // a snapshot does not take the route
    deliver(progress("fresh", 1));               // not in the snapshot: its routes were dropped
    EXPECT_TRUE(taskOf("fresh").routeEvents().isEmpty());

    // Here the task arrives by a progress event, which takes both the waiting history and the
    // latest route, whereas a snapshot takes only the history.
    deliver(TaskRouteChanged{"newer", "r1"});
    deliver(TaskRouteChanged{"newer", "r2"});
    deliver(progress("newer", 1));
    EXPECT_EQ(taskOf("newer").routeEvents().size(), 2);
    EXPECT_EQ(taskOf("newer").autoRoute(), "r2");
}

TEST_F(ControllerTest, SmallEvents) {
    QList<std::tuple<QString, qint64, bool>> results;
    // The callback gets the id and not the task, so it can also report answers for tasks that are
    // not in the list.
    controller->onSegmentsUpdateResult = [&](const QString& id, qint64 n, bool ok) {
        results.append({id, n, ok});
    };
    snapshot({info("a", 0, {.fileName = ""}), info("b", 3)});
    // The first probe fills in the missing name. Later probes cannot rename the task any more, but
    // a size is still taken: 77 in the second one.
    deliver(TaskMetaProbed{"a", "probed.iso", 0});
    EXPECT_EQ(taskOf("a").fileName(), "probed.iso");
    deliver(TaskMetaProbed{"a", "second.iso", 77});
    EXPECT_EQ(taskOf("a").fileName(), "probed.iso");
    EXPECT_EQ(taskOf("a").totalBytes(), 77);

    // The same id comes twice in one update, and the later position wins.
    deliver(QueuePositionsUpdate{{QueuePosition{"a", 2}, QueuePosition{"a", 5}}});
    EXPECT_EQ(taskOf("a").queuePosition(), 5);
    notifications();
    // The position is the same as before, so nobody is notified.
    deliver(QueuePositionsUpdate{{QueuePosition{"a", 5}}});
    EXPECT_EQ(notifications(), 0);
    // An update lists the queue as a whole, so a task it leaves out goes back to -1.
    deliver(QueuePositionsUpdate{});
    EXPECT_EQ(taskOf("a").queuePosition(), -1);

    // The unknown id zz is skipped and does not keep b from being updated.
    deliver(FileMissingChanged{{FileMissingUpdate{"b", true}, FileMissingUpdate{"zz", true}}});
    EXPECT_TRUE(taskOf("b").fileMissing());
    deliver(TaskQueueChanged{"a", "later"});
    EXPECT_EQ(taskOf("a").queueId(), "later");

    // The callback hears every answer, including the failed one and the one for an unknown task.
    // The new number is stored only for a, where the answer is a success for a listed task.
    deliver(TaskSegmentsUpdated{"a", 8, true});
    deliver(TaskSegmentsUpdated{"b", 4, false});
    deliver(TaskSegmentsUpdated{"ghost", 2, true});
    EXPECT_EQ(taskOf("a").configuredSegments(), 8);
    EXPECT_EQ(taskOf("b").configuredSegments(), 0);
    EXPECT_EQ(results.size(), 3);
}

TEST_F(ControllerTest, QueueAndGroupSnapshots) {
    // The queues arrive out of order and have to be listed by their sort order.
    deliver(AllQueues{{QueueInfo{.queueId = "c", .sortOrder = 3},
                       QueueInfo{.queueId = "a", .sortOrder = 1},
                       QueueInfo{.queueId = "b", .sortOrder = 2}}});
    QStringList order;
    for (const auto& q : controller->queues())
        order << q.queueId;
    EXPECT_EQ(order, (QStringList{"a", "b", "c"}));
    // The filter names a queue that the next snapshot no longer has, so it is dropped; otherwise
    // the list would stay filtered by a queue that is gone.
    controller->setQueueFilter(QString("c"));
    deliver(AllQueues{{QueueInfo{.queueId = "a"}}});
    EXPECT_FALSE(controller->queueFilter().has_value());
    // The empty text is a filter of its own and names no queue, so a snapshot without a matching
    // queue leaves it in place.
    controller->setQueueFilter(QString(""));
    deliver(AllQueues{{QueueInfo{.queueId = "a"}}});
    EXPECT_EQ(controller->queueFilter(), QString(""));

    deliver(AllGroups{{GroupInfo{.id = "g1"}, GroupInfo{.id = "g2"}}});
    // Expansion, collapsed folder and selection all hang on g2, so they have to go when the
    // snapshot no longer lists that group.
    controller->toggleGroupExpanded("g2");
    controller->toggleDirCollapsed("g2", "sub");
    controller->selectGroup(QString("g2"));
    deliver(AllGroups{{GroupInfo{.id = "g1"}}});
    EXPECT_FALSE(controller->isGroupExpanded("g2"));
    EXPECT_FALSE(controller->isDirCollapsed("g2", "sub"));
    EXPECT_FALSE(controller->selectedGroupId().has_value());
    EXPECT_EQ(controller->groups().size(), 1);
}

TEST_F(ControllerTest, BoostEndFromEngineReleasesBoostPausedTasks) {
    snapshot({info("a", 1), info("b", 1), info("c", 1)});
    // The two pauses have different owners: c is paused by the user before the boost, b by the
    // boost itself. Only b may be released when the boost ends.
    controller->pauseTask("c");
    controller->setPriorityTask("a");
    EXPECT_EQ(taskOf("b").status(), TaskStatus::paused);
    deliver(PriorityTaskChanged{"a", 2});
    EXPECT_EQ(controller->autoPausedCount(), 2);
    EXPECT_TRUE(controller->isBoostActive());

    // The empty id means that the boost has ended. The count beside it is then ignored: 5 comes in
    // and 0 is shown.
    deliver(PriorityTaskChanged{"", 5});
    EXPECT_FALSE(controller->isBoostActive());
    EXPECT_EQ(controller->autoPausedCount(), 0);
    deliver(progress("b", 1));
    deliver(progress("c", 1));
    EXPECT_EQ(taskOf("b").status(), TaskStatus::downloading);  // released with the boost
    EXPECT_EQ(taskOf("c").status(), TaskStatus::paused);       // the user's own pause holds
}

TEST_F(ControllerTest, PluginHookWatchdogClearsAHookThatNeverEnds) {
    snapshot({info("a", 1)});
    deliver(PluginHookActivityEvent{"a", "pre", true});
    // Kept to show below that a second hook does not move the start time, which stays that of the
    // first.
    const QDateTime since = *controller->pluginProcessingSince("a");
    clock->advance(1000 * 1000);
    deliver(PluginHookActivityEvent{"a", "post", true});  // restarts the watchdog
    EXPECT_EQ(controller->pluginProcessingIds("a"), (QList<QString>{"pre", "post"}));
    EXPECT_EQ(*controller->pluginProcessingSince("a"), since);
    // This makes 2000 s since the first hook but only 1000 s since the second one restarted the
    // watchdog, so the task still counts as processing. The next 860 s bring it to 1860 s, by
    // which time the watchdog has cleared both hooks.
    clock->advance(1000 * 1000);
    EXPECT_TRUE(controller->isPluginProcessing("a"));
    clock->advance(860 * 1000);
    EXPECT_FALSE(controller->isPluginProcessing("a"));
    EXPECT_FALSE(controller->pluginProcessingSince("a").has_value());

    // A hook that ends normally has to stop its watchdog as well; a timer left running would show
    // in the count of active timers.
    deliver(PluginHookActivityEvent{"a", "x", true});
    deliver(PluginHookActivityEvent{"a", "x", false});
    EXPECT_FALSE(controller->isPluginProcessing("a"));
    EXPECT_EQ(clock->activeTimerCount(), 0);
}

TEST_F(ControllerTest, NothingHappensAfterDispose) {
    snapshot({info("a", 1)});
    controller->dispose();
    // Starts a new count after dispose, so that the zeros below concern only what follows.
    notifications();
    deliver(progress("a", 2));
    // An empty snapshot would remove a if the controller were still listening. The tasks from
    // before dispose stay readable.
    EXPECT_TRUE(engine->post(AllTasks{{}}));
    test::spinEventLoop();
    EXPECT_EQ(ids(), QStringList{"a"});
    EXPECT_EQ(notifications(), 0);
    controller->pauseTask("a");  // operations still send
    EXPECT_EQ(engine->countOf<ControlTask>(), 1);
    EXPECT_EQ(notifications(), 0);
}

namespace velmora::test {
namespace {

// Keeps the order of the log, so that one comparison covers both the kinds and their sequence.
QList<ActivityKind> kindsOf(const DownloadTask& task) {
    QList<ActivityKind> kinds;
    for (const ActivityEventData& e : task.activity())
        kinds << e.kind;
    return kinds;
}

// The log learns what the client sees: a pause and resume, a failure with the server's answer
// and its retry, a boost, a new number of connections, and a download started again whose
// earlier completion stays listed and whose new file took another name.
TEST_F(ControllerTest, TheTaskLogFollowsWhatHappensToTheTask) {
    snapshot({info("a", 0, {.fileName = "a.zip"})});
    deliver(progress("a", 1, {.downloadedBytes = 10}));
    controller->pauseTask("a");
    // This confirms the pause already logged by the user's own call, so it adds no second entry.
    deliver(progress("a", 2));
    controller->resumeTask("a");
    // Waiting and then running again belong to the resume already in the log, so neither adds an
    // entry.
    deliver(progress("a", 0));
    deliver(progress("a", 1));
    const QString failure = "{http_status/503} The server answered HTTP 503 (Service Unavailable)";
    deliver(progress("a", 4, {.errorMessage = failure}));
    // Running again after a failure is logged as a retry, not as a start or a resume.
    deliver(progress("a", 1));
    deliver(bindings::PriorityTaskChanged{"a", 0});
    // The empty id ends the boost, which gets an entry of its own.
    deliver(bindings::PriorityTaskChanged{"", 0});
    deliver(bindings::TaskSegmentsUpdated{"a", 8, true});
    EXPECT_EQ(
        kindsOf(taskOf("a")),
        (QList<ActivityKind>{ActivityKind::started, ActivityKind::paused, ActivityKind::resumed,
                             ActivityKind::failed, ActivityKind::retried, ActivityKind::boosted,
                             ActivityKind::boostEnded, ActivityKind::connections}));
    // The failure text is kept whole, with the code in braces at its front. The connections entry
    // holds the new number as text.
    EXPECT_EQ(taskOf("a").activity()[3].detail, failure);
    EXPECT_EQ(taskOf("a").activity()[7].detail, "8");

    deliver(progress("a", 3, {.fileName = "a.zip"}));
    // Read before the restart, because the entry for this first completion has to carry this time.
    const QDateTime firstDone = *taskOf("a").completedAt();
    QList<QString> savedAs;
    controller->onRedownloadSavedAs = [&](const DownloadTask& t) { savedAs << t.fileName(); };
    controller->redownloadTask("a");
    EXPECT_EQ(engine->sentOf<bindings::ControlTask>().back().action, 5);
    // The clock moves on, so a completion entry stamped only when the new download reports in
    // would differ from firstDone.
    clock->advance(5000);
    deliver(progress("a", 1));
    deliver(progress("a", 3, {.fileName = "a (1).zip"}));
    EXPECT_EQ(savedAs, QList<QString>{"a (1).zip"});
    // The first eight entries were checked above. The three new ones show that a completion is
    // entered when the download is started again: the first completion is listed with its own
    // time, while the second has no entry so far.
    const QList<ActivityEventData> tail = taskOf("a").activity().mid(8);
    ASSERT_EQ(tail.size(), 3);
    EXPECT_EQ(tail[0].kind, ActivityKind::completed);
    EXPECT_EQ(tail[0].receivedAt, firstDone);
    EXPECT_EQ(tail[1].kind, ActivityKind::restarted);
    EXPECT_EQ(tail[2].kind, ActivityKind::savedAs);
    EXPECT_EQ(tail[2].detail, "a (1).zip");

    // A snapshot keeps the log; a download again under the same name says nothing.
    snapshot({info("a", 3, {.fileName = "a (1).zip"})});
    // The eight entries and the three after the restart have come through the snapshot.
    EXPECT_EQ(taskOf("a").activity().size(), 11);
    controller->redownloadTask("a");
    deliver(progress("a", 1));
    deliver(progress("a", 3, {.fileName = "a (1).zip"}));
    // The file ended up under the name it already had, so the callback was not called a second
    // time.
    EXPECT_EQ(savedAs.size(), 1);
}

}  // namespace
}  // namespace velmora::test
