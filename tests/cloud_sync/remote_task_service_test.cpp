/*
 * Downloads sent between an account's devices are followed from both ends. Tasks for other devices
 * appear as remote rows in the controller. A task for this device becomes a local download, is
 * bound to it once the engine lists it, and from then on is reported to the server every second
 * until it ends or the server no longer knows it. Events arrive on the task stream, local state
 * arrives as engine snapshots, and timers follow the hand-moved clock, so the helpers below let
 * answers come in before time moves on.
 */
#include "services/cloud/remote_task_service.h"

#include "cloud_fixture.h"
#include "models/download_controller.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

using test::waitUntil;
using Request = test::FakeCloudServer::Request;
using Response = test::FakeCloudServer::Response;

class RemoteTaskTest : public test::CloudFixture {
protected:
    void SetUp() override {
        CloudFixture::SetUp();
        // The default folder must be in the settings before a dispatch is accepted, since tasks
        // without a usable folder of their own go there.
        deliver({{"default_save_dir", "/home/u/Downloads"}});
        controller = std::make_unique<DownloadController>();
        settle();
    }
    void TearDown() override {
        // The service works on the controller and the session, so it goes first and the base
        // fixture's objects last.
        service.reset();
        controller.reset();
        CloudFixture::TearDown();
    }

    void startService() {
        service = std::make_unique<RemoteTaskService>(*auth, client);
        service->attach();
        // lastStream() is negative until the stream is open, and events can be written only after
        // that. The settle() that follows lets the rest of the connection finish.
        ASSERT_TRUE(waitUntil([&] { return server.lastStream("/tasks/events") >= 0; }));
        settle();
    }
    // The event goes to the newest stream. settle() gives it time to arrive but leaves the clock
    // alone, so delayed effects need a separate advance().
    void event(const Json& e) {
        server.writeEvent(server.lastStream("/tasks/events"), e);
        settle();
    }
    static Json task(const char* id, const char* to, const char* url,
                     const char* status = "pending") {
        return {{"id", id},   {"fromDevice", "other"}, {"toDevice", to},
                {"url", url}, {"status", status},      {"downloadedBytes", 0},
                {"speed", 0}, {"progress", 0},         {"createdAt", "2026-01-15T09:00:00Z"}};
    }
    // The task is taken by value, so the caller's copy keeps its form and can be sent again.
    static Json dispatch(Json t) {
        t["type"] = "task.dispatch";
        return t;
    }
    // The engine's task list, as an AllTasks snapshot.
    void localTasks(const QList<bindings::TaskInfo>& infos) {
        // The snapshot has to arrive before the clock moves. The 20 ms then let the delayed update
        // run, and the last settle() lets its effects reach the service.
        ASSERT_TRUE(engine->post(bindings::AllTasks{infos}));
        settle();
        clock->advance(20);
        settle();
    }
    // The tests use status 0 for a task that is not yet running, 1 for a running one and 3 for a
    // finished one.
    static bindings::TaskInfo info(const QString& id, const QString& url, qint32 status = 0,
                                   const QString& dir = "/home/u/Downloads",
                                   const QString& name = "f.bin") {
        bindings::TaskInfo i;
        i.id = id;
        i.url = url;
        i.fileName = name;
        i.saveDir = dir;
        i.status = status;
        i.createdAt = QStringLiteral("1700000000");
        return i;
    }
    QStringList reports(const QString& remoteId = {}) const {
        QStringList out;
        for (const auto& [id, b] : server.statusReports) {
            if (remoteId.isEmpty() || id == remoteId)
                out.append(QString::fromStdString(b["status"].get<std::string>()));
        }
        return out;
    }
    // Time moves one second at a time with a pause after each, so the answer to one report is in
    // before the next is due. A single jump of several seconds would not allow that.
    void tick(int seconds = 1) {
        for (int i = 0; i < seconds; ++i) {
            clock->advance(1000);
            settle();
        }
    }
    // A dispatch to this device, accepted and bound to local task "L1".
    void boundTask() {
        // The order matters: the local task is listed only after the dispatch was accepted,
        // because a task that was there before would not be bound. Afterwards one "accepted"
        // report has gone out.
        startService();
        event(dispatch(task("r1", "self", "https://h/f.bin")));
        ASSERT_TRUE(waitUntil([&] { return reports("r1") == QStringList{"accepted"}; }));
        localTasks({info("L1", "https://h/f.bin")});
        ASSERT_EQ(service->bindings(), (QList<QPair<QString, QString>>{{"L1", "r1"}}));
    }

    std::unique_ptr<DownloadController> controller;
    std::unique_ptr<RemoteTaskService> service;
};

TEST_F(RemoteTaskTest, ADispatchToAnotherDeviceIsShownAsARemoteTaskAfter300ms) {
    startService();
    event(dispatch(task("t1", "desk", "https://h/files/report%20final.pdf")));
    event(dispatch(task("t2", "desk", "https://h/dir/")));
    // Both dispatches wait for the same 300 ms update: at 299 ms there is no row yet, and one
    // millisecond later there are two.
    clock->advance(299);
    settle();
    EXPECT_TRUE(controller->remoteTasks().isEmpty());
    clock->advance(1);
    ASSERT_EQ(controller->remoteTasks().size(), 2);
    const DownloadTask row = controller->remoteTasks()[0];
    EXPECT_EQ(row.id(), "remote:t1");
    EXPECT_EQ(row.deviceId(), "desk");
    // The name is the last part of the link with %20 decoded. The second link ends in a slash and
    // has no such part, so the whole link is shown.
    EXPECT_EQ(row.fileName(), "report final.pdf");
    EXPECT_EQ(row.status(), TaskStatus::pending);
    EXPECT_EQ(controller->remoteTasks()[1].fileName(), "https://h/dir/");

    // Progress after the end keeps the end.
    event({{"type", "task.status"},
           {"id", "t1"},
           {"toDevice", "desk"},
           {"url", "https://h/x"},
           {"status", "completed"},
           {"downloadedBytes", 5},
           {"speed", 0},
           {"progress", 1}});
    // Progress updates the byte count of the finished t1 from 5 to 9 but does not reopen it. For
    // t2, which was pending, progress means that it is now downloading.
    event({{"type", "task.progress"},
           {"items",
            {{{"taskId", "t1"}, {"downloadedBytes", 9}}, {{"taskId", "t2"}, {"speed", 7}}}}});
    clock->advance(300);
    settle();
    EXPECT_EQ(controller->remoteTasks()[0].status(), TaskStatus::completed);
    EXPECT_EQ(controller->remoteTasks()[0].downloadedBytes(), 9);
    EXPECT_EQ(controller->remoteTasks()[1].status(), TaskStatus::downloading);
    EXPECT_EQ(controller->remoteTasks()[1].speed(), 7);
}

TEST_F(RemoteTaskTest, ARevocationSignsOutOnlyWhenItNamesThisDeviceOrNone) {
    // A task that the server already holds is fetched on connecting, so its row is there without
    // the 300 ms wait.
    server.tasks.append(task("t1", "desk", "https://h/a"));
    startService();
    ASSERT_EQ(controller->remoteTasks().size(), 1);
    event({{"type", "session.revoked"}, {"deviceId", "desk"}});
    EXPECT_TRUE(auth->isAuthenticated());
    EXPECT_TRUE(service->running());
    // An event that names no device applies to this one as well. Signing out also stops the
    // service and clears the rows.
    event({{"type", "session.revoked"}});
    ASSERT_TRUE(waitUntil([&] { return !auth->isAuthenticated(); }));
    EXPECT_FALSE(service->running());
    EXPECT_TRUE(service->remoteTasks().isEmpty());
    EXPECT_TRUE(controller->remoteTasks().isEmpty());
}

TEST_F(RemoteTaskTest, PresenceEventsJoinOneDeviceRefreshAndTheHeartbeatBeatsEvery30s) {
    startService();
    const int before = requests("GET", "/devices").size();
    event({{"type", "presence"}});
    event({{"type", "presence"}});
    // Both events fall within one two-second wait, so the device list is fetched once and not
    // twice.
    clock->advance(2000);
    ASSERT_TRUE(waitUntil([&] { return requests("GET", "/devices").size() == before + 1; }));
    settle();
    EXPECT_EQ(requests("GET", "/devices").size(), before + 1);

    EXPECT_TRUE(requests("POST", "/tasks/presence").isEmpty());
    // Together with the 2,000 ms above this makes 30 seconds since the service started, which is
    // when the first heartbeat is due.
    clock->advance(28000);
    ASSERT_TRUE(waitUntil([&] { return requests("POST", "/tasks/presence").size() == 1; }));
    clock->advance(30000);
    ASSERT_TRUE(waitUntil([&] { return requests("POST", "/tasks/presence").size() == 2; }));
}

TEST_F(RemoteTaskTest, FailedConnectionsWait5Then15Then60Seconds) {
    server.on("GET", "/tasks/remote", [](const Request&) { return Response{500, "{}"}; });
    service = std::make_unique<RemoteTaskService>(*auth, client);
    service->attach();
    int failures = 0;
    // The last delay repeats: after 5, 15 and 60 seconds each further failure waits 60 seconds
    // again.
    for (int wait : {5000, 15000, 60000, 60000}) {
        ++failures;
        ASSERT_TRUE(waitUntil([&] { return log->count("sync/connect failed") == failures; }));
        const int before = requests("GET", "/tasks/remote").size();
        clock->advance(wait - 1);
        settle();
        EXPECT_EQ(requests("GET", "/tasks/remote").size(), before) << wait;
        clock->advance(1);
        ASSERT_TRUE(waitUntil([&] {
            return requests("GET", "/tasks/remote").size() == before + 1;
        })) << wait;
    }
}

TEST(RemoteSaveDir, HostileFoldersFallBackToTheDefault) {
    // A root may end in a slash and still match the folder itself, so "/data/videos" is accepted.
    // Matching goes by whole path parts: "/home/u/DownloadsX" begins with the same text as a root
    // but does not lie below it, and "/data" is a parent of one.
    const QStringList roots = {"/home/u/Downloads", "/data/videos/"};
    const QString fallback = "/home/u/Downloads";
    // Paths with "." or ".." are refused even where the result would stay inside a root, as with
    // "/home/u/Downloads/a/../b". Relative paths are refused as well.
    struct Case {
        std::optional<QString> asked;
        QString expected;
    } cases[] = {
        {std::nullopt, fallback},
        {"", fallback},
        {"/home/u/Downloads/music", "/home/u/Downloads/music"},
        {"/data/videos", "/data/videos"},
        {"/home/u/Downloads/../../..", fallback},
        {"/home/u/Downloads/./x", fallback},
        {"/home/u/Downloads/a/../b", fallback},
        {"Downloads/music", fallback},
        {"../..", fallback},
        {"/etc", fallback},
        {"/home/u/DownloadsX", fallback},
        {"/data", fallback},
    };
    for (const Case& c : cases)
        EXPECT_EQ(chooseRemoteSaveDir(c.asked, roots, fallback), c.expected)
            << c.asked.value_or("<none>").toStdString();
}

TEST_F(RemoteTaskTest, AcceptingCreatesTheDownloadInASafeFolderWithASafeName) {
    startService();
    Json t = task("r1", "self", "https://h/f.bin");
    t["saveDir"] = "/etc";
    // The name tries to climb out of the folder. The check below requires that no slash is left
    // and does not fix the exact name, so the way names are cleaned may change.
    t["fileName"] = "../../.bashrc";
    event(dispatch(t));
    ASSERT_TRUE(waitUntil([&] { return reports("r1") == QStringList{"accepted"}; }));
    const auto creates = engine->sentOf<bindings::CreateTask>();
    ASSERT_EQ(creates.size(), 1u);
    EXPECT_EQ(creates[0].saveDir, "/home/u/Downloads");
    EXPECT_FALSE(creates[0].fileName.contains(u'/'));
    EXPECT_EQ(creates[0].url, "https://h/f.bin");
    // The same dispatch again creates nothing more.
    event(dispatch(t));
    // The server may repeat a dispatch. The task id is already known, so a second download is not
    // created.
    EXPECT_EQ(engine->sentOf<bindings::CreateTask>().size(), 1u);
}

TEST_F(RemoteTaskTest, ACreateFailureIsRetriedWithoutFolderThenReportedAsFailed) {
    startService();
    QStringList calls;
    // The replacement fails every time and records the folder it was given, which shows the two
    // attempts: first with the chosen folder, then with an empty one.
    service->setTaskCreator(
        [&](DownloadController&, const QString& dir, const QString&, const QString&) {
            calls.append(dir);
            throw std::runtime_error("engine gone");
        });
    event(dispatch(task("r1", "self", "https://h/f.bin")));
    ASSERT_TRUE(waitUntil([&] { return !server.statusReports.isEmpty(); }));
    EXPECT_EQ(calls, (QStringList{"/home/u/Downloads", ""}));
    // Only when the second attempt has failed too does the server hear of it, with the exception's
    // text as the error.
    EXPECT_EQ(server.statusReports[0].second,
              Json::parse(R"({"status":"failed","error":"engine gone"})"));
    EXPECT_TRUE(
        log->contains("acceptDispatch createTask failed with saveDir, retrying without it: r1"));
    EXPECT_TRUE(log->contains("acceptDispatch createTask retry failed: r1"));

    service->setTaskCreator(
        [&](DownloadController&, const QString& dir, const QString&, const QString&) {
            calls.append(dir);
            if (!dir.isEmpty())
                throw std::runtime_error("no such folder");
        });
    event(dispatch(task("r2", "self", "https://h/g.bin")));
    ASSERT_TRUE(waitUntil([&] { return reports("r2") == QStringList{"accepted"}; }));
    // calls still holds the two attempts for r1, so mid(2) leaves those for r2. The second one
    // succeeds and the task is reported as accepted.
    EXPECT_EQ(calls.mid(2), (QStringList{"/home/u/Downloads", ""}));
}

TEST_F(RemoteTaskTest, AnOlderTaskOfTheSameLinkIsNotBound) {
    // This task is listed before the dispatch arrives, so it cannot be the download that the
    // dispatch creates, although the link is the same.
    localTasks({info("OLD", "https://h/f.bin", 3)});
    startService();
    event(dispatch(task("r1", "self", "https://h/f.bin")));
    ASSERT_TRUE(waitUntil([&] { return reports("r1") == QStringList{"accepted"}; }));
    // Any change before the new task arrives.
    localTasks({info("OLD", "https://h/f.bin", 3)});
    EXPECT_TRUE(service->bindings().isEmpty());
    // With both tasks listed, the one that appeared after the dispatch is bound and the older one
    // is passed over.
    localTasks({info("NEW", "https://h/f.bin"), info("OLD", "https://h/f.bin", 3)});
    EXPECT_EQ(service->bindings(), (QList<QPair<QString, QString>>{{"NEW", "r1"}}));
}

TEST_F(RemoteTaskTest, StatusGoesOutOnceAndProgressEverySecond) {
    boundTask();
    tick();
    // Accepting did not record its report: the first tick sends "accepted" again.
    EXPECT_EQ(reports("r1"), (QStringList{"accepted", "accepted"}));
    auto running = info("L1", "https://h/f.bin", 1);
    running.downloadedBytes = 25;
    running.totalBytes = 100;
    localTasks({running});
    // Three seconds bring three progress posts but one "downloading" report, because a status is
    // sent again only when it changes. Progress is 25 of 100 bytes, so 0.25.
    tick(3);
    EXPECT_EQ(reports("r1"), (QStringList{"accepted", "accepted", "downloading"}));
    EXPECT_EQ(server.statusReports.last().second["totalBytes"], 100);
    ASSERT_GE(server.progressPosts.size(), 3);
    EXPECT_EQ(server.progressPosts.last(),
              Json::parse(R"([{"taskId":"r1","downloadedBytes":25,"speed":0,"progress":0.25}])"));

    auto done = running;
    done.status = 3;
    done.downloadedBytes = 100;
    localTasks({done});
    tick(2);
    EXPECT_EQ(reports("r1").last(), "completed");
    // Once the end has been accepted the binding is dropped, so no more reports follow for this
    // task.
    EXPECT_TRUE(service->bindings().isEmpty());
}

TEST_F(RemoteTaskTest, A404StopsReportingAnd500Repeats) {
    boundTask();
    int answers = 0;
    // Status 500 counts as a passing failure: the report is sent again on each of the three ticks
    // and the binding stays.
    server.taskStatusAnswer = [&](const QString&, const Json&) {
        ++answers;
        return Response{500, R"({"code":"oops"})"};
    };
    tick(3);
    EXPECT_EQ(answers, 3);
    EXPECT_EQ(service->bindings().size(), 1);
    server.taskStatusAnswer = [&](const QString&, const Json&) {
        ++answers;
        return Response{404, R"({"code":"task_not_found"})"};
    };
    tick(3);
    // The first tick gets the 404, which makes four answers in all. It ends the binding, so the
    // other two ticks send nothing.
    EXPECT_EQ(answers, 4);
    EXPECT_TRUE(service->bindings().isEmpty());
    EXPECT_TRUE(log->contains("reportTaskStatus fatal (task_not_found): r1"));
}

TEST_F(RemoteTaskTest, AVanishedLocalTaskIsReportedFailedOnTheThirdTick) {
    boundTask();
    tick();
    // An empty snapshot may be temporary, so two ticks pass without a report. The task counts as
    // lost on the third.
    localTasks({});
    tick(2);
    EXPECT_EQ(reports("r1").last(), "accepted");
    tick();
    EXPECT_EQ(server.statusReports.last().second,
              Json::parse(R"({"status":"failed",)"
                          R"("error":"local task no longer exists on the executing device"})"));
    EXPECT_TRUE(service->bindings().isEmpty());
}

TEST_F(RemoteTaskTest, CommandsReachTheBoundLocalTaskOnly) {
    boundTask();
    // Clearing the engine's record here leaves just the control messages that the commands below
    // cause.
    engine->clearSent();
    event({{"type", "task.command"},
           {"targetDevice", "self"},
           {"taskId", "r1"},
           {"action", "pause"}});
    // A command may name its device and task as toDevice and id instead of targetDevice and
    // taskId. Both forms must reach the same local task.
    event({{"type", "task.command"}, {"toDevice", "self"}, {"id", "r1"}, {"action", "cancel"}});
    event({{"type", "task.command"},
           {"targetDevice", "desk"},
           {"taskId", "r1"},
           {"action", "resume"}});
    event({{"type", "task.command"},
           {"targetDevice", "self"},
           {"taskId", "r9"},
           {"action", "resume"}});
    const auto sent = engine->sentOf<bindings::ControlTask>();
    // Four commands lead to two messages. One names another device and one a task that is not
    // bound here, and both are dropped.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].taskId, "L1");
    EXPECT_EQ(sent[0].action, qint32(bindings::TaskAction::pause));
    EXPECT_EQ(sent[1].action, qint32(bindings::TaskAction::cancel));
}

TEST_F(RemoteTaskTest, AfterARestartTheTaskIsFoundAgainByScore) {
    // The server already has this task as downloading, so there is no dispatch to bind it: the
    // match has to come from the tasks that the engine lists.
    Json t = task("r1", "self", "https://h/f.bin", "downloading");
    t["saveDir"] = "/home/u/Downloads/v";
    t["fileName"] = "f.bin";
    server.tasks.append(t);
    localTasks({info("A", "https://h/f.bin", 1, "/tmp", "other.bin"),
                info("B", "https://h/f.bin", 1, "/home/u/Downloads/v", "x.bin"),
                info("C", "https://h/g.bin", 1, "/home/u/Downloads/v", "f.bin")});
    startService();
    // A shares the link alone, B the link and the folder, so B wins. C matches both folder and
    // name but has another link, which rules it out.
    EXPECT_EQ(service->bindings(), (QList<QPair<QString, QString>>{{"B", "r1"}}));
    // The task was found again, so creating it once more would download the file twice.
    EXPECT_TRUE(engine->sentOf<bindings::CreateTask>().empty());
}

}  // namespace
}  // namespace velmora
