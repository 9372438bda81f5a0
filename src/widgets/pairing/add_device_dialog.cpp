/*
 * Shows an account's devices on one tab and pairs with a device on the local network on the other.
 * The services hold the devices, peers, pending challenge and errors; the dialog adds flags for
 * the tab, the search timeout, the address section and the wait for the peer. Changes end in
 * rebuild(), which replaces the shown content with a fresh build from that state. On the local tab
 * the typed code and an address go to beginPairing(), and a pending challenge then takes over the
 * tab until confirm() or reject() answers it. Closing has to reach onClosed(), which stops
 * discovery.
 */
#include "widgets/pairing/add_device_dialog.h"

#include "base/clock.h"
#include "i18n/locale_scope.h"
#include "services/cloud/cloud_auth_service.h"
#include "services/cloud/device_identity.h"
#include "services/cloud/local_pairing_service.h"
#include "widgets/account/account_logic.h"
#include "widgets/account/account_parts.h"
#include "widgets/kit/icon.h"
#include "widgets/kit/kit_input.h"
#include "widgets/kit/kit_style.h"
#include "widgets/pairing/pairing_logic.h"
#include "widgets/pairing/pairing_parts.h"
#include "widgets/settings/section_parts.h"
#include "widgets/sidebar/sidebar_logic.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QScrollArea>
#include <QVBoxLayout>

namespace velmora {

namespace {

// Hands out a function rather than a colour, so the label's colour comes from whichever context it
// is called with.
KitLabel::ColorFn successColor() {
    return [](const KitContext& k) { return k.colors.success(); };
}

KitLabel::ColorFn warningColor() {
    return [](const KitContext& k) { return k.colors.warning(); };
}

KitLabel* wrapped(KitLabel* label) {
    label->setWordWrap(true);
    return label;
}

// The success-tinted banner of the account tab.
class Banner : public QWidget {
public:
    explicit Banner(QWidget* parent) : QWidget(parent) {}

protected:
    void paintEvent(QPaintEvent*) override {
        KitPaint p(this);
        if (!p)
            return;
        const QColor c = p.kit().colors.success();
        paintRoundedRect(*p, p.rect, 8, p.kit().metrics.subtle(c), p.kit().metrics.soft(c));
    }
};

}  // namespace

AddDeviceDialog::AddDeviceDialog(LocalPairingService& pairing, CloudAuthService& auth,
                                 QWidget* parent)
    : KitDialog(LocaleScope::of(parent).addDeviceEntry(), QString(), parent),
      pairing_(pairing),
      auth_(auth) {
    const S s = LocaleScope::of(parent);
    // The inputs belong to the dialog, so typed text survives tab switches and rebuilds.
    code_ = new KitInput(this);
    code_->setPlaceholderText(s.localPairingCodePlaceholder());
    code_->setMaxLength(6);
    code_->setInputMethodHints(Qt::ImhDigitsOnly);
    host_ = new KitInput(this);
    host_->setPlaceholderText(QStringLiteral("192.168.1.5"));
    port_ = new KitInput(this);
    port_->setPlaceholderText(QStringLiteral("17800"));
    // The port starts with real text, so a user who keeps it has only the host to type; the host
    // field has a mere placeholder and reads as empty until something is entered.
    port_->setText(QStringLiteral("17800"));
    port_->setInputMethodHints(Qt::ImhDigitsOnly);
    // As children of the dialog outside any layout they must stay hidden; buildLocalTab() shows
    // them once it has placed them.
    for (QWidget* w :
         {static_cast<QWidget*>(code_), static_cast<QWidget*>(host_), static_cast<QWidget*>(port_)})
        w->hide();

    auto* tabs = new QHBoxLayout();
    tabs->setSpacing(4);
    accountTab_ = new KitButton(KitButtonVariant::ghost, s.addDeviceTabAccount(), this);
    accountTab_->setOnClicked([this] { switchTab(Tab::account); });
    localTab_ = new KitButton(KitButtonVariant::ghost, s.addDeviceTabLocal(), this);
    localTab_->setOnClicked([this] { switchTab(Tab::local); });
    tabs->addWidget(accountTab_, 1);
    tabs->addWidget(localTab_, 1);
    body()->addLayout(tabs);
    slot_ = new QVBoxLayout();
    slot_->setContentsMargins(0, 4, 0, 0);
    body()->addLayout(slot_);
    addAction(KitButtonVariant::outline, s.close())->setOnClicked([this] { close(); });

    // The starting tab is settled before the first rebuild(), which reads it: the device list for
    // a signed-in user, local pairing for anyone else.
    tab_ = auth_.status() == CloudAuthStatus::authenticated ? Tab::account : Tab::local;
    connect(&pairing_, &LocalPairingSource::changed, this, [this] { onServiceChanged(); });
    // The local tab shows nothing from the account service, so its changes matter only while the
    // account tab is up. Pairing changes go through onServiceChanged() on either tab, because a
    // pairing can end while the account tab shows.
    connect(&auth_, &AccountDeviceSource::changed, this, [this] {
        if (tab_ == Tab::account)
            rebuild();
    });
    // Done here by hand because switchTab() returns at once when asked for the tab that is already
    // current.
    if (tab_ == Tab::local) {
        pairing_.startDiscovery();
        armSearchTimeout();
    }
    rebuild();
}

AddDeviceDialog::~AddDeviceDialog() = default;

// Keeps discovery tied to the local tab. The early return means a press on the current tab does
// not restart the scan. The timeout is armed before rebuild(), so the list starts out as
// searching.
void AddDeviceDialog::switchTab(Tab tab) {
    if (tab == tab_)
        return;
    tab_ = tab;
    if (tab == Tab::local) {
        pairing_.startDiscovery();
        armSearchTimeout();
    } else {
        pairing_.stopDiscovery();
    }
    rebuild();
}

// Called on either tab, so stopDiscovery() also runs when the account tab has already stopped the
// scan.
void AddDeviceDialog::onClosed() {
    pairing_.stopDiscovery();
}

// Starts a new search period: the timer replaces the former one and the timed-out flag is cleared,
// so callers that rebuild afterwards show the searching line again.
void AddDeviceDialog::armSearchTimeout() {
    searchTimer_ = Clock::instance().createTimer();
    searchTimedOut_ = false;
    searchTimer_->setSingleShot(true);
    searchTimer_->setCallback([this] {
        // Leaving the local tab does not stop the timer, so it can fire over the account tab.
        // Ignoring it there is enough, as coming back arms a new one.
        if (tab_ != Tab::local)
            return;
        searchTimedOut_ = true;
        rebuild();
    });
    searchTimer_->start(kSearchTimeoutMs);
}

// Follows each change of the pairing service. Without a pending challenge a pairing is over or has
// not begun, and the flags left from the challenge view tell which: success is announced when that
// view was shown, the user had confirmed, and the service reports a paired end without an error.
void AddDeviceDialog::onServiceChanged() {
    if (!pairing_.pendingChallenge()) {
        if (sasShown_ && waiting_ && !pairing_.lastError() &&
            pairing_.outgoingEnd() == OutgoingPairingEnd::paired) {
            // The other device gave its code up with this pairing: it is no use any more.
            code_->clear();
            // The challenge is gone by now, so the name comes from the copy that buildSasView()
            // took.
            showSectionToast(this, Toast{LocaleScope::of(this).localPairingPaired(sasPeer_)});
        }
        // Besides freeing the buttons for the next challenge, this keeps a further change signal
        // from showing the toast again.
        waiting_ = false;
    }
    rebuild();
}

void AddDeviceDialog::toggleManualAddress() {
    manualOpen_ = !manualOpen_;
    rebuild();
}

// The address is checked first and the code second, in connectTo(), so a user with both wrong
// hears about the address. The unchecked toInt() relies on checkManualAddress() having accepted
// the port.
void AddDeviceDialog::connectManual() {
    const S s = LocaleScope::of(this);
    if (const auto problem = checkManualAddress(host_->text(), port_->text())) {
        showSectionToast(this, Toast{*problem == AddressProblem::host ? s.localPairingHostRequired()
                                                                      : s.localPairingPortInvalid(),
                                     std::nullopt, ToastVariant::destructive});
        return;
    }
    connectTo(host_->text().trimmed(), port_->text().trimmed().toInt());
}

// Shared by the peer rows and the typed address, so both need a complete code. Nothing is redrawn
// here: the view moves on when the service signals a change.
void AddDeviceDialog::connectTo(const QString& host, int port) {
    if (!pairingCodeComplete(code_->text())) {
        showSectionToast(this, Toast{LocaleScope::of(this).localPairingCodeIncomplete(),
                                     std::nullopt, ToastVariant::destructive});
        return;
    }
    pairing_.beginPairing(code_->text().trimmed(), host, port);
}

void AddDeviceDialog::retryScan() {
    pairing_.startDiscovery();
    armSearchTimeout();
    rebuild();
}

// The order matters. If confirmPairing() signals the end of the challenge before it returns,
// onServiceChanged() must already find waiting_ set to announce the success, and its reset must
// come last; setting the flag afterwards would leave it on for the next challenge.
void AddDeviceDialog::confirm() {
    waiting_ = true;
    rebuild();
    pairing_.confirmPairing(true);
}

// Leaves the view alone; it changes when the service signals that the challenge is gone.
void AddDeviceDialog::reject() {
    pairing_.confirmPairing(false);
}

QStringList AddDeviceDialog::shownTexts() const {
    QStringList out;
    if (!content_)
        return out;
    for (const KitLabel* label : content_->findChildren<KitLabel*>()) {
        // Visibility is judged relative to content_, so the texts are found even while the dialog
        // itself is not on screen.
        if (label->isVisibleTo(content_) && !label->text().isEmpty())
            out.append(label->text());
    }
    return out;
}

// Replaces the content from the current state. The inputs are moved back to the dialog before the
// old content is scheduled for deletion, since they would be destroyed along with it, typed text
// included.
void AddDeviceDialog::rebuild() {
    for (KitButton* b : {accountTab_, localTab_}) {
        // Both comparisons must agree: with the local tab current, localTab_ gives false == false
        // and is selected, while accountTab_ gives true == false and is not.
        const bool selected = (b == accountTab_) == (tab_ == Tab::account);
        b->setVariant(selected ? KitButtonVariant::outline : KitButtonVariant::ghost);
        QFont f = b->font();
        f.setBold(selected);
        b->setFont(f);
    }
    // Taken before the inputs are hidden, because hiding the focused one moves the focus away.
    QWidget* focused = QApplication::focusWidget();
    for (KitInput* input : {code_, host_, port_}) {
        input->setParent(this);
        input->hide();
    }
    // Deletion is deferred because rebuild() is often reached from a button inside this very
    // content, whose handler has yet to return. There is nothing to drop on the first call, from
    // the constructor.
    if (content_) {
        content_->hide();
        content_->deleteLater();
    }
    content_ = tab_ == Tab::account ? buildAccountTab() : buildLocalTab();
    slot_->addWidget(content_);
    content_->show();
    // Keeps typing uninterrupted when a service change redraws the tab. An input the new content
    // does not show, such as the host after its section was folded, does not get the focus back.
    if (focused == code_ || focused == host_ || focused == port_) {
        if (focused->isVisibleTo(this))
            focused->setFocus();
    }
    // There is no entry yet when the constructor builds the first content; later the overlay has
    // to adapt to the new height.
    if (entry())
        entry()->relayout();
}

QWidget* AddDeviceDialog::buildAccountTab() {
    const S s = LocaleScope::of(this);
    auto* tab = new QWidget(this);
    auto* column = new QVBoxLayout(tab);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    const auto& user = auth_.user();
    // Without a user there is no list to show, so the tab ends after the hint and the sign-in
    // message.
    if (!user) {
        column->addWidget(wrapped(
            plainLabel(s.addDeviceHint(), 12, QFont::Normal, kit_colors::textSecondary, tab)));
        column->addWidget(wrapped(plainLabel(
            s.addDeviceLoginRequired(), 12, QFont::Normal,
            [](const KitContext& k) { return errorColor(k); }, tab)));
        return tab;
    }
    auto* banner = new Banner(tab);
    auto* bannerRow = new QHBoxLayout(banner);
    bannerRow->setContentsMargins(10, 8, 10, 8);
    bannerRow->setSpacing(8);
    bannerRow->addWidget(new IconTile(QStringLiteral("circleCheck"), 16, 14, banner));
    // The number is added only when the user has one: an originId of 42 appends "#42" after the
    // email and a dot.
    QString account = user->email;
    if (user->originId)
        account += QStringLiteral("  ·  #") + QString::number(*user->originId);
    bannerRow->addWidget(wrapped(plainLabel(s.addDeviceAccountSynced(account), 12, QFont::Medium,
                                            successColor(), banner)),
                         1);
    column->addWidget(banner);
    const QList<CloudDevice>& devices = auth_.cloudDevices();
    if (devices.isEmpty()) {
        auto* empty =
            plainLabel(s.accountDevicesEmpty(), 12, QFont::Normal, kit_colors::textMuted, tab);
        empty->setAlignment(Qt::AlignCenter);
        column->addWidget(empty);
    } else {
        auto* card = new AccountCard(tab);
        card->body()->setContentsMargins(12, 4, 12, 4);
        // The row with this id is labelled as this device in place of its platform name.
        const QString self = DeviceIdentity::instance().deviceId();
        for (int i = 0; i < devices.size(); ++i) {
            const CloudDevice& d = devices[i];
            if (i > 0)
                card->body()->addWidget(new InsetDivider(0, card));
            auto* row = new QHBoxLayout();
            row->setContentsMargins(0, 6, 0, 6);
            row->setSpacing(10);
            row->addWidget(
                new IconTile(deviceTypeIconName(d.platform.value_or(QString())), 28, 14, card));
            auto* text = new QVBoxLayout();
            text->setSpacing(2);
            text->addWidget(plainLabel(d.name, 13, QFont::DemiBold, kit_colors::textPrimary, card));
            text->addWidget(plainLabel(
                d.deviceId == self ? s.thisDevice()
                                   : pairingPlatformLabel(s, d.platform.value_or(QString())),
                11, QFont::Normal, kit_colors::textMuted, card));
            row->addLayout(text, 1);
            row->addWidget(new OnlineDot(d.isOnline, 8, card), 0, Qt::AlignVCenter);
            // The explicit ColorFn gives both branches of the conditional the same type.
            row->addWidget(plainLabel(
                d.isOnline ? s.deviceOnline() : s.deviceOffline(), 11, QFont::Normal,
                d.isOnline ? successColor() : KitLabel::ColorFn(kit_colors::textMuted), card));
            card->body()->addLayout(row);
        }
        column->addWidget(card);
    }
    auto* footer = new QHBoxLayout();
    footer->setSpacing(6);
    footer->addWidget(new IconTile(QStringLiteral("info"), 14, 12, tab), 0, Qt::AlignTop);
    footer->addWidget(wrapped(plainLabel(s.addDeviceAccountFooter(), 11, QFont::Normal,
                                         kit_colors::textMuted, tab)),
                      1);
    column->addLayout(footer);
    return tab;
}

// A pending challenge takes over the whole tab, so the code and address inputs stay hidden, with
// their text, until it is settled.
QWidget* AddDeviceDialog::buildLocalTab() {
    if (pairing_.pendingChallenge())
        return buildSasView();
    // Cleared only once the ordinary tab is built again, which is after onServiceChanged() has
    // looked at it.
    sasShown_ = false;
    const S s = LocaleScope::of(this);
    // Once a peer is listed, the nothing-found state stays away until the next retry.
    if (!pairing_.discoveredPeers().isEmpty() && searchTimer_)
        searchTimer_->stop();
    auto* tab = new QWidget(this);
    auto* column = new QVBoxLayout(tab);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    auto* hint = new QHBoxLayout();
    hint->setSpacing(6);
    hint->addWidget(new IconTile(QStringLiteral("wifi"), 16, 13, tab), 0, Qt::AlignTop);
    hint->addWidget(wrapped(plainLabel(s.localPairingHint(), 12, QFont::Normal,
                                       kit_colors::textSecondary, tab)),
                    1);
    column->addLayout(hint);

    auto* box = new AccountCard(tab);
    // Caps the list's height, so many peers scroll inside the card instead of stretching the
    // dialog.
    box->setMaximumHeight(180);
    box->body()->setContentsMargins(1, 1, 1, 1);
    auto* area = new QScrollArea(box);
    area->setWidgetResizable(true);
    area->setFrameShape(QFrame::NoFrame);
    auto* list = new QWidget();
    auto* rows = new QVBoxLayout(list);
    rows->setContentsMargins(12, 6, 12, 6);
    rows->setSpacing(0);
    const QList<LocalDiscoveredPeer>& peers = pairing_.discoveredPeers();
    if (peers.isEmpty()) {
        // An empty list means two things: before the timeout the search is still on, after it the
        // user is offered another scan.
        if (searchTimedOut_) {
            rows->addWidget(plainLabel(s.localPairingNoDevices(), 12, QFont::Normal,
                                       kit_colors::textMuted, list),
                            0, Qt::AlignCenter);
            auto* retry = smallButton(KitButtonVariant::outline, s.localPairingRetryScan(),
                                      QStringLiteral("refreshCw"), list);
            retry->setObjectName(QStringLiteral("retryScan"));
            retry->setOnClicked([this] { retryScan(); });
            rows->addWidget(retry, 0, Qt::AlignCenter);
        } else {
            rows->addWidget(plainLabel(s.localPairingDiscovering(), 12, QFont::Normal,
                                       kit_colors::textMuted, list),
                            0, Qt::AlignCenter);
        }
    } else {
        for (int i = 0; i < peers.size(); ++i) {
            const LocalDiscoveredPeer& peer = peers[i];
            if (i > 0)
                rows->addWidget(new InsetDivider(0, list));
            auto* row = new QHBoxLayout();
            row->setContentsMargins(0, 6, 0, 6);
            row->setSpacing(10);
            row->addWidget(new IconTile(deviceTypeIconName(peer.platform), 28, 14, list));
            auto* text = new QVBoxLayout();
            text->setSpacing(2);
            text->addWidget(
                plainLabel(peer.name, 13, QFont::DemiBold, kit_colors::textPrimary, list));
            text->addWidget(plainLabel(peer.host + QLatin1Char(':') + QString::number(peer.port),
                                       11, QFont::Normal, kit_colors::textMuted, list));
            row->addLayout(text, 1);
            auto* go =
                smallButton(KitButtonVariant::outline, s.localPairingConnect(), QString(), list);
            // Copied for the handler because peer refers into the service's list, which may have
            // changed by the time the button is pressed.
            const QString host = peer.host;
            const int port = peer.port;
            go->setOnClicked([this, host, port] { connectTo(host, port); });
            row->addWidget(go, 0, Qt::AlignVCenter);
            rows->addLayout(row);
        }
    }
    // Takes up the spare height, so a short list stays at the top of the card.
    rows->addStretch(1);
    setSeeThroughContent(area, list);
    box->body()->addWidget(area);
    column->addWidget(box);

    column->addWidget(
        plainLabel(s.localPairingCodeLabel(), 12, QFont::Medium, kit_colors::textPrimary, tab));
    // Borrowed from the dialog until the next rebuild() takes it back; that call hid it, hence the
    // show().
    code_->setParent(tab);
    column->addWidget(code_);
    code_->show();
    column->addWidget(wrapped(
        plainLabel(s.localPairingCodeHint(), 11, QFont::Normal, kit_colors::textMuted, tab)));

    auto* toggle = new ClickableRow([this] { toggleManualAddress(); }, tab);
    toggle->setObjectName(QStringLiteral("manualToggle"));
    auto* toggleRow = new QHBoxLayout(toggle);
    toggleRow->setContentsMargins(0, 4, 0, 4);
    toggleRow->setSpacing(6);
    toggleRow->addWidget(
        new IconTile(manualOpen_ ? QStringLiteral("chevronDown") : QStringLiteral("chevronRight"),
                     14, 12, toggle));
    toggleRow->addWidget(plainLabel(s.localPairingManualAddress(), 12, QFont::Normal,
                                    kit_colors::textSecondary, toggle),
                         1);
    column->addWidget(toggle);
    // While the section is folded the two address inputs stay hidden with the dialog and keep what
    // was typed.
    if (manualOpen_) {
        auto* address = new QHBoxLayout();
        address->setSpacing(8);
        host_->setParent(tab);
        port_->setParent(tab);
        address->addWidget(host_, 3);
        address->addWidget(port_, 1);
        host_->show();
        port_->show();
        column->addLayout(address);
        auto* go = new KitButton(KitButtonVariant::primary, s.localPairingConnect(), tab);
        go->setObjectName(QStringLiteral("manualConnect"));
        go->setOnClicked([this] { connectManual(); });
        column->addWidget(go, 0, Qt::AlignRight);
    }
    // How the last outgoing pairing ended, when it did not pair.
    std::optional<QString> problem = pairing_.lastError();
    // An error text from the service wins; a refusal without one gets the general message. A
    // successful end shows nothing here, as onServiceChanged() announces it with a toast.
    if (!problem && pairing_.outgoingEnd() == OutgoingPairingEnd::refused)
        problem = s.localPairingNotCompleted();
    if (problem) {
        column->addWidget(wrapped(plainLabel(
            *problem, 12, QFont::Normal, [](const KitContext& k) { return errorColor(k); }, tab)));
    }
    return tab;
}

// Needs a pending challenge, which it dereferences unchecked; buildLocalTab() tests for one before
// calling.
QWidget* AddDeviceDialog::buildSasView() {
    const S s = LocaleScope::of(this);
    const PairingChallenge& challenge = *pairing_.pendingChallenge();
    sasShown_ = true;
    // Copied because the success toast needs the name after the challenge has gone.
    sasPeer_ = challenge.peerName;
    auto* view = new QWidget(this);
    auto* column = new QVBoxLayout(view);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    column->addWidget(
        plainLabel(s.localPairingSasTitle(), 14, QFont::DemiBold, kit_colors::textPrimary, view));
    column->addWidget(
        plainLabel(challenge.peerName, 13, QFont::Medium, kit_colors::textSecondary, view));
    column->addWidget(new CodeBox(challenge.code, 26, view));
    column->addWidget(wrapped(
        plainLabel(s.localPairingSasHint(), 12, QFont::Normal, kit_colors::textSecondary, view)));
    if (waiting_)
        column->addWidget(
            plainLabel(s.localPairingWaitingPeer(), 12, QFont::Medium, warningColor(), view));
    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(8);
    auto* rejectButton = new KitButton(KitButtonVariant::outline, s.localPairingReject(), view);
    rejectButton->setObjectName(QStringLiteral("sasReject"));
    rejectButton->setOnClicked([this] { reject(); });
    auto* confirmButton =
        new SpinnerButton(KitButtonVariant::primary, s.localPairingConfirm(), view);
    confirmButton->setObjectName(QStringLiteral("sasConfirm"));
    confirmButton->setOnClicked([this] { confirm(); });
    // Once confirmed, the spinner turns and both buttons are off, so the answer cannot be sent
    // twice or reversed. waiting_ outlives a rebuild, so a service change during the wait does not
    // free them.
    confirmButton->setSpinning(waiting_);
    rejectButton->setEnabled(!waiting_);
    confirmButton->setEnabled(!waiting_);
    buttons->addWidget(rejectButton, 1);
    buttons->addWidget(confirmButton, 1);
    column->addLayout(buttons);
    return view;
}

// Creates the dialog and ties its cleanup to the overlay entry. The result is not null even when
// the dialog could not be shown.
AddDeviceDialog* showAddDeviceDialog(QWidget* context, LocalPairingService& pairing,
                                     CloudAuthService& auth) {
    auto* dialog = new AddDeviceDialog(pairing, auth, context);
    OverlayEntry* entry = dialog->show(context, DialogOptions{.width = 460});
    if (!entry) {
        // The constructor may already have started discovery, and with no entry there will be no
        // closed signal to stop it.
        dialog->onClosed();
        return dialog;
    }
    // The dialog may be destroyed before the entry reports its closing, so the handler checks that
    // it still exists.
    QPointer<AddDeviceDialog> guard(dialog);
    QObject::connect(entry, &OverlayEntry::closed, entry, [guard] {
        if (guard)
            guard->onClosed();
    });
    return dialog;
}

}  // namespace velmora
