// The pairing screens, light and dark: a request from another device, the add-device dialog
// (peers found, the verification step) and the settings page's local devices with a code.
#include "account/account_fixture.h"
#include "models/settings_provider.h"
#include "services/cloud/local_pairing_service.h"
#include "shots.h"
#include "support/fake_engine.h"
#include "widgets/kit/kit_input.h"
#include "widgets/pairing/add_device_dialog.h"
#include "widgets/pairing/incoming_pairing_dialog.h"
#include "widgets/pairing/local_device_section.h"

namespace velmora::test {
namespace {

using bindings::LinkEvent;

// Plays pairing from the service's side: hand-made LinkEvents go into the shared
// LocalPairingService, and the dialogs and the device section given that service are rendered
// afterwards, first light, then dark. ev() makes an event of one kind and the test fills in the
// fields it needs. Both passes use the same service and window, so each request or challenge is
// answered and the dialogs closed before the next step.
LinkEvent ev(const char* kind) {
    LinkEvent e;
    e.kind = QString::fromLatin1(kind);
    return e;
}

class PairingShots : public AccountScreensTest {
protected:
    // The fake engine has to be installed on a freshly reset bridge before initializeEngine()
    // runs, and the service is reset last so it starts with nothing from an earlier test.
    void SetUp() override {
        AccountScreensTest::SetUp();
        bindings::resetBridgeForTests();
        bindings::setEngineLibrary(std::make_unique<FakeEngine>());
        bindings::initializeEngine(bindings::signalHandlers());
        LocalPairingService::resetForTests();
    }
    void TearDown() override {
        // The window goes first: its widgets were handed a reference to the service that the next
        // line resets.
        window.reset();
        LocalPairingService::resetForTests();
        bindings::resetBridgeForTests();
        AccountScreensTest::TearDown();
    }
    LocalPairingService& service() { return LocalPairingService::instance(); }
    void shoot(const QString& name, bool dark) {
        spinEventLoop(5);
        EXPECT_TRUE(shots::renderToPng(
            window->root(),
            shots::path(QStringLiteral("pairing_%1_%2.png").arg(name, dark ? "dark" : "light"))));
    }
    void closeDialogs() {
        // The pointer is checked because find() may give no layer.
        if (OverlayLayer* layer = OverlayLayer::find(window->root()))
            layer->closeAll();
        spinEventLoop(5);
    }
};

TEST_F(PairingShots, IncomingAddDeviceAndLocalDevices) {
    for (bool dark : {false, true}) {
        window->setDark(dark);
        LinkEvent request = ev("incomingPairing");
        request.sessionId = QStringLiteral("s1");
        request.verifyCode = QStringLiteral("482913");
        request.deviceName = QStringLiteral("Studio PC");
        request.platform = QStringLiteral("windows");
        request.fingerprint = QStringLiteral("9f2c41d07be3a8556c01e2f4d9a7b3c8");
        // The dialog below is handed only the service, not the request, so the event has to be in
        // the service before it opens.
        service().onLinkEvent(request);
        showIncomingPairingDialog(window->root(), service(), {});
        shoot("incoming", dark);
        // Answers the request before closing, as the dark pass sends one with the same session id
        // again.
        service().approveIncoming(false);
        closeDialogs();

        AddDeviceDialog* dialog = showAddDeviceDialog(window->root(), service(), *auth);
        for (const auto& [fp, name, platform, host] :
             {std::tuple{"fp1", "Den laptop", "linux", "192.168.1.23"},
              std::tuple{"fp2", "Kitchen Mac", "macos", "192.168.1.40"}}) {
            LinkEvent found = ev("discovered");
            found.discovered =
                bindings::LinkDiscoveredPiece{fp, name, platform, host, 17800, {}, {}};
            // The dialog is already open, so these peers reach it as updates from the service, as
            // they would during a real search.
            service().onLinkEvent(found);
        }
        // Four digits, where the codes elsewhere in this test have six, so the field is pictured
        // half filled.
        dialog->codeInput()->setText(QStringLiteral("4829"));
        dialog->toggleManualAddress();
        dialog->hostInput()->setText(QStringLiteral("192.168.1.23"));
        shoot("add_device_local", dark);
        dialog->switchTab(AddDeviceDialog::Tab::account);
        shoot("add_device_account", dark);
        // Back to the local tab before the challenge arrives, as the account tab was shown for the
        // last picture.
        dialog->switchTab(AddDeviceDialog::Tab::local);
        LinkEvent challenge = ev("pairingChallenge");
        challenge.token = QStringLiteral("t");
        challenge.verifyCode = QStringLiteral("305118");
        challenge.deviceName = QStringLiteral("Den laptop");
        service().onLinkEvent(challenge);
        shoot("add_device_verify", dark);
        service().confirmPairing(false);
        closeDialogs();

        // Declared before the section that takes it by reference; the section is deleted by hand
        // at the end of the pass, while this object still exists. Left to its parent, the section
        // would outlive it.
        SettingsProvider settings;
        LinkEvent code = ev("code");
        code.code = QStringLiteral("730264");
        code.expiresIn = 300;
        service().onLinkEvent(code);
        LinkEvent list = ev("devices");
        // Carries the fingerprint and name of the first peer found above; the second device was
        // not among those peers.
        list.devices.append({"fp1", "Den laptop", "linux", true, 0});
        list.devices.append({"fp3", "Pixel", "android", false, 0});
        service().onLinkEvent(list);
        auto* section = new LocalDeviceSection(
            settings, service(), {},
            [] {
                // A fixed interface list keeps the picture independent of the machine's own
                // network.
                return QList<LocalInterface>{
                    {QStringLiteral("eth0"), QStringLiteral("192.168.1.20")}};
            },
            window->root());
        section->setGeometry(20, 20, 640, 640);
        section->show();
        shoot("local_devices", dark);
        delete section;
    }
}

}  // namespace
}  // namespace velmora::test
