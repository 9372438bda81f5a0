// Two instances pair over the local network and one sends the other a download: this side is the
// application's window over the engine library; the peer is a second engine on its own data
// folder and port. The user types the peer's code in the add-device dialog, both confirm the
// same verification code, the toast and the sidebar row show, and a link sent through the
// download dialogs' hand-over completes on the peer.
#include "app/app_service_hooks.h"
#include "models/download_controller.h"
#include "models/settings_provider.h"
#include "pages/home_page.h"
#include "services/cloud/local_pairing_service.h"
#include "services/device_handoffs.h"
#include "support/engine_harness.h"
#include "support/engine_library_session.h"
#include "support/http_server.h"
#include "support/loopback_listener.h"
#include "support/scoped_env.h"
#include "support/temp_data_dir.h"
#include "support/themed_window.h"
#include "support/wait_until.h"
#include "widgets/common/velm_sonner.h"
#include "widgets/kit/kit_input.h"
#include "widgets/kit/overlay_layer.h"
#include "widgets/pairing/add_device_dialog.h"
#include "widgets/sidebar/sidebar_rows.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace velmora::test {
namespace {

using bindings::LinkCommand;
using bindings::LinkEvent;

void click(QWidget* widget) {
    QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
}

// Clicks the shown widget of that name as soon as there is one (the dialog rebuilds its tab as
// peers are found, so a widget found earlier may be gone).
bool clickWhenShown(QWidget* root, const QString& name) {
    return waitUntil(
        [&] {
            for (QWidget* w : root->findChildren<QWidget*>(name)) {
                if (w->isVisible() && w->width() > 0) {
                    click(w);
                    return true;
                }
            }
            return false;
        },
        30000);
}

TEST(PairingEndToEnd, PairByCodeThenSendADownloadThatCompletesOnThePeer) {
    QTemporaryDir home;
    ScopedEnv homeEnv("HOME", home.path().toStdString());
    ScopedEnv configEnv("XDG_CONFIG_HOME", (home.path() + "/.config").toStdString());
    TempDataDir data;
    TestHttpServer files;
    const std::string content = TestHttpServer::randomContent(400 * 1024 + 3, 5);
    files.addFile("/files/sent.bin", content);

    // The peer: its own data folder, port and download folder.
    QTemporaryDir peerDir;
    const int peerPort = freeLoopbackPort();
    const QString peerDownloads = peerDir.path() + "/downloads";
    QDir().mkpath(peerDownloads);
    const std::string peerData = peerDir.path().toStdString() + "/data";
    writeEngineConfig(peerData, {{"local_server_port", std::to_string(peerPort)},
                                 {"default_save_dir", peerDownloads.toStdString()}});
    EngineHarness peer(peerData, nullptr, false, std::nullopt,
                       [](engine::EngineOptions& o) { o.link = true; });
    ASSERT_TRUE(
        peer.posts().waitUntil([&] { return peer.engine().link().listenPort() == peerPort; }));

    startEngineLibrary();
    useEnglishTexts();
    LocalPairingService::resetForTests();
    {
        ThemedWindow window(false, 1.0, QSize(1200, 820));
        new VelmSonner(window.root());
        HomePageEnv env;
        installPairingLinks(env.links);
        auto* page = new HomePage(std::move(env), window.root());
        page->setGeometry(window.root()->rect());
        window.root()->show();
        ASSERT_TRUE(waitUntil([&] { return page->settings().isLoaded(); }, 30000));
        // This instance listens on a port of its own too.
        page->settings().setLocalServerPort(freeLoopbackPort());
        LocalPairingService& service = LocalPairingService::instance();
        ASSERT_TRUE(service.attached());

        // The peer shows a code; the user types it with the peer's address.
        size_t mark = peer.posts().count();
        peer.send(LinkCommand{"generateCode", {}, 0, {}, {}, false, {}, {}, {}, {}, {}});
        const auto code = peer.posts().waitFor<LinkEvent>(
            [](const LinkEvent& e) { return e.kind == QLatin1String("code"); }, kWait, mark);
        ASSERT_TRUE(code);
        page->links().showAddDeviceDialog(page);
        AddDeviceDialog* dialog = nullptr;
        ASSERT_TRUE(waitUntil(
            [&] { return (dialog = window.root()->findChild<AddDeviceDialog*>()) != nullptr; }));
        ASSERT_EQ(dialog->tab(), AddDeviceDialog::Tab::local);
        dialog->codeInput()->setText(code->code);
        ASSERT_TRUE(clickWhenShown(dialog, QStringLiteral("manualToggle")));
        ASSERT_TRUE(dialog->manualAddressOpen());
        dialog->hostInput()->setText(QStringLiteral("127.0.0.1"));
        dialog->portInput()->setText(QString::number(peerPort));
        mark = peer.posts().count();
        ASSERT_TRUE(clickWhenShown(dialog, QStringLiteral("manualConnect")));

        // Both sides show the same verification code; this user confirms, the peer approves.
        ASSERT_TRUE(waitUntil([&] { return service.pendingChallenge().has_value(); }, 30000))
            << service.lastError().value_or(QString()).toStdString();
        const auto incoming = peer.posts().waitFor<LinkEvent>(
            [](const LinkEvent& e) { return e.kind == QLatin1String("incomingPairing"); }, kWait,
            mark);
        ASSERT_TRUE(incoming);
        EXPECT_EQ(incoming->verifyCode, service.pendingChallenge()->code);
        ASSERT_TRUE(clickWhenShown(dialog, QStringLiteral("sasConfirm")));
        EXPECT_TRUE(dialog->waiting());
        LinkCommand approve{"approveIncoming", {}, 0, {}, {}, true, {}, {}, {}, {}, {}};
        approve.sessionId = incoming->sessionId;
        peer.send(approve);

        const QString peerName = service.pendingChallenge()->peerName;
        auto toastShown = [&] {
            for (const auto& e : VelmSonner::of(window.root()).entries()) {
                if (e.toast.title == QStringLiteral("Paired with ") + peerName)
                    return true;
            }
            return false;
        };
        ASSERT_TRUE(waitUntil(toastShown, 30000));
        // The code is used up on both sides: gone from this dialog, taken back by the peer.
        EXPECT_EQ(dialog->codeInput()->text(), QString());
        EXPECT_TRUE(peer.posts().waitFor<LinkEvent>(
            [](const LinkEvent& e) { return e.kind == QLatin1String("code") && e.code.isEmpty(); },
            kWait, mark));
        ASSERT_TRUE(waitUntil([&] { return service.localDevices().size() == 1; }, 30000));
        ASSERT_TRUE(waitUntil(
            [&] {
                for (LocalDeviceRow* row : window.root()->findChildren<LocalDeviceRow*>()) {
                    if (row->isVisible())
                        return true;
                }
                return false;
            },
            30000));
        EXPECT_EQ(service.localDevices()[0].fingerprint, peer.engine().link().fingerprint());
        EXPECT_TRUE(peer.posts().waitFor<LinkEvent>(
            [](const LinkEvent& e) { return e.kind == QLatin1String("paired"); }, kWait, mark));
        OverlayLayer::of(window.root()).closeAll();
        spinEventLoop();

        // The download dialogs' hand-over lists the peer and sends it the link.
        DownloadHandoffs handoffs;
        addDeviceHandoffs(handoffs);
        const QList<TargetDevice> targets = handoffs.targetDevices();
        ASSERT_EQ(targets.size(), 1);
        EXPECT_TRUE(targets[0].local);
        EXPECT_EQ(targets[0].label, peerName);
        mark = peer.posts().count();
        std::optional<bool> sent;
        handoffs.dispatchToDevice(targets[0], QString::fromStdString(files.url("/files/sent.bin")),
                                  QString(), std::nullopt, [&](bool ok) { sent = ok; });
        ASSERT_TRUE(waitUntil([&] { return sent.has_value(); }, 30000));
        EXPECT_TRUE(*sent);
        const QString id = peer.waitForNewTaskId(mark);
        ASSERT_FALSE(id.isEmpty());
        const auto done = peer.waitFinished(id);
        ASSERT_TRUE(done);
        EXPECT_EQ(done->status, kCompleted);
        QFile landed(peerDownloads + "/sent.bin");
        ASSERT_TRUE(landed.open(QIODevice::ReadOnly));
        EXPECT_EQ(landed.readAll().toStdString(), content);
        delete page;
    }
    LocalPairingService::resetForTests();
    resetClientState();
}

}  // namespace
}  // namespace velmora::test
