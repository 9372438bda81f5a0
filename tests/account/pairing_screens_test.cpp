// The pairing screens against the real pairing service and a fake engine: the incoming request
// dialog, the add-device dialog and the settings page's local devices.
#include "account_fixture.h"

#include "models/settings_provider.h"
#include "services/cloud/local_pairing_service.h"
#include "support/fake_clock.h"
#include "support/fake_engine.h"
#include "widgets/kit/kit_input.h"
#include "widgets/pairing/add_device_dialog.h"
#include "widgets/pairing/incoming_pairing_dialog.h"
#include "widgets/pairing/local_device_section.h"
#include "widgets/pairing/pairing_logic.h"
#include "widgets/pairing/pairing_parts.h"

#include <QClipboard>
#include <QGuiApplication>

namespace velmora::test {
namespace {

using bindings::LinkCommand;
using bindings::LinkEvent;

// Only the kind is filled in here. Each test sets the other fields its event needs before handing
// it to the service.
LinkEvent ev(const char* kind) {
    LinkEvent e;
    e.kind = QString::fromLatin1(kind);
    return e;
}

// Runs the real service between two controlled ends: tests push engine events in through
// onLinkEvent and read what the service sent back from the fake engine's record. The service and
// the bridge are shared by the whole process, so both are reset before and after each test to keep
// pairing state from leaking into the next one.
class PairingScreensTest : public AccountScreensTest {
protected:
    void SetUp() override {
        AccountScreensTest::SetUp();
        bindings::resetBridgeForTests();
        auto fake = std::make_unique<FakeEngine>();
        // The plain pointer must be taken before the move, which leaves the unique_ptr empty. From
        // then on the bridge owns the engine.
        engine = fake.get();
        bindings::setEngineLibrary(std::move(fake));
        bindings::initializeEngine(bindings::signalHandlers());
        LocalPairingService::resetForTests();
        clock = std::make_unique<FakeClock>();
    }
    // Takes things down from the user inwards: the window goes first because its dialogs hold
    // references to the service, and the bridge goes after the service that sends through it. The
    // engine pointer must not be used once the bridge is reset.
    void TearDown() override {
        window.reset();
        LocalPairingService::resetForTests();
        clock.reset();
        bindings::resetBridgeForTests();
        AccountScreensTest::TearDown();
    }
    LocalPairingService& service() { return LocalPairingService::instance(); }
    // Command names in the order they were sent, so a test can check the sequence as well as the
    // number. The record starts at SetUp or at the last clearSent().
    QStringList sentKinds() const {
        QStringList out;
        for (const LinkCommand& c : engine->sentOf<LinkCommand>())
            out.append(c.command);
        return out;
    }
    int sentCount(const QString& kind) const { return int(sentKinds().count(kind)); }
    // The toasts shown in the window, newest last.
    QStringList toasts() const {
        QStringList out;
        // Without a toast host in the window the list is empty, so a test can take a count before
        // the first toast has been shown.
        if (auto* sonner = VelmSonner::find(window->root())) {
            for (const auto& e : sonner->entries())
                out.append(e.toast.title);
        }
        return out;
    }
    // Delivers a request the way the engine would. Only the session differs between calls, so a
    // second call stands for a newer request from the same device. The fingerprint has 32 digits,
    // more than the dialog shows.
    void incoming(const QString& session) {
        LinkEvent e = ev("incomingPairing");
        e.sessionId = session;
        e.verifyCode = QStringLiteral("482913");
        e.deviceName = QStringLiteral("Studio PC");
        e.platform = QStringLiteral("windows");
        e.fingerprint = QStringLiteral("a1b2c3d4e5f60718293a4b5c6d7e8f90");
        service().onLinkEvent(e);
    }

    // Not owned; valid from SetUp until TearDown resets the bridge.
    FakeEngine* engine = nullptr;
    std::unique_ptr<FakeClock> clock;
};

// ---- rules ----------------------------------------------------------------------------------

TEST(PairingLogic, CountdownsAndCodeTexts) {
    // A fixed instant keeps the results independent of the real time.
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(1'000'000, Qt::UTC);
    EXPECT_EQ(incomingSecondsLeft(now, now.addSecs(60)), 60);
    // An incoming request rounds up: with 1 ms left it still reads 1 s, so 0 is shown only once
    // the request has really expired. A missing expiry counts as expired too.
    EXPECT_EQ(incomingSecondsLeft(now, now.addMSecs(1)), 1);
    EXPECT_EQ(incomingSecondsLeft(now, now.addMSecs(-5)), 0);
    EXPECT_EQ(incomingSecondsLeft(now, std::nullopt), 0);
    // A pairing code rounds down instead: 299,999 ms is 299 s. The result is also held between 0
    // and 999999, so 1,000,000 s is cut to 999999 and a time in the past gives 0.
    EXPECT_EQ(codeSecondsLeft(now, now.addMSecs(299'999)), 299);
    EXPECT_EQ(codeSecondsLeft(now, now.addSecs(1'000'000)), 999999);
    EXPECT_EQ(codeSecondsLeft(now, now.addSecs(-3)), 0);
    EXPECT_EQ(spacedCode(QStringLiteral("123")), QStringLiteral("1  2  3"));
}

TEST(PairingLogic, ManualAddressAndCodeChecks) {
    // An empty problem means that the address is accepted.
    struct Case {
        const char* host;
        const char* port;
        std::optional<AddressProblem> problem;
    };
    // The host is checked first: blank host and port 0 together report the host. Ports 1 and 65535
    // are the accepted ends of the range, 0 and 65536 fall just outside, and spaces around a port
    // are ignored.
    const Case cases[] = {
        {"192.168.1.5", "65535", std::nullopt}, {"192.168.1.5", "1", std::nullopt},
        {"   ", "0", AddressProblem::host},     {"h", "0", AddressProblem::port},
        {"h", "65536", AddressProblem::port},   {"h", "abc", AddressProblem::port},
        {"h", "", AddressProblem::port},        {"h", " 17800 ", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.host) + ":" + c.port);
        EXPECT_EQ(checkManualAddress(QString::fromLatin1(c.host), QString::fromLatin1(c.port)),
                  c.problem);
    }
    // This text is six characters long but holds only five digits, so checking the length alone
    // would let it through.
    EXPECT_FALSE(pairingCodeComplete(QStringLiteral(" 12345")));
    EXPECT_TRUE(pairingCodeComplete(QStringLiteral("123456")));
}

TEST(PairingLogic, AddressLinesFollowTheLanSwitch) {
    const QStringList found = {QStringLiteral("192.168.1.20"), QStringLiteral("10.0.0.4")};
    // With the switch off the loopback address is listed even though other addresses were found.
    // With it on, loopback is only the fallback for an empty list; otherwise each address found
    // gets the port, in the order given.
    EXPECT_EQ(localAddressLines(false, found, 17800), QStringList{"127.0.0.1:17800"});
    EXPECT_EQ(localAddressLines(true, {}, 17801), QStringList{"127.0.0.1:17801"});
    EXPECT_EQ(localAddressLines(true, found, 17800),
              (QStringList{"192.168.1.20:17800", "10.0.0.4:17800"}));
}

// ---- incoming request -----------------------------------------------------------------------

TEST_F(PairingScreensTest, IncomingRequestCountsDownFromSixtyAndIsDroppedUnanswered) {
    // The request has to be pending in the service before the dialog opens. The fake clock does
    // not move in between, so the dialog starts at the full 60 s.
    incoming(QStringLiteral("s1"));
    bool closed = false;
    auto* dialog = showIncomingPairingDialog(window->root(), service(), [&] { closed = true; });
    QPointer<IncomingPairingDialog> guard(dialog);
    spinEventLoop();
    EXPECT_EQ(dialog->countdownText(), QStringLiteral("Expires in 60 s"));
    EXPECT_EQ(dialog->codeText(), QStringLiteral("4  8  2  9  1  3"));
    // Only the first 16 of the 32 digits are shown, in upper case.
    EXPECT_EQ(dialog->fingerprintText(), QStringLiteral("A1B2C3D4E5F60718"));
    QStringList shown;
    // Steps one second at a time and keeps the text after each step, so the list runs from 59 down
    // to 1. The request must still be pending at the last of them; the sixtieth second, below,
    // drops it.
    for (int i = 0; i < 59; ++i) {
        clock->advance(1000);
        shown.append(dialog->countdownText());
    }
    EXPECT_EQ(shown.first(), QStringLiteral("Expires in 59 s"));
    EXPECT_EQ(shown.last(), QStringLiteral("Expires in 1 s"));
    EXPECT_TRUE(service().incomingPairing());
    clock->advance(1000);
    EXPECT_FALSE(service().incomingPairing());
    // The service drops the request at once, but the close callback may need the event loop, so
    // the test waits for it.
    EXPECT_TRUE(waitUntil([&] { return closed; }));
    EXPECT_TRUE(engine->sentOf<LinkCommand>().empty());  // no answer to the other device
}

TEST_F(PairingScreensTest, OnlyAcceptPairsAndTheOutsideDoesNotClose) {
    incoming(QStringLiteral("s1"));
    bool closed = false;
    auto* dialog = showIncomingPairingDialog(window->root(), service(), [&] { closed = true; });
    spinEventLoop();
    // A press on the veil does nothing.
    QTest::mouseClick(window->root(), Qt::LeftButton, {}, QPoint(5, 5));
    spinEventLoop();
    EXPECT_FALSE(closed);
    EXPECT_TRUE(engine->sentOf<LinkCommand>().empty());
    press(dialog->acceptButton());
    EXPECT_TRUE(waitUntil([&] { return closed; }));
    const auto sent = engine->sentOf<LinkCommand>();
    // Stops the test here if nothing was sent, since the lines below index into the list.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].command, QStringLiteral("approveIncoming"));
    EXPECT_EQ(sent[0].sessionId, QStringLiteral("s1"));
    EXPECT_TRUE(sent[0].accept);
}

TEST_F(PairingScreensTest, ANewerRequestClosesTheDialogShown) {
    incoming(QStringLiteral("s1"));
    bool closed = false;
    showIncomingPairingDialog(window->root(), service(), [&] { closed = true; });
    spinEventLoop();
    // The service keeps one incoming request, so s2 replaces s1. The open dialog closes and does
    // not switch to s2, which means an answer given in it cannot land on a request the user has
    // not seen.
    incoming(QStringLiteral("s2"));
    EXPECT_TRUE(waitUntil([&] { return closed; }));
    // Closing the dialog for s1 must not clear the request that replaced it.
    EXPECT_EQ(service().incomingPairing()->sessionId, QStringLiteral("s2"));
}

// ---- add-device dialog ------------------------------------------------------------------------

TEST_F(PairingScreensTest, SignedOutOpensOnTheLocalTabAndTabsKeepInputs) {
    auto* dialog = showAddDeviceDialog(window->root(), service(), *auth);
    spinEventLoop();
    EXPECT_EQ(dialog->tab(), AddDeviceDialog::Tab::local);
    // Discovery belongs to the local tab: opening on that tab starts it without any action by the
    // user.
    EXPECT_EQ(sentKinds(), QStringList{"startDiscovery"});
    dialog->codeInput()->setText(QStringLiteral("1234567"));
    EXPECT_EQ(dialog->codeInput()->text(), QStringLiteral("123456"));  // no seventh character
    dialog->toggleManualAddress();
    dialog->hostInput()->setText(QStringLiteral("10.0.0.9"));
    dialog->portInput()->setText(QStringLiteral("17801"));
    // A round trip through the other tab. What was typed and the opened address fields must
    // survive it, while discovery stops on leaving and starts again on return.
    dialog->switchTab(AddDeviceDialog::Tab::account);
    dialog->switchTab(AddDeviceDialog::Tab::local);
    EXPECT_EQ(dialog->codeInput()->text(), QStringLiteral("123456"));
    EXPECT_EQ(dialog->hostInput()->text(), QStringLiteral("10.0.0.9"));
    EXPECT_EQ(dialog->portInput()->text(), QStringLiteral("17801"));
    EXPECT_TRUE(dialog->manualAddressOpen());
    EXPECT_TRUE(dialog->hostInput()->isVisible());
    EXPECT_TRUE(dialog->codeInput()->isVisible());
    EXPECT_EQ(sentKinds(), (QStringList{"startDiscovery", "stopDiscovery", "startDiscovery"}));
    dialog->close();
    // The three commands so far are joined by a fourth when the dialog has gone, so discovery does
    // not keep running without a screen. It may be sent a little after close(), hence the wait.
    EXPECT_TRUE(waitUntil([&] { return sentKinds().size() == 4; }));
    EXPECT_EQ(sentKinds().last(), QStringLiteral("stopDiscovery"));
}

TEST_F(PairingScreensTest, ManualConnectChecksHostThenPortThenCode) {
    auto* dialog = showAddDeviceDialog(window->root(), service(), *auth);
    dialog->toggleManualAddress();
    using Text = QString (S::*)() const;
    // The expected toast is a pointer to a text getter of S, so the table names the message
    // without fixing its language.
    struct Case {
        const char* host;
        const char* port;
        const char* code;
        Text toast;  // none: pairing begins
    };
    // Only the last row passes all three checks. The first has a bad host and a bad port and must
    // report the host; the port rows carry a complete code, so nothing but the port can stop them.
    const Case cases[] = {
        {"  ", "0", "123456", &S::localPairingHostRequired},
        {"10.0.0.9", "0", "123456", &S::localPairingPortInvalid},
        {"10.0.0.9", "65536", "123456", &S::localPairingPortInvalid},
        {"10.0.0.9", "x", "123456", &S::localPairingPortInvalid},
        {"10.0.0.9", "", "123456", &S::localPairingPortInvalid},
        {"10.0.0.9", "65535", " 12345", &S::localPairingCodeIncomplete},
        {"10.0.0.9", "65535", "123456", nullptr},
    };
    const S s = LocaleScope::of(window->root());
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.host) + "|" + c.port + "|" + c.code);
        // Drops the discovery command and whatever earlier rows sent, so the counts below belong
        // to this row alone.
        engine->clearSent();
        dialog->hostInput()->setText(QString::fromLatin1(c.host));
        dialog->portInput()->setText(QString::fromLatin1(c.port));
        dialog->codeInput()->setText(QString::fromLatin1(c.code));
        // Toasts pile up over the rows, so each row is measured against the number shown before
        // it.
        const int before = int(toasts().size());
        dialog->connectManual();
        if (c.toast) {
            ASSERT_EQ(int(toasts().size()), before + 1);
            EXPECT_EQ(toasts().last(), (s.*c.toast)());
            EXPECT_EQ(sentCount(QStringLiteral("beginPairing")), 0);
        } else {
            const auto sent = engine->sentOf<LinkCommand>();
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_EQ(sent[0].host, QStringLiteral("10.0.0.9"));
            EXPECT_EQ(sent[0].port, 65535);
            EXPECT_EQ(sent[0].code, QStringLiteral("123456"));
        }
    }
}

TEST_F(PairingScreensTest, SearchTimesOutAfterEightSecondsAndRetrySearchesAgain) {
    auto* dialog = showAddDeviceDialog(window->root(), service(), *auth);
    const S s = LocaleScope::of(window->root());
    EXPECT_TRUE(dialog->shownTexts().contains(s.localPairingDiscovering()));
    // Stops 1 ms short of the 8,000 ms limit, then crosses it, which pins the limit from both
    // sides.
    clock->advance(7999);
    EXPECT_FALSE(dialog->searchTimedOut());
    clock->advance(1);
    EXPECT_TRUE(dialog->searchTimedOut());
    EXPECT_TRUE(dialog->shownTexts().contains(s.localPairingNoDevices()));
    dialog->retryScan();
    EXPECT_TRUE(dialog->shownTexts().contains(s.localPairingDiscovering()));
    // A peer listed cancels the timer: the nothing-found state does not come back.
    LinkEvent found = ev("discovered");
    found.discovered =
        bindings::LinkDiscoveredPiece{"fp", "Den", "linux", "10.0.0.7", 17800, {}, {}};
    service().onLinkEvent(found);
    // Longer than the 8 s limit: a timer left running after the retry would have fired by now.
    clock->advance(9000);
    EXPECT_FALSE(dialog->searchTimedOut());
    EXPECT_TRUE(dialog->shownTexts().contains(QStringLiteral("10.0.0.7:17800")));
}

TEST_F(PairingScreensTest, ThePairedToastComesOnlyAfterPaired) {
    const S s = LocaleScope::of(window->root());
    // Each outcome gets a new dialog in the same window, taken through the same steps up to
    // waiting. Only the final event differs.
    for (const char* outcome : {"paired", "pairingRejected", "error"}) {
        SCOPED_TRACE(outcome);
        auto* dialog = showAddDeviceDialog(window->root(), service(), *auth);
        dialog->codeInput()->setText(QStringLiteral("123456"));
        dialog->connectTo(QStringLiteral("10.0.0.7"), 17800);
        LinkEvent challenge = ev("pairingChallenge");
        challenge.token = QStringLiteral("t");
        challenge.verifyCode = QStringLiteral("777111");
        challenge.deviceName = QStringLiteral("Den");
        service().onLinkEvent(challenge);
        EXPECT_TRUE(dialog->shownTexts().contains(s.localPairingSasTitle()));
        // Confirming on this side is not enough: the dialog waits until the engine reports how the
        // pairing ended.
        dialog->confirm();
        EXPECT_TRUE(dialog->waiting());
        EXPECT_TRUE(dialog->shownTexts().contains(s.localPairingWaitingPeer()));
        // Read while waiting, so the difference shows what the final event alone added.
        const int before = int(toasts().size());
        LinkEvent end = ev(outcome);
        // An error event names the command that failed, here the confirmation, and carries its own
        // text, which the dialog shows as it is. A rejection has no such text and gets the general
        // message.
        if (std::string(outcome) == "error") {
            end.command = QStringLiteral("confirmPairing");
            end.error = QStringLiteral("connection lost");
        }
        service().onLinkEvent(end);
        EXPECT_FALSE(dialog->waiting());
        const QStringList shown = dialog->shownTexts();
        if (std::string(outcome) == "paired") {
            ASSERT_EQ(int(toasts().size()), before + 1);
            EXPECT_EQ(toasts().last(), s.localPairingPaired(QStringLiteral("Den")));
            // The code the other device showed is used up.
            EXPECT_EQ(dialog->codeInput()->text(), QString());
        } else {
            // After a failure the typed code stays, so the user can try again without entering it
            // once more.
            EXPECT_EQ(dialog->codeInput()->text(), QStringLiteral("123456"));
            EXPECT_EQ(int(toasts().size()), before);
            EXPECT_TRUE(shown.contains(std::string(outcome) == "error"
                                           ? QStringLiteral("connection lost")
                                           : s.localPairingNotCompleted()))
                << shown.join(u'|').toStdString();
        }
        // Closed before the next round so that two dialogs never share the window.
        dialog->close();
        spinEventLoop();
    }
}

// ---- local devices section --------------------------------------------------------------------

class LocalSectionTest : public PairingScreensTest {
protected:
    // The section gets its network addresses from a function, so tests decide what the machine
    // appears to have. That function keeps its own copy of the list, because it can be called
    // after open() has returned. The window owns the section, but a test may delete it earlier.
    LocalDeviceSection* open(QStringList addresses = {QStringLiteral("192.168.1.20")}) {
        auto* section = new LocalDeviceSection(
            settings, service(), [this](QWidget*) { ++addOpened; },
            [addresses] {
                QList<LocalInterface> out;
                for (const QString& a : addresses)
                    out.append({QStringLiteral("eth0"), a});
                return out;
            },
            window->root());
        section->resize(700, 600);
        section->show();
        spinEventLoop();
        return section;
    }
    // Reports the engine's current code with its lifetime in seconds. An empty value with 0 takes
    // the code back.
    void code(const QString& value, qint64 ttl) {
        LinkEvent e = ev("code");
        e.code = value;
        e.expiresIn = ttl;
        service().onLinkEvent(e);
    }
    // Outlives the section that refers to it: TearDown destroys the window before the fixture's
    // members go.
    SettingsProvider settings;
    int addOpened = 0;
};

TEST_F(LocalSectionTest, AddressLinesFollowTheLanSwitchAndPort) {
    auto* section = open();
    EXPECT_EQ(sentKinds(), QStringList{"listDevices"});
    // An address was supplied, but the LAN switch is off at first, so only loopback is listed. The
    // changes below must show at once in the section already open.
    EXPECT_EQ(section->addressLines(), QStringList{"127.0.0.1:17800"});
    settings.setLocalServerLanEnabled(true);
    EXPECT_EQ(section->addressLines(), QStringList{"192.168.1.20:17800"});
    settings.setLocalServerPort(17900);
    EXPECT_EQ(section->addressLines(), QStringList{"192.168.1.20:17900"});
    delete section;
    // The settings carry over to the new section: the switch is still on and the port still 17900,
    // so loopback appears here only because no address was found.
    section = open({});
    EXPECT_EQ(section->addressLines(), QStringList{"127.0.0.1:17900"});
}

TEST_F(LocalSectionTest, ACodeCountsDownAndIsGivenUpOnceWhenExpired) {
    auto* section = open();
    // This only asks for a code. The code itself arrives later as an event, which the next call
    // plays.
    section->generateCode();
    EXPECT_EQ(sentCount(QStringLiteral("generateCode")), 1);
    code(QStringLiteral("482913"), 300);
    clock->advance(1);  // a moment later
    clock->advance(999);
    EXPECT_EQ(section->codeBox()->shownText(), QStringLiteral("4  8  2  9  1  3"));
    // The two steps add up to 1,000 ms of the 300 s, which leaves exactly 299.
    EXPECT_EQ(section->remainingText(), QStringLiteral("Valid for 299 s"));
    section->copyCode();
    // The clipboard gets the bare digits, without the spacing used on screen.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("482913"));
    // Now 301 s after the code arrived, so it has run out. The service forgets it, while the
    // section keeps it to show as expired next to the button for a new one.
    clock->advance(300'000);
    EXPECT_EQ(section->expiredCode(), QStringLiteral("482913"));
    EXPECT_FALSE(service().pairingCode());
    ASSERT_TRUE(section->codeBox());
    EXPECT_TRUE(section->generateButton());
    // Further ticks and the section's destruction must not give the code up again, so the count is
    // taken after both.
    clock->advance(5000);
    delete section;
    EXPECT_EQ(sentCount(QStringLiteral("stopAdvertising")), 1);
}

// The engine takes back a code that a device paired with: the section offers a new one, with no
// countdown and no "expired" box.
TEST_F(LocalSectionTest, ACodeUsedUpByAPairingIsNoLongerShown) {
    auto* section = open();
    code(QStringLiteral("482913"), 300);
    clock->advance(1000);
    ASSERT_TRUE(section->codeBox());
    code(QString(), 0);
    // Ticks on after the withdrawal: a countdown still running would bring back the remaining time
    // or mark the code as expired.
    for (int i = 0; i < 3; ++i)
        clock->advance(1000);
    EXPECT_FALSE(section->codeBox());
    EXPECT_TRUE(section->generateButton());
    EXPECT_EQ(section->remainingText(), QString());
    EXPECT_FALSE(section->expiredCode());
    delete section;
}

TEST_F(LocalSectionTest, UnpairAsksFirstAndTheRowWaitsForTheAnswer) {
    // The list arrives before the section exists, so the section has to pick it up from the
    // service when it opens.
    LinkEvent list = ev("devices");
    list.devices.append({"fp1", "Den", "linux", true, 0});
    list.devices.append({"fp2", "Phone", "ios", false, 0});
    service().onLinkEvent(list);
    auto* section = open();
    EXPECT_TRUE(section->deviceTexts().contains(QStringLiteral("Den")));
    // Comes from the second device, whose flag is false.
    EXPECT_TRUE(section->deviceTexts().contains(QStringLiteral("Offline")));
    ASSERT_EQ(section->unpairButtons().size(), 2);
    KitDialog* confirm = section->confirmUnpair(QStringLiteral("fp1"));
    spinEventLoop();
    confirm->close();  // cancelled
    spinEventLoop();
    EXPECT_EQ(sentCount(QStringLiteral("removeDevice")), 0);
    confirm = section->confirmUnpair(QStringLiteral("fp1"));
    spinEventLoop();
    // The last button found is taken as the one that confirms, so this depends on the order in
    // which the dialog creates its buttons.
    QList<KitButton*> buttons = confirm->findChildren<KitButton*>();
    ASSERT_FALSE(buttons.isEmpty());
    press(buttons.last());
    spinEventLoop();
    ASSERT_EQ(sentCount(QStringLiteral("removeDevice")), 1);
    EXPECT_EQ(engine->sentOf<LinkCommand>().back().fingerprint, QStringLiteral("fp1"));
    // Sending the command does not remove the row. It stays until the engine reports the device as
    // unpaired, so a removal that fails would not hide a device that is still paired.
    EXPECT_TRUE(section->deviceTexts().contains(QStringLiteral("Den")));
    LinkEvent gone = ev("unpaired");
    gone.fingerprint = QStringLiteral("fp1");
    service().onLinkEvent(gone);
    EXPECT_FALSE(section->deviceTexts().contains(QStringLiteral("Den")));
    // The section does not open the add dialog itself; it calls the function given in open(),
    // which counts here.
    press(section->addButton());
    EXPECT_EQ(addOpened, 1);
}

}  // namespace
}  // namespace velmora::test
