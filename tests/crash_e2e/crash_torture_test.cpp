// The real application killed 20 times at random moments while it downloads 60 files from a
// local server, part files deleted by hand between two of the kills: in the end every file is
// byte-identical, once, with no part file left and every task completed with its own file.
// Seeded (VELMORA_TORTURE_SEED, default 1) so that a failure can be replayed.
#include "support/app_process_env.h"
#include "support/http_server.h"
#include "support/wait_until.h"

#include <QCryptographicHash>
#include <QDate>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <signal.h>

#include <map>
#include <random>

namespace velmora::test {
namespace {

constexpr int kFiles = 60;
constexpr int kKills = 20;
// The whole run, 21 starts included, stays within this.
constexpr qint64 kTimeBoundMs = 180 * 1000;

// Hashes by reading from the open file. A file that cannot be opened gives an empty result, which
// never equals a 64-digit hex hash, so a missing file fails the comparison.
QByteArray sha256OfFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return hash.result().toHex();
}

// One QProcess object serves all the starts, so each run must be over and waited for before the
// next start().
class CrashTorture : public ::testing::Test {
protected:
    void SetUp() override {
        binary = qEnvironmentVariable("VELMORA_HOST_BIN");
        // A fatal failure in SetUp keeps the test body from running without a program to start.
        ASSERT_FALSE(binary.isEmpty());
        env = appProcessEnvironment(home, dataDir());
        const QByteArray seedText = qgetenv("VELMORA_TORTURE_SEED");
        // An unset or empty variable gives 1; text that is not a number gives 0, as toUInt() does
        // on failure.
        seed = seedText.isEmpty() ? 1 : seedText.toUInt();
    }
    void TearDown() override {
        // A failed ASSERT leaves the test body early with the application still running, so it is
        // stopped here before its folder is removed.
        if (app.state() != QProcess::NotRunning) {
            app.kill();
            app.waitForFinished(5000);
        }
        if (HasFailure()) {
            // The day's log and the files, for the replay.
            home.setAutoRemove(false);
            std::printf("kept %s\n", qPrintable(home.path()));
        }
    }

    QString dataDir() const { return home.filePath(QStringLiteral("velmora")); }
    QString saveDir() const { return home.filePath(QStringLiteral("out")); }

    // Must run before the first start. Twenty tasks at once with four segments each keep many part
    // files open at any kill. Later starts pass no links, so unfinished downloads go on only
    // through auto_resume_on_start.
    void writeConfig() {
        ASSERT_TRUE(QDir().mkpath(dataDir()));
        ASSERT_TRUE(QDir().mkpath(saveDir()));
        const QJsonObject config{
            {"silent_download_enabled", "true"},  // the links become tasks without a dialog
            {"default_save_dir", saveDir()},     {"auto_resume_on_start", "true"},
            {"max_concurrent_tasks", "20"},      {"default_segments", "4"},
            {"max_auto_retries", "10"},          {"auto_retry_delay_secs", "1"},
        };
        QFile file(dataDir() + QStringLiteral("/engine_config.json"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QJsonDocument(QJsonObject{{"config", config}}).toJson());
    }

    // How many times the application got its engine running so far.
    int enginesStarted() const {
        // The count adds up over all runs and log files, so a caller compares it with a number
        // taken before start(). Without a log folder it is 0.
        const QDir logs(dataDir() + QStringLiteral("/logs"));
        int count = 0;
        for (const QString& name : logs.entryList({QStringLiteral("*.log")}, QDir::Files)) {
            QFile file(logs.filePath(name));
            if (file.open(QIODevice::ReadOnly))
                count += static_cast<int>(file.readAll().count("engine bridge running"));
        }
        return count;
    }

    struct Saved {
        // Also the value for a task whose status is missing in the file, so that it cannot pass
        // for 3, the status the test waits for.
        qint64 status = -1;
        QString fileName;
        QString url;
    };
    // Safe to poll while the application writes: a missing file, or one that does not parse, gives
    // an empty list, and the caller simply asks again.
    std::vector<Saved> savedTasks() const {
        std::vector<Saved> out;
        QFile file(dataDir() + QStringLiteral("/engine_tasks.json"));
        if (!file.open(QIODevice::ReadOnly))
            return out;
        for (const QJsonValue& t : QJsonDocument::fromJson(file.readAll())["tasks"].toArray())
            out.push_back(
                {t["status"].toInteger(-1), t["fileName"].toString(), t["url"].toString()});
        return out;
    }
    QStringList finishedFiles() const {
        QStringList names = QDir(saveDir()).entryList(QDir::Files);
        // Whatever does not end in .part counts as finished, so a stray copy would be counted too.
        names.removeIf([](const QString& n) { return n.endsWith(QStringLiteral(".part")); });
        return names;
    }

    void start(const QStringList& args = {}) {
        app.setProcessEnvironment(env);
        app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        app.start(binary, args);
        ASSERT_TRUE(app.waitForStarted(10000));
    }
    // SIGKILL cannot be caught, so the application gets no chance to save or clean up. Waiting for
    // the end matters as well: QProcess will not start again while the old run is still going, and
    // the part files must have no writer when they are deleted.
    void killNow() {
        ::kill(pid_t(app.processId()), SIGKILL);
        ASSERT_TRUE(app.waitForFinished(10000));
    }

    QTemporaryDir home;
    QString binary;
    QProcessEnvironment env;
    QProcess app;
    unsigned seed = 1;
};

TEST_F(CrashTorture, TwentyKillsLeaveEveryFileWholeOnceAndNoPartFile) {
    SCOPED_TRACE("VELMORA_TORTURE_SEED=" + std::to_string(seed));
    QElapsedTimer clock;
    clock.start();
    std::mt19937 random(seed);
    // Both bounds are included. All draws come from one generator, so their order is part of the
    // replay: an extra call shifts every later draw for the same seed.
    auto between = [&](int low, int high) {
        return std::uniform_int_distribution<int>(low, high)(random);
    };

    TestHttpServer server;
    std::map<QString, std::string> expected;  // file name -> contents
    QStringList links;
    for (int i = 0; i < kFiles; ++i) {
        const QString name = QStringLiteral("f%1.bin").arg(i, 2, 10, QLatin1Char('0'));
        TestHttpServer::Resource file;
        // Sizes run from 20,000 to 1,500,000 bytes. Each file gets its own content seed, 1007 for
        // file 7 with seed 1, so mixed-up files show in the hashes. At 32 KiB/s the largest needs
        // about 11 seconds over four connections.
        auto content = std::make_shared<const std::string>(TestHttpServer::randomContent(
            static_cast<size_t>(between(20, 1500)) * 1000, seed * 1000 + static_cast<unsigned>(i)));
        file.content = content;
        file.bytesPerSecond = 32 * 1024;  // per connection: most files are still coming in when
                                          // the kills end
        server.add("/" + name.toStdString(), file);
        expected[name] = *content;
        // Percent-encoding keeps the inner address's own colons and slashes inside the url
        // parameter.
        links.append(QStringLiteral("velmora://download?url=") +
                     QString::fromLatin1(QUrl::toPercentEncoding(
                         QString::fromStdString(server.url("/" + name.toStdString())))));
    }
    writeConfig();

    // The first start takes the links; nothing is killed before they are all tasks on disk.
    start(links);
    ASSERT_TRUE(
        waitUntil([&] { return savedTasks().size() == static_cast<size_t>(kFiles); }, 60000));
    // The kill index starts at 0, so the part files go after the 4th kill at the earliest and the
    // 18th at the latest, which leaves at least two more kills afterwards.
    const int cleanerAfter = between(3, kKills - 3);
    int moments[3] = {};
    for (int kill = 0; kill < kKills; ++kill) {
        SCOPED_TRACE("kill " + std::to_string(kill + 1));
        if (kill > 0) {
            // Taken before the start, since the new run may log its line at once.
            const int started = enginesStarted();
            start();
            const int moment = between(0, 2);
            ++moments[moment];
            if (moment == 0) {
                // Right after the downloads resumed.
                ASSERT_TRUE(waitUntil([&] { return enginesStarted() > started; }, 30000));
                QThread::msleep(static_cast<unsigned long>(between(20, 300)));
            } else if (moment == 1) {
                // Right after a task finished: its file just moved into place.
                const qsizetype before = finishedFiles().size();
                // Not asserted: if no file finishes within 5 seconds, the kill comes anyway.
                waitUntil([&] { return finishedFiles().size() > before; }, 5000);
            } else {
                QThread::msleep(static_cast<unsigned long>(between(100, 2600)));
            }
        } else {
            QThread::msleep(static_cast<unsigned long>(between(100, 2600)));
        }
        killNow();
        if (kill == cleanerAfter) {
            // A cleaner between two runs: every part file goes.
            for (const QString& part :
                 QDir(saveDir()).entryList({QStringLiteral("*.part")}, QDir::Files)) {
                // The saved tasks stay as they are, so the next run finds downloads under way
                // whose part files are gone.
                QFile::remove(saveDir() + u'/' + part);
            }
        }
    }

    // The first kill also falls at a random moment but never enters moments, hence the + 1; the
    // three numbers then add up to 20.
    std::printf(
        "seed %u: %d kills right after a resume, %d right after a finish, %d at random; "
        "%lld of %d files in place before the last start\n",
        seed, moments[0], moments[1], moments[2] + 1,
        static_cast<long long>(finishedFiles().size()), kFiles);
    start();
    // Waits for what is left of the time bound, but at least 10 seconds: 80 after 100 seconds have
    // gone, 10 after 175.
    const bool allDone = waitUntil(
        [&] {
            const auto tasks = savedTasks();
            // The size check is needed because all_of is true for an empty list, which is what an
            // unreadable task file gives.
            return tasks.size() == static_cast<size_t>(kFiles) &&
                   std::all_of(tasks.begin(), tasks.end(),
                               [](const Saved& t) { return t.status == 3; });
        },
        static_cast<int>(std::max<qint64>(10000, kTimeBoundMs - clock.elapsed())));
    ::kill(pid_t(app.processId()), SIGTERM);
    // The application is stopped before allDone is checked, so the folders are at rest for the
    // comparisons and the process is gone even when that check fails.
    ASSERT_TRUE(app.waitForFinished(30000));
    ASSERT_TRUE(allDone) << "not all tasks completed";

    // Lists part files too, unlike finishedFiles(), so a leftover one shows as an extra name.
    QStringList names = QDir(saveDir()).entryList(QDir::Files);
    QStringList wanted;
    // The map hands out its names in sorted order, so only the names from disk need sorting.
    for (const auto& [name, content] : expected)
        wanted.append(name);
    names.sort();
    EXPECT_EQ(names.join(u' ').toStdString(), wanted.join(u' ').toStdString())
        << "no \"(1)\" copy, no part file";
    for (const auto& [name, content] : expected) {
        EXPECT_EQ(
            sha256OfFile(saveDir() + u'/' + name),
            QCryptographicHash::hash(QByteArray::fromStdString(content), QCryptographicHash::Sha256)
                .toHex())
            << name.toStdString();
    }
    for (const Saved& t : savedTasks()) {
        EXPECT_EQ(t.status, 3) << t.url.toStdString();
        // Catches a task that finished under another name, such as "f07 (1).bin" for f07.bin.
        EXPECT_TRUE(t.url.endsWith(u'/' + t.fileName))
            << t.url.toStdString() << " -> " << t.fileName.toStdString();
    }
    EXPECT_LT(clock.elapsed(), kTimeBoundMs);
}

}  // namespace
}  // namespace velmora::test
