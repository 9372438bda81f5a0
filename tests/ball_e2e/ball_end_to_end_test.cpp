// The floating ball as the application runs it: the host's main window and the client's start-up
// in this process, as the executable joins them, on the engine library. The ball tucks away at the
// screen edge and comes back under the pointer; it reloads its logo when the app icon changes; a
// link dropped on it opens the quick dialog, and Start downloads it from a local HTTP server.
#include "support/fake_system_notifications.h"
#include "support/fake_tray_icon.h"
#include "support/hosted_app.h"
#include "support/http_server.h"
#include "support/log_capture.h"
#include "support/scoped_env.h"
#include "support/temp_data_dir.h"
#include "widgets/common/split_action_button.h"
#include "widgets/kit/kit_text_area.h"
#include "widgets/new_download/download_form_parts.h"
#include "widgets/quick_download/quick_download_dialog.h"
#include "widgets/quick_download/quick_download_form.h"

#include <QCursor>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

namespace velmora::test {
namespace {

QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class BallEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        content = TestHttpServer::randomContent(512 * 1024 + 13, 5);
        server.addFile("/files/dropped.bin", content);
        // The ball on from the start, and downloads into a folder of this test.
        ASSERT_TRUE(QDir().mkpath(data.path()));
        QFile config(data.file(QStringLiteral("engine_config.json")));
        ASSERT_TRUE(config.open(QIODevice::WriteOnly));
        config.write(R"({"config":{"floating_ball_enabled":"true","default_save_dir":")" +
                     target.path().toUtf8() + R"("}})");
        config.close();

        // As the executable starts: the client on the host's window, then the host's channels.
        ASSERT_TRUE(app.start(QStringLiteral(VELMORA_ENGINE_LIBRARY)));
    }
    void TearDown() override { app.stop(); }

    host::FloatingBallPanel& panel() const { return *app.window->floatingBall(); }
    host::BallView* ball() const { return panel().view(); }
    // The pointer moved into `target`'s window, as the window system reports it.
    static void pointTo(QWidget* target, QPoint local) {
        QWindow* handle = target->window()->windowHandle();
        ASSERT_TRUE(handle);
        QCursor::setPos(target->mapToGlobal(local));
        QTest::mouseMove(handle, handle->mapFromGlobal(target->mapToGlobal(local)));
    }
    QRect screen() const { return QGuiApplication::primaryScreen()->availableGeometry(); }
    // The ball shows a picture other than `before`.
    bool pictureChangedFrom(const QImage& before) const {
        return ball() && !ball()->image().isNull() && ball()->image() != before;
    }

    QTemporaryDir home;
    ScopedEnv homeEnv{"HOME", home.path().toStdString()};
    ScopedEnv configEnv{"XDG_CONFIG_HOME", (home.path() + "/.config").toStdString()};
    TempDataDir data;
    QTemporaryDir target;
    TestHttpServer server;
    std::string content;
    FakeTrayIcon tray;
    FakeSystemNotifications notifications;
    LogCapture log;
    HostedApp app;
};

TEST_F(BallEndToEnd, TheBallTucksAwayComesBackUnderThePointerAndDownloadsADroppedLink) {
    // Left on in the configuration, the ball comes up at start-up at its default place, 8 points
    // from the right edge: docked there, and with the pointer elsewhere it tucks away to a
    // 14-point strip.
    QCursor::setPos(screen().center());
    ASSERT_TRUE(waitUntil([&] { return ball() && ball()->isVisible(); }, 30000))
        << log.joined().toStdString();
    ASSERT_TRUE(waitUntil([&] { return !ball()->image().isNull(); }));
    EXPECT_EQ(ball()->size(), QSize(56, 56));
    ASSERT_TRUE(waitUntil([&] { return ball()->x() == screen().right() + 1 - 14; }, 5000))
        << ball()->x();
    EXPECT_TRUE(panel().isCollapsed());

    // The pointer onto the strip brings it back; off it, it tucks away again.
    pointTo(ball(), QPoint(7, 28));
    EXPECT_FALSE(panel().isCollapsed());
    ASSERT_TRUE(waitUntil([&] { return ball()->x() == screen().right() + 1 - 56; }, 5000))
        << ball()->x();
    pointTo(ball(), QPoint(28, 28));
    EXPECT_FALSE(panel().collapsePending()) << "the pointer is over the ball";
    pointTo(app.window.get(), QPoint(20, 20));
    EXPECT_TRUE(panel().collapsePending());
    ASSERT_TRUE(waitUntil([&] { return ball()->x() == screen().right() + 1 - 14; }, 5000));

    // A new app icon gives the idle ball a new logo; the old icon brings the old one back.
    const QImage withLogo = ball()->image();
    AppIconService::instance().useBolt();
    ASSERT_TRUE(waitUntil([&] { return pictureChangedFrom(withLogo); }, 5000));
    AppIconService::instance().useDefault();
    ASSERT_TRUE(waitUntil([&] { return ball()->image() == withLogo; }, 5000));

    // A drag over the ball shows the drop look; the drop opens the quick dialog with the link.
    const QString url = QString::fromStdString(server.url("/files/dropped.bin"));
    QMimeData mime;
    mime.setUrls({QUrl(url)});
    QDragEnterEvent enter(QPoint(28, 28), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(ball(), &enter);
    ASSERT_TRUE(enter.isAccepted());
    EXPECT_FALSE(panel().isCollapsed()) << "a drag brings the ball out";
    ASSERT_TRUE(waitUntil([&] { return pictureChangedFrom(withLogo); }, 5000));
    QDropEvent drop(QPointF(28, 28), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(ball(), &drop);
    ASSERT_TRUE(drop.isAccepted());

    QPointer<QuickDownloadDialog> dialog;
    ASSERT_TRUE(waitUntil(
        [&] {
            dialog = app.window->findChild<QuickDownloadDialog*>();
            return !dialog.isNull();
        },
        10000))
        << "no quick dialog\n"
        << log.joined().toStdString();
    spinEventLoop();
    EXPECT_EQ(dialog->form()->entryBox()->editor()->toPlainText(), url);
    EXPECT_EQ(dialog->form()->state().saveDir(), target.path());
    ASSERT_TRUE(waitUntil([&] { return ball()->image() == withLogo; }, 5000))
        << "the ball keeps its drop look";

    QTest::mouseClick(dialog->form()->actions()->startButton(), Qt::LeftButton, {}, QPoint(20, 10));
    ASSERT_TRUE(waitUntil([&] { return dialog.isNull(); }, 5000)) << "the dialog closes on Start";
    const QString landed = target.path() + QStringLiteral("/dropped.bin");
    ASSERT_TRUE(
        waitUntil([&] { return readAll(landed).size() == qsizetype(content.size()); }, 60000))
        << "nothing complete at " << landed.toStdString();
    EXPECT_TRUE(readAll(landed) == QByteArray::fromStdString(content));

    // The tray's switch turns the ball off and on again.
    tray.choose(TrayService::kToggleBall);
    ASSERT_TRUE(waitUntil([&] { return !ball(); }, 5000));
    tray.choose(TrayService::kToggleBall);
    ASSERT_TRUE(waitUntil([&] { return ball() && ball()->isVisible(); }, 5000));
}

}  // namespace
}  // namespace velmora::test
