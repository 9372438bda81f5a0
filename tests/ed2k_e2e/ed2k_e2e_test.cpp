// eD2k downloads for real, on this computer only: a tiny eD2k server of the test, a second private
// aMule daemon that shares generated files through it, and the engine (and then the application)
// downloading them by their ed2k links. Everything runs in a network namespace of the test's
// own; the daemons refuse 127.0.0.1 as a server or peer address, so the server listens on a
// private address put on the namespace's loopback device. CTest runs each test in a process of
// its own, so that they run side by side.
#include "private_network.h"
#include "support/app_process_env.h"
#include "support/ed2k_server.h"
#include "support/engine_harness.h"

#include "ed2k/amule_daemon.h"
#include "ed2k/ed2k_service.h"
#include "ed2k/ed2k_session.h"
#include "store/credentials.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <dirent.h>

#include <functional>
#include <thread>

namespace velmora::test {

extern const char* const kServerAddress = "10.77.0.1";

namespace {

using namespace std::chrono_literals;
namespace ec = engine::ec;

constexpr uint32_t kServerIp = 0x0a4d0001;  // 10.77.0.1
constexpr qint64 kFileSize = 2 * 1024 * 1024 + 12345;
// The sharing daemon serves this slowly while a test acts in the middle of a download. The
// downloading daemon itself is not limited: with a download limit it was seen to stop reading
// its peers.
constexpr qint64 kSlowUpload = 96 * 1024;
constexpr qint64 kFastUpload = 40 * 1024 * 1024;
// A daemon logs in to the server within seconds of its start and has hashed the test's files
// soon after.
constexpr auto kReadyWait = 60s;
constexpr auto kDownloadWait = 90s;
const QString kSharerPassword = QStringLiteral("sharer-secret");

struct SharedFile {
    QString name;
    QByteArray data;
    QByteArray hash;  // ed2k hash, upper-case hex

    QString link() const {
        return QStringLiteral("ed2k://|file|%1|%2|%3|/")
            .arg(QString::fromLatin1(QUrl::toPercentEncoding(name)), QString::number(data.size()),
                 QString::fromLatin1(hash));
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
        if (text.contains(QByteArray(engine::kAmuleDaemonProgram)) &&
            text.contains(QByteArray::fromStdString(folder))) {
            ++count;
        }
    }
    if (proc)
        ::closedir(proc);
    return count;
}

QString readText(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// The end of a daemon's own log, for a failure's message.
std::string logTailOf(const QString& path, int lines = 25) {
    const QStringList all = readText(path).split(u'\n');
    return all.mid(std::max<qsizetype>(0, all.size() - lines)).join(u'\n').toStdString();
}

// The daemon log lines that name an address outside the test's network.
QStringList outsideAddressesIn(const QString& logPath) {
    static const QRegularExpression address(
        QStringLiteral("\\b\\d{1,3}\\.\\d{1,3}\\.\\d{1,3}\\.\\d{1,3}\\b"));
    QStringList found;
    for (const QString& line : readText(logPath).split(u'\n')) {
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

// A port of the daemon configuration in `folder` ("Port", "ECPort"); 0 when it has none.
quint16 configuredPort(const QString& folder, const QString& key) {
    const auto port = QRegularExpression(QStringLiteral("(?m)^") + key + QStringLiteral("=(\\d+)"))
                          .match(readText(folder + QStringLiteral("/amule.conf")));
    return port.hasMatch() ? static_cast<quint16>(port.captured(1).toUInt()) : 0;
}

// A logged-in control connection to the daemon of `folder`.
std::unique_ptr<engine::EcClient> controlOf(const QString& folder, const QString& password) {
    const quint16 port = configuredPort(folder, QStringLiteral("ECPort"));
    auto control = std::make_unique<engine::EcClient>();
    QString error;
    if (port == 0 || !control->open(port, password, 5s, &error))
        return nullptr;
    return control;
}

// The hashes of the files the daemon shares.
QSet<QByteArray> sharedHashes(engine::EcClient& control) {
    QString error;
    const auto answer = control.request(ec::Packet{ec::Op::GetSharedFiles, {}}, &error);
    QSet<QByteArray> hashes;
    for (const ec::Tag& t : answer ? answer->tags : std::vector<ec::Tag>()) {
        if (const ec::Tag* hash = t.child(ec::tag::kPartFileHash))
            hashes.insert(hash->data.toHex().toUpper());
    }
    return hashes;
}

// Asks `done` every tenth of a second until it holds or `timeout` passed.
bool pollUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(100ms);
    }
    return true;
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
        startSharer();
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

    // Starts the sharing daemon and, once it is logged in and shares its files, lets the server
    // know them.
    static void startSharer() {
        engine::DaemonSettings settings;
        settings.servers = {serverEntry()};
        settings.maxUploadBytes = kSlowUpload;
        QString error;
        ASSERT_TRUE(world->sharer->start(engine::AmuleDaemon::findProgram(), settings,
                                         kSharerPassword, &error))
            << error.toStdString();
        const QString folder = QString::fromStdString(world->sharer->folder());
        const quint16 port = configuredPort(folder, QStringLiteral("Port"));
        ASSERT_TRUE(world->server.waitForLogin(port, kReadyWait)) << world->server.trace();
        // A connection of its own each time: the daemon may drop one while it starts.
        ASSERT_TRUE(pollUntil(
            [&] {
                const auto control = controlOf(folder, kSharerPassword);
                return control && sharedHashes(*control).size() >= qsizetype(world->files.size());
            },
            kReadyWait))
            << "the sharing daemon did not hash its files\n"
            << logTailOf(folder + QStringLiteral("/logfile"));
        for (const SharedFile& f : world->files)
            ASSERT_TRUE(world->server.addOffer(f.hash, port)) << world->server.trace();
    }

    void SetUp() override {
        if (!privateNetwork().ready)
            GTEST_SKIP() << "needs a network namespace of its own: " << privateNetwork().reason;
        ASSERT_TRUE(world && world->sharer->running()) << "the sharing daemon did not start";
    }

    static engine::Ed2kServer serverEntry() {
        return engine::Ed2kServer{QString::fromLatin1(kServerAddress),
                                  static_cast<quint16>(world->server.port()), QString()};
    }
    static void setSharerUpload(qint64 bytes) { ASSERT_TRUE(world->sharer->setLimits(0, bytes)); }

    // The downloading side's configuration, as the settings would store it.
    void configure(EngineHarness& e) {
        auto save = [&](const char* key, const QString& value) {
            e.send(bindings::SaveConfig{QString::fromLatin1(key), value});
        };
        save("ed2k_server_list", serverEntry().entry());
        save("ed2k_enable_kad", QStringLiteral("false"));
        save("ed2k_enable_upnp", QStringLiteral("false"));
        save("ed2k_server_sub_enabled", QStringLiteral("false"));
        save("default_save_dir", saveDir());
        save("auto_resume_on_start", QStringLiteral("true"));
        quickIdleStop(e);
    }
    static void quickIdleStop(EngineHarness& e) {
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
               "\nserver:\n" + world->server.trace();
    }

    // The first progress of the task from message `from` on that `accept` takes.
    static std::optional<bindings::TaskProgress> progress(
        EngineHarness& e, const QString& id,
        std::function<bool(const bindings::TaskProgress&)> accept,
        std::chrono::milliseconds timeout = kDownloadWait, size_t from = 0) {
        return e.posts().waitFor<bindings::TaskProgress>(
            [&](const bindings::TaskProgress& p) { return p.taskId == id && accept(p); }, timeout,
            from);
    }

    // The downloading daemon's download queue, read over its control connection; empty when
    // it cannot be read.
    static std::vector<ec::Tag> downloadQueue(EngineHarness& e) {
        const auto password = e.credentials()->read(QStringLiteral("ed2k.controlPassword"));
        const auto control =
            controlOf(QString::fromStdString(e.dataDir()) + QStringLiteral("/ed2k"),
                      password.value_or(QString()));
        QString error;
        const auto queue = control
                               ? control->request(ec::Packet{ec::Op::GetDownloadQueue, {}}, &error)
                               : std::nullopt;
        return queue ? queue->tags : std::vector<ec::Tag>();
    }

    // What the downloading daemon says of the file: its state code, or nothing.
    static std::optional<uint64_t> daemonStatus(EngineHarness& e, const SharedFile& file) {
        for (const ec::Tag& t : downloadQueue(e)) {
            const ec::Tag* hash = t.child(ec::tag::kPartFileHash);
            if (hash && hash->data.toHex().toUpper() == file.hash)
                return t.childNumber(ec::tag::kPartFileStatus);
        }
        return std::nullopt;
    }

    // What the downloading daemon says of its files, for a failure's message.
    static std::string queueOf(EngineHarness& e) {
        std::string text = "download queue:";
        for (const ec::Tag& t : downloadQueue(e)) {
            text += " status " + std::to_string(t.childNumber(ec::tag::kPartFileStatus)) +
                    ", stopped " + std::to_string(t.childNumber(ec::tag::kPartFileStopped)) +
                    ", sources " + std::to_string(t.childNumber(ec::tag::kPartFileSourceCount)) +
                    ", sending " +
                    std::to_string(t.childNumber(ec::tag::kPartFileSourceCountXfer)) + ", done " +
                    std::to_string(t.childNumber(ec::tag::kPartFileSizeDone)) + ";";
        }
        return text + "\n";
    }

    // The downloading daemon's upload limit in kB/s, as it reports its preferences.
    static std::optional<uint64_t> daemonUploadLimit(EngineHarness& e) {
        const auto password = e.credentials()->read(QStringLiteral("ed2k.controlPassword"));
        const auto control =
            controlOf(QString::fromStdString(e.dataDir()) + QStringLiteral("/ed2k"),
                      password.value_or(QString()));
        QString error;
        const auto prefs =
            control ? control->request(ec::Packet{ec::Op::GetPreferences,
                                                  {ec::Tag::number(ec::tag::kSelectPrefs, 0x04)}},
                                       &error)
                    : std::nullopt;
        const ec::Tag* connections = prefs ? prefs->tag(ec::tag::kPrefsConnections) : nullptr;
        if (!connections || !connections->child(ec::tag::kConnMaxUpload))
            return std::nullopt;
        return connections->childNumber(ec::tag::kConnMaxUpload);
    }

    void expectDownloaded(const SharedFile& file) {
        QFile got(saveDir() + u'/' + file.name);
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

// Time bound: about 40 s; each wait for data at most 90 s.
TEST_F(Ed2kEndToEnd, ALinkDownloadsWithItsNameAndSizeAtOnceThroughPauseResumeAndARestart) {
    const SharedFile& file = world->files[0];
    setSharerUpload(kSlowUpload);
    auto credentials = std::make_shared<engine::MemoryCredentialStore>();
    const std::string dataDir = home.filePath(QStringLiteral("data")).toStdString();
    auto e = std::make_unique<EngineHarness>(dataDir, credentials);
    configure(*e);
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
        << queueOf(*e) << diagnosis(dataDir);
    // The global limits are the daemon's own.
    e->send(bindings::SaveConfig{QStringLiteral("upload_limit_bytes"), QString::number(64 * 1024)});
    EXPECT_TRUE(e->posts().waitUntil([&] { return daemonUploadLimit(*e) == 64u; }, 10s));

    // Stopped mid-way with the engine, it goes on with what the daemon has.
    const auto last = progress(*e, id, [](const auto&) { return true; });
    e.reset();
    EXPECT_EQ(daemonsUnder(dataDir), 0) << "the daemon outlived the engine";
    // A peer that has just served this client (same user hash, same address) ignores its
    // requests for a while after it comes back; a peer started afresh stands in for the rest of
    // the network.
    world->sharer->stop();
    startSharer();
    setSharerUpload(kFastUpload);
    e = std::make_unique<EngineHarness>(dataDir, credentials);
    quickIdleStop(*e);
    const auto resumed = progress(*e, id, [](const auto& p) { return p.status == kDownloading; });
    ASSERT_TRUE(resumed);
    EXPECT_GE(resumed->downloadedBytes, last->downloadedBytes * 9 / 10);
    const auto done = progress(*e, id, isFinished);
    ASSERT_TRUE(done) << queueOf(*e) << diagnosis(dataDir);
    ASSERT_EQ(done->status, kCompleted) << done->errorMessage.toStdString();
    expectDownloaded(file);
    // No eD2k task runs any more: the daemon goes.
    EXPECT_TRUE(e->posts().waitUntil([&] { return daemonsUnder(dataDir) == 0; }, 30s));
    EXPECT_EQ(outsideAddressesIn(QString::fromStdString(dataDir) + QStringLiteral("/ed2k/logfile")),
              QStringList());
}

// Time bound: about 35 s; each wait for data at most 90 s.
TEST_F(Ed2kEndToEnd, ADaemonThatDiesMidDownloadFailsTheTaskReadablyAndResumeGoesOn) {
    const SharedFile& file = world->files[1];
    setSharerUpload(kSlowUpload);
    EngineHarness e(home.filePath(QStringLiteral("data")).toStdString());
    configure(e);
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

    // As after a restart: a peer started afresh stands in for the one that served the daemon.
    world->sharer->stop();
    startSharer();
    setSharerUpload(kFastUpload);
    mark = e.posts().count();
    e.send(bindings::ControlTask{id, 1});
    const auto done = progress(e, id, isFinished, kDownloadWait, mark);
    ASSERT_TRUE(done) << diagnosis(e.dataDir());
    ASSERT_EQ(done->status, kCompleted) << done->errorMessage.toStdString();
    EXPECT_GE(done->downloadedBytes, kFileSize);
    expectDownloaded(file);
}

// Time bound: about 20 s; the wait for the file at most 90 s.
TEST_F(Ed2kEndToEnd, TheApplicationDownloadsALinkFromItsCommandLine) {
    const SharedFile& file = world->files[2];
    setSharerUpload(kFastUpload);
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
    if (!app.waitForFinished(20000))
        app.kill();
    expectDownloaded(file);
    EXPECT_EQ(daemonsUnder(dataDir.toStdString()), 0) << "the daemon outlived the application";
}

}  // namespace
}  // namespace velmora::test
