/*
 * Settings section that shows this device's pairing code and addresses in one card and the paired
 * devices in another. The cards are built once; rebuild() replaces their contents from the
 * service, the settings and the stored addresses. It runs on either changed signal, after the
 * address lookup and on each one-second tick, which also retires an expired code. Actions call the
 * service, and the result appears with a later rebuild.
 */
#include "widgets/pairing/local_device_section.h"

#include "base/clock.h"
#include "i18n/locale_scope.h"
#include "models/settings_provider.h"
#include "services/cloud/local_pairing_service.h"
#include "widgets/account/account_parts.h"
#include "widgets/kit/kit_overlays.h"
#include "widgets/pairing/pairing_logic.h"
#include "widgets/pairing/pairing_parts.h"
#include "widgets/settings/section_parts.h"
#include "widgets/sidebar/sidebar_logic.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QTimer>
#include <QVBoxLayout>

namespace velmora {

LocalDeviceSection::LocalDeviceSection(SettingsProvider& settings, LocalPairingService& service,
                                       std::function<void(QWidget*)> showAddDevice,
                                       InterfaceList interfaces, QWidget* parent)
    : QWidget(parent),
      settings_(settings),
      service_(service),
      showAddDevice_(std::move(showAddDevice)) {
    const S s = LocaleScope::of(parent);
    service_.attach();
    service_.refreshDevices();

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(plainLabel(s.localDevicesSectionTitle(), 12.5, QFont::DemiBold,
                                 kit_colors::textPrimary, this));
    column->addSpacing(2);
    auto* desc =
        plainLabel(s.localDevicesSectionDesc(), 11, QFont::Normal, kit_colors::textMuted, this);
    desc->setWordWrap(true);
    column->addWidget(desc);
    column->addSpacing(8);
    auto* thisCard = new AccountCard(this);
    thisCard->body()->setContentsMargins(16, 14, 16, 14);
    thisSlot_ = thisCard->body();
    column->addWidget(thisCard);
    column->addSpacing(10);
    auto* devicesCard = new AccountCard(this);
    devicesCard->body()->setContentsMargins(14, 6, 14, 6);
    devicesSlot_ = devicesCard->body();
    column->addWidget(devicesCard);
    column->addSpacing(10);
    add_ = smallButton(KitButtonVariant::outline, s.addDeviceEntry(), QStringLiteral("plus"), this);
    add_->setOnClicked([this] {
        if (showAddDevice_)
            showAddDevice_(this);
    });
    column->addWidget(add_, 0, Qt::AlignLeft);
    // Extra height goes below the section, never between its parts.
    column->addStretch(1);

    connect(&service_, &LocalPairingSource::changed, this, [this] { rebuild(); });
    connect(&settings_, &SettingsProvider::changed, this, [this] { rebuild(); });
    // This first pass runs with no local addresses yet; the queued lookup below stores them and
    // rebuilds.
    rebuild();

    // The addresses are read once per opening.
    InterfaceList list = interfaces ? std::move(interfaces) : InterfaceList(&LocalInterfaces::list);
    QTimer::singleShot(0, this, [this, list] {
        QStringList found;
        for (const LocalInterface& i : list())
            found.append(i.address);
        localAddresses_ = found;
        rebuild();
    });
    // The tick keeps the remaining time current and notices expiry even when the service signals
    // nothing.
    tick_ = Clock::instance().createTimer();
    tick_->setSingleShot(false);
    tick_->setCallback([this] { onTick(); });
    tick_->start(1000);
}

LocalDeviceSection::~LocalDeviceSection() {
    tick_->stop();
    // A valid code stays advertised; an expired one is given up.
    if (service_.codeExpired())
        service_.stopAdvertising();
}

// Moves an expired code from live to expired, then redraws. The redraw happens on every tick,
// because the remaining time is computed only while the code area is being built.
void LocalDeviceSection::onTick() {
    // An empty code is none: the engine sends one when a pairing used the code up.
    if (service_.codeExpired() && service_.pairingCode() && !service_.pairingCode()->isEmpty()) {
        // Kept before advertising stops, so the muted box can still show the code whatever the
        // service then does with its own.
        expiredCode_ = service_.pairingCode();
        service_.stopAdvertising();
    }
    rebuild();
}

// Forgets the expired code and redraws first, so the old digits disappear at once instead of
// staying until the new code arrives.
void LocalDeviceSection::generateCode() {
    expiredCode_.reset();
    rebuild();
    service_.generateCode();
}

void LocalDeviceSection::copyCode() {
    // The copy button is built only beside a live code, but the code can go away between that
    // build and the click, so it is read again here.
    const auto& code = service_.pairingCode();
    if (!code)
        return;
    QGuiApplication::clipboard()->setText(*code);
    showSectionToast(this, Toast{LocaleScope::of(this).localDeviceCodeCopied()});
}

QStringList LocalDeviceSection::addressLines() const {
    QStringList out;
    for (const KitLabel* l : addresses_)
        out.append(l->text());
    return out;
}

// Empty when no live code is shown, as rebuild() clears the pointer and only the live branch of
// buildCodeArea() sets it again.
QString LocalDeviceSection::remainingText() const {
    return remaining_ ? remaining_->text() : QString();
}

// Reads the labels of the current list in all nesting levels; with no paired devices the result
// holds the text of the empty list.
QStringList LocalDeviceSection::deviceTexts() const {
    QStringList out;
    if (!devicesBody_)
        return out;
    for (const KitLabel* l : devicesBody_->findChildren<KitLabel*>())
        out.append(l->text());
    return out;
}

// Draws one of three states: a live code with its copy button and remaining time, an expired code
// muted above the generate button, or the generate button alone. A live code comes first, so a
// remembered expired one is not drawn beside it, and no new code can be requested from here while
// one is live.
void LocalDeviceSection::buildCodeArea(QVBoxLayout* column, QWidget* parent) {
    const S s = LocaleScope::of(this);
    const auto& code = service_.pairingCode();
    if (code && !code->isEmpty()) {
        auto* row = new QHBoxLayout();
        row->setSpacing(8);
        codeBox_ = new CodeBox(*code, 22, parent);
        row->addWidget(codeBox_, 1);
        copy_ = iconButton(QStringLiteral("copy"), QString(), parent);
        copy_->setOnClicked([this] { copyCode(); });
        row->addWidget(copy_, 0, Qt::AlignVCenter);
        column->addLayout(row);
        remaining_ = plainLabel(
            s.localDeviceCodeRemaining(
                codeSecondsLeft(Clock::instance().now(), service_.codeExpiresAt())),
            11.5, QFont::Normal, [](const KitContext& k) { return k.colors.warning(); }, parent);
        column->addWidget(remaining_);
        return;
    }
    if (expiredCode_) {
        codeBox_ = new CodeBox(*expiredCode_, 22, parent);
        codeBox_->setMuted(true);
        column->addWidget(codeBox_);
        column->addWidget(plainLabel(
            s.localDeviceCodeExpired(), 11.5, QFont::Normal,
            [](const KitContext& k) { return errorColor(k); }, parent));
    }
    generate_ = smallButton(KitButtonVariant::outline, s.localGenerateCode(), QStringLiteral("key"),
                            parent);
    generate_->setOnClicked([this] { generateCode(); });
    column->addWidget(generate_, 0, Qt::AlignLeft);
}

void LocalDeviceSection::rebuild() {
    const S s = LocaleScope::of(this);
    // These point into the bodies dropped below. They are cleared first, and those whose widgets
    // are not built this time stay null or empty for the accessors.
    codeBox_ = nullptr;
    remaining_ = nullptr;
    generate_ = nullptr;
    copy_ = nullptr;
    addresses_.clear();
    unpair_.clear();
    // Deletion is deferred because rebuild() can run inside the click handler of a button in this
    // body, as with generateCode(). Hiding it right away keeps the old content from showing next
    // to the new.
    if (thisBody_)
        thisBody_->hide(), thisBody_->deleteLater();
    if (devicesBody_)
        devicesBody_->hide(), devicesBody_->deleteLater();

    thisBody_ = new QWidget(this);
    auto* column = new QVBoxLayout(thisBody_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    column->addWidget(plainLabel(s.localDeviceThisTitle(), 13, QFont::Medium,
                                 kit_colors::textPrimary, thisBody_));
    auto* thisDesc =
        plainLabel(s.localDeviceThisDesc(), 11.5, QFont::Normal, kit_colors::textMuted, thisBody_);
    thisDesc->setWordWrap(true);
    column->addWidget(thisDesc);
    buildCodeArea(column, thisBody_);
    column->addSpacing(4);
    column->addWidget(plainLabel(s.localDeviceAddressLabel(), 12, QFont::Medium,
                                 kit_colors::textSecondary, thisBody_));
    // The LAN switch and the port are read again on each rebuild, so a settings change shows at
    // once, while the address list stays as it was looked up.
    for (const QString& line : localAddressLines(settings_.localServerLanEnabled(), localAddresses_,
                                                 int(settings_.localServerPort()))) {
        auto* l = plainLabel(line, 12.5, QFont::Medium, kit_colors::textPrimary, thisBody_);
        l->setTextInteractionFlags(Qt::TextSelectableByMouse);
        addresses_.append(l);
        column->addWidget(l);
    }
    auto* hint =
        plainLabel(s.localDeviceAddressHint(), 11, QFont::Normal, kit_colors::textMuted, thisBody_);
    hint->setWordWrap(true);
    column->addWidget(hint);
    thisSlot_->addWidget(thisBody_);
    // Needed from the second rebuild on: the section is then usually visible, and a child created
    // under a visible parent stays hidden until shown.
    thisBody_->show();

    devicesBody_ = new QWidget(this);
    auto* list = new QVBoxLayout(devicesBody_);
    list->setContentsMargins(0, 0, 0, 0);
    list->setSpacing(0);
    const QList<LocalDevice>& devices = service_.localDevices();
    if (devices.isEmpty()) {
        auto* empty = plainLabel(s.localDevicesEmpty(), 12, QFont::Normal, kit_colors::textMuted,
                                 devicesBody_);
        empty->setAlignment(Qt::AlignCenter);
        empty->setContentsMargins(0, 10, 0, 10);
        list->addWidget(empty);
    }
    for (int i = 0; i < devices.size(); ++i) {
        const LocalDevice& d = devices[i];
        // Dividers go between rows only: three devices get two, before the second and the third.
        if (i > 0)
            list->addWidget(new InsetDivider(44, devicesBody_));
        auto* row = new QHBoxLayout();
        row->setContentsMargins(0, 8, 0, 8);
        row->setSpacing(10);
        row->addWidget(new IconTile(deviceTypeIconName(d.platform), 30, 15, devicesBody_));
        auto* text = new QVBoxLayout();
        text->setSpacing(2);
        text->addWidget(
            plainLabel(d.name, 13, QFont::DemiBold, kit_colors::textPrimary, devicesBody_));
        text->addWidget(plainLabel(
            d.isOnline ? s.localPairingOnline() : s.localPairingOffline(), 11, QFont::Normal,
            d.isOnline ? KitLabel::ColorFn([](const KitContext& k) { return k.colors.success(); })
                       : KitLabel::ColorFn(kit_colors::textMuted),
            devicesBody_));
        row->addLayout(text, 1);
        auto* unpair = new KitButton(KitButtonVariant::ghost, s.localDeviceUnpair(), devicesBody_);
        unpair->setButtonSize(KitSize::small);
        unpair->setForeground(std::nullopt);
        // The buttons all carry the same text, so the fingerprint tells which device each one
        // belongs to.
        unpair->setProperty("fingerprint", d.fingerprint);
        // The click handler needs its own copy, since d refers to the service's list, which may
        // have changed by the time of the click.
        const QString fingerprint = d.fingerprint;
        unpair->setOnClicked([this, fingerprint] { confirmUnpair(fingerprint); });
        unpair_.append(unpair);
        row->addWidget(unpair, 0, Qt::AlignVCenter);
        list->addLayout(row);
    }
    devicesSlot_->addWidget(devicesBody_);
    devicesBody_->show();
    // The unpair buttons in the error colour.
    if (KitContext::available(this)) {
        for (KitButton* b : unpair_)
            b->setForeground(errorColor(KitContext::of(this)));
    }
}

// Asks before unpairing; only the confirm button removes the device, and cancel just closes. The
// device is named by fingerprint rather than by row, so a list rebuilt behind the dialog does not
// change which one is removed.
KitDialog* LocalDeviceSection::confirmUnpair(const QString& fingerprint) {
    const S s = LocaleScope::of(this);
    auto* dialog =
        new KitDialog(s.localDeviceUnpairConfirmTitle(), s.localDeviceUnpairConfirmDesc(), this);
    dialog->addAction(KitButtonVariant::outline, s.cancel())->setOnClicked([dialog] {
        dialog->close();
    });
    // The guarded pointer turns null when the section is destroyed, and a confirm clicked after
    // that closes the dialog without touching service_ through a dead object.
    QPointer<LocalDeviceSection> self(this);
    dialog->addAction(KitButtonVariant::destructive, s.confirm())
        ->setOnClicked([dialog, self, fingerprint] {
            dialog->close();
            if (self)
                self->service_.removeDevice(fingerprint);
        });
    dialog->show(this, DialogOptions{.width = 380});
    return dialog;
}

}  // namespace velmora
