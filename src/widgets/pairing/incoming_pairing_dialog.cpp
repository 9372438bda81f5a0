/*
 * Shows one incoming pairing request and stays open as long as the service still holds it. The
 * constructor remembers the request's session id and deadline and builds the fixed widgets once;
 * refresh() fills in the values that belong to the request. The buttons and the countdown only
 * report to the service, and the dialog closes when the service's changed signal finds the request
 * gone or replaced. closing_ is shared by the tick and that listener, so the close is scheduled
 * once.
 */
#include "widgets/pairing/incoming_pairing_dialog.h"

#include "base/clock.h"
#include "i18n/locale_scope.h"
#include "services/cloud/local_pairing_service.h"
#include "widgets/account/account_parts.h"
#include "widgets/pairing/pairing_logic.h"
#include "widgets/pairing/pairing_parts.h"

#include <QHBoxLayout>
#include <QTimer>

namespace velmora {

IncomingPairingDialog::IncomingPairingDialog(LocalPairingService& service, QWidget* parent)
    : KitDialog(LocaleScope::of(parent).incomingPairingTitle(), QString(), parent),
      service_(service) {
    const S s = LocaleScope::of(parent);
    // The id ties the dialog to this one request. With no request it stays empty, and then nothing
    // the service holds later can match it.
    if (const auto& request = service_.incomingPairing())
        sessionId_ = request->sessionId;
    deadline_ = service_.incomingDeadline();
    secondsLeft_ = incomingSecondsLeft(Clock::instance().now(), deadline_);

    platformSlot_ = new QVBoxLayout();
    platformSlot_->setContentsMargins(0, 0, 0, 0);
    body()->addLayout(platformSlot_);
    // Who asks: the short key fingerprint, so a stranger on the network cannot pass as a known
    // device by its name alone.
    auto* idLine = new QHBoxLayout();
    idLine->setSpacing(8);
    idLine->addWidget(
        plainLabel(s.accountDeviceFieldId(), 11, QFont::Normal, kit_colors::textMuted, this));
    fingerprint_ = plainLabel(QString(), 11, QFont::Medium, kit_colors::textSecondary, this);
    idLine->addWidget(fingerprint_, 1);
    body()->addLayout(idLine);
    code_ = new CodeBox(QString(), 26, this);
    body()->addWidget(code_);
    auto* hint =
        plainLabel(s.incomingPairingHint(), 12, QFont::Normal, kit_colors::textSecondary, this);
    hint->setWordWrap(true);
    body()->addWidget(hint);
    countdown_ = plainLabel(
        QString(), 12, QFont::Medium, [](const KitContext& k) { return k.colors.warning(); }, this);
    body()->addWidget(countdown_);
    reject_ = addAction(KitButtonVariant::outline, s.incomingPairingReject());
    reject_->setOnClicked([this] { service_.approveIncoming(false); });
    accept_ = addAction(KitButtonVariant::primary, s.incomingPairingAccept());
    accept_->setOnClicked([this] { service_.approveIncoming(true); });

    connect(&service_, &LocalPairingSource::changed, this, [this] {
        onServiceChanged();
        refresh();
    });
    tick_ = Clock::instance().createTimer();
    tick_->setSingleShot(false);
    tick_->setCallback([this] { onTick(); });
    tick_->start(1000);
    refresh();
    // A request that vanished before the dialog showed closes it at once.
    QTimer::singleShot(0, this, [this] { onServiceChanged(); });
}

IncomingPairingDialog::~IncomingPairingDialog() = default;

QString IncomingPairingDialog::countdownText() const {
    return countdown_->text();
}

QString IncomingPairingDialog::fingerprintText() const {
    return fingerprint_->text();
}

QString IncomingPairingDialog::codeText() const {
    return code_->shownText();
}

void IncomingPairingDialog::onTick() {
    if (closing_) {
        tick_->stop();
        return;
    }
    // Recomputed from the clock and the stored deadline instead of counted down, so late or
    // skipped ticks do not lengthen the countdown.
    const int left = incomingSecondsLeft(Clock::instance().now(), deadline_);
    if (left > 0) {
        secondsLeft_ = left;
        refresh();
        return;
    }
    tick_->stop();
    // Nothing goes to the other device: the service drops the request and the dialog closes
    // through its listener.
    if (sessionId_)
        service_.dismissIncomingPairingTimeout(*sessionId_);
}

void IncomingPairingDialog::onServiceChanged() {
    if (closing_)
        return;
    const auto& request = service_.incomingPairing();
    // A dialog opened for session A stays while the service holds A; no request, or a request with
    // session B, closes it.
    if (request && sessionId_ && request->sessionId == *sessionId_)
        return;
    closing_ = true;
    tick_->stop();
    // Closes from the event loop, once the signal or click that led here has returned. With this
    // as context, the call is dropped if the dialog is destroyed first.
    QTimer::singleShot(0, this, [this] { close(); });
}

void IncomingPairingDialog::refresh() {
    const auto& request = service_.incomingPairing();
    if (!request)
        return;  // on the way out
    const S s = LocaleScope::of(this);
    setDescription(s.incomingPairingFrom(request->peerName));
    // Deleting the old line also takes it out of the layout; on the first call the pointer is null
    // and the delete does nothing. The new line needs show(), since a child added to a visible
    // parent stays hidden.
    delete platform_;
    platform_ = platformLine(request->platform, this);
    platformSlot_->addWidget(platform_);
    platform_->show();
    fingerprint_->setText(shortFingerprint(request->fingerprint));
    code_->setCode(request->code);
    countdown_->setText(s.incomingPairingCountdown(secondsLeft_));
}

IncomingPairingDialog* showIncomingPairingDialog(QWidget* context, LocalPairingService& service,
                                                 std::function<void()> done) {
    auto* dialog = new IncomingPairingDialog(service, context);
    // Neither the barrier nor Escape closes the dialog, so the request ends through a button, the
    // countdown or the service.
    OverlayEntry* entry = dialog->show(
        context, DialogOptions{.width = 400, .barrierDismissible = false, .closeOnEscape = false});
    // Without an entry there is no closed signal to wait for, so done runs here, before the
    // function returns.
    if (!entry) {
        if (done)
            done();
        return dialog;
    }
    QObject::connect(entry, &OverlayEntry::closed, entry, [done] {
        if (done)
            done();
    });
    return dialog;
}

}  // namespace velmora
