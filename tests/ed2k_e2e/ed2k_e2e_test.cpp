// eD2k downloads for real, on this computer only: a tiny eD2k server of the test, a second private
// aMule daemon that shares generated files through it, and the engine (and then the application)
// downloading them by their ed2k links. Everything runs in a network namespace of the test's
// own; the daemons refuse 127.0.0.1 as a server or peer address, so the server listens on a
// private address put on the namespace's loopback device.
#include "private_network.h"
#include "support/app_process_env.h"
#include "support/ed2k_server.h"
#include "support/engine_harness.h"

#include "ed2k/amule_daemon.h"
#include "ed2k/ed2k_service.h"
#include "ed2k/ed2k_session.h"
#include "ed2k/server_met.h"
#include "store/credentials.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <dirent.h>

namespace velmora::test {

extern const char* const kServerAddress = "10.77.0.1";

namespace {

using namespace std::chrono_literals;

constexpr uint32_t kServerIp = 0x0a4d0001;  // 10.77.0.1
constexpr qint64 kFileSize = 2 * 1024 * 1024 + 12345;
// Slow enough to act in the middle of a download.
constexpr qint64 kSlowBytes = 96 * 1024;
// The sharing daemon offers its files about a minute after it logged in.
constexpr auto kOfferWait = 150s;
constexpr auto kDownloadWait = 400s;

struct SharedFile {
    QString name;
    QByteArray data;
    QByteArray hash;  // ed2k hash, upper-case hex

    QString link() const {
        return QStringLiteral("ed2k://|file|%1|%2|%3|/")
            .arg(name, QString::number(data.size()), QString::fromLatin1(hash));
    }
};

SharedFile makeFile(const QString& name, quint32 seed) {
    SharedFile f;
    f.name = name;
    f.data.resize(kFileSize);
    QRandomGenerator random(seed);
    random.fillRange(reinterpret_cast<quint32*>(f.data.data()), kFileSize / 4);
    // Files under one part (9728000 bytes) are hashed whole.
    f.hash = QCryptographicHash::hash(f.data, QCryptographicHash::Md4).toHex().toUpper();
    return f;
}

// The daemon processes started with a configuration folder under `folder`.
int daemonsUnder(const std::string& folder) {
    int count = 0;
    DIR* proc = ::opendir("/proc");
    while (dirent* entry = proc ? ::readdir(proc) : nullptr) {
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(QString::fromLatin1(entry->d_name)));
        if (!cmdline.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = cmdline.readAll();
        if (text.startsWith(QByteArray(engine::kAmuleDaemonProgram)) ||
            text.contains(QByteArray("/") + engine::kAmuleDaemonProgram)) {
            count += text.contains(QByteArray::fromStdString(folder)) ? 1 : 0;
        }
    }
    if (proc)
        ::closedir(proc);
    return count;
}

// The daemon log lines that name an address outside the test's network.
QStringList outsideAddressesIn(const QString& logPath) {
    QFile file(logPath);
    QStringList found;
    if (!file.open(QIODevice::ReadOnly))
        return found;
    static const QRegularExpression address(
        QStringLiteral("\\b(\\d{1,3})\\.(\\d{1,3})\\.(\\d{1,3})\\.(\\d{1,3})\\b"));
    for (const QString& line : QString::fromUtf8(file.readAll()).split(u'\n')) {
        auto it = address.globalMatch(line);
        while (it.hasNext()) {
            const QString a = it.next().captured(0);
            if (!a.startsWith(QLatin1StringView("10.77.")) && a != QLatin1StringView("127.0.0.1") &&
                a != QLatin1StringView("0.0.0.0")) {
                found.append(line.trimmed());
            }
        }
    }
    return found;
}

// The end of a daemon's own log, for a failure's message.
std::string logTailOf(const QString& path, int lines = 25) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QStringList all = QString::fromUtf8(file.readAll()).split(u'\n');
    return all.mid(std::max<qsizetype>(0, all.size() - lines)).join(u'\n').toStdString();
}

// A daemon's answer to `op` as indented text, through its control port in `folder`'s amule.conf.
std::string ecDump(const QString& folder, const QString& password, engine::ec::Op op) {
    QFile conf(folder + QStringLiteral("/amule.conf"));
    if (!conf.open(QIODevice::ReadOnly))
        return "(no configuration)";
    const auto port = QRegularExpression(QStringLiteral("ECPort=(\\d+)"))
                          .match(QString::fromUtf8(conf.readAll()));
    engine::EcClient control;
    QString error;
    if (!port.hasMatch() ||
        !control.open(static_cast<quint16>(port.captured(1).toUInt()), password, 5s, &error)) {
        return "(no control connection: " + error.toStdString() + ")";
    }
    const auto answer = control.request(engine::ec::Packet{op, {}}, &error);
    if (!answer)
        return "(no answer: " + error.toStdString() + ")";
    std::string out;
    std::function<void(const engine::ec::Tag&, int)> dump = [&](const engine::ec::Tag& t,
                                                                int depth) {
        out += std::string(static_cast<size_t>(depth) * 2, ' ') +
               QString::number(t.name, 16).toStdString() + " = ";
        if (const auto n = t.asNumber())
            out += std::to_string(*n);
        else if (t.type == engine::ec::TagType::String)
            out += t.asText().toStdString();
        else
            out += t.data.toHex().toStdString();
        out += "\n";
        for (const engine::ec::Tag& c : t.children)
            dump(c, depth + 1);
    };
    for (const engine::ec::Tag& t : answer->tags)
        dump(t, 0);
    return out;
}

class Ed2kEndToEnd : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!privateNetwork().ready)
            return;
        world = new World;
        ASSERT_TRUE(world->server.start(kServerIp));
        world->files = {makeFile(QStringLiteral("first file.bin"), 1),
                        makeFile(QStringLiteral("second.bin"), 2),
                        makeFile(QStringLiteral("third.bin"), 3)};
        const std::string folder = world->home.path().toStdString() + "/sharer";
        world->sharer = std::make_unique<engine::AmuleDaemon>(folder);
        ASSERT_TRUE(QDir().mkpath(world->sharer->incomingDir()));
        for (const SharedFile& f : world->files) {
            QFile out(world->sharer->incomingDir() + u'/' + f.name);
            ASSERT_TRUE(out.open(QIODevice::WriteOnly));
            out.write(f.data);
        }
        engine::DaemonSettings settings;
        settings.servers = {serverEntry()};
        settings.maxUploadBytes = 40 * 1024 * 1024;
        QString error;
        ASSERT_TRUE(world->sharer->start(engine::AmuleDaemon::findProgram(), settings,
                                         QStringLiteral("sharer-secret"), &error))
            << error.toStdString();
        for (const SharedFile& f : world->files)
            ASSERT_TRUE(world->server.waitForOffer(f.hash, kOfferWait)) << "no offer";
    }
    static void TearDownTestSuite() {
        if (!world)
            return;
        world->sharer->stop();
        world->server.stop();
        // Nothing went anywhere but to the addresses of this computer.
        EXPECT_EQ(packetsSentOutside(), 0u);
        EXPECT_EQ(outsideAddressesIn(QString::fromStdString(world->sharer->folder()) +
                                     QStringLiteral("/logfile")),
                  QStringList());
        delete world;
        world = nullptr;
    }

    void SetUp() override {
        if (!privateNetwork().ready)
            GTEST_SKIP() << "needs a network namespace of its own: " << privateNetwork().reason;
        if (!world)
            GTEST_SKIP() << "the sharing daemon did not start";
    }

    static engine::Ed2kServer serverEntry() {
        return engine::Ed2kServer{QString::fromLatin1(kServerAddress),
                                  static_cast<quint16>(world->server.port()), QString()};
    }

    // The downloading side's configuration, as the settings would store it.
    void configure(EngineHarness& e, qint64 speedLimit) {
        auto save = [&](const char* key, const QString& value) {
            e.send(bindings::SaveConfig{QString::fromLatin1(key), value});
        };
        save("ed2k_server_list", serverEntry().entry());
        save("ed2k_enable_kad", QStringLiteral("false"));
        save("ed2k_enable_upnp", QStringLiteral("false"));
        save("ed2k_server_sub_enabled", QStringLiteral("false"));
        save("default_save_dir", saveDir());
        save("auto_resume_on_start", QStringLiteral("true"));
        save("speed_limit_bytes", QString::number(speedLimit));
        e.engine().runOnEngineThread([&e] { e.engine().ed2k().session().setIdleStop(1s); });
    }

    QString saveDir() const { return home.filePath(QStringLiteral("downloads")); }

    // Both daemons' logs and what the server heard, for a failure's message.
    static std::string diagnosis(const std::string& dataDir) {
        return "downloading daemon:\n" +
               logTailOf(QString::fromStdString(dataDir) + QStringLiteral("/ed2k/logfile")) +
               "\nsharing daemon:\n" +
               logTailOf(QString::fromStdString(world->sharer->folder()) +
                         QStringLiteral("/logfile")) +
               "\nserver:\n" + world->server.trace() + "\nsharer's uploads:\n" +
               ecDump(QString::fromStdString(world->sharer->folder()),
                      QStringLiteral("sharer-secret"), engine::ec::Op::GetUploadQueue);
    }

    // The latest progress of the task at or after message `from`.
    static std::optional<bindings::TaskProgress> progress(
        EngineHarness& e, const QString& id,
        std::function<bool(const bindings::TaskProgress&)> accept,
        std::chrono::milliseconds timeout = kDownloadWait, size_t from = 0) {
        return e.posts().waitFor<bindings::TaskProgress>(
            [&](const bindings::TaskProgress& p) { return p.taskId == id && accept(p); }, timeout,
            from);
    }

    // What the downloading daemon itself says of the file.
    static std::optional<uint64_t> daemonStatus(EngineHarness& e, const SharedFile& file) {
        QFile conf(QString::fromStdString(e.dataDir()) + QStringLiteral("/ed2k/amule.conf"));
        if (!conf.open(QIODevice::ReadOnly))
            return std::nullopt;
        const QString text = QString::fromUtf8(conf.readAll());
        const auto port = QRegularExpression(QStringLiteral("ECPort=(\\d+)")).match(text);
        const auto password = e.credentials()->read(QStringLiteral("ed2k.controlPassword"));
        engine::EcClient control;
        QString error;
        if (!port.hasMatch() || !password ||
            !control.open(static_cast<quint16>(port.captured(1).toUInt()), *password, 5s, &error)) {
            return std::nullopt;
        }
        const auto queue =
            control.request(engine::ec::Packet{engine::ec::Op::GetDownloadQueue, {}}, &error);
        for (const engine::ec::Tag& t : queue ? queue->tags : std::vector<engine::ec::Tag>()) {
            const engine::ec::Tag* hash = t.child(engine::ec::tag::kPartFileHash);
            if (hash && hash->data.toHex().toUpper() == file.hash)
                return t.childNumber(engine::ec::tag::kPartFileStatus);
        }
        return std::nullopt;
    }

    void expectDownloaded(const SharedFile& file, const QString& name) {
        QFile got(saveDir() + u'/' + name);
        ASSERT_TRUE(got.open(QIODevice::ReadOnly)) << got.fileName().toStdString();
        EXPECT_TRUE(got.readAll() == file.data) << "the file differs from the shared one";
        EXPECT_EQ(QDir(saveDir()).entryList({QStringLiteral("*.part")}, QDir::Files),
                  QStringList());
    }

    struct World {
        QTemporaryDir home;
        Ed2kTestServer server;
        std::vector<SharedFile> files;
        std::unique_ptr<engine::AmuleDaemon> sharer;
    };
    static World* world;
    QTemporaryDir home;
};

Ed2kEndToEnd::World* Ed2kEndToEnd::world = nullptr;

TEST_F(Ed2kEndToEnd, ALinkDownloadsWithItsNameAndSizeAtOnceThroughPauseResumeAndARestart) {
    const SharedFile& file = world->files[0];
    auto credentials = std::make_shared<engine::MemoryCredentialStore>();
    const std::string dataDir = home.filePath(QStringLiteral("data")).toStdString();
    auto e = std::make_unique<EngineHarness>(dataDir, credentials);
    configure(*e, kSlowBytes);
    bindings::CreateTask create;
    create.url = file.link();
    const QString id = e->createTask(create);
    ASSERT_FALSE(id.isEmpty());
    // The link's name and size before a byte has come.
    const auto all = e->posts().waitFor<bindings::AllTasks>(
        [&](const bindings::AllTasks& a) { return !a.tasks.isEmpty(); });
    ASSERT_TRUE(all);
    EXPECT_EQ(all->tasks.first().fileName, file.name);
    EXPECT_EQ(all->tasks.first().totalBytes, kFileSize);

    ASSERT_TRUE(progress(*e, id, [](const auto& p) { return p.downloadedBytes > 300 * 1024; }))
        << "the download did not start\n"
        << diagnosis(dataDir);
    size_t mark = e->posts().count();
    e->send(bindings::ControlTask{id, 0});
    const auto paused = progress(
        *e, id, [](const auto& p) { return p.status == kPaused; }, 10s, mark);
    ASSERT_TRUE(paused);
    EXPECT_TRUE(e->posts().waitUntil([&] { return daemonStatus(*e, file) == 7u; }, 10s))
        << "the daemon did not pause the file";

    mark = e->posts().count();
    e->send(bindings::ControlTask{id, 1});
    const qint64 before = paused->downloadedBytes;
    ASSERT_TRUE(progress(
        *e, id, [&](const auto& p) { return p.downloadedBytes > before + 100 * 1024; },
        kDownloadWait, mark))
        << "the download did not go on after resume\n"
        << diagnosis(dataDir);

    // Stopped mid-way with the engine, it goes on with what the daemon has.
    const auto last = progress(*e, id, [](const auto&) { return true; });
    e.reset();
    EXPECT_EQ(daemonsUnder(dataDir), 0) << "the daemon outlived the engine";
    e = std::make_unique<EngineHarness>(dataDir, credentials);
    const auto resumed = progress(*e, id, [](const auto& p) { return p.status == kDownloading; });
    ASSERT_TRUE(resumed);
    EXPECT_GE(resumed->downloadedBytes, last->downloadedBytes * 9 / 10);
    e->send(bindings::SaveConfig{QStringLiteral("speed_limit_bytes"), QStringLiteral("0")});
    e->engine().runOnEngineThread([&e] { e->engine().ed2k().session().setIdleStop(1s); });
    const auto done = progress(*e, id, isFinished);
    ASSERT_TRUE(done) << diagnosis(dataDir);
    ASSERT_EQ(done->status, kCompleted) << done->errorMessage.toStdString();
    expectDownloaded(file, file.name);
    // No eD2k task runs any more: the daemon goes.
    EXPECT_TRUE(e->posts().waitUntil([&] { return daemonsUnder(dataDir) == 0; }, 30s));
    EXPECT_EQ(outsideAddressesIn(QString::fromStdString(dataDir) + QStringLiteral("/ed2k/logfile")),
              QStringList());
}

TEST_F(Ed2kEndToEnd, ADaemonThatDiesMidDownloadFailsTheTaskReadablyAndResumeGoesOn) {
    const SharedFile& file = world->files[1];
    EngineHarness e(home.filePath(QStringLiteral("data")).toStdString());
    configure(e, kSlowBytes);
    bindings::CreateTask create;
    create.url = file.link();
    const QString id = e.createTask(create);
    ASSERT_TRUE(progress(e, id, [](const auto& p) { return p.downloadedBytes > 200 * 1024; }))
        << diagnosis(e.dataDir());
    size_t mark = e.posts().count();
    e.engine().runOnEngineThread([&e] { e.engine().ed2k().session().killDaemonForTest(); });
    const auto failed = progress(
        e, id, [](const auto& p) { return p.status == kError; }, 20s, mark);
    ASSERT_TRUE(failed);
    EXPECT_TRUE(failed->errorMessage.contains(QStringLiteral("eD2k daemon stopped unexpectedly")))
        << failed->errorMessage.toStdString();

    mark = e.posts().count();
    e.send(bindings::SaveConfig{QStringLiteral("speed_limit_bytes"), QStringLiteral("0")});
    e.send(bindings::ControlTask{id, 1});
    const auto done = progress(e, id, isFinished, kDownloadWait, mark);
    ASSERT_TRUE(done) << diagnosis(e.dataDir());
    ASSERT_EQ(done->status, kCompleted) << done->errorMessage.toStdString();
    expectDownloaded(file, file.name);
}

TEST_F(Ed2kEndToEnd, TheApplicationDownloadsALinkFromItsCommandLine) {
    const SharedFile& file = world->files[2];
    const QString binary = qEnvironmentVariable("VELMORA_HOST_BIN");
    ASSERT_FALSE(binary.isEmpty());
    const QString dataDir = home.filePath(QStringLiteral("velmora"));
    ASSERT_TRUE(QDir().mkpath(dataDir));
    const QJsonObject config{
        {"silent_download_enabled", "true"},
        {"default_save_dir", saveDir()},
        {"ed2k_server_list", serverEntry().entry()},
        {"ed2k_enable_kad", "false"},
        {"ed2k_enable_upnp", "false"},
        {"ed2k_server_sub_enabled", "false"},
    };
    QFile configFile(dataDir + QStringLiteral("/engine_config.json"));
    ASSERT_TRUE(configFile.open(QIODevice::WriteOnly));
    configFile.write(QJsonDocument(QJsonObject{{"config", config}}).toJson());
    configFile.close();

    QProcess app;
    app.setProcessEnvironment(appProcessEnvironment(home, dataDir));
    app.setProcessChannelMode(QProcess::ForwardedChannels);
    app.start(binary, {file.link()});
    ASSERT_TRUE(app.waitForStarted(10000));
    const QString target = saveDir() + u'/' + file.name;
    const auto deadline = std::chrono::steady_clock::now() + kDownloadWait;
    while (!QFile::exists(target) && std::chrono::steady_clock::now() < deadline &&
           app.state() == QProcess::Running) {
        app.waitForFinished(200);
    }
    app.terminate();
    app.waitForFinished(20000);
    if (app.state() != QProcess::NotRunning)
        app.kill();
    expectDownloaded(file, file.name);
    EXPECT_EQ(daemonsUnder(dataDir.toStdString()), 0);
}

}  // namespace
}  // namespace velmora::test
