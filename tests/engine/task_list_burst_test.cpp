// Many tasks at once: the client learns of them from few task lists, a new task reports nothing
// before the list that brings it, and every file still arrives.
#include "support/engine_harness.h"
#include "support/http_server.h"

#include <QFile>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace velmora::test {
namespace {

class TaskListBurstTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (int i = 0; i < kFiles; ++i) {
            server.addFile("/f" + std::to_string(i), "file " + std::to_string(i));
            urls.append(QStringLiteral("http://127.0.0.1:%1/f%2").arg(server.port()).arg(i));
        }
    }

    // Every task reaches the client through a list before any progress of it, and all finish.
    void expectAllAnnouncedThenFinished() {
        ASSERT_TRUE(engine.posts().waitUntil(
            [&] {
                int finished = 0;
                for (const auto& p : engine.posts().allOf<bindings::TaskProgress>())
                    finished += isFinished(p);
                return finished >= kFiles;
            },
            std::chrono::seconds(60)));
        QSet<QString> known;
        for (const Posted& posted : engine.posts().all()) {
            if (posted.name == bindings::AllTasks::kTypeName) {
                for (const auto& t : bindings::fromBytes<bindings::AllTasks>(posted.bytes).tasks)
                    known.insert(t.id);
            } else if (posted.name == bindings::TaskProgress::kTypeName) {
                const auto p = bindings::fromBytes<bindings::TaskProgress>(posted.bytes);
                EXPECT_TRUE(known.contains(p.taskId))
                    << "progress before its list: " << p.taskId.toStdString();
            }
        }
        EXPECT_EQ(known.size(), kFiles);
        for (int i = 0; i < kFiles; ++i) {
            QFile file(saveDir.path() + QStringLiteral("/f%1").arg(i));
            ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << i;
            EXPECT_EQ(file.readAll(), QByteArray("file ") + QByteArray::number(i));
        }
    }

    static constexpr int kFiles = 40;
    TestHttpServer server;
    QTemporaryDir saveDir;
    QList<QString> urls;
    EngineHarness engine;
};

TEST_F(TaskListBurstTest, ABatchOfLinksIsOneTaskList) {
    const size_t from = engine.posts().count();
    bindings::BatchCreateTask batch;
    batch.saveDir = saveDir.path();
    for (const QString& url : urls)
        batch.entries.append({url, {}, {}, {}});
    engine.send(batch);
    const auto all = engine.posts().waitFor<bindings::AllTasks>({}, kWait, from);
    ASSERT_TRUE(all);
    EXPECT_EQ(all->tasks.size(), kFiles);
    expectAllAnnouncedThenFinished();
}

// Links one by one, as the local API's callers add them: one list at most in each tenth of a
// second, whatever their number.
TEST_F(TaskListBurstTest, SingleLinksInABurstShareTheirTaskLists) {
    const auto start = std::chrono::steady_clock::now();
    for (const QString& url : urls) {
        bindings::CreateTask create;
        create.url = url;
        create.saveDir = saveDir.path();
        engine.send(create);
    }
    expectAllAnnouncedThenFinished();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const size_t lists = engine.posts().allOf<bindings::AllTasks>().size();
    EXPECT_LE(lists, size_t(2 + seconds * 10)) << lists << " lists in " << seconds << " s";
    EXPECT_LT(lists, size_t(kFiles));
}

}  // namespace
}  // namespace velmora::test
