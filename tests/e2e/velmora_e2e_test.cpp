// Starts the real Velmora with the engine stand-in on the offscreen platform and a fresh data
// folder, and asks it to quit.
#include "support/app_process_env.h"
#include "support/fake_http_server.h"
#include "support/wait_until.h"

#include <QDate>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <signal.h>

namespace velmora {
namespace {

class VelmoraProcess : public ::testing::Test {
protected:
    void SetUp() override {
        binary = qEnvironmentVariable("VELMORA_HOST_BIN");
        ASSERT_FALSE(binary.isEmpty());
        env = test::appProcessEnvironment(home, dataDir());
    }
    void TearDown() override {
        if (app.state() != QProcess::NotRunning) {
            app.kill();
            app.waitForFinished(5000);
        }
    }
    QString dataDir() const { return home.filePath(QStringLiteral("velmora")); }
    // Today's log text (the log names its files by local date).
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
    bool logShows(const QString& line, int timeoutMs = 30000) {
        return test::waitUntil([&] { return todaysLog().contains(line); }, timeoutMs);
    }
    // Both lines are there, the first one earlier.
    static void expectInOrder(const QString& log, const QString& first, const QString& second) {
        const qsizetype a = log.indexOf(first);
        const qsizetype b = log.indexOf(second);
        EXPECT_GE(a, 0) << "missing: " << first.toStdString();
        EXPECT_GE(b, 0) << "missing: " << second.toStdString();
        EXPECT_LT(a, b) << first.toStdString() << " comes after " << second.toStdString();
    }

    // Links become tasks at once instead of opening the quick dialog for a person to confirm.
    void enableSilentDownloads() {
        ASSERT_TRUE(QDir().mkpath(dataDir()));
        QFile config(dataDir() + QStringLiteral("/engine_config.json"));
        ASSERT_TRUE(config.open(QIODevice::WriteOnly));
        config.write(R"({"config":{"silent_download_enabled":"true"}})");
    }

    QTemporaryDir home;
    QString binary;
    QProcessEnvironment env;
    QProcess app;
};

TEST_F(VelmoraProcess, StartsShowsTheWindowLoadsTheConfigurationAndQuitsGracefully) {
    app.setProcessEnvironment(env);
    app.setProcessChannelMode(QProcess::ForwardedChannels);
    app.start(binary, {});
    ASSERT_TRUE(app.waitForStarted(10000));

    ASSERT_TRUE(logShows(QStringLiteral("[main] main window shown"))) << todaysLog().toStdString();
    ASSERT_TRUE(logShows(QStringLiteral("[VelmoraApp] first ConfigLoaded applied")))
        << todaysLog().toStdString();
    const QString log = todaysLog();
    expectInOrder(log, QStringLiteral("[startup] completed kv store init"),
                  QStringLiteral("[startup] completed theme init"));
    expectInOrder(log, QStringLiteral("tray init step finished"),
                  QStringLiteral("engine bridge running"));

    // A second launch hands its link over and ends.
    QProcess second;
    second.setProcessEnvironment(env);
    second.start(binary,
                 {QStringLiteral("magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567")});
    ASSERT_TRUE(second.waitForFinished(20000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_TRUE(logShows(QStringLiteral("second-instance protocol arg: magnet:")))
        << todaysLog().toStdString();

    ::kill(pid_t(app.processId()), SIGTERM);
    ASSERT_TRUE(app.waitForFinished(20000));
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.exitCode(), 0);
    const QString end = todaysLog();
    EXPECT_TRUE(end.contains(QStringLiteral("_performGracefulExit called, _isExiting=false")));
    EXPECT_TRUE(end.contains(QStringLiteral("destroying window...")));
}

// No keyring on this session: the link's secrets go to the private secrets file alone.
TEST_F(VelmoraProcess, AStartWithALinkCarryingSecretsWritesThemOnlyToThePrivateSecretsFile) {
    const QString password = QStringLiteral("pw-e2e-9f3");
    const QString token = QStringLiteral("tok-e2e-7c1");
    enableSilentDownloads();
    app.setProcessEnvironment(env);
    app.setProcessChannelMode(QProcess::ForwardedChannels);
    app.start(binary, {QStringLiteral("velmora://download?url=http%3A%2F%2Fbob%3A") + password +
                       QStringLiteral("%40127.0.0.1%3A9%2Fx.bin%3Ftoken%3D") + token});
    ASSERT_TRUE(app.waitForStarted(10000));
    ASSERT_TRUE(logShows(QStringLiteral("received request: url=http://***@127.0.0.1:9/x.bin")))
        << todaysLog().toStdString();
    // The engine has the task once its file names the link.
    const QString tasksFile = dataDir() + QStringLiteral("/engine_tasks.json");
    ASSERT_TRUE(test::waitUntil(
        [&] {
            QFile file(tasksFile);
            return file.open(QIODevice::ReadOnly) && file.readAll().contains("127.0.0.1:9/x.bin");
        },
        30000));
    ::kill(pid_t(app.processId()), SIGTERM);
    ASSERT_TRUE(app.waitForFinished(20000));

    int files = 0;
    QStringList holding;
    QDirIterator it(home.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << file.fileName().toStdString();
        const QByteArray bytes = file.readAll();
        ++files;
        if (bytes.contains(password.toUtf8()) || bytes.contains(token.toUtf8()))
            holding << QDir(home.path()).relativeFilePath(file.fileName());
    }
    EXPECT_GT(files, 2);
    EXPECT_EQ(holding, QStringList{QStringLiteral("velmora/secrets.json")});
    EXPECT_EQ(QFileInfo(dataDir() + QStringLiteral("/secrets.json")).permissions(),
              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser |
                  QFileDevice::WriteUser);
}

// As the desktop opens a link or a file: the started instance writes its desktop entry, the desktop
// makes it the scheme's handler, and xdg-open's new start hands the link over to the running
// instance, which downloads it (silent downloads on: no quick dialog waits for a person).
TEST_F(VelmoraProcess, LinksAndTorrentFilesOpenedByTheDesktopReachTheRunningInstance) {
    if (QStandardPaths::findExecutable(QStringLiteral("xdg-open")).isEmpty())
        GTEST_SKIP() << "xdg-utils is not installed";
    test::FakeHttpServer server;
    server.route(QStringLiteral("/file.bin"),
                 {200, QByteArray(4096, 'v'), QByteArrayLiteral("application/octet-stream")});
    // No installed entry: the desktop knows only the one the running build writes.
    env.insert(QStringLiteral("XDG_DATA_DIRS"), home.filePath(QStringLiteral("system")));
    env.remove(QStringLiteral("XDG_CURRENT_DESKTOP"));
    enableSilentDownloads();
    app.setProcessEnvironment(env);
    app.setProcessChannelMode(QProcess::ForwardedChannels);
    app.start(binary, {});
    ASSERT_TRUE(app.waitForStarted(10000));
    ASSERT_TRUE(logShows(QStringLiteral("[main] main window shown"))) << todaysLog().toStdString();

    const QString entry = home.filePath(QStringLiteral("data/applications/velmora.desktop"));
    ASSERT_TRUE(test::waitUntil([&] { return QFile::exists(entry); }, 30000));
    QFile entryFile(entry);
    ASSERT_TRUE(entryFile.open(QIODevice::ReadOnly));
    EXPECT_TRUE(entryFile.readAll().contains("Exec=" + binary.toUtf8() + " %U"));

    QProcessEnvironment desktop = env;
    desktop.insert(QStringLiteral("DISPLAY"), QStringLiteral(":0"));  // xdg-open acts only then
    const auto run = [&](const QString& program, const QStringList& args) {
        QProcess p;
        p.setProcessEnvironment(desktop);
        p.setProcessChannelMode(QProcess::ForwardedChannels);
        p.start(program, args);
        // The event loop keeps turning so that the server can answer meanwhile.
        test::waitUntil([&] { return p.state() == QProcess::NotRunning; }, 30000);
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    };
    for (const char* type :
         {"x-scheme-handler/velmora", "x-scheme-handler/magnet", "application/x-bittorrent"}) {
        ASSERT_EQ(run(QStringLiteral("xdg-mime"),
                      {QStringLiteral("default"), QStringLiteral("velmora.desktop"),
                       QString::fromLatin1(type)}),
                  0);
    }

    QUrlQuery query;
    query.addQueryItem(
        QStringLiteral("url"),
        QString::fromUtf8(QUrl::toPercentEncoding(server.baseUrl() + QStringLiteral("/file.bin"))));
    query.addQueryItem(QStringLiteral("filename"), QStringLiteral("file.bin"));
    const QString link = QStringLiteral("velmora://download?") + query.toString(QUrl::FullyEncoded);
    EXPECT_EQ(run(QStringLiteral("xdg-open"), {link}), 0);
    EXPECT_TRUE(logShows(QStringLiteral("second-instance protocol arg: ")))
        << todaysLog().toStdString();
    EXPECT_TRUE(test::waitUntil(
        [&] {
            for (const auto& request : server.requests()) {
                if (request.path() == QLatin1StringView("/file.bin"))
                    return true;
            }
            return false;
        },
        30000))
        << todaysLog().toStdString();

    // A magnet link clicked in a browser.
    EXPECT_EQ(run(QStringLiteral("xdg-open"),
                  {QStringLiteral("magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567")}),
              0);
    EXPECT_TRUE(logShows(QStringLiteral("second-instance protocol arg: magnet:?xt=")))
        << todaysLog().toStdString();

    // A torrent file opened as a file manager opens it.
    const QString torrent = home.filePath(QStringLiteral("file.torrent"));
    QFile torrentFile(torrent);
    ASSERT_TRUE(torrentFile.open(QIODevice::WriteOnly));
    torrentFile.write(
        "d8:announce16:http://127.0.0.1/4:infod6:lengthi1e4:name1:a"
        "12:piece lengthi16384e6:pieces20:aaaaaaaaaaaaaaaaaaaaee");
    torrentFile.close();
    EXPECT_EQ(run(QStringLiteral("xdg-open"), {torrent}), 0);
    EXPECT_TRUE(logShows(QStringLiteral("second-instance torrent files: 1")))
        << todaysLog().toStdString();
}

}  // namespace
}  // namespace velmora
