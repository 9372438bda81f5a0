/*
 * Builds the account page and keeps it in step with the account and sync services. The constructor
 * lays out a fixed frame with three empty slots; the rebuild methods clear a slot and fill it with
 * new widgets read from the services at that moment. A change of the account source runs through
 * all three slots, and a change of the sync source touches the sync row alone. The top and middle
 * slots remember what they last showed and skip needless work. Since widgets are replaced rather
 * than updated, member pointers to them must be reset with each rebuild, and click handlers read
 * the user afresh.
 */
#include "widgets/account/account_content.h"

#include "base/clock.h"
#include "base/log.h"
#include "i18n/locale_scope.h"
#include "services/cloud/cloud_auth_service.h"
#include "widgets/account/account_logic.h"
#include "widgets/account/account_parts.h"
#include "widgets/account/device_views.h"
#include "widgets/account/profile_dialogs.h"
#include "widgets/account/sign_in_dialogs.h"
#include "widgets/kit/icon.h"
#include "widgets/kit/kit_select.h"
#include "widgets/kit/kit_toggles.h"
#include "widgets/settings/section_parts.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QVBoxLayout>

namespace velmora {

namespace {

// Shared by all instances of the page in the process, so opening the page again does not repeat
// the refresh.
bool silentRefreshDone = false;

// A circle in the accent colour at 12 % with an initial, or the person icon when there is none.
class Avatar : public KitLabel {
public:
    // The font follows the circle: a side of 46 gives a text size of 19.32. An empty initial is
    // allowed and leads to the icon in paintEvent().
    Avatar(const QString& initial, double side, QWidget* parent)
        : KitLabel(QString(), side * 0.42, QFont::DemiBold, kit_colors::accent, parent),
          side_(side) {
        // The initial comes from a name typed by a user, so a character such as "<" must not be
        // taken for markup.
        setTextFormat(Qt::PlainText);
        setText(initial);
        setAlignment(Qt::AlignCenter);
        setFixedSize(int(side), int(side));
    }

protected:
    // The circle goes first and the base class draws the letter over it. The inner block ends the
    // painter before KitLabel::paintEvent() starts, because Qt allows one active painter on a
    // widget at a time.
    void paintEvent(QPaintEvent* event) override {
        {
            KitPaint p(this);
            if (!p)
                return;
            const QColor accent = p.kit().colors.accent();
            p->setPen(Qt::NoPen);
            p->setBrush(withAlphaF(accent, 0.12));
            p->drawEllipse(p.rect);
            if (text().isEmpty())
                Icon("user").paint(*p, p.rect, side_ * 0.45, accent);
        }
        if (!text().isEmpty())
            KitLabel::paintEvent(event);
    }

private:
    double side_;
};

// The origin-id badge: "#<id>" with a copy icon, or "#—".
class OriginBadge : public QWidget {
public:
    // The text is fixed here for the life of the badge; a changed id is shown by building a new
    // badge in rebuildTop(). Without an id the cursor stays an arrow and clicks do nothing.
    OriginBadge(std::optional<qint64> id, std::function<void()> onCopy, QWidget* parent)
        : QWidget(parent), id_(id), onCopy_(std::move(onCopy)) {
        text_ = id ? QStringLiteral("#") + QString::number(*id) : QStringLiteral("#—");
        setCursor(id ? Qt::PointingHandCursor : Qt::ArrowCursor);
        setTooltip(this, [] { return QStringLiteral("Origin ID"); });
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }
    const QString& text() const { return text_; }
    QSize sizeHint() const override {
        QFont font = kitFont(this, 11.5, QFont::Medium);
        // Must match paintEvent(): 8 px before the text and 8 after it make 16. With an id the
        // icon starts at w + 12 and is 12 wide, so it ends at w + 24, and 8 px more make 32.
        return QSize(int(textWidth(font, text_)) + (id_ ? 32 : 16), 20);
    }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override {
        // An empty callback is tolerated, and the id is tested too, so the dash badge does not
        // copy.
        if (id_ && event->button() == Qt::LeftButton && onCopy_)
            onCopy_();
    }
    void paintEvent(QPaintEvent*) override {
        KitPaint p(this);
        if (!p)
            return;
        const KitContext& k = p.kit();
        const QColor color = id_ ? k.colors.accent() : k.colors.textMuted();
        paintRoundedRect(*p, p.rect, p.rect.height() / 2, k.metrics.subtle(color));
        QFont font = kitFont(this, 11.5, QFont::Medium);
        const double w = textWidth(font, text_);
        // The 2 px beyond the measured width keep rounding from cutting a text that fits.
        drawElidedText(*p, QRectF(8, 0, w + 2, p.rect.height()), text_, font, color);
        if (id_)
            Icon("copy").paint(*p, QRectF(w + 12, 0, 12, p.rect.height()), 11, color);
    }

private:
    std::optional<qint64> id_;
    std::function<void()> onCopy_;
    QString text_;
};

// Adds the title, the description and their gaps to the given layout. The returned label is the
// description, not the title.
KitLabel* groupHeading(const QString& title, const QString& desc, QVBoxLayout* into,
                       QWidget* parent) {
    into->addWidget(plainLabel(title, 13, QFont::DemiBold, kit_colors::textPrimary, parent));
    into->addSpacing(2);
    auto* d = plainLabel(desc, 11.5, QFont::Normal, kit_colors::textMuted, parent);
    d->setWordWrap(true);
    into->addWidget(d);
    into->addSpacing(8);
    return d;
}

void clearSlot(QVBoxLayout* slot) {
    clearLayout(slot);
}

}  // namespace

void AccountContent::resetSilentRefreshForTests() {
    silentRefreshDone = false;
}

// The slots must exist before the first rebuildAccount(), which fills all of them. The cloud
// features card is built once and stays; within it just the sync slot is refilled.
AccountContent::AccountContent(AccountContentDeps deps, QWidget* parent)
    : QWidget(parent), deps_(std::move(deps)) {
    const S s = LocaleScope::of(parent);
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* column = new QWidget(this);
    column->setMaximumWidth(kMaxWidth);
    // The column takes the width up to kMaxWidth, and what is left over goes to the two stretches
    // in equal parts. On a page 1000 wide the column gets 760 and each side about 120, which
    // centres it.
    outer->addStretch(0);
    outer->addWidget(column, 1, Qt::AlignTop);
    outer->addStretch(0);
    auto* v = new QVBoxLayout(column);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(kBlockGap);
    topSlot_ = new QVBoxLayout();
    topSlot_->setSpacing(0);
    v->addLayout(topSlot_);
    middleSlot_ = new QVBoxLayout();
    middleSlot_->setSpacing(kBlockGap);
    v->addLayout(middleSlot_);

    auto* features = new QWidget(column);
    auto* fv = new QVBoxLayout(features);
    fv->setContentsMargins(0, 0, 0, 0);
    fv->setSpacing(0);
    groupHeading(s.accountGroupCloudFeatures(), s.accountCloudFeaturesDesc(), fv, features);
    auto* card = new AccountCard(features);
    card->body()->setContentsMargins(14, 12, 14, 12);
    card->body()->setSpacing(12);
    syncSlot_ = new QVBoxLayout();
    syncSlot_->setContentsMargins(0, 0, 0, 0);
    card->body()->addLayout(syncSlot_);
    // The divider lies inside the body's left margin of 14, so that margin is taken off the 52,
    // leaving 38.
    card->body()->addWidget(new InsetDivider(52 - 14, card));
    multiDevice_ = new MultiDeviceRow(deps_.auth, card);
    card->body()->addWidget(multiDevice_);
    fv->addWidget(card);
    v->addWidget(features);
    v->addStretch(1);

    // With `this` as the context Qt drops the connection when the page is destroyed, so the lambda
    // cannot run on a dead page.
    connect(&deps_.auth, &AccountDeviceSource::changed, this, [this] { rebuildAccount(); });
    if (deps_.sync)
        connect(deps_.sync, &SettingsSyncSource::changed, this, [this] { rebuildSyncRow(); });
    // The page is first built from what the service already knows, so it does not wait for the
    // network request started next.
    rebuildAccount();
    startSilentRefresh();
}

// Both halves matter: an authenticated status without a loaded user still counts as signed out
// here. profileBody() and rebuildMiddle() dereference the user on the strength of this test.
bool AccountContent::signedIn() const {
    return deps_.auth.status() == CloudAuthStatus::authenticated && deps_.auth.user().has_value();
}

// Called from the constructor alone. A page opened while signed out leaves the flag unset, so a
// page created after signing in can still do the refresh.
void AccountContent::startSilentRefresh() {
    if (silentRefreshDone || deps_.auth.status() != CloudAuthStatus::authenticated)
        return;
    // Set before the request, so a second page opened while it is running does not send another. A
    // failure is logged without a toast and is not tried again.
    silentRefreshDone = true;
    // The callback captures nothing of the page, so it may arrive after the page is gone.
    deps_.auth.refreshProfile([](CloudResult<Nothing> r) {
        if (!r.ok())
            logError(QStringLiteral("CloudAuth"),
                     QStringLiteral("silent /me refresh on account page failed"),
                     cloudErrorText(r.error));
    });
}

// Runs on each account change, also for a mere device update. The middle is rebuilt when the
// signed-in state flips, or on the first run, when shownSignedIn_ is still empty; otherwise the
// e-mail text is replaced in place and the device section keeps its widgets.
void AccountContent::rebuildAccount() {
    rebuildTop();
    if (!shownSignedIn_ || *shownSignedIn_ != signedIn())
        rebuildMiddle();
    else if (emailValue_ && deps_.auth.user())
        emailValue_->setText(deps_.auth.user()->email);
    rebuildSyncRow();
}

void AccountContent::rebuildTop() {
    // Rebuilt only when what it shows changed, so that a device list update leaves the row's
    // hover and pin alone.
    const std::optional<CloudUser> user = signedIn() ? deps_.auth.user() : std::nullopt;
    // topShown_ is needed for the first run while signed out: the user is then none and
    // refreshing_ is false, just like the initial members, and without the flag the invitation
    // would not be built.
    if (topShown_ && shownUser_ == user && shownRefreshing_ == refreshing_)
        return;
    topShown_ = true;
    shownUser_ = user;
    shownRefreshing_ = refreshing_;
    clearSlot(topSlot_);
    // The widgets behind these pointers go with the cleared slot. One of the two bodies sets its
    // own pointers again, and those of the other state stay null, which is what the accessors
    // report.
    hero_ = profile_ = nullptr;
    login_ = register_ = refresh_ = logout_ = originEdit_ = nullptr;
    originBadge_ = nullptr;
    avatar_ = nullptr;
    nickname_ = nullptr;
    auto* card = new AccountCard(this);
    if (signedIn()) {
        card->body()->setContentsMargins(18, 16, 18, 16);
        card->body()->addWidget(profileBody(*deps_.auth.user(), card));
        profile_ = card;
    } else {
        card->body()->setContentsMargins(24, 28, 24, 28);
        card->body()->addWidget(heroBody(card));
        hero_ = card;
    }
    topSlot_->addWidget(card);
    showAddedChildren(this);
}

// The invitation: icon, title, subtitle and the two buttons. login_ and register_ are set here
// even when the cloud is not configured; they are then disabled and not left out.
QWidget* AccountContent::heroBody(QWidget* parent) {
    const S s = LocaleScope::of(this);
    auto* body = new QWidget(parent);
    auto* v = new QVBoxLayout(body);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(10);
    // The empty initial makes the avatar draw the person icon.
    v->addWidget(new Avatar(QString(), 64, body), 0, Qt::AlignHCenter);
    auto* title =
        plainLabel(s.accountLoginDialogTitle(), 16, QFont::DemiBold, kit_colors::textPrimary, body);
    title->setAlignment(Qt::AlignCenter);
    v->addWidget(title);
    auto* subtitle =
        plainLabel(s.accountHeroSubtitle(), 12.5, QFont::Normal, kit_colors::textMuted, body);
    subtitle->setAlignment(Qt::AlignCenter);
    subtitle->setWordWrap(true);
    v->addWidget(subtitle);
    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(8);
    buttons->addStretch(1);
    login_ = new KitButton(KitButtonVariant::primary, s.accountLogin(), body);
    login_->setOnClicked([this] { showLoginDialog(this, deps_.auth); });
    register_ = new KitButton(KitButtonVariant::outline, s.accountRegister(), body);
    register_->setOnClicked([this] { showRegisterDialog(this, deps_.auth); });
    buttons->addWidget(login_);
    buttons->addWidget(register_);
    buttons->addStretch(1);
    v->addLayout(buttons);
    if (!deps_.cloudConfigured) {
        const QString why = s.accountCloudNotConfigured();
        for (KitButton* b : {login_, register_}) {
            b->setEnabled(false);
            // The closure keeps its own copy of the text, because the local string ends with this
            // method while the tooltip lives on with the button.
            setTooltip(b, [why] { return why; });
        }
        auto* note = plainLabel(why, 11.5, QFont::Normal, kit_colors::textMuted, body);
        note->setAlignment(Qt::AlignCenter);
        note->setWordWrap(true);
        v->addWidget(note);
    }
    return body;
}

// Draws a snapshot of the given user. A later change of the user or of refreshing_ makes
// rebuildTop() discard this body and call the method again.
QWidget* AccountContent::profileBody(const CloudUser& user, QWidget* parent) {
    const S s = LocaleScope::of(this);
    auto* body = new QWidget(parent);
    auto* row = new QHBoxLayout(body);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(14);
    const QString name = displayName(user);
    avatar_ = new Avatar(avatarInitial(name), 46, body);
    row->addWidget(avatar_, 0, Qt::AlignVCenter);
    auto* column = new QVBoxLayout();
    column->setSpacing(6);
    nickname_ = new NicknameRow(
        name,
        [this] {
            // The user is asked for at the click and not captured: the reference passed to
            // profileBody() may be gone by then, and the account may have signed out, in which
            // case no dialog opens.
            if (const auto& u = deps_.auth.user())
                showNicknameEditDialog(this, deps_.auth, u->nickname);
        },
        body);
    column->addWidget(nickname_);
    auto* origin = new QHBoxLayout();
    origin->setSpacing(6);
    originBadge_ = new OriginBadge(
        user.originId,
        [this, id = user.originId] {
            if (id)
                copyOriginId(this, *id);
        },
        body);
    origin->addWidget(originBadge_);
    // The pencil is offered as long as the id has not been changed yet. Afterwards originEdit_
    // stays null.
    if (!user.originIdChanged) {
        originEdit_ = iconButton(QStringLiteral("pencil"), s.accountOriginIdEditTooltip(), body);
        originEdit_->setLogicalSize({22, 22});
        originEdit_->setIcon(Icon("pencil"), 12);
        originEdit_->setOnClicked([this] { showOriginIdEditDialog(this, deps_.auth); });
        origin->addWidget(originEdit_);
    }
    origin->addStretch(1);
    column->addLayout(origin);
    row->addLayout(column, 1);

    refresh_ = new BusyButton(KitButtonVariant::ghost, QString(), body);
    refresh_->setButtonSize(KitSize::icon);
    // refresh_ is declared as a plain KitButton; the casts hold because the object was created as
    // a BusyButton just above.
    static_cast<BusyButton*>(refresh_)->setIdleIcon(Icon("refreshCw"), 14);
    // Busy look and lock both come from refreshing_ at build time. They change because
    // refreshCloudInfo() flips the flag and has the card rebuilt.
    static_cast<BusyButton*>(refresh_)->setBusy(refreshing_);
    refresh_->setEnabled(!refreshing_);
    setTooltip(refresh_, [text = s.accountCloudRefresh()] { return text; });
    refresh_->setOnClicked([this] { refreshCloudInfo(); });
    row->addWidget(refresh_, 0, Qt::AlignVCenter);
    logout_ = smallButton(KitButtonVariant::outline, s.accountLogout(), QString(), body);
    logout_->setOnClicked([this] { signOut(); });
    row->addWidget(logout_, 0, Qt::AlignVCenter);
    return body;
}

// Fills the area below the top card for the current state and records that state in
// shownSignedIn_, which rebuildAccount() compares next time.
void AccountContent::rebuildMiddle() {
    const S s = LocaleScope::of(this);
    clearSlot(middleSlot_);
    localDevices_ = nullptr;
    devices_ = nullptr;
    emailRow_ = nullptr;
    emailValue_ = nullptr;
    shownSignedIn_ = signedIn();
    if (!signedIn()) {
        // Without a factory an empty widget takes the place, so localDevices_ is set whenever the
        // page is signed out, unless a given factory itself returns null.
        localDevices_ =
            deps_.makeLocalDeviceSection ? deps_.makeLocalDeviceSection(this) : new QWidget(this);
        middleSlot_->addWidget(localDevices_);
        showAddedChildren(this);
        return;
    }
    auto* security = new QWidget(this);
    auto* sv = new QVBoxLayout(security);
    sv->setContentsMargins(0, 0, 0, 0);
    sv->setSpacing(0);
    groupHeading(s.accountSecurityGroup(), s.accountSecurityGroupDesc(), sv, security);
    auto* card = new AccountCard(security);
    card->body()->setContentsMargins(6, 4, 6, 4);
    auto* row = new ClickableRow(
        [this] {
            // Read at the click for the same reason as the nickname, so the dialog starts from the
            // current address even if only the label text was updated since.
            if (const auto& u = deps_.auth.user())
                showChangeEmailDialog(this, deps_.auth, u->email);
        },
        card);
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(10, 10, 8, 10);
    h->setSpacing(10);
    h->addWidget(
        plainLabel(s.accountEmailPlaceholder(), 13, QFont::Medium, kit_colors::textPrimary, row));
    emailValue_ =
        plainLabel(deps_.auth.user()->email, 12.5, QFont::Normal, kit_colors::textSecondary, row);
    emailValue_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // With the width hint ignored, a long address does not force the card wider; the label takes
    // the space left by its neighbours through its stretch of 1.
    emailValue_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    h->addWidget(emailValue_, 1);
    h->addWidget(new IconTile(QStringLiteral("chevronRight"), 16, 14, row));
    card->body()->addWidget(row);
    emailRow_ = row;
    sv->addWidget(card);
    middleSlot_->addWidget(security);
    // Lives until the signed-in state next flips, so its own state outlasts ordinary account
    // updates.
    devices_ = new DeviceListSection(deps_.auth, deps_.showAddDeviceDialog, this);
    middleSlot_->addWidget(devices_);
    showAddedChildren(this);
}

// Rebuilds the whole row on each account or sync change. With sync on and an authenticated account
// it shows a status line and a button to sync now; in other cases it shows the plain description.
// The switch is present in both.
void AccountContent::rebuildSyncRow() {
    const S s = LocaleScope::of(this);
    clearSlot(syncSlot_);
    syncSwitch_ = nullptr;
    syncNow_ = nullptr;
    syncLine_ = nullptr;
    syncLineError_ = false;
    // Unlike signedIn(), this asks for the status alone and does not need a loaded user.
    const bool authed = deps_.auth.status() == CloudAuthStatus::authenticated;
    SettingsSyncSource* sync = deps_.sync;
    // A missing source reads as disabled. `active` includes the null test, so the code under it
    // may use the pointer directly.
    const CloudSyncStatus status = sync ? sync->status() : CloudSyncStatus::disabled;
    const bool active = authed && sync && sync->enabled();
    const bool busy = status == CloudSyncStatus::connecting || status == CloudSyncStatus::syncing;

    auto* row = new QWidget(this);
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(12);
    h->addWidget(new IconTile(QStringLiteral("refreshCw"), 30, 15, row), 0, Qt::AlignTop);
    auto* column = new QVBoxLayout();
    column->setSpacing(2);
    column->addWidget(
        plainLabel(s.cloudSyncTitle(), 13, QFont::Medium, kit_colors::textPrimary, row));
    if (active) {
        auto* line = new QHBoxLayout();
        line->setSpacing(5);
        if (busy) {
            auto* spinner = new KitSpinner(11, row);
            line->addWidget(spinner);
        } else {
            const bool error = status == CloudSyncStatus::error;
            // Connecting and syncing were handled by the spinner, so the last icon stands for a
            // disabled status.
            const char* icon = status == CloudSyncStatus::synced ? "circleCheck"
                               : error                           ? "circleAlert"
                                                                 : "circleMinus";
            auto* tile = new QWidget(row);
            tile->setFixedSize(12, 12);
            line->addWidget(tile);
            auto* glyph = plainLabel(
                Icon(icon).glyph(), 11, QFont::Normal,
                [status](const KitContext& k) {
                    if (status == CloudSyncStatus::synced)
                        return k.colors.success();
                    if (status == CloudSyncStatus::error)
                        return k.colors.error();
                    return k.colors.textMuted();
                },
                tile);
            // The glyph is a character of the icon font, so the text font set by plainLabel() must
            // be replaced or another sign would appear.
            glyph->setFont(Icon::font(11));
            glyph->setFixedSize(12, 12);
            glyph->setAlignment(Qt::AlignCenter);
        }
        syncLineError_ = status == CloudSyncStatus::error;
        // The relative time is worked out once, at this point, and moves on with the next rebuild.
        // Both colours are wrapped in ColorFn to give the conditional one type.
        syncLine_ =
            plainLabel(syncStatusText(s, status, sync->lastError(), sync->lastSyncedAt(),
                                      Clock::instance().now(), isChineseLocale(s.localeCode())),
                       11.5, QFont::Normal,
                       syncLineError_ ? KitLabel::ColorFn(errorColor)
                                      : KitLabel::ColorFn(kit_colors::textMuted),
                       row);
        // An error text can be long; ignoring its width hint keeps it from stretching the row.
        syncLine_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        line->addWidget(syncLine_, 1);
        column->addLayout(line);
    } else {
        syncLine_ = plainLabel(s.cloudSyncDesc(), 11.5, QFont::Normal, kit_colors::textMuted, row);
        syncLine_->setWordWrap(true);
        column->addWidget(syncLine_);
    }
    h->addLayout(column, 1);
    if (active) {
        auto* now = new BusyButton(KitButtonVariant::ghost, QString(), row);
        now->setButtonSize(KitSize::icon);
        now->setIdleIcon(Icon("refreshCw"), 14);
        now->setBusy(busy);
        now->setEnabled(!busy);
        setTooltip(now, [text = s.cloudSyncNow()] { return text; });
        // The QPointer turns null if the sync source is destroyed before the button, and the click
        // then does nothing.
        now->setOnClicked([sync = QPointer<SettingsSyncSource>(sync)] {
            if (sync)
                sync->syncNow();
        });
        syncNow_ = now;
        h->addWidget(now, 0, Qt::AlignVCenter);
    }
    syncSwitch_ = new KitSwitch(row);
    if (authed && deps_.cloudConfigured) {
        // The state is set before the connection is made. The other way round, showing an enabled
        // sync would emit toggled and send the value back to the source, whose change signal could
        // rebuild this row while it is being built.
        syncSwitch_->setChecked(sync && sync->enabled());
        connect(syncSwitch_, &KitSwitch::toggled, this,
                [sync = QPointer<SettingsSyncSource>(sync)](bool on) {
                    if (sync)
                        sync->setEnabled(on);
                });
        syncSwitch_->setEnabled(sync != nullptr);
    } else {
        syncSwitch_->setChecked(false);
        syncSwitch_->setEnabled(false);
        // A missing cloud setup is named first, because signing in would not help there.
        const QString why =
            deps_.cloudConfigured ? s.cloudSyncLoginRequired() : s.accountCloudNotConfigured();
        setTooltip(syncSwitch_, [why] { return why; });
    }
    h->addWidget(syncSwitch_, 0, Qt::AlignVCenter);
    syncSlot_->addWidget(row);
    showAddedChildren(this);
}

QString AccountContent::syncLineText() const {
    return syncLine_ ? syncLine_->text() : QString();
}

QString AccountContent::originBadgeText() const {
    // The member is a plain QWidget since OriginBadge is known in this source alone. The cast
    // holds because profileBody() is the one place that sets it, and it stores an OriginBadge.
    return originBadge_ ? static_cast<OriginBadge*>(originBadge_)->text() : QString();
}

QString AccountContent::avatarText() const {
    return avatar_ ? avatar_->text() : QString();
}

// Loads the profile and then the device list, one after the other, and ends with a single toast
// for both. A call during a running refresh or without an authenticated account is ignored.
void AccountContent::refreshCloudInfo() {
    if (refreshing_ || deps_.auth.status() != CloudAuthStatus::authenticated)
        return;
    refreshing_ = true;
    // Must follow the flag: rebuildTop() compares refreshing_ with the value last shown and would
    // otherwise keep the idle button.
    rebuildTop();
    QPointer<AccountContent> self = this;
    // The common end of both requests. Each outcome has to come through here while the page lives,
    // or refreshing_ would stay set, the button locked and later refreshes refused. The QPointer
    // covers an answer that arrives after the page is destroyed.
    const auto finish = [self](std::optional<std::exception_ptr> error) {
        if (!self)
            return;
        const S s = LocaleScope::of(self);
        // Tests whether an error was passed at all, not whether the exception pointer inside is
        // null.
        if (error)
            showSectionToast(self, Toast{cloudFailureText(s, *error), std::nullopt,
                                         ToastVariant::destructive, std::nullopt});
        else
            showSectionToast(self, Toast{s.accountCloudRefreshDone(), std::nullopt,
                                         ToastVariant::primary, 2000});
        // Cleared before the rebuild, so that the new button comes up idle and enabled.
        self->refreshing_ = false;
        self->rebuildTop();
    };
    deps_.auth.refreshProfile([self, finish](CloudResult<Nothing> r) {
        // A failed profile request ends the refresh here; the devices are not asked for.
        if (!r.ok())
            return finish(r.error);
        // Needed besides the test in finish(), because the next line reaches the service through
        // the page.
        if (!self)
            return;
        self->deps_.auth.fetchDevices([finish](CloudResult<QList<CloudDevice>> d) {
            finish(d.ok() ? std::nullopt : std::optional<std::exception_ptr>(d.error));
        });
    });
}

// Changes no widget itself. The page returns to the invitation through the service's change signal
// and rebuildAccount().
void AccountContent::signOut() {
    deps_.auth.logout();
}

}  // namespace velmora
