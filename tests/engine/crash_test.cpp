// A process running the engine is killed mid-transfer; a new engine on the same data folder
// finishes the file byte-identically without starting over.
#include "support/engine_harness.h"
#include "support/http_server.h"

#include <QFile>
#include <QTemporaryDir>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

extern char** environ;

namespace velmora::test {

// Child mode: start an engine on argv[2], download argv[3] into argv[4], and wait to be killed.
int runEngineChild(int argc, char** argv) {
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

    char self[4096] = {};
    ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
    std::vector<std::string> args = {self, "--engine-child", dataDir, url, saveDir};
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t child = 0;
    ASSERT_EQ(::posix_spawn(&child, self, nullptr, nullptr, argv.data(), environ), 0);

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
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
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

}  // namespace
}  // namespace velmora::test
