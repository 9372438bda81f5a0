// The whole road of one download: the real dialog, offscreen, with the engine library loaded as
// the application loads it, downloading from an HTTP server on 127.0.0.1.
#include "bindings/bridge.h"
#include "models/download_controller.h"
#include "models/screen_links.h"
#include "models/settings_provider.h"
#include "pages/home_page.h"
#include "services/system_proxy_status_service.h"
#include "support/fake_file_dialogs.h"
#include "support/http_server.h"
#include "support/scoped_env.h"
#include "support/temp_data_dir.h"
#include "support/themed_window.h"
#include "support/wait_until.h"
#include "widgets/dir_picker_field.h"
#include "widgets/kit/kit_overlays.h"
#include "widgets/kit/kit_text_area.h"
#include "widgets/new_download/new_download_dialog.h"
#include "widgets/split_action_button.h"
#include "widgets/velm_sonner.h"

#include <QAction>
#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

#include <gtest/gtest.h>

namespace velmora::test {
namespace {

// The engine library starts once per process and keeps its data folder, so the suite starts it
// once, on a fresh data folder and a fresh home folder, and its tests share it: the new user's
// road comes first, while nothing is configured yet.
class NewDownloadEndToEnd : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        home = new QTemporaryDir;
        homeEnv = new ScopedEnv("HOME", home->path().toStdString());
        configEnv = new ScopedEnv("XDG_CONFIG_HOME", (home->path() + "/.config").toStdString());
        data = new TempDataDir;
        server = new TestHttpServer;
        content = TestHttpServer::randomContent(2 * 1024 * 1024 + 13, 7);
        server->addFile("/files/sample.bin", content);
        bindings::resetBridgeForTests();
        SettingsProvider::resetForTests();
        SystemProxyStatusService::resetForTests();
        bindings::setEngineLibrary(
            bindings::openEngineLibrary(QStringLiteral(VELMORA_ENGINE_LIBRARY)));
        bindings::initializeEngine(bindings::signalHandlers());
    }
    static void TearDownTestSuite() {
        // The engine keeps running detached from the test's receive port.
        bindings::resetBridgeForTests();
        SettingsProvider::resetForTests();
        SystemProxyStatusService::resetForTests();
        delete server;
        delete data;
        delete configEnv;
        delete homeEnv;
        delete home;
    }
    static QByteArray readAll(const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    static inline QTemporaryDir* home = nullptr;
    static inline ScopedEnv* homeEnv = nullptr;
    static inline ScopedEnv* configEnv = nullptr;
    static inline TempDataDir* data = nullptr;
    static inline TestHttpServer* server = nullptr;
    static inline std::string content;
};

// A new user: fresh data and home folders, Ctrl+N, a typed link, Download with nothing else
// touched; the file lands in the user's download folder.
TEST_F(NewDownloadEndToEnd, ANewUsersTypedLinkLandsInTheDownloadFolderWithOnePress) {
    ThemedWindow window(false, 1.0, QSize(1100, 800));
    new VelmSonner(window.root());
    HomePageEnv env;
    installNewDownloadLink(env.links);
    auto* page = new HomePage(std::move(env), window.root());
    page->setGeometry(window.root()->rect());
    // The application menu's New download, with its shortcut, as the root object makes it.
    auto* newDownload = new QAction(window.root());
    newDownload->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_N));
    QObject::connect(newDownload, &QAction::triggered, page, [page] {
        if (page->hooks().onMenuNewDownload)
            page->hooks().onMenuNewDownload();
    });
    window.root()->addAction(newDownload);
    window.root()->show();
    window.root()->activateWindow();
    ASSERT_TRUE(waitUntil([&] { return page->settings().isLoaded(); }, 30000));
    EXPECT_EQ(page->settings().defaultSaveDir(), home->path() + "/Downloads");

    QTest::keyClick(window.root(), Qt::Key_N, Qt::ControlModifier);
    QPointer<NewDownloadDialog> dialog;
    ASSERT_TRUE(waitUntil(
        [&] { return (dialog = window.root()->findChild<NewDownloadDialog*>()) != nullptr; },
        5000));
    ASSERT_TRUE(waitUntil(
        [&] { return QApplication::focusWidget() == dialog->entryBox()->editor(); }, 5000));
    QTest::keyClicks(QApplication::focusWidget(),
                     QString::fromStdString(server->url("/files/sample.bin")));
    QTest::mouseClick(dialog->startButton(), Qt::LeftButton, {}, QPoint(20, 10));
    ASSERT_TRUE(waitUntil([&] { return dialog.isNull(); }, 5000)) << "dialog closes on send";

    const QString landed = home->path() + "/Downloads/sample.bin";
    ASSERT_TRUE(
        waitUntil([&] { return readAll(landed).size() == qsizetype(content.size()); }, 60000))
        << "nothing complete at " << landed.toStdString();
    EXPECT_TRUE(readAll(landed) == QByteArray::fromStdString(content)) << "downloaded bytes differ";
    delete page;
}

TEST_F(NewDownloadEndToEnd, ALinkTypedIntoTheDialogIsDownloadedByTheEngine) {
    QTemporaryDir target;
    {
        ThemedWindow window(false, 1.0, QSize(1100, 800));
        new VelmSonner(window.root());
        window.root()->show();
        DownloadController controller;
        SettingsProvider settings(false);
        bindings::sendToEngine(bindings::RequestConfig{});
        ASSERT_TRUE(waitUntil([&] { return settings.isLoaded(); }, 30000));

        QPointer<NewDownloadDialog> dialog =
            showNewDownloadDialog(window.root(), controller, settings);
        spinEventLoop();
        QTest::keyClicks(dialog->entryBox()->editor(),
                         QString::fromStdString(server->url("/files/sample.bin")));
        EXPECT_EQ(dialog->state().urlCount(), 1);

        FakeFileDialogs folders;
        folders.answer = {target.path()};
        QTest::mouseClick(dialog->saveDirField(), Qt::LeftButton);
        EXPECT_EQ(dialog->saveDirField()->path(), target.path());

        QTest::mouseClick(dialog->startButton(), Qt::LeftButton, {}, QPoint(20, 10));
        ASSERT_TRUE(waitUntil([&] { return dialog.isNull(); }, 5000)) << "dialog closes on send";

        // The task of this test: the engine also lists the earlier tests' tasks.
        std::optional<DownloadTask> task;
        const bool finished = waitUntil(
            [&] {
                for (const DownloadTask& t : controller.tasks()) {
                    if (t.saveDir() == target.path() &&
                        (t.status() == TaskStatus::completed || t.status() == TaskStatus::error)) {
                        task = t;
                        return true;
                    }
                }
                return false;
            },
            60000);
        ASSERT_TRUE(finished);
        ASSERT_EQ(task->status(), TaskStatus::completed) << task->errorMessage().toStdString();
        EXPECT_EQ(task->fileName(), "sample.bin");

        QFile file(QDir(target.path()).filePath("sample.bin"));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        EXPECT_EQ(bytes.size(), qsizetype(content.size()));
        EXPECT_TRUE(bytes == QByteArray::fromStdString(content)) << "downloaded bytes differ";

        controller.dispose();
        settings.dispose();
    }
}

}  // namespace
}  // namespace velmora::test
