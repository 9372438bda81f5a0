// BitTorrent tasks against a seed in the test: torrent files and magnet links, the file choice,
// seeding limits, hostile metadata, and a killed engine that resumes without fetching again what
// it had. Everything runs on loopback addresses.
#include "bindings/engine_errors.h"
#include "bt/bt_tasks.h"
#include "support/engine_harness.h"
#include "support/http_server.h"
#include "support/torrent_seed.h"
#include "tasks/tasks.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <libtorrent/bencode.hpp>
#include <libtorrent/entry.hpp>
#include <libtorrent/magnet_uri.hpp>
#include <libtorrent/read_resume_data.hpp>
#include <libtorrent/session_params.hpp>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <map>
#include <thread>

extern char** environ;

namespace velmora::test {

using bindings::TaskProgress;

namespace {

// Runs `fn` on the engine's thread and waits for it.
void onEngine(EngineHarness& engine, std::function<void()> fn) {
    // Both captures are by reference, which holds because this function does not return until the
    // engine's thread has run fn and set the promise.
    std::promise<void> done;
    engine.engine().runOnEngineThread([&] {
        fn();
        done.set_value();
    });
    done.get_future().wait();
}

engine::BtTasks& btOf(EngineHarness& engine) {
    return engine.engine().tasks().bt();
}

// Torrents of this engine stay on 127.0.0.1: no DHT, no port mapping, one loopback port.
void keepOnLoopback(EngineHarness& engine) {
    // Set and finished before the port settings go out, so the session has its loopback address by
    // the time they arrive.
    onEngine(engine, [&] { btOf(engine).session().setListenHost("127.0.0.1"); });
    // Start and end of the range are the same free port, which leaves the session no other to
    // pick.
    const QString port = QString::number(freeLoopbackPort());
    for (const auto& [key, value] :
         std::vector<std::pair<const char*, QString>>{{"bt_enable_dht", QStringLiteral("false")},
                                                      {"bt_enable_upnp", QStringLiteral("false")},
                                                      {"bt_port_start", port},
                                                      {"bt_port_end", port}}) {
        engine.send(bindings::SaveConfig{QString::fromLatin1(key), value});
    }
}

// The first size is odd, so the second file starts inside a piece whatever the power-of-two piece
// length, and neighbours share pieces. In all 307,207 + 204,800 + 51,203 = 563,210 bytes, which
// the tests write as 550 * 1024 + 10.
const std::vector<TestFile> kAlbum = {
    {"album/a.bin", 300 * 1024 + 7, 1},
    {"album/sub/b.bin", 200 * 1024, 2},
    {"album/c.txt", 50 * 1024 + 3, 3},
};

std::map<std::string, qint64> indexByPath(const QList<bindings::BtFileEntry>& files) {
    std::map<std::string, qint64> out;
    for (const bindings::BtFileEntry& f : files)
        out[f.path.toStdString()] = f.index;
    return out;
}

// A deleted task is announced as a progress post with the error status and a marker text, so the
// status alone would not tell it from a failed download.
bool isDeleted(const TaskProgress& p) {
    return p.status == kError && p.errorMessage == bindings::kDeletedTaskMarker.toString();
}

bool eventually(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // One more look after the deadline, for a condition that came true during the last sleep.
    return condition();
}

class BtTest : public ::testing::Test {
protected:
    // The order matters: the torrent carries the tracker's URL, the seed needs the torrent and its
    // files under parent, and the tracker can name the seed only once it has a port.
    void SetUp() override {
        torrent = makeTorrent(parent, kAlbum, server.url("/announce"));
        seed = std::make_unique<LocalSeed>(torrent, parent);
        addTracker(server, seed->address(), seed->port());
    }

    std::unique_ptr<EngineHarness> startEngine(const std::string& dataDir = {}) {
        auto engine = std::make_unique<EngineHarness>(dataDir);
        // Done before the caller gets the engine, so none of the caller's tasks can start with the
        // default network settings.
        keepOnLoopback(*engine);
        return engine;
    }

    // Indices are the torrent's own, as the probe reports them. An empty list sends no choice; a
    // test that wants every file names them all, as createWhole() does.
    QString createFromFile(EngineHarness& engine, const QString& dir,
                           const QList<qint64>& chosen = {}) {
        bindings::CreateTask create;
        create.saveDir = dir;
        create.torrentBytes = torrent;
        create.selectedFileIndices = chosen;
        return engine.createTask(create);
    }

    // Each file of the album: byte-identical when chosen, absent otherwise.
    void expectFiles(const QString& dir, const std::vector<std::string>& chosen) {
        for (const TestFile& f : kAlbum) {
            const QString path = dir + u'/' + QString::fromStdString(f.path);
            const bool wanted = std::find(chosen.begin(), chosen.end(), f.path) != chosen.end();
            // Chosen files are compared by hash with the seed's copy, and the others must be
            // absent altogether, not merely empty.
            if (wanted) {
                EXPECT_EQ(sha256OfFile(path), sha256OfFile(QString::fromStdString(parent) + u'/' +
                                                           QString::fromStdString(f.path)))
                    << f.path;
            } else {
                EXPECT_FALSE(QFileInfo::exists(path)) << f.path;
            }
        }
    }

    // A task of every file of the torrent.
    QString createWhole(EngineHarness& engine, const QString& dir) {
        // Marks the current end of the posts, so the wait below cannot be satisfied by the answer
        // to an earlier probe.
        const size_t before = engine.posts().count();
        engine.send(bindings::ProbeTorrentMeta{QStringLiteral("/picked/album.torrent"), torrent});
        auto meta = engine.posts().waitFor<bindings::TorrentMetaResult>({}, kWait, before);
        return meta ? createFromFile(engine, dir, bindings::allBtFileIndices(meta->files))
                    : QString();
    }

    // Declared first because parent and saveDir are built from its path, and destroyed last, after
    // the seed that reads from it.
    QTemporaryDir root;
    std::string parent = root.path().toStdString() + "/seed";
    QString saveDir = root.path() + QStringLiteral("/out");
    TestHttpServer server;  // the tracker
    QByteArray torrent;
    std::unique_ptr<LocalSeed> seed;
};

TEST_F(BtTest, TorrentFileDownloadsByteIdenticalAndAChoiceWritesOnlyItsFiles) {
    auto engine = startEngine();
    engine->send(bindings::ProbeTorrentMeta{QStringLiteral("/picked/album.torrent"), torrent});
    auto meta = engine->posts().waitFor<bindings::TorrentMetaResult>();
    ASSERT_TRUE(meta);
    EXPECT_EQ(meta->path, QStringLiteral("/picked/album.torrent"));
    EXPECT_EQ(meta->name, QStringLiteral("album"));
    EXPECT_TRUE(meta->error.isEmpty());
    EXPECT_EQ(meta->totalSize, 550 * 1024 + 10);
    const auto index = indexByPath(meta->files);
    ASSERT_EQ(index.size(), 3u);

    struct Case {
        const char* name;
        std::vector<std::string> chosen;
    };
    // The first case selects all 563,210 bytes, the second only the 204,800 of the middle file;
    // totalBytes must follow the choice and not the torrent.
    for (const Case& c : {Case{"all", {"album/a.bin", "album/sub/b.bin", "album/c.txt"}},
                          Case{"one", {"album/sub/b.bin"}}}) {
        SCOPED_TRACE(c.name);
        const QString dir = saveDir + u'/' + QLatin1StringView(c.name);
        QList<qint64> chosen;
        qint64 size = 0;
        for (const std::string& path : c.chosen) {
            chosen.append(index.at(path));
            for (const TestFile& f : kAlbum)
                size += f.path == path ? f.size : 0;
        }
        const QString id = createFromFile(*engine, dir, chosen);
        ASSERT_FALSE(id.isEmpty());
        auto done = engine->waitFinished(id);
        ASSERT_TRUE(done);
        ASSERT_EQ(done->status, kCompleted) << done->errorMessage.toStdString();
        EXPECT_EQ(done->fileName, QStringLiteral("album"));
        EXPECT_EQ(done->totalBytes, size);
        expectFiles(dir, c.chosen);

        // Picked again, the torrent is told a duplicate at once, before any file is chosen.
        size_t before = engine->posts().count();
        engine->send(bindings::ProbeTorrentMeta{QStringLiteral("/picked/again.torrent"), torrent});
        auto again = engine->posts().waitFor<bindings::TorrentMetaResult>({}, kWait, before);
        ASSERT_TRUE(again);
        // The answer still comes as a meta result, but with an error and no files, besides the
        // separate notice.
        EXPECT_FALSE(again->error.isEmpty());
        EXPECT_TRUE(again->files.isEmpty());
        EXPECT_TRUE(engine->posts().waitFor<bindings::DuplicateTorrentNotice>({}, kWait, before));

        // The same torrent again creates nothing and says so.
        before = engine->posts().count();
        createFromFile(*engine, dir);
        auto notice = engine->posts().waitFor<bindings::DuplicateTorrentNotice>({}, kWait, before);
        ASSERT_TRUE(notice);
        EXPECT_EQ(notice->name, QStringLiteral("album"));
        engine->send(bindings::RequestAllTasks{});
        auto all = engine->posts().waitFor<bindings::AllTasks>({}, kWait, before);
        ASSERT_TRUE(all);
        EXPECT_EQ(all->tasks.size(), 1);

        // Removed keeping its files, so the next case may add the torrent again.
        engine->send(bindings::ControlTask{id, 4});
        ASSERT_TRUE(engine->waitForTask(id, isDeleted));
        expectFiles(dir, c.chosen);
    }
}

TEST_F(BtTest, MagnetLinkAsksForItsFilesOnceTheMetadataArrivesAndFetchesTheChoice) {
    auto engine = startEngine();
    // The link built from this holds the info hash and the tracker but no file list, so the engine
    // has to get the metadata from the seed before it can ask.
    const lt::torrent_info info(lt::span<const char>(torrent.constData(), torrent.size()),
                                lt::from_span);
    bindings::CreateTask create;
    create.url = QString::fromStdString(lt::make_magnet_uri(info));
    create.saveDir = saveDir;
    const QString id = engine->createTask(create);
    ASSERT_FALSE(id.isEmpty());

    auto asked = engine->posts().waitFor<bindings::BtFilesInfo>(
        [&](const bindings::BtFilesInfo& m) { return m.taskId == id; });
    ASSERT_TRUE(asked);
    EXPECT_EQ(asked->totalSize, 550 * 1024 + 10);
    const auto index = indexByPath(asked->files);
    ASSERT_EQ(index.size(), 3u);
    // Nothing is written before the choice.
    EXPECT_FALSE(QFileInfo::exists(saveDir + QStringLiteral("/album/a.bin")));

    // A choice of no real file pauses the task; resuming asks again.
    engine->send(bindings::SelectBtFiles{id, {99}});
    // The torrent has three files, so index 99 names none of them and the task goes into pause
    // instead of completing with nothing.
    ASSERT_TRUE(engine->waitForTask(id, [](const TaskProgress& p) { return p.status == kPaused; }));
    // Taken before the resume, so that the question answered above is not found a second time.
    const size_t before = engine->posts().count();
    engine->send(bindings::ControlTask{id, 1});
    asked = engine->posts().waitFor<bindings::BtFilesInfo>(
        [&](const bindings::BtFilesInfo& m) { return m.taskId == id; }, kWait, before);
    ASSERT_TRUE(asked);

    // These two hold 307,207 and 51,203 bytes, together the 350 * 1024 + 10 expected below. The
    // middle file shares pieces with both and must still not appear.
    engine->send(bindings::SelectBtFiles{id, {index.at("album/a.bin"), index.at("album/c.txt")}});
    auto done = engine->waitFinished(id);
    ASSERT_TRUE(done);
    ASSERT_EQ(done->status, kCompleted) << done->errorMessage.toStdString();
    EXPECT_EQ(done->totalBytes, 350 * 1024 + 10);
    expectFiles(saveDir, {"album/a.bin", "album/c.txt"});
}

// Both ways a browser's magnet link arrives with the choice skipped: every file, no question.
TEST_F(BtTest, MagnetWithTheChoiceSkippedFetchesEveryFile) {
    const lt::torrent_info info(lt::span<const char>(torrent.constData(), torrent.size()),
                                lt::from_span);
    const QString magnet = QString::fromStdString(lt::make_magnet_uri(info));
    for (const bool batch : {true, false}) {
        SCOPED_TRACE(batch ? "batch" : "confirmed");
        const QString dir = saveDir + (batch ? QStringLiteral("/batch") : QStringLiteral("/one"));
        // Each round has an engine of its own, because the same torrent added twice to one engine
        // only brings a duplicate notice.
        auto engine = startEngine();
        if (batch) {
            bindings::BatchCreateTask m;
            m.entries = {bindings::UrlEntry{magnet, {}, {}, {}}};
            m.saveDir = dir;
            m.skipSelection = true;
            engine->send(m);
        } else {
            bindings::ConfirmExternalDownload m;
            m.url = magnet;
            m.saveDir = dir;
            m.skipSelection = true;
            engine->send(m);
        }
        // Neither message returns an ID, so the task is recognised as the new one the engine
        // reports.
        const QString id = engine->waitForNewTaskId();
        auto done = engine->waitFinished(id);
        ASSERT_TRUE(done);
        ASSERT_EQ(done->status, kCompleted) << done->errorMessage.toStdString();
        expectFiles(dir, {"album/a.bin", "album/sub/b.bin", "album/c.txt"});
        // Searches every post of this engine, so a question asked at any point of the download
        // would be found.
        EXPECT_TRUE(engine->posts().allOf<bindings::BtFilesInfo>().empty());
    }
}

// A magnet link's torrent stopped with the engine mid-download goes on after the restart from the
// pieces it had, with the metadata it fetched.
TEST_F(BtTest, MagnetDownloadStoppedWithTheEngineGoesOnAfterARestart) {
    const std::string bigParent = root.path().toStdString() + "/big";
    TestHttpServer bigTracker;
    // 64 pieces of 64 KiB. At the seed's 512 KiB per second they take about eight seconds, so the
    // stop after 1 MiB comes well before the end.
    const QByteArray big = makeTorrent(bigParent, {{"big/data.bin", 4 * 1024 * 1024, 5}},
                                       bigTracker.url("/announce"), 64 * 1024);
    LocalSeed bigSeed(big, bigParent, "127.0.0.2", 512 * 1024);
    addTracker(bigTracker, bigSeed.address(), bigSeed.port());
    const lt::torrent_info info(lt::span<const char>(big.constData(), big.size()), lt::from_span);
    QTemporaryDir data;
    const std::string dataDir = data.path().toStdString() + "/data";
    QString id;
    {
        auto engine = startEngine(dataDir);
        bindings::BatchCreateTask batch;
        batch.entries = {
            bindings::UrlEntry{QString::fromStdString(lt::make_magnet_uri(info)), {}, {}, {}}};
        batch.saveDir = saveDir;
        batch.skipSelection = true;
        engine->send(batch);
        id = engine->waitForNewTaskId();
        // After this wait the block ends and the engine is destroyed, which is the orderly stop,
        // unlike the kill in BtCrashTest.
        ASSERT_TRUE(engine->waitForTask(
            id, [](const TaskProgress& p) { return p.downloadedBytes >= 1024 * 1024; }));
    }
    bigSeed.setUploadLimit(0);
    // Interrupted tasks start again by themselves.
    {
        // The file is edited between two engines, when neither is running. The block matters:
        // leaving it destroys the QFile, which writes out its buffer before the next engine reads
        // the settings.
        QFile config(QString::fromStdString(dataDir + "/engine_config.json"));
        ASSERT_TRUE(config.open(QIODevice::ReadOnly));
        QJsonObject root = QJsonDocument::fromJson(config.readAll()).object();
        // QJsonObject is a value, so the inner object is changed as a copy and has to be put back
        // into root.
        QJsonObject values = root[QStringLiteral("config")].toObject();
        values[QStringLiteral("auto_resume_on_start")] = QStringLiteral("true");
        root[QStringLiteral("config")] = values;
        config.close();
        ASSERT_TRUE(config.open(QIODevice::WriteOnly | QIODevice::Truncate));
        config.write(QJsonDocument(root).toJson());
    }
    auto engine = startEngine(dataDir);
    engine->send(bindings::RequestAllTasks{});
    auto all = engine->posts().waitFor<bindings::AllTasks>(
        [](const bindings::AllTasks& a) { return a.tasks.size() == 1; });
    ASSERT_TRUE(all);
    // The list must already show the 1 MiB of the first run, so the restart does not begin from
    // nothing.
    EXPECT_GE(all->tasks.first().downloadedBytes, 1024 * 1024);
    auto done = engine->waitFinished(id);
    ASSERT_TRUE(done);
    ASSERT_EQ(done->status, kCompleted) << done->errorMessage.toStdString();
    EXPECT_EQ(sha256OfFile(saveDir + QStringLiteral("/big/data.bin")),
              sha256OfFile(QString::fromStdString(bigParent + "/big/data.bin")));
}

// A choice of the middle file, stopped with the engine and finished after the restart: the pieces
// it shares with its neighbours never make files of them.
TEST_F(BtTest, AChoiceStaysAChoiceAcrossARestart) {
    // At 48 KiB per second the 200 KiB file needs about four seconds, so the stop after the first
    // 48 KiB falls in the middle of it.
    seed->setUploadLimit(48 * 1024);
    QTemporaryDir data;
    const std::string dataDir = data.path().toStdString() + "/data";
    QString id;
    {
        auto engine = startEngine(dataDir);
        const size_t before = engine->posts().count();
        engine->send(bindings::ProbeTorrentMeta{QStringLiteral("/album.torrent"), torrent});
        auto meta = engine->posts().waitFor<bindings::TorrentMetaResult>({}, kWait, before);
        ASSERT_TRUE(meta);
        id = createFromFile(*engine, saveDir, {indexByPath(meta->files).at("album/sub/b.bin")});
        ASSERT_TRUE(engine->waitForTask(
            id, [](const TaskProgress& p) { return p.downloadedBytes >= 48 * 1024; }));
    }
    seed->setUploadLimit(0);
    auto engine = startEngine(dataDir);
    // The test does not switch on auto_resume_on_start for this data directory, so it resumes the
    // task itself.
    engine->send(bindings::ControlTask{id, 1});
    auto done = engine->waitFinished(id);
    ASSERT_TRUE(done);
    ASSERT_EQ(done->status, kCompleted) << done->errorMessage.toStdString();
    // The size of the choice alone: had the restart lost it, this would be the whole torrent's
    // 563,210.
    EXPECT_EQ(done->totalBytes, 200 * 1024);
    expectFiles(saveDir, {"album/sub/b.bin"});
}

// Torrents take their queue's places as HTTP tasks do: in a queue of one, a torrent, a file and
// another torrent run one after the other, in queue order; a seeding torrent holds no place.
TEST_F(BtTest, TorrentsAndHttpTasksShareTheirQueuesPlaces) {
    // The limits keep each of the three at work for a second or more: 550 KiB, 400 KiB and 300 KiB
    // at 256 KiB per second take roughly 2.1, 1.6 and 1.2 seconds, long enough for an overlap to
    // show in the posts.
    seed->setUploadLimit(256 * 1024);
    TestHttpServer files;
    TestHttpServer::Resource slow;
    slow.content = std::make_shared<const std::string>(TestHttpServer::randomContent(400 * 1024));
    slow.bytesPerSecond = 256 * 1024;
    files.add("/slow.bin", slow);
    const std::string otherParent = root.path().toStdString() + "/other";
    TestHttpServer otherTracker;
    const QByteArray other = makeTorrent(otherParent, {{"single/one.bin", 300 * 1024, 9}},
                                         otherTracker.url("/announce"));
    LocalSeed otherSeed(other, otherParent, "127.0.0.2", 256 * 1024);
    addTracker(otherTracker, otherSeed.address(), otherSeed.port());

    auto engine = startEngine();
    engine->send(bindings::CreateQueue{QStringLiteral("One"), 0, 0, 1, QString(), 0, QString()});
    // Two queues are there already, so the new one has arrived when the list holds three; the
    // check of maxConcurrent supports taking the last as the one just made.
    auto queues = engine->posts().waitFor<bindings::AllQueues>(
        [](const bindings::AllQueues& all) { return all.queues.size() == 3; });
    ASSERT_TRUE(queues);
    const QString queueId = queues->queues.last().queueId;
    ASSERT_EQ(queues->queues.last().maxConcurrent, 1);

    const size_t before = engine->posts().count();
    engine->send(bindings::ProbeTorrentMeta{QStringLiteral("/album.torrent"), torrent});
    auto meta = engine->posts().waitFor<bindings::TorrentMetaResult>({}, kWait, before);
    ASSERT_TRUE(meta);
    bindings::CreateTask first;
    first.torrentBytes = torrent;
    first.selectedFileIndices = bindings::allBtFileIndices(meta->files);
    first.saveDir = saveDir;
    first.queueId = queueId;
    bindings::CreateTask second;
    second.url = QString::fromStdString(files.url("/slow.bin"));
    second.saveDir = saveDir;
    second.queueId = queueId;
    bindings::CreateTask third;
    third.torrentBytes = other;
    third.selectedFileIndices = {0};
    third.saveDir = saveDir;
    third.queueId = queueId;
    // Elements of a braced list are evaluated from left to right, so the tasks are created, and
    // queued, in the order of the IDs.
    const QStringList ids = {engine->createTask(first), engine->createTask(second),
                             engine->createTask(third)};
    for (const QString& id : ids) {
        auto done = engine->waitFinished(id);
        ASSERT_TRUE(done) << id.toStdString();
        ASSERT_EQ(done->status, kCompleted) << done->errorMessage.toStdString();
    }

    // Replayed from the posts: never two of them at work, and each began after the one before
    // had completed.
    const auto working = [](qint64 s) {
        // Preparing counts as work too, so that one task preparing while another downloads is
        // caught as an overlap.
        return s == kDownloading || s == static_cast<qint64>(bindings::WireTaskStatus::preparing);
    };
    // Looking up a task not seen yet inserts status 0, which has to be one that working() rejects,
    // or its start would be missed.
    std::map<QString, qint64> latest;
    std::vector<QString> startOrder;
    int most = 0;
    for (const TaskProgress& p : engine->posts().allOf<TaskProgress>()) {
        if (!ids.contains(p.taskId))
            continue;
        // Only the first change into work is noted; a task that goes from preparing to
        // downloading, or starts again, keeps its first position.
        if (working(p.status) && !working(latest[p.taskId]) &&
            std::find(startOrder.begin(), startOrder.end(), p.taskId) == startOrder.end()) {
            startOrder.push_back(p.taskId);
        }
        latest[p.taskId] = p.status;
        // Counted after every post over the latest status of the tasks seen so far. If the second
        // task began while the first still showed downloading, this would give 2.
        most = std::max<int>(most, static_cast<int>(std::count_if(
                                       latest.begin(), latest.end(),
                                       [&](const auto& entry) { return working(entry.second); })));
    }
    // One, not merely at most one: zero would mean that the replay saw no task at work.
    EXPECT_EQ(most, 1);
    EXPECT_EQ(startOrder, std::vector<QString>(ids.begin(), ids.end()));
    // The first torrent went on seeding while the others ran.
    EXPECT_TRUE(engine->waitForTask(ids.first(), [](const TaskProgress& p) {
        return p.seedingStatus == static_cast<qint64>(bindings::WireSeedingStatus::seeding);
    }));
}

// A torrent whose info dictionary is written by hand.
QByteArray handMadeTorrent(const std::function<void(lt::entry& info)>& fill) {
    // A skeleton with one piece: "pieces" is 20 bytes, the length of one SHA-1 hash. The hash is a
    // filler, which is enough here, as these torrents are to be refused before any data is
    // fetched.
    lt::entry root;
    lt::entry& info = root["info"];
    info["piece length"] = 16384;
    info["pieces"] = std::string(20, 'x');
    // Runs last, so fill can add to the prepared fields or replace them.
    fill(info);
    std::vector<char> bytes;
    lt::bencode(std::back_inserter(bytes), root);
    return QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

// Each element of path is one directory level, written as it is given, so a caller can put in
// parts that no real path would have.
lt::entry fileEntry(std::vector<std::string> path) {
    lt::entry file;
    file["length"] = 5;
    lt::entry::list_type parts;
    for (std::string& p : path)
        parts.emplace_back(std::move(p));
    file["path"] = parts;
    return file;
}

TEST_F(BtTest, UnreadableAndHostileTorrentsAreRefusedWithAReadableText) {
    auto engine = startEngine();
    struct Case {
        const char* name;
        QByteArray bytes;
        const char* text;
    };
    const std::vector<Case> cases = {
        {"not bencoded", QByteArray("this is no torrent"), "The file is not a valid torrent"},
        {"truncated", torrent.left(torrent.size() / 2), "The file is not a valid torrent"},
        {"empty", QByteArray(), "The torrent file is empty"},
        {"parent path", handMadeTorrent([](lt::entry& info) {
             info["name"] = "root";
             // Joined to the torrent's name, ".." would climb out of the torrent's own folder.
             info["files"] = lt::entry::list_type{fileEntry({"..", "x"})};
         }),
         "The torrent holds an unsafe file path: root/../x"},
        {"absolute path", handMadeTorrent([](lt::entry& info) {
             info["name"] = "root";
             // A slash inside a single part: joined to "root/" it gives the double slash in the
             // expected text.
             info["files"] = lt::entry::list_type{fileEntry({"/etc/passwd"})};
         }),
         "The torrent holds an unsafe file path: root//etc/passwd"},
        {"empty part", handMadeTorrent([](lt::entry& info) {
             info["name"] = "root";
             info["files"] = lt::entry::list_type{fileEntry({"a", "", "b"})};
         }),
         "The torrent holds an unsafe file path: root/a//b"},
        {"parent name", handMadeTorrent([](lt::entry& info) {
             // A single-file torrent has no list, so its name is the path and is held to the same
             // rule.
             info["name"] = "..";
             info["length"] = 5;
         }),
         "The torrent holds an unsafe file path: .."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t before = engine->posts().count();
        engine->send(bindings::ProbeTorrentMeta{QStringLiteral("/t"), c.bytes});
        auto meta = engine->posts().waitFor<bindings::TorrentMetaResult>({}, kWait, before);
        ASSERT_TRUE(meta);
        EXPECT_TRUE(meta->error.startsWith(QLatin1StringView(c.text))) << meta->error.toStdString();
        EXPECT_TRUE(meta->files.isEmpty());

        if (c.bytes.isEmpty())
            continue;  // CreateTask carries a torrent only in its bytes
        // The same bytes sent as a task: here the refusal arrives as a task that ends in an error,
        // with the same text as the probe's.
        bindings::CreateTask create;
        create.saveDir = saveDir;
        create.torrentBytes = c.bytes;
        const QString id = engine->createTask(create);
        auto failed = engine->waitFinished(id);
        ASSERT_TRUE(failed);
        EXPECT_EQ(failed->status, kError);
        EXPECT_TRUE(failed->errorMessage.startsWith(QLatin1StringView(c.text)))
            << failed->errorMessage.toStdString();
    }
    // Nothing of them reached the disk.
    EXPECT_FALSE(QFileInfo::exists(saveDir));
    // Where "../x" would land if it were resolved from the save folder.
    EXPECT_FALSE(QFileInfo::exists(root.path() + QStringLiteral("/x")));

    bindings::CreateTask magnet;
    // A BitTorrent info hash is written as 40 hexadecimal or 32 base32 characters, so "abc" cannot
    // be one.
    magnet.url = QStringLiteral("magnet:?xt=urn:btih:abc");
    magnet.saveDir = saveDir;
    auto failed = engine->waitFinished(engine->createTask(magnet));
    ASSERT_TRUE(failed);
    const auto coded = bindings::parseCodedError(failed->errorMessage);
    ASSERT_TRUE(coded) << failed->errorMessage.toStdString();
    EXPECT_EQ(coded->code, QStringLiteral("magnet_no_hash"));
    EXPECT_TRUE(coded->english.startsWith(QLatin1StringView("The magnet link is not valid")))
        << failed->errorMessage.toStdString();
}

TEST_F(BtTest, SeedingTimeLimitStopsOrDeletesAsConfigured) {
    struct Case {
        const char* action;
        bool taskKept;
        bool filesKept;
    };
    for (const Case& c : {Case{"stop", true, true}, Case{"delete", false, true},
                          Case{"delete_files", false, false}}) {
        SCOPED_TRACE(c.action);
        const QString dir = saveDir + u'/' + QLatin1StringView(c.action);
        auto engine = startEngine();
        // The clock is an atomic because the engine's thread reads it while the test moves it. It
        // is shared because the engine, declared earlier, is destroyed after this local and may
        // still call the clock.
        auto now = std::make_shared<std::atomic<qint64>>(1000);
        onEngine(*engine, [&] { btOf(*engine).setClock([now] { return now->load(); }); });
        engine->send(bindings::SaveConfig{QStringLiteral("bt_seed_then_action"),
                                          QString::fromLatin1(c.action)});
        const QString id = createWhole(*engine, dir);
        auto done = engine->waitFinished(id);
        ASSERT_TRUE(done);
        ASSERT_EQ(done->status, kCompleted) << done->errorMessage.toStdString();
        // Seeding has to be under way first, so that the time added below is counted as seeding
        // time.
        ASSERT_TRUE(engine->waitForTask(id, [](const TaskProgress& p) {
            return p.seedingStatus == static_cast<qint64>(bindings::WireSeedingStatus::seeding);
        }));

        // One minute of seeding for this task.
        engine->send(bindings::SetTaskSeedLimits{id, -1, -1, 1, -1, 0});
        // The limit is 60 seconds. Moving the clock by 59 must leave the task seeding, and the
        // further 2 make 61, past the limit.
        size_t before = engine->posts().count();
        *now += 59;
        ASSERT_TRUE(
            engine->waitForTask(id, [](const TaskProgress& p) { return p.seedingTimeSecs >= 59; }));
        EXPECT_FALSE(engine->posts().waitFor<TaskProgress>(
            [&](const TaskProgress& p) { return p.taskId == id && p.seedingStatus != 1; }, 300ms,
            before));
        // Marked before the clock moves, as the post that ends the seeding may come at once.
        before = engine->posts().count();
        *now += 2;
        if (c.taskKept) {
            auto stopped = engine->posts().waitFor<TaskProgress>(
                [&](const TaskProgress& p) { return p.taskId == id && p.seedingStatus != 1; },
                kWait, before);
            ASSERT_TRUE(stopped);
            EXPECT_EQ(stopped->seedingStatus,
                      static_cast<qint64>(bindings::WireSeedingStatus::timeReached));
            EXPECT_EQ(stopped->status, kCompleted);
        } else {
            ASSERT_TRUE(engine->posts().waitFor<TaskProgress>(
                [&](const TaskProgress& p) { return p.taskId == id && isDeleted(p); }, kWait,
                before));
        }
        const QString file = dir + QStringLiteral("/album/a.bin");
        if (c.filesKept) {
            EXPECT_TRUE(QFileInfo::exists(file));
        } else {
            // Waits, since the files may still be there when the post that tells of the deletion
            // arrives.
            EXPECT_TRUE(eventually([&] { return !QFileInfo::exists(file); }));
        }
    }
}

TEST_F(BtTest, SeedingStopsOnceTheShareRatioIsReached) {
    auto engine = startEngine();
    // Set before the task exists. A ratio of 0.1 on 563,210 bytes is reached at 56,321 bytes
    // uploaded.
    engine->send(
        bindings::SaveConfig{QStringLiteral("bt_seed_ratio_limit"), QStringLiteral("0.1")});
    const QString id = createWhole(*engine, saveDir);
    auto done = engine->waitFinished(id);
    ASSERT_TRUE(done);
    ASSERT_EQ(done->status, kCompleted) << done->errorMessage.toStdString();
    seed.reset();  // the engine is the only source now

    int port = 0;
    onEngine(*engine, [&] { port = btOf(*engine).session().listenPort(); });
    ASSERT_GT(port, 0);
    lt::session leecher(lt::session_params(loopbackSettings("127.0.0.3")));
    lt::add_torrent_params params;
    params.ti = std::make_shared<lt::torrent_info>(
        lt::span<const char>(torrent.constData(), torrent.size()), lt::from_span);
    // Without trackers the leecher announces itself to none, and its data comes over the
    // connection made below.
    params.ti->clear_trackers();
    params.save_path = root.path().toStdString() + "/leecher";
    // Both flags are set by default in libtorrent; without them the torrent starts at once and is
    // not queued.
    params.flags &= ~(lt::torrent_flags::auto_managed | lt::torrent_flags::paused);
    lt::torrent_handle handle = leecher.add_torrent(std::move(params));
    handle.connect_peer(lt::tcp::endpoint(lt::make_address("127.0.0.1"), uint16_t(port)));

    auto stopped = engine->waitForTask(id, [](const TaskProgress& p) {
        return p.seedingStatus == static_cast<qint64>(bindings::WireSeedingStatus::ratioReached);
    });
    ASSERT_TRUE(stopped);
    EXPECT_GE(stopped->uploadedBytes, (550 * 1024 + 10) / 10);
    // Stopped means no upload: no speed that dies away over the next reports.
    EXPECT_EQ(stopped->uploadSpeedBps, 0);
    const size_t before = engine->posts().count();
    int later = 0;
    // The predicate is also the check: it looks at each later report of this task and ends the
    // wait at the third.
    engine->posts().waitFor<TaskProgress>(
        [&](const TaskProgress& p) {
            if (p.taskId != id)
                return false;
            EXPECT_EQ(p.uploadSpeedBps, 0);
            return ++later == 3;
        },
        kWait, before);
}

TEST_F(BtTest, SeedingTorrentSeedsAgainAfterARestart) {
    QTemporaryDir data;
    const std::string dataDir = data.path().toStdString() + "/data";
    QString id;
    {
        auto engine = startEngine(dataDir);
        id = createWhole(*engine, saveDir);
        auto done = engine->waitFinished(id);
        ASSERT_TRUE(done);
        ASSERT_EQ(done->status, kCompleted) << done->errorMessage.toStdString();
    }
    // The first engine has fetched all the pieces, so the second has to seed from its own files
    // with no other source about.
    seed.reset();
    auto engine = startEngine(dataDir);
    engine->send(bindings::RequestAllTasks{});
    auto all = engine->posts().waitFor<bindings::AllTasks>(
        [](const bindings::AllTasks& a) { return a.tasks.size() == 1; });
    ASSERT_TRUE(all);
    // A reference into all, which is assigned again further down; read task only before that.
    const bindings::TaskInfo& task = all->tasks.first();
    EXPECT_EQ(task.id, id);
    EXPECT_EQ(task.status, kCompleted);
    EXPECT_EQ(task.seedingStatus, static_cast<qint64>(bindings::WireSeedingStatus::seeding));
    EXPECT_EQ(task.totalBytes, 550 * 1024 + 10);
    int port = 0;
    // The port may not be open right after the start, so it is asked for until it is no longer 0.
    ASSERT_TRUE(eventually([&] {
        onEngine(*engine, [&] { port = btOf(*engine).session().listenPort(); });
        return port > 0;
    }));
    // Seconds of seeding count from the restart on, not from some earlier point of the clock.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    const size_t before = engine->posts().count();
    engine->send(bindings::RequestAllTasks{});
    all = engine->posts().waitFor<bindings::AllTasks>({}, kWait, before);
    ASSERT_TRUE(all);
    EXPECT_LT(all->tasks.first().seedingTimeSecs, 60);
}

// ---- a killed engine ----------------------------------------------------------------------

std::vector<TestFile> bigFile() {
    // With kBigPiece this makes 8 MiB / 64 KiB = 128 pieces.
    return {{"big/data.bin", 8 * 1024 * 1024, 21}};
}
constexpr int kBigPiece = 64 * 1024;

// Takes the first match, as the data directory belongs to a single task. No directory or no file
// yet gives an empty string, which piecesIn() counts as 0 pieces.
std::string resumeFileIn(const std::string& dataDir) {
    const QDir dir(QString::fromStdString(dataDir + "/torrents"));
    const QStringList found = dir.entryList({QStringLiteral("*.resume")}, QDir::Files);
    return found.isEmpty() ? std::string() : dir.filePath(found.first()).toStdString();
}

int piecesIn(const std::string& resumePath) {
    QFile file(QString::fromStdString(resumePath));
    if (resumePath.empty() || !file.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray bytes = file.readAll();
    lt::error_code ec;
    const lt::add_torrent_params p =
        lt::read_resume_data(lt::span<const char>(bytes.constData(), bytes.size()), ec);
    // A file that cannot be decoded counts as 0, so a poll that meets one simply tries again.
    return ec ? 0 : static_cast<int>(p.have_pieces.count());
}

}  // namespace

// Child mode: an engine on argv[2] downloads the torrent file argv[3] into argv[4] and waits to
// be killed.
int runBtEngineChild(int argc, char** argv) {
    // argv[1] is the switch that selects this mode. A missing argument ends the child with 2 and
    // an unreadable torrent file with 3; otherwise it never returns.
    if (argc < 5)
        return 2;
    EngineHarness engine(argv[2]);
    keepOnLoopback(engine);
    // Saved every second, so the parent soon finds resume data that covers part of the download.
    onEngine(engine, [&] { btOf(engine).setResumeSaveInterval(std::chrono::seconds(1)); });
    QFile file(QString::fromLocal8Bit(argv[3]));
    if (!file.open(QIODevice::ReadOnly))
        return 3;
    bindings::CreateTask create;
    create.torrentBytes = file.readAll();
    create.saveDir = QString::fromLocal8Bit(argv[4]);
    create.selectedFileIndices = {0};
    // Sent without waiting for an ID, since nothing here follows the task; the parent reads its
    // progress from the resume file.
    engine.send(create);
    for (;;)
        std::this_thread::sleep_for(std::chrono::hours(1));
}

namespace {

// Runs the engine in a child process, where SIGKILL leaves it no chance to save on the way out,
// and then opens the same data directory in this process.
TEST(BtCrashTest, KilledEngineResumesWithoutFetchingItsPiecesAgain) {
    QTemporaryDir root;
    const std::string parent = root.path().toStdString() + "/seed";
    const std::string dataDir = root.path().toStdString() + "/data";
    const std::string saveDir = root.path().toStdString() + "/out";
    TestHttpServer tracker;
    const QByteArray torrent = makeTorrent(parent, bigFile(), tracker.url("/announce"), kBigPiece);
    const std::string torrentPath = root.path().toStdString() + "/big.torrent";
    {
        QFile out(QString::fromStdString(torrentPath));
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(torrent);
    }
    LocalSeed seed(torrent, parent, "127.0.0.2", 1024 * 1024);  // about 8 s in all
    addTracker(tracker, seed.address(), seed.port());

    char self[4096] = {};
    // readlink adds no terminator; the zeroed buffer and the byte held back provide it.
    ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
    // The positions are those runBtEngineChild() reads: data directory 2, torrent file 3, save
    // folder 4.
    std::vector<std::string> args = {self, "--bt-engine-child", dataDir, torrentPath, saveDir};
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t child = 0;
    ASSERT_EQ(::posix_spawn(&child, self, nullptr, nullptr, argv.data(), environ), 0);

    // Killed once its saved resume data holds a good part, well before the end.
    const bool saved = eventually([&] { return piecesIn(resumeFileIn(dataDir)) >= 16; });
    ::kill(child, SIGKILL);
    // The child is killed and reaped before saved is checked, so a failed wait leaves no process
    // behind.
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(saved);
    // Read again after the kill, because the child may have saved more pieces since the poll saw
    // 16.
    const int kept = piecesIn(resumeFileIn(dataDir));
    const int total = 8 * 1024 * 1024 / kBigPiece;
    // With all 128 saved there would be nothing left to fetch and the comparison at the end would
    // prove nothing.
    ASSERT_LT(kept, total);

    seed.setUploadLimit(0);
    // The baseline for the last check. With 16 pieces kept the seed may send 128 - 16 + 8 = 120
    // more, or 7.5 MiB; fetching everything again would be 8 MiB and fail.
    const int64_t servedBefore = seed.uploaded();
    EngineHarness engine(dataDir);
    keepOnLoopback(engine);
    engine.send(bindings::RequestAllTasks{});
    auto all = engine.posts().waitFor<bindings::AllTasks>(
        [](const bindings::AllTasks& a) { return a.tasks.size() == 1; });
    ASSERT_TRUE(all);
    const QString id = all->tasks.first().id;
    EXPECT_EQ(all->tasks.first().status, kPaused);  // an interrupted task comes back paused
    engine.send(bindings::ControlTask{id, 1});
    auto done = engine.waitFinished(id);
    ASSERT_TRUE(done);
    ASSERT_EQ(done->status, kCompleted) << done->errorMessage.toStdString();
    EXPECT_EQ(sha256OfFile(QString::fromStdString(saveDir + "/big/data.bin")),
              sha256OfFile(QString::fromStdString(parent + "/big/data.bin")));
    // Pieces in flight at the kill may come again; the saved ones never do.
    EXPECT_LE(seed.uploaded() - servedBefore, int64_t(total - kept + 8) * kBigPiece);
}

}  // namespace
}  // namespace velmora::test
