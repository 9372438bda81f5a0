// The quick popup as the application runs it: the host's main window, the popup window host and
// the client's start-up in this process, as the executable joins them, on the engine library.
// Browser downloads arrive as "download" frames on the engine's listener socket while the main
// window is hidden: the first opens the popup, the second is appended into it, the folder is
// picked through the host's chooser, and Start leaves both files' bytes on disk.
#include "app/app_main.h"
#include "i18n/i18n_instance.h"
#include "popup/quick_popup_app.h"
#include "popup_window_host.h"
#include "services/link/popup_window_service.h"
#include "support/fake_file_dialogs.h"
#include "support/fake_system_notifications.h"
#include "support/fake_tray_icon.h"
#include "support/hosted_app.h"
#include "support/http_server.h"
#include "support/log_capture.h"
#include "support/scoped_env.h"
#include "support/temp_data_dir.h"
#include "widgets/common/split_action_button.h"
#include "widgets/new_download/download_form_parts.h"
#include "widgets/quick_download/quick_download_form.h"

#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace velmora::test {
namespace {

// A file that cannot be opened reads as empty, so a download that has not landed yet simply has
// the wrong size and polling goes on.
QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Joins host and client in one process. SetUp serves two files and starts the application,
// sendDownload plays the browser side on the engine's socket, and shell() reaches into the popup
// that opens as a result.
class PopupEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        // The two bodies differ in length and seed (307207 and 204811 bytes), so files swapped or
        // cut short would not compare equal.
        first = TestHttpServer::randomContent(300 * 1024 + 7, 3);
        second = TestHttpServer::randomContent(200 * 1024 + 11, 4);
        server.addFile("/files/first.bin", first);
        server.addFile("/files/second.bin", second);
        ASSERT_TRUE(QDir().mkpath(data.path()));

        // As the executable starts: the client on the host's window, then the host's channels.
        PopupWindowService::resetForTests();
        // The callback receives the host's main window and attaches the popup host to it. When a
        // popup is needed, the inner callback runs the client's entry point again with
        // --quick-popup, here in the same process instead of a separate one.
        ASSERT_TRUE(app.start(QStringLiteral(VELMORA_ENGINE_LIBRARY), [this](
                                                                          host::HostMainWindow& w) {
            popupHost = std::make_unique<host::PopupWindowHost>(
                &app.messenger, [this](const HostContext& context) {
                    // Kept so that shell() can find the popup application under this window.
                    popupWindow = context.mainWindow;
                    appMain({QStringLiteral("--quick-popup")}, context);
                });
            popupHost->setFolderPicker([this](QWidget*, const QString& title, const QString& dir,
                                              std::function<void(std::optional<QString>)> done) {
                // The fake dialog answers with an empty string when nothing is chosen, which is
                // passed on as no value.
                const QString chosen = dialogs.openDirectory(title, dir);
                done(chosen.isEmpty() ? std::nullopt : std::optional<QString>(chosen));
            });
            w.setPopupHost(popupHost.get());
        }));
    }
    void TearDown() override {
        // The popup host is released through the callback given to stop, not left to the
        // destruction of the members.
        app.stop([this] { popupHost.reset(); });
        PopupWindowService::resetForTests();
    }
    // One frame as the native-messaging host writes it: the length in four little-endian bytes,
    // then the JSON text.
    bool sendDownload(const QString& path, const std::string& body) {
        // The first call connects, and later ones reuse the connection. The engine may not be
        // listening yet, so connecting is retried for up to 30 seconds, waiting at most 200 ms per
        // attempt.
        if (socket.state() != QLocalSocket::ConnectedState) {
            const bool connected = waitUntil(
                [&] {
                    socket.connectToServer(data.file(QStringLiteral("velmora.sock")));
                    return socket.waitForConnected(200);
                },
                30000);
            if (!connected)
                return false;
        }
        const QString url = QString::fromStdString(server.url(path.toStdString()));
        // Every frame gets a new message id, and the stated file size is the real length of the
        // served body.
        const QByteArray json = R"({"action":"download","msg_id":)" + QByteArray::number(++msgId) +
                                R"(,"url":")" + url.toUtf8() + R"(","fileSize":)" +
                                QByteArray::number(qint64(body.size())) +
                                R"(,"mimeType":"application/octet-stream"})";
        QByteArray frame(4, '\0');
        // Lowest byte first: a text of 300 bytes, 0x012C, gives 2C 01 00 00.
        for (int i = 0; i < 4; ++i)
            frame[i] = char((json.size() >> (8 * i)) & 0xff);
        socket.write(frame + json);
        return socket.waitForBytesWritten(5000);
    }
    // Null until the popup window exists, holds its application and has shown a payload. It is
    // looked up afresh on each call, so no pointer goes stale.
    PopupShell* shell() const {
        auto* app = popupWindow ? popupWindow->findChild<QuickPopupApp*>() : nullptr;
        return app ? app->shell() : nullptr;
    }

    // Members are built in this order and destroyed in reverse. The temporary home and both
    // environment variables are therefore in place before the application object is created, and
    // outlast it.
    QTemporaryDir home;
    ScopedEnv homeEnv{"HOME", home.path().toStdString()};
    ScopedEnv configEnv{"XDG_CONFIG_HOME", (home.path() + "/.config").toStdString()};
    TempDataDir data;
    QTemporaryDir target;
    TestHttpServer server;
    std::string first, second;
    FakeTrayIcon tray;
    FakeSystemNotifications notifications;
    FakeFileDialogs dialogs;
    LogCapture log;
    HostedApp app;
    std::unique_ptr<host::PopupWindowHost> popupHost;
    // Turns null by itself if the popup window is destroyed.
    QPointer<QWidget> popupWindow;
    QLocalSocket socket;
    int msgId = 0;
};

TEST_F(PopupEndToEnd, BrowserDownloadsOpenThePopupAndStartDownloadsBoth) {
    app.delegate.hideMainWindowToTray();
    const QString mainLocale = I18nInstance::main().currentLocale();
    ASSERT_TRUE(sendDownload("/files/first.bin", first));
    ASSERT_TRUE(
        waitUntil([&] { return popupHost->window() && popupHost->window()->isVisible(); }, 30000))
        << log.joined().toStdString();
    EXPECT_FALSE(app.window->isVisible()) << "the main window stays hidden";
    // The wait below uses the shell without a null check, so its presence is settled here.
    ASSERT_TRUE(shell());
    EXPECT_EQ(popupHost->window()->width(), 520);
    EXPECT_TRUE(popupHost->window()->windowFlags().testFlag(Qt::WindowStaysOnTopHint));

    ASSERT_TRUE(sendDownload("/files/second.bin", second));
    ASSERT_TRUE(waitUntil([&] { return shell()->form()->state().urlCount() == 2; }, 30000))
        << log.joined().toStdString();

    // The folder through the host's chooser, over the popup.
    dialogs.answer = {target.path()};
    shell()->form()->state().pickSaveDir(QStringLiteral("Choose"));
    ASSERT_TRUE(waitUntil([&] { return shell()->form()->state().saveDir() == target.path(); }));
    EXPECT_EQ(dialogs.lastTitle, "Choose");

    // Clicks near the left edge because this is a split button, and its centre is not assumed to
    // belong to Start.
    QTest::mouseClick(shell()->form()->actions()->startButton(), Qt::LeftButton, {},
                      QPoint(20, 10));
    ASSERT_TRUE(waitUntil([&] { return !popupHost->window()->isVisible(); }, 5000))
        << "the popup hides on Start";
    for (const auto& [name, body] : {std::pair{QStringLiteral("first.bin"), &first},
                                     {QStringLiteral("second.bin"), &second}}) {
        const QString landed = target.path() + QLatin1Char('/') + name;
        // The size is polled first because the file may be missing or still growing. The content
        // is compared once the length is right.
        ASSERT_TRUE(
            waitUntil([&] { return readAll(landed).size() == qsizetype(body->size()); }, 60000))
            << "nothing complete at " << landed.toStdString();
        // Compared as a plain condition, so a mismatch does not print hundreds of kilobytes.
        EXPECT_TRUE(readAll(landed) == QByteArray::fromStdString(*body));
    }
    EXPECT_FALSE(app.window->isVisible());
    // Running the popup's client in the same process must not have changed the main instance's
    // language.
    EXPECT_EQ(I18nInstance::main().currentLocale(), mainLocale);
}

}  // namespace
}  // namespace velmora::test
