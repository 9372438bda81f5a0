// The whole road of one download: the real dialog, offscreen, with the engine library loaded as
// the application loads it, downloading from an HTTP server on 127.0.0.1.
#include "bindings/bridge.h"
#include "models/download_controller.h"
#include "models/settings_provider.h"
#include "services/system_proxy_status_service.h"
#include "support/fake_file_dialogs.h"
#include "support/http_server.h"
#include "support/temp_data_dir.h"
#include "support/themed_window.h"
#include "support/wait_until.h"
#include "widgets/dir_picker_field.h"
#include "widgets/kit/kit_overlays.h"
#include "widgets/kit/kit_text_area.h"
#include "widgets/new_download/new_download_dialog.h"
#include "widgets/split_action_button.h"
#include "widgets/velm_sonner.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace velmora::test {
namespace {

TEST(NewDownloadEndToEnd, ALinkTypedIntoTheDialogIsDownloadedByTheEngine) {
    TempDataDir data;
    QTemporaryDir target;
    TestHttpServer server;
    const std::string content = TestHttpServer::randomContent(2 * 1024 * 1024 + 13, 7);
    server.addFile("/files/sample.bin", content);

    bindings::resetBridgeForTests();
    SettingsProvider::resetForTests();
    SystemProxyStatusService::resetForTests();
    bindings::setEngineLibrary(bindings::openEngineLibrary(QStringLiteral(VELMORA_ENGINE_LIBRARY)));
    bindings::initializeEngine(bindings::signalHandlers());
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
                         QString::fromStdString(server.url("/files/sample.bin")));
        EXPECT_EQ(dialog->state().urlCount(), 1);

        FakeFileDialogs folders;
        folders.answer = {target.path()};
        QTest::mouseClick(dialog->saveDirField(), Qt::LeftButton);
        EXPECT_EQ(dialog->saveDirField()->path(), target.path());

        QTest::mouseClick(dialog->startButton(), Qt::LeftButton, {}, QPoint(20, 10));
        ASSERT_TRUE(waitUntil([&] { return dialog.isNull(); }, 5000)) << "dialog closes on send";

        const bool finished = waitUntil(
            [&] {
                for (const DownloadTask& t : controller.tasks()) {
                    if (t.status() == TaskStatus::completed || t.status() == TaskStatus::error)
                        return true;
                }
                return false;
            },
            60000);
        ASSERT_TRUE(finished);
        ASSERT_EQ(controller.tasks().size(), 1);
        const DownloadTask task = controller.tasks().first();
        ASSERT_EQ(task.status(), TaskStatus::completed) << task.errorMessage().toStdString();
        EXPECT_EQ(task.fileName(), "sample.bin");
        EXPECT_EQ(task.saveDir(), target.path());

        QFile file(QDir(target.path()).filePath("sample.bin"));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        EXPECT_EQ(bytes.size(), qsizetype(content.size()));
        EXPECT_TRUE(bytes == QByteArray::fromStdString(content)) << "downloaded bytes differ";

        controller.dispose();
        settings.dispose();
    }
    // The engine keeps running detached from the test's receive port.
    bindings::resetBridgeForTests();
    SettingsProvider::resetForTests();
    SystemProxyStatusService::resetForTests();
}

}  // namespace
}  // namespace velmora::test
