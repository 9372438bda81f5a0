// The self-update as a user goes through it, against a signed feed on 127.0.0.1. The test makes
// an installation folder (bin/velmora, bin/velmora_updater, lib/velmora/libengine.so) and starts
// the application from it: this binary, copied in as bin/velmora, runs the host window and the
// client on the engine library as the executable joins them. The application checks 5 s after
// its start, the sidebar's button downloads the update with progress, its next button installs:
// the engine starts velmora_updater and ends the application, the updater puts the new version
// (a stand-in program made by the test) in place and starts it, and it answers --version with
// the new version. Bound: 90 s.
#include "archive_writer.h"
#include "support/feed_signer.h"
#include "support/hosted_app.h"
#include "support/http_server.h"
#include "support/temp_data_dir.h"
#include "widgets/sidebar/update_footer.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace velmora::test {
namespace {

using Json = nlohmann::ordered_json;

constexpr auto kChildVariable = "VELMORA_UPDATE_E2E_CHILD";

QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeAll(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// The application's side, run in the child: as a user would, through the sidebar's update button.
TEST(UpdateEndToEnd, DISABLED_ApplicationSide) {
    if (!qEnvironmentVariableIsSet(kChildVariable))
        GTEST_SKIP() << "runs as the application of UpdateEndToEnd.CheckDownloadInstallRestart";
    HostedApp app;
    ASSERT_TRUE(app.start(qEnvironmentVariable("VELMORA_ENGINE_LIBRARY")));
    UpdateService& updates = UpdateService::instance();
    ASSERT_TRUE(waitUntil([&] { return updates.status() == UpdateStatus::available; }, 30000))
        << "status " << int(updates.status()) << ": " << updates.errorMessage().toStdString();
    std::printf("offered v%s\n", updates.latestVersion().toUtf8().constData());

    auto* footer = app.window->findChild<UpdateFooter*>();
    ASSERT_NE(footer, nullptr);
    auto click = [&] {
        QWidget* button = footer->actionButton();
        ASSERT_NE(button, nullptr);
        QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
    };
    click();
    QObject::connect(&updates, &UpdateService::changed, [&] {
        if (const auto& p = updates.progress(); p && p->status == 0)
            std::printf("progress %lld/%lld\n", qlonglong(p->downloaded), qlonglong(p->total));
    });
    ASSERT_TRUE(waitUntil([&] { return updates.status() == UpdateStatus::readyToInstall; }, 30000))
        << updates.errorMessage().toStdString();
    std::printf("downloaded %s\n", updates.downloadedPath().toUtf8().constData());
    std::fflush(stdout);
    click();

    // The engine ends the application: its graceful exit leaves the event loop.
    QEventLoop loop;
    QTimer::singleShot(30000, &loop, [&] { loop.exit(1); });
    const int code = loop.exec();
    std::printf(code == 0 ? "ended by the application's exit\n" : "still running\n");
    std::fflush(nullptr);
    // As the executable does: no static destructors under the engine's threads.
    std::_Exit(code);
}

TEST(UpdateEndToEnd, CheckDownloadInstallRestart) {
    // Inside the build folder, so that the copies are cheap.
    QTemporaryDir root(QDir::currentPath() + QStringLiteral("/update-e2e-XXXXXX"));
    ASSERT_TRUE(root.isValid());
    const QString prefix = root.path() + "/velmora";
    const QString record = root.path() + "/started.txt";
    ASSERT_TRUE(QDir().mkpath(prefix + "/bin") && QDir().mkpath(prefix + "/lib/velmora"));
    ASSERT_TRUE(QFile::copy(QCoreApplication::applicationFilePath(), prefix + "/bin/velmora"));
    ASSERT_TRUE(
        QFile::copy(QStringLiteral(VELMORA_UPDATER_BINARY), prefix + "/bin/velmora_updater"));
    ASSERT_TRUE(
        QFile::copy(QStringLiteral(VELMORA_ENGINE_LIBRARY), prefix + "/lib/velmora/libengine.so"));

    // The new version: a program that answers --version and notes each start.
    const std::string program =
        "#!/bin/sh\n"
        "if [ \"$1\" = --version ]; then echo velmora 0.4.8; exit 0; fi\n"
        "echo started >> '" +
        record.toStdString() + "'\n";
    const std::string archive =
        updater::testing::gzip(updater::testing::TarBuilder()
                                   .folder("velmora-0.4.8")
                                   .file("velmora-0.4.8/bin/velmora", program, 0755)
                                   .file("velmora-0.4.8/share/doc/velmora/NEWS", "0.4.8\n")
                                   .file("velmora-0.4.8/lib/velmora/filler.bin",
                                         TestHttpServer::randomContent(512 * 1024, 9))
                                   .finish());
    FeedSigner signer;
    TestHttpServer server;
    TestHttpServer::Resource package;
    package.content = std::make_shared<const std::string>(archive);
    package.bytesPerSecond = 400 * 1024;
    server.add("/velmora-0.4.8.tar.gz", package);
    Json entry{{"kind", "tar.gz"}};
    entry.update(feedFile(server.url("/velmora-0.4.8.tar.gz"), archive));
    TestHttpServer::Resource feed;
    feed.content = std::make_shared<const std::string>(signer.document(
        {{"feed", "update"},
         {"channel", "stable"},
         {"releases", Json::array({{{"version", "0.4.8"}, {"packages", Json::array({entry})}}})}}));
    server.add("/stable.json", feed);

    TempDataDir data;
    ASSERT_TRUE(writeAll(data.file(QStringLiteral("endpoints.json")),
                         QByteArray::fromStdString(Json{
                             {"update_feed_stable", server.url("/stable.json")},
                             {"feed_public_key",
                              signer.publicKey()}}.dump())));
    QTemporaryDir home;
    QProcess app;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(kChildVariable, QStringLiteral("1"));
    env.insert(QStringLiteral("VELMORA_ENGINE_LIBRARY"), prefix + "/lib/velmora/libengine.so");
    env.insert(QStringLiteral("VELMORA_DATA_DIR"), data.path());
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path() + "/config");
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.path() + "/data");
    env.insert(QStringLiteral("TMPDIR"), root.path());
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    app.setProcessEnvironment(env);
    app.setProcessChannelMode(QProcess::MergedChannels);
    app.start(prefix + "/bin/velmora",
              {QStringLiteral("--gtest_also_run_disabled_tests"),
               QStringLiteral("--gtest_filter=UpdateEndToEnd.DISABLED_ApplicationSide")});
    ASSERT_TRUE(app.waitForStarted());
    ASSERT_TRUE(app.waitForFinished(60000)) << app.readAll().toStdString();
    const QString out = QString::fromUtf8(app.readAll());
    EXPECT_EQ(app.exitCode(), 0) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("offered v0.4.8"))) << out.toStdString();
    EXPECT_GE(out.count(QStringLiteral("progress ")), 2) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("progress %1/%1").arg(archive.size())) ||
                out.contains(QStringLiteral("/%1\n").arg(archive.size())))
        << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("ended by the application's exit")))
        << out.toStdString();

    // velmora_updater waited for that exit, replaced the program and started it.
    ASSERT_TRUE(waitUntil([&] { return readAll(record) == "started\n"; }, 20000))
        << readAll(root.path() + "/velmora_updater.log").toStdString();
    QProcess version;
    version.start(prefix + "/bin/velmora", {QStringLiteral("--version")});
    ASSERT_TRUE(version.waitForFinished(10000));
    EXPECT_EQ(version.readAllStandardOutput(), "velmora 0.4.8\n");
    EXPECT_TRUE(QFile::exists(prefix + "/share/doc/velmora/NEWS"));
    EXPECT_FALSE(QFile::exists(data.path() + "/updates/velmora-0.4.8.tar.gz"));
}

}  // namespace
}  // namespace velmora::test
