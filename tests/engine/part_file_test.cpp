// A part file counts only when it is the one the task recorded; a finished file moves into place
// through a saved journal; leftovers of the engine's own go; a download that cannot fit does not
// start; a task file of the previous version still works.
#include "http/part_file.h"
#include "bindings/engine_errors.h"
#include "support/engine_harness.h"
#include "support/http_server.h"
#include "tasks/model.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>

namespace velmora::test {
namespace {

namespace part_file = engine::part_file;

bool writeFile(const QString& path, const std::string& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) &&
           file.write(bytes.data(), static_cast<qint64>(bytes.size())) ==
               static_cast<qint64>(bytes.size());
}

std::string readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
}

void writeTaskFile(const std::string& dataDir, const engine::Json& root) {
    QDir().mkpath(QString::fromStdString(dataDir));
    ASSERT_TRUE(writeFile(QString::fromStdString(dataDir + "/engine_tasks.json"), root.dump(1)));
}

engine::Json readTaskFile(const std::string& dataDir) {
    return engine::Json::parse(readAll(QString::fromStdString(dataDir + "/engine_tasks.json")),
                               nullptr, false);
}

// The file with a tag record after its bytes, as the engine leaves it while downloading.
void writeTagged(const QString& path, const std::string& bytes, const std::string& tag) {
    ASSERT_TRUE(writeFile(path, bytes));
    const int fd = ::open(path.toUtf8().constData(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(part_file::placeTag(fd, tag, static_cast<int64_t>(bytes.size())));
    ::close(fd);
}

class PartFileTest : public ::testing::Test {
protected:
    std::optional<bindings::TaskInfo> onlyTask(EngineHarness& engine) {
        const size_t from = engine.posts().count();
        engine.send(bindings::RequestAllTasks{});
        auto all = engine.posts().waitFor<bindings::AllTasks>({}, kWait, from);
        if (!all || all->tasks.size() != 1)
            return std::nullopt;
        return all->tasks.first();
    }

    TestHttpServer server;
    QTemporaryDir root;
    std::string dataDir = root.path().toStdString() + "/data";
    QString saveDir = root.path() + QStringLiteral("/out");
    std::string owner = part_file::ownerOf(dataDir);
};

// The steps of finishing, each interrupted by a crash: the task ends completed with its file in
// place once, or downloads again when nothing of it is left, or fails when the file in place is
// not the one downloaded.
TEST_F(PartFileTest, AFinishInterruptedAtAnyStepEndsWithOneFile) {
    const std::string content = TestHttpServer::randomContent(300 * 1000, 5);
    enum class Disk { TaggedPart, StrippedPart, MovedOnly, Linked, MovedOtherSize, Nothing };
    struct Case {
        const char* name;
        Disk disk;
        QString checksum;
        qint64 status;
        const char* error;
    };
    const QString sha = QString::fromLatin1(sha256Of(content));
    for (const Case& c : {
             Case{"journal saved, nothing moved", Disk::TaggedPart, {}, kCompleted, ""},
             Case{"tag cut, not moved", Disk::StrippedPart, sha, kCompleted, ""},
             Case{"moved, not recorded", Disk::MovedOnly, {}, kCompleted, ""},
             Case{"moved with its checksum", Disk::MovedOnly, sha, kCompleted, ""},
             Case{"moved, checksum differs", Disk::MovedOnly, QString(64, u'0'), kError,
                  "The downloaded file does not match its checksum"},
             Case{"linked, part name left", Disk::Linked, {}, kCompleted, ""},
             Case{"another file in place",
                  Disk::MovedOtherSize,
                  {},
                  kError,
                  "does not have the downloaded size"},
             Case{"nothing left", Disk::Nothing, {}, kPaused, ""},
         }) {
        SCOPED_TRACE(c.name);
        QDir(saveDir).removeRecursively();
        QDir(QString::fromStdString(dataDir)).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(saveDir));
        const QString part = saveDir + QStringLiteral("/f.bin.part");
        const QString target = saveDir + QStringLiteral("/f.bin");
        const std::string tag = part_file::newTag(owner);
        switch (c.disk) {
            case Disk::TaggedPart:
                writeTagged(part, content, tag);
                break;
            case Disk::StrippedPart:
                ASSERT_TRUE(writeFile(part, content));
                break;
            case Disk::MovedOnly:
                ASSERT_TRUE(writeFile(target, content));
                break;
            case Disk::Linked:
                ASSERT_TRUE(writeFile(target, content));
                ASSERT_EQ(::link(target.toUtf8().constData(), part.toUtf8().constData()), 0);
                break;
            case Disk::MovedOtherSize:
                ASSERT_TRUE(writeFile(target, content.substr(1)));
                break;
            case Disk::Nothing:
                break;
        }
        engine::Task t;
        t.id = QStringLiteral("t1");
        t.url = t.originUrl = QString::fromStdString(server.url("/f.bin"));
        t.fileName = QStringLiteral("f.bin");
        t.saveDir = saveDir;
        t.status = engine::Status::downloading;
        t.total = t.downloaded = static_cast<qint64>(content.size());
        t.queueId = QStringLiteral("main");
        t.checksum = c.checksum;
        t.rangesSupported = true;
        t.partPath = part;
        t.partTag = QString::fromStdString(tag);
        t.parts = {{0, t.total - 1, t.total}};
        t.finishName = QStringLiteral("f.bin");
        writeTaskFile(dataDir, {{"version", engine::kTaskFileVersion},
                                {"tasks", engine::Json::array({engine::toJson(t)})}});

        EngineHarness engine(dataDir);
        ASSERT_TRUE(engine.posts().waitUntil([&] {
            auto task = onlyTask(engine);
            return task && task->status == c.status;
        })) << onlyTask(engine).value_or(bindings::TaskInfo{}).errorMessage.toStdString();
        const auto task = onlyTask(engine);
        EXPECT_TRUE(task->errorMessage.contains(QLatin1StringView(c.error)))
            << task->errorMessage.toStdString();
        EXPECT_FALSE(QFileInfo::exists(part));
        EXPECT_EQ(QDir(saveDir).entryList(QDir::Files).size(), c.disk == Disk::Nothing ? 0 : 1);
        if (c.status == kCompleted) {
            EXPECT_EQ(task->fileName, QStringLiteral("f.bin"));
            EXPECT_EQ(readAll(target), content);
        }
        EXPECT_EQ(server.requests(), 0);
    }
}

// What the saved counts say is credited only to the file they were written to.
TEST_F(PartFileTest, AReplacedOrShortenedPartFileIsFetchedAgainWhole) {
    const std::string content = TestHttpServer::randomContent(2 * 1024 * 1024, 8);
    struct Case {
        const char* name;
        std::function<void(const QString& part)> change;
    };
    for (const Case& c : {
             Case{"replaced by a file of the same size",
                  [&](const QString& part) {
                      const qint64 size = QFileInfo(part).size();
                      ASSERT_TRUE(QFile::remove(part));
                      ASSERT_TRUE(writeFile(part, std::string(static_cast<size_t>(size), 'x')));
                  }},
             Case{"cut short", [](const QString& part) { QFile(part).resize(1000); }},
         }) {
        SCOPED_TRACE(c.name);
        QDir(saveDir).removeRecursively();
        QDir(QString::fromStdString(dataDir)).removeRecursively();
        TestHttpServer::Resource slow;
        slow.content = std::make_shared<const std::string>(content);
        slow.bytesPerSecond = 256 * 1024;
        server.add("/r.bin", slow);
        const QString id =
            downloadPartwayAndStop(dataDir, server.url("/r.bin"), saveDir, 2, 600 * 1024);
        ASSERT_FALSE(id.isEmpty());
        const QStringList parts = QDir(saveDir).entryList({QStringLiteral("*.part")});
        ASSERT_EQ(parts.size(), 1);
        c.change(saveDir + u'/' + parts.first());

        server.add("/r.bin", TestHttpServer::Resource{.content = slow.content});
        server.resetCounters();
        EngineHarness engine(dataDir);
        engine.send(bindings::ControlTask{id, 1});
        auto done = engine.waitFinished(id);
        ASSERT_TRUE(done);
        ASSERT_EQ(done->status, kCompleted) << done->errorMessage.toStdString();
        EXPECT_EQ(readAll(done->saveDir + u'/' + done->fileName), content);
        EXPECT_EQ(server.bodyBytesServed(), static_cast<int64_t>(content.size()));
    }
}

// Part files of this engine that no task names go at start; a user's file of the same kind of
// name, a file of another data folder's engine and a task's own part file stay.
TEST_F(PartFileTest, LeftoverPartFilesOfItsOwnAreRemovedAtStart) {
    ASSERT_TRUE(QDir().mkpath(saveDir));
    const std::string bytes(5000, 'b');
    const QString named = saveDir + QStringLiteral("/named.bin.part");
    const QString leftover = saveDir + QStringLiteral("/left.bin.part");
    const QString foreign = saveDir + QStringLiteral("/foreign.bin.part");
    const QString users = saveDir + QStringLiteral("/users.part");
    const std::string namedTag = part_file::newTag(owner);
    writeTagged(named, bytes, namedTag);
    writeTagged(leftover, bytes, part_file::newTag(owner));
    writeTagged(foreign, bytes, part_file::newTag(part_file::ownerOf("/elsewhere")));
    ASSERT_TRUE(writeFile(users, bytes));

    engine::Task t;
    t.id = QStringLiteral("t1");
    t.url = QString::fromStdString(server.url("/named.bin"));
    t.fileName = QStringLiteral("named.bin");
    t.saveDir = saveDir;
    t.status = engine::Status::paused;
    t.total = static_cast<qint64>(bytes.size());
    t.rangesSupported = true;
    t.partPath = named;
    t.partTag = QString::fromStdString(namedTag);
    t.parts = {{0, t.total - 1, 10}};
    writeTaskFile(dataDir, {{"version", engine::kTaskFileVersion},
                            {"tasks", engine::Json::array({engine::toJson(t)})}});

    EngineHarness engine(dataDir);
    ASSERT_TRUE(onlyTask(engine));
    EXPECT_FALSE(QFileInfo::exists(leftover));
    EXPECT_TRUE(QFileInfo::exists(named));
    EXPECT_TRUE(QFileInfo::exists(foreign));
    EXPECT_EQ(readAll(users), bytes);
}

// A new part file has its tag before its name, so that one made just before a crash is a leftover
// the next start knows; a taken name gives the next free one and is left alone.
TEST_F(PartFileTest, ANewPartFileIsTaggedBeforeItIsNamed) {
    ASSERT_TRUE(QDir().mkpath(saveDir));
    const QString taken = saveDir + QStringLiteral("/a.bin.part");
    ASSERT_TRUE(writeFile(taken, "user's"));
    const std::string tag = part_file::newTag(owner);
    QString chosen;
    const int fd =
        part_file::createTagged(saveDir, QStringLiteral("a.bin.part"), tag, 1000, &chosen);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    EXPECT_TRUE(part_file::hasTagAt(fd, tag, 1000));
    ::close(fd);
    EXPECT_NE(chosen, QStringLiteral("a.bin.part"));
    EXPECT_EQ(part_file::trailingTag((saveDir + u'/' + chosen).toStdString()), tag);
    EXPECT_EQ(readAll(taken), "user's");
    // Nothing but the two names is in the folder: no unnamed or temporary file stays behind.
    EXPECT_EQ(QDir(saveDir).entryList(QDir::Files | QDir::Hidden).size(), 2);
}

TEST_F(PartFileTest, ADownloadLargerThanTheFreeSpaceDoesNotStart) {
    // A sparse file far larger than the disk.
    const QString source = root.path() + QStringLiteral("/huge.bin");
    {
        QFile file(source);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.resize(qint64(4) << 40));
    }
    TestHttpServer::Resource huge;
    huge.diskPath = source.toStdString();
    huge.diskSize = qint64(4) << 40;
    server.add("/huge.bin", huge);
    EngineHarness engine(dataDir);
    engine.send(bindings::SaveConfig{QStringLiteral("max_auto_retries"), QStringLiteral("0")});
    bindings::CreateTask create;
    create.url = QString::fromStdString(server.url("/huge.bin"));
    create.saveDir = saveDir;
    const QString id = engine.createTask(create);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        const size_t from = engine.posts().count();
        if (round == 1)
            engine.send(bindings::ControlTask{id, 1});  // resuming checks again
        auto failed = engine.posts().waitFor<bindings::TaskProgress>(
            [&](const bindings::TaskProgress& p) { return p.taskId == id && isFinished(p); }, kWait,
            from);
        ASSERT_TRUE(failed);
        EXPECT_EQ(failed->status, kError);
        EXPECT_TRUE(bindings::uncodedErrorText(failed->errorMessage)
                        .startsWith(QStringLiteral("Not enough free space in ") + saveDir +
                                    QStringLiteral(": 4.0 TB needed")))
            << failed->errorMessage.toStdString();
        EXPECT_TRUE(QDir(saveDir).entryList(QDir::Files).isEmpty());
    }
}

// A task file written by the previous version: its paused download resumes from its part file
// (tagged now), its finished task stays finished, and the file is written in the new form.
TEST_F(PartFileTest, ATaskFileOfThePreviousVersionLoadsAndResumes) {
    const std::string one = TestHttpServer::randomContent(4 * 1024 * 1024, 31);
    const std::string two = TestHttpServer::randomContent(100 * 1024, 32);
    server.addFile("/one.bin", one);
    server.addFile("/two.bin", two);
    QString fixture = QString::fromStdString(
        readAll(QStringLiteral(VELMORA_ENGINE_FIXTURES "/engine_tasks_v1.json")));
    ASSERT_FALSE(fixture.isEmpty());
    fixture.replace(QStringLiteral("@SAVE_DIR@"), saveDir);
    fixture.replace(QStringLiteral("@SERVER@"),
                    QStringLiteral("http://127.0.0.1:%1").arg(server.port()));
    const engine::Json old = engine::Json::parse(fixture.toStdString());
    ASSERT_EQ(old["version"], 1);
    writeTaskFile(dataDir, old);
    // The files as that engine left them: the finished one, and the part file sized to the whole
    // download, holding the bytes its counts vouch for.
    ASSERT_TRUE(QDir().mkpath(saveDir));
    ASSERT_TRUE(writeFile(saveDir + QStringLiteral("/two.bin"), two));
    std::string part(one.size(), '\0');
    qint64 kept = 0;
    for (const auto& p : old["tasks"][1]["parts"]) {
        const size_t start = p[0].get<size_t>();
        const size_t n = p[2].get<size_t>();
        part.replace(start, n, one, start, n);
        kept += static_cast<qint64>(n);
    }
    ASSERT_TRUE(writeFile(saveDir + QStringLiteral("/one.bin.part"), part));

    EngineHarness engine(dataDir);
    engine.send(bindings::RequestAllTasks{});
    auto all = engine.posts().waitFor<bindings::AllTasks>();
    ASSERT_TRUE(all && all->tasks.size() == 2);
    const bindings::TaskInfo& paused = all->tasks[0];  // newest first
    EXPECT_EQ(paused.status, kPaused);
    EXPECT_EQ(paused.downloadedBytes, kept);
    EXPECT_EQ(paused.originUrl, paused.url);
    EXPECT_EQ(all->tasks[1].status, kCompleted);
    engine.send(bindings::ControlTask{paused.id, 1});
    auto done = engine.waitFinished(paused.id);
    ASSERT_TRUE(done);
    ASSERT_EQ(done->status, kCompleted) << done->errorMessage.toStdString();
    EXPECT_EQ(readAll(saveDir + QStringLiteral("/one.bin")), one);
    EXPECT_LE(server.bodyBytesServed(), static_cast<int64_t>(one.size()) - kept);
    engine.stop();

    const engine::Json saved = readTaskFile(dataDir);
    EXPECT_EQ(saved["version"], engine::kTaskFileVersion);
    for (const auto& t : saved["tasks"]) {
        EXPECT_FALSE(t.contains("originUrl"));
        EXPECT_FALSE(t.contains("effectiveUrl"));
    }
}

}  // namespace
}  // namespace velmora::test
