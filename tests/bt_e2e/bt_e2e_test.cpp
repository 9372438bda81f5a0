// A torrent file and a magnet link given to the real Velmora on its command line: the file choice
// is confirmed in the application's own dialog, both download from seeds in this test, the app
// is stopped mid-download and started again, the interrupted one resumes without fetching again
// what it had, both seed to a peer of the test and stop at the share ratio set.
#include "support/app_process_env.h"
#include "support/http_server.h"
#include "support/torrent_seed.h"
#include "support/wait_until.h"

#include <QCryptographicHash>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <libtorrent/magnet_uri.hpp>
#include <libtorrent/session_params.hpp>

#include <gtest/gtest.h>

#include <signal.h>

namespace velmora::test {
namespace {

constexpr int kMinute = 60 * 1000;
constexpr qint64 kCompleted = 3;
constexpr qint64 kRatioReached = 2;  // seeding status
// Piece size of the slow torrent, which has 96 pieces (6 MiB / 64 KiB), and the unit of the
// allowance for data fetched twice after the restart.
constexpr int kPiece = 64 * 1024;
constexpr qint64 kSlowSize = 6 * 1024 * 1024;

const std::vector<TestFile> kAlbum = {
    {"album/a.bin", 300 * 1024 + 7, 1},
    {"album/sub/b.bin", 200 * 1024, 2},
    {"album/c.txt", 50 * 1024 + 3, 3},
};
const std::vector<TestFile> kSlow = {{"slow/data.bin", kSlowSize, 4}};

QByteArray sha256Of(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return hash.result().toHex();
}

// A task as the engine keeps it in its state file.
struct SavedTask {
    // Stays -1 when the file holds no status, so an incomplete entry cannot pass for a completed
    // task.
    qint64 status = -1;
    qint64 downloaded = 0;
    qint64 seeding = 0;
};

// Runs the real application against a temporary home of its own. The test has no direct line into
// the process: it steers it through the environment, the config file, the arguments and a signal,
// and watches it through the state file, the logs and the driver's log.
class BtAppEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        binary = qEnvironmentVariable("VELMORA_HOST_BIN");
        ASSERT_FALSE(binary.isEmpty());
        env = test::appProcessEnvironment(home, dataDir());
        // The stand-in for the person at the screen.
        env.insert(QStringLiteral("QT_PLUGIN_PATH"),
                   qEnvironmentVariable("VELMORA_TEST_PLUGIN_PATH"));
        // The name must match the key that the plugin's create() accepts, and QT_PLUGIN_PATH above
        // must lead Qt to the plugin; otherwise nobody answers the dialog and the wait for the
        // album runs out.
        env.insert(QStringLiteral("QT_QPA_GENERIC_PLUGINS"), QStringLiteral("velmorapromptdriver"));
        env.insert(QStringLiteral("VELMORA_PROMPT_DRIVER_LOG"), driverLog());
    }
    void TearDown() override {
        // A failed ASSERT leaves the test body with the application still running, so it is killed
        // here.
        if (app.state() != QProcess::NotRunning) {
            app.kill();
            app.waitForFinished(5000);
        }
    }

    QString dataDir() const { return home.filePath(QStringLiteral("velmora")); }
    QString saveDir() const { return home.filePath(QStringLiteral("downloads")); }
    QString driverLog() const { return home.filePath(QStringLiteral("driver.log")); }
    // Joins the log files with today's date in their names; used as the message when a wait fails.
    QString todaysLog() const {
        const QString prefix = QDate::currentDate().toString(Qt::ISODate);
        QString text;
        const QDir logs(dataDir() + QStringLiteral("/logs"));
        for (const QString& name : logs.entryList(
                 {QStringLiteral("*") + prefix + QStringLiteral("*.log")}, QDir::Files)) {
            QFile file(logs.filePath(name));
            if (file.open(QIODevice::ReadOnly))
                text += QString::fromUtf8(file.readAll());
        }
        return text;
    }

    // Must run before start(), as it also creates the data and download directories. Every value
    // is written as a string, numbers and booleans included. Start and end of the port range are
    // the same, so the test knows where the application listens when its own peer connects later.
    void writeConfig(int port) {
        ASSERT_TRUE(QDir().mkpath(dataDir()));
        ASSERT_TRUE(QDir().mkpath(saveDir()));
        QJsonObject config{
            {"silent_download_enabled", "true"},  // the magnet link needs no quick dialog
            {"silent_skip_selection", "true"},
            {"default_save_dir", saveDir()},
            {"auto_resume_on_start", "true"},
            {"bt_enable_dht", "false"},
            {"bt_enable_upnp", "false"},
            {"bt_tracker_sub_enabled", "false"},
            {"bt_port_start", QString::number(port)},
            {"bt_port_end", QString::number(port)},
            {"bt_seed_ratio_limit", "0.1"},
        };
        QFile file(dataDir() + QStringLiteral("/engine_config.json"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QJsonDocument(QJsonObject{{"config", config}}).toJson());
    }

    void start(const QStringList& args) {
        app.setProcessEnvironment(env);
        app.setProcessChannelMode(QProcess::ForwardedChannels);
        app.start(binary, args);
        ASSERT_TRUE(app.waitForStarted(10000));
    }
    // Sends SIGTERM, which the application can handle, instead of QProcess::kill(), which it
    // cannot. Ending by the signal itself would count as a crash, so a normal exit with code 0
    // shows that it shut down on its own.
    void stopGracefully() {
        ::kill(pid_t(app.processId()), SIGTERM);
        ASSERT_TRUE(app.waitForFinished(30000));
        EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(app.exitCode(), 0);
    }

    // The engine's saved tasks by file name.
    std::map<QString, SavedTask> savedTasks() const {
        std::map<QString, SavedTask> out;
        QFile file(dataDir() + QStringLiteral("/engine_tasks.json"));
        // No file yet simply means no tasks. Text that does not parse also ends as an empty array,
        // so a caller that polls just tries again.
        if (!file.open(QIODevice::ReadOnly))
            return out;
        const QJsonArray tasks = QJsonDocument::fromJson(file.readAll())["tasks"].toArray();
        for (const QJsonValue& t : tasks) {
            SavedTask s;
            s.status = t["status"].toInteger(-1);
            s.downloaded = t["downloaded"].toInteger();
            // A task without a "bt" object gives 0 here, as indexing a missing value yields
            // another missing one.
            s.seeding = t["bt"]["seeding"].toInteger();
            out[t["fileName"].toString()] = s;
        }
        return out;
    }
    // Reads the state file afresh on each try; a task not listed yet counts as not accepted.
    // Returns false once the time is up, so callers must check the result.
    bool waitForTask(const QString& name, const std::function<bool(const SavedTask&)>& accept,
                     int timeoutMs = kMinute) {
        return waitUntil(
            [&] {
                const auto tasks = savedTasks();
                const auto it = tasks.find(name);
                return it != tasks.end() && accept(it->second);
            },
            timeoutMs);
    }

    void expectSameFiles(const std::string& parent, const std::vector<TestFile>& files) {
        for (const TestFile& f : files) {
            const QString path = QString::fromStdString(f.path);
            EXPECT_EQ(sha256Of(saveDir() + u'/' + path),
                      sha256Of(QString::fromStdString(parent) + u'/' + path))
                << f.path;
        }
    }

    // Members are destroyed in reverse order: app goes first, and QProcess ends a process that is
    // still running, before home removes the directory it works in.
    QTemporaryDir home;
    QString binary;
    QProcessEnvironment env;
    QProcess app;
};

// One long scenario whose stages build on each other: the first run completes the album and part
// of the slow torrent, the second completes the rest from the saved state, and a peer then draws
// on both until the ratio is reached.
TEST_F(BtAppEndToEnd, TorrentFileAndMagnetLinkDownloadResumeAfterARestartAndSeedToTheirLimit) {
    const std::string albumParent = home.filePath(QStringLiteral("seed-album")).toStdString();
    const std::string slowParent = home.filePath(QStringLiteral("seed-slow")).toStdString();
    // The order of setup is fixed: a tracker's address goes into its torrent, the seed needs the
    // torrent, and the tracker can name the seed only once its port is known.
    TestHttpServer albumTracker;
    TestHttpServer slowTracker;
    const QByteArray album = makeTorrent(albumParent, kAlbum, albumTracker.url("/announce"));
    const QByteArray slow = makeTorrent(slowParent, kSlow, slowTracker.url("/announce"), kPiece);
    LocalSeed albumSeed(album, albumParent);
    // 6 MiB at 512 KiB/s leaves time to stop the application midway.
    LocalSeed slowSeed(slow, slowParent, "127.0.0.2", 512 * 1024);  // about 12 s in all
    addTracker(albumTracker, albumSeed.address(), albumSeed.port());
    addTracker(slowTracker, slowSeed.address(), slowSeed.port());

    const QString torrentFile = home.filePath(QStringLiteral("album.torrent"));
    {
        // The inner scope closes the file, and so flushes it, before the application is told to
        // open it.
        QFile out(torrentFile);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(album);
    }
    const lt::torrent_info slowInfo(lt::span<const char>(slow.constData(), slow.size()),
                                    lt::from_span);
    const QString magnet = QString::fromStdString(lt::make_magnet_uri(slowInfo));
    const int port = freeLoopbackPort();
    writeConfig(port);

    // The torrent file's choice is asked in the window and confirmed there; the magnet link
    // skips it, as the settings say.
    start({torrentFile, magnet});
    ASSERT_TRUE(waitForTask(QStringLiteral("album"), [](const SavedTask& t) {
        return t.status == kCompleted;
    })) << todaysLog().toStdString();
    QFile driver(driverLog());
    ASSERT_TRUE(driver.open(QIODevice::ReadOnly));
    // Compares the whole log: exactly one line means that one dialog was confirmed. A dialog for
    // the magnet link would have added a second.
    EXPECT_EQ(driver.readAll(), QByteArray("confirmed the torrent file choice\n"));
    expectSameFiles(albumParent, kAlbum);

    // Stopped while the magnet link's torrent is well under way.
    ASSERT_TRUE(waitForTask(QStringLiteral("slow"), [](const SavedTask& t) {
        // A third of the file, reached after about 4 s at the seed's limit, with about 8 s left in
        // which to stop.
        return t.downloaded >= 2 * 1024 * 1024;
    })) << todaysLog().toStdString();
    stopGracefully();
    // Read after the process has ended, so the numbers can no longer change.
    const auto stopped = savedTasks();
    ASSERT_EQ(stopped.size(), 2u);
    const qint64 had = stopped.at(QStringLiteral("slow")).downloaded;
    // A finished download would leave nothing to resume, and the check on fetched bytes would
    // prove nothing.
    ASSERT_LT(had, kSlowSize);
    EXPECT_EQ(stopped.at(QStringLiteral("album")).status, kCompleted);

    // Started again without arguments: both are there, and the download goes on from where it
    // was.
    slowSeed.setUploadLimit(0);
    // The same seed serves both runs and its total keeps growing, so only the difference from here
    // belongs to the second run.
    const int64_t servedBefore = slowSeed.uploaded();
    start({});
    ASSERT_TRUE(waitForTask(QStringLiteral("slow"), [](const SavedTask& t) {
        return t.status == kCompleted;
    })) << todaysLog().toStdString();
    expectSameFiles(slowParent, kSlow);
    // The allowance is 8 pieces, 512 KiB. With 2 MiB saved, at most 4.5 MiB may be served again;
    // starting over would take 6 MiB and fail.
    EXPECT_LE(slowSeed.uploaded() - servedBefore, kSlowSize - had + 8 * kPiece);
    EXPECT_EQ(savedTasks().at(QStringLiteral("album")).status, kCompleted);

    // A peer of the test fetches both from the app alone; a tenth of each is the limit.
    lt::session leecher(lt::session_params(loopbackSettings("127.0.0.3")));
    for (const QByteArray* bytes : {&album, &slow}) {
        lt::add_torrent_params params;
        params.ti = std::make_shared<lt::torrent_info>(
            lt::span<const char>(bytes->constData(), bytes->size()), lt::from_span);
        // Without trackers the leecher does not learn of the seeds. If it fetched from them, the
        // application might never upload enough to reach its ratio.
        params.ti->clear_trackers();
        params.save_path = home.filePath(QStringLiteral("leecher")).toStdString();
        // Both flags are set by default in libtorrent and would leave the start to its queue;
        // cleared, the torrent runs at once.
        params.flags &= ~(lt::torrent_flags::auto_managed | lt::torrent_flags::paused);
        leecher.add_torrent(std::move(params))
            .connect_peer(lt::tcp::endpoint(lt::make_address("127.0.0.1"), uint16_t(port)));
    }
    for (const QString& name : {QStringLiteral("album"), QStringLiteral("slow")}) {
        EXPECT_TRUE(waitForTask(name, [](const SavedTask& t) {
            // Seeding has its own field, so the task stays completed when it stops. At a ratio of
            // 0.1 that takes about 56 KB of the album's 563,210 bytes and about 629 KB of the slow
            // file.
            return t.status == kCompleted && t.seeding == kRatioReached;
        })) << name.toStdString();
    }
    stopGracefully();
}

}  // namespace
}  // namespace velmora::test
