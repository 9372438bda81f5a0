// A process running the engine is killed mid-transfer; a new engine on the same data folder
// finishes the file byte-identically without starting over.
#include "support/engine_harness.h"
#include "support/http_server.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

extern char** environ;

namespace velmora::test {

// Child mode: start an engine on argv[2], download argv[3] into argv[4] (or, with "--resume" in
// place of a link, resume every saved task), and wait to be killed.
int runEngineChild(int argc, char** argv) {
    if (argc >= 4 && std::strcmp(argv[3], "--resume") == 0) {
        EngineHarness engine(argv[2]);
        engine.send(bindings::RequestAllTasks{});
        if (auto all = engine.posts().waitFor<bindings::AllTasks>()) {
            for (const bindings::TaskInfo& task : all->tasks)
                engine.send(bindings::ControlTask{task.id, 1});
        }
        for (;;)
            std::this_thread::sleep_for(std::chrono::hours(1));
    }
    if (argc < 5)
        return 2;
    EngineHarness engine(argv[2]);
    bindings::CreateTask create;
    create.url = QString::fromLocal8Bit(argv[3]);
    create.saveDir = QString::fromLocal8Bit(argv[4]);
    create.segments = 4;
    engine.send(create);
    for (;;)
        std::this_thread::sleep_for(std::chrono::hours(1));
}

namespace {

// This test binary in child mode (see runEngineChild), with `args` after "--engine-child".
pid_t spawnEngineChild(std::vector<std::string> args) {
    char self[4096] = {};
    if (::readlink("/proc/self/exe", self, sizeof self - 1) <= 0)
        return -1;
    args.insert(args.begin(), {self, "--engine-child"});
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t child = -1;
    return ::posix_spawn(&child, self, nullptr, nullptr, argv.data(), environ) == 0 ? child : -1;
}

void killChild(pid_t child) {
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
}

// The downloaded byte count that the engine's saved state vouches for.
qint64 savedProgress(const std::string& dataDir) {
    QFile file(QString::fromStdString(dataDir + "/engine_tasks.json"));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    const engine::Json root = engine::Json::parse(file.readAll().toStdString(), nullptr, false);
    if (!root.is_object() || !root.contains("tasks") || root["tasks"].empty())
        return 0;
    qint64 sum = 0;
    for (const auto& part : root["tasks"][0]["parts"])
        sum += part[2].get<qint64>();
    return sum;
}

TEST(CrashTest, KilledEngineResumesByteIdentically) {
    TestHttpServer server;
    const std::string content = TestHttpServer::randomContent(6 * 1024 * 1024, 9);
    TestHttpServer::Resource slow;
    slow.content = std::make_shared<const std::string>(content);
    slow.bytesPerSecond = 128 * 1024;  // four connections: about 512 KiB/s, 12 s in all
    server.add("/crash.bin", slow);

    QTemporaryDir root;
    const std::string dataDir = root.path().toStdString() + "/data";
    const std::string saveDir = root.path().toStdString() + "/out";
    const std::string url = server.url("/crash.bin");

    const pid_t child = spawnEngineChild({dataDir, url, saveDir});
    ASSERT_GT(child, 0);

    // Kill it once a checkpoint is on disk and well before the end.
    const bool checkpointed = [&] {
        const auto deadline = std::chrono::steady_clock::now() + kWait;
        while (std::chrono::steady_clock::now() < deadline) {
            if (savedProgress(dataDir) > 0)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }();
    killChild(child);
    ASSERT_TRUE(checkpointed);
    const qint64 kept = savedProgress(dataDir);
    ASSERT_LT(kept, static_cast<qint64>(content.size()));

    server.resetCounters();
    TestHttpServer::Resource fast = slow;
    fast.bytesPerSecond = 0;
    server.add("/crash.bin", fast);

    EngineHarness engine(dataDir);
    engine.send(bindings::RequestAllTasks{});
    auto all = engine.posts().waitFor<bindings::AllTasks>();
    ASSERT_TRUE(all && all->tasks.size() == 1);
    const QString id = all->tasks.first().id;
    EXPECT_EQ(all->tasks.first().status, 2);  // an interrupted task comes back paused
    engine.send(bindings::ControlTask{id, 1});
    auto done = engine.waitForTask(
        id, [](const bindings::TaskProgress& p) { return p.status == 3 || p.status == 4; });
    ASSERT_TRUE(done);
    ASSERT_EQ(done->status, 3) << done->errorMessage.toStdString();
    EXPECT_EQ(sha256OfFile(done->saveDir + u'/' + done->fileName), sha256Of(content));
    EXPECT_LE(server.bodyBytesServed(), static_cast<int64_t>(content.size()) - kept);
}

// A part file that went missing (a crash before it was recorded, or a cleaner) is made again for
// a fresh plan; a crash soon after must not credit the old counts to the new, sparse file.
TEST(CrashTest, APartFileMadeAgainIsNotCreditedWithTheOldProgress) {
    TestHttpServer server;
    const std::string content = TestHttpServer::randomContent(8 * 1000 * 1000, 21);
    TestHttpServer::Resource slow;
    slow.content = std::make_shared<const std::string>(content);
    slow.bytesPerSecond = 512 * 1024;
    server.add("/zero.bin", slow);
    QTemporaryDir root;
    const std::string dataDir = root.path().toStdString() + "/data";
    const QString saveDir = root.path() + QStringLiteral("/out");

    // About half of it, paused: the counts are synced and saved.
    const QString id = downloadPartwayAndStop(dataDir, server.url("/zero.bin"), saveDir, 4,
                                              static_cast<qint64>(content.size()) / 2);
    ASSERT_FALSE(id.isEmpty());
    ASSERT_GT(savedProgress(dataDir), 0);
    const QDir out(saveDir);
    const QStringList parts = out.entryList({QStringLiteral("*.part")}, QDir::Files);
    ASSERT_EQ(parts.size(), 1);
    const QString partPath = out.filePath(parts.first());
    ASSERT_TRUE(QFile::remove(partPath));

    // Resumed with a server that sends next to nothing; killed once the new part file is in the
    // saved state.
    TestHttpServer::Resource stalled = slow;
    stalled.bytesPerSecond = 2048;
    server.add("/zero.bin", stalled);
    const pid_t child = spawnEngineChild({dataDir, "--resume"});
    ASSERT_GT(child, 0);
    const std::string tasksFile = dataDir + "/engine_tasks.json";
    const bool recorded = [&] {
        const auto deadline = std::chrono::steady_clock::now() + kWait;
        while (std::chrono::steady_clock::now() < deadline) {
            struct stat part {};
            struct stat tasks {};
            if (::stat(partPath.toUtf8().constData(), &part) == 0 &&
                ::stat(tasksFile.c_str(), &tasks) == 0 &&
                (tasks.st_mtim.tv_sec > part.st_mtim.tv_sec ||
                 (tasks.st_mtim.tv_sec == part.st_mtim.tv_sec &&
                  tasks.st_mtim.tv_nsec > part.st_mtim.tv_nsec))) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }();
    killChild(child);
    ASSERT_TRUE(recorded);

    TestHttpServer::Resource fast = slow;
    fast.bytesPerSecond = 0;
    server.add("/zero.bin", fast);
    EngineHarness engine(dataDir);
    engine.send(bindings::ControlTask{id, 1});
    auto done = engine.waitFinished(id);
    ASSERT_TRUE(done);
    ASSERT_EQ(done->status, kCompleted) << done->errorMessage.toStdString();
    EXPECT_EQ(sha256OfFile(done->saveDir + u'/' + done->fileName), sha256Of(content));
}

}  // namespace
}  // namespace velmora::test
