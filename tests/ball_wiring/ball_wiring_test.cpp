/*
 * Joins the client's floating ball service to the host's main window over one in-process messenger
 * and checks the round trip: init() brings up the host's ball with a rendered picture, a dropped
 * link comes back as a quick download request, and switching the service off removes the ball. The
 * fixture opens the host's channels, gives the service ports that call the host, and routes the
 * host's calls back into the service. The settings are filled before init(), which acts on them.
 */
#include "../models/controller_fixture.h"
#include "base/kv_store.h"
#include "floating_ball_panel.h"
#include "host_main_window.h"
#include "models/settings_provider.h"
#include "services/floating_ball/floating_ball_service.h"
#include "widgets/floating_ball/ball_render.h"

#include <QApplication>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>

namespace velmora::test {
namespace {

// Reports the login item as off and refuses changes, so the window does not touch the machine's
// own login items.
class NoLoginItem final : public host::LoginItemBackend {
public:
    bool isEnabled() const override { return false; }
    bool setEnabled(bool) override { return false; }
};

class BallWiringTest : public ControllerTest {
protected:
    void SetUp() override {
        ControllerTest::SetUp();
        KvStore::resetForTests();
        KvStore::instance().init();
        SettingsProvider::resetForTests();
        settings = std::make_unique<SettingsProvider>(false);
        settings->setFloatingBallEnabled(true);
        settings->setFloatingBallPosition(300, 200);
        // Comes back in the test as the save folder of the dropped link's request.
        settings->setDefaultSaveDir("/dl");
        window = std::make_unique<host::HostMainWindow>(&messenger, nullptr,
                                                        std::make_shared<NoLoginItem>());
        window->openChannels();

        const MethodChannel channel(channels::kFloatingBall, &messenger, ChannelEnd::client);
        FloatingBallPorts ports;
        // The channel is captured by value, because the local variable ends with SetUp while the
        // port lives on in the service.
        ports.callHost = [channel](const QString& m, const QVariant& a, MethodReply r) {
            channel.invokeMethod(m, a, std::move(r));
        };
        ports.render = [](const BallLook& look) {
            return renderBallImage(VelmThemeTokens::defaultLight(), look, {});
        };
        // At a ratio of 2.0 the 56-point ball needs a picture of 112 by 112 pixels, the size the
        // test expects.
        ports.pixelRatio = [] { return 2.0; };
        ports.restoreMainWindow = [](std::function<void(bool)> done) { done(true); };
        ports.quickDialog.hasContext = [] { return true; };
        // Records the request instead of opening a dialog, and leaves the callback in the second
        // argument uncalled.
        ports.quickDialog.show = [this](const QuickDownloadRequest& r, std::function<void()>) {
            dialogs.push_back(r);
        };
        service = std::make_unique<FloatingBallService>(ports, settings.get());
        channel.setMethodCallHandler([this](const QString& m, const QVariant& a, MethodReply r) {
            service->handleHostCall(m, a, r);
        });
    }
    void TearDown() override {
        // The service was given a raw pointer to the settings, so it goes before them; all three
        // are gone before the shared state is reset.
        service.reset();
        window.reset();
        settings.reset();
        SettingsProvider::resetForTests();
        KvStore::resetForTests();
        ControllerTest::TearDown();
    }

    host::BallView* ball() const { return window->floatingBall()->view(); }

    BinaryMessenger messenger;
    std::unique_ptr<host::HostMainWindow> window;
    std::unique_ptr<SettingsProvider> settings;
    std::unique_ptr<FloatingBallService> service;
    std::vector<QuickDownloadRequest> dialogs;
};

TEST_F(BallWiringTest, TheBallShowsItsPictureAndADroppedLinkOpensTheQuickDialog) {
    service->init();
    ASSERT_TRUE(waitUntil([&] { return service->isEnabled(); }));
    ASSERT_TRUE(ball());
    EXPECT_TRUE(ball()->isVisible());
    EXPECT_EQ(ball()->image().size(), QSize(112, 112));
    EXPECT_EQ(ball()->size(), QSize(56, 56));

    QMimeData mime;
    mime.setUrls({QUrl("http://127.0.0.1:1/file.bin")});
    QDropEvent drop(QPointF(28, 28), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    // QWidget declares event() protected while QObject has it public, so the call goes through the
    // base type. It hands the drop straight to the ball, without the window system.
    static_cast<QObject*>(ball())->event(&drop);
    EXPECT_TRUE(drop.isAccepted());
    ASSERT_TRUE(waitUntil([&] { return !dialogs.empty(); }));
    EXPECT_EQ(dialogs[0].url, "http://127.0.0.1:1/file.bin");
    EXPECT_EQ(dialogs[0].saveDir, "/dl");

    service->setEnabled(false);
    ASSERT_TRUE(waitUntil([&] { return !ball(); }));
}

}  // namespace
}  // namespace velmora::test
