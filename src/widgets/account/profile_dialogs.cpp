/*
 * Implements a nickname line with a revealable edit button, and three dialogs that change the
 * nickname, the origin id and the e-mail address through CloudAuthService. The origin-id and
 * e-mail dialogs keep their state in a few members from which refresh() derives the widgets, so
 * handlers change the state first and refresh afterwards. A request sets a busy flag that locks
 * the controls, and its reply comes back through whileOpen(). Failures become an error text in the
 * dialog; success closes it and shows a toast in its window. The e-mail change needs a code for
 * the old address before it asks for one for the new.
 */
#include "widgets/account/profile_dialogs.h"

#include "i18n/locale_scope.h"
#include "services/cloud/cloud_auth_service.h"
#include "widgets/kit/icon.h"
#include "widgets/settings/section_parts.h"

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QRegularExpressionValidator>
#include <QTimer>
#include <QVBoxLayout>

namespace velmora {

namespace {

// Callers pass a window that may have been destroyed while its dialog closed, so null is accepted
// and the text is then dropped.
void toastIn(QWidget* window, const QString& text) {
    if (window)
        showSectionToast(window, Toast{text, std::nullopt, ToastVariant::primary, 2000});
}

// A light error-tinted box with an alert icon and a text.
class WarningBox : public QWidget {
public:
    WarningBox(const QString& text, QWidget* parent) : QWidget(parent) {
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(10, 8, 10, 8);
        row->setSpacing(8);
        // An empty child that reserves a 14 by 14 slot in the layout; paintEvent() draws the icon
        // at its geometry. Top alignment keeps the icon beside the first line when the text wraps.
        auto* icon = new QWidget(this);
        icon->setFixedSize(14, 14);
        icon_ = icon;
        row->addWidget(icon, 0, Qt::AlignTop);
        auto* label = plainLabel(text, 11.5, QFont::Normal, errorColor, this);
        label->setWordWrap(true);
        row->addWidget(label, 1);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        KitPaint p(this);
        if (!p)
            return;
        // The colour is looked up on every paint and not stored, so a repaint picks up the kit's
        // current error colour. The background goes first because the icon is drawn over it.
        const QColor error = p.kit().colors.error();
        paintRoundedRect(*p, p.rect, 8, p.kit().metrics.subtle(error));
        Icon("triangleAlert").paint(*p, QRectF(icon_->geometry()), 14, error);
    }

private:
    QWidget* icon_;
};

// Renders the icon at the widget's own pixel ratio so it stays sharp on scaled screens, which
// means the widget must not be null. The colour is fixed in the pixmap, with gray as the fallback
// where no KitContext is available.
QIcon glyph(const char* name, const QWidget* widget) {
    const QColor color = KitContext::available(widget) ? KitContext::of(widget).colors.textMuted()
                                                       : QColor(Qt::gray);
    return QIcon(Icon(name).pixmap(15, color, widget->devicePixelRatioF()));
}

}  // namespace

// ---- nickname row -------------------------------------------------------------------------------

NicknameRow::NicknameRow(const QString& name, std::function<void()> onEdit, QWidget* parent)
    : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    name_ = plainLabel(name, 15, QFont::DemiBold, kit_colors::textPrimary, this);
    name_->setCursor(Qt::PointingHandCursor);
    // Clicks on the label are caught by the row itself: eventFilter() sees the label's events and
    // turns a mouse release into a pin toggle.
    name_->installEventFilter(this);
    row->addWidget(name_, 0);
    edit_ = iconButton(QStringLiteral("pencil"),
                       LocaleScope::of(parent).accountNicknameEditTooltip(), this);
    edit_->setLogicalSize({16, 16});
    edit_->setIcon(Icon("pencil"), 12);
    edit_->setOnClicked(std::move(onEdit));
    row->addWidget(edit_);
    row->addStretch(1);
    // Neither flag is set yet, so this first pass hides the edit button.
    refresh();
}

// The two flags are independent: a pinned row keeps its button after the pointer leaves, and an
// unpinned one loses it.
bool NicknameRow::editShown() const {
    return hovering_ || pinned_;
}

// While the pointer is over the row a toggle changes nothing visible, because hovering alone shows
// the button. The result appears when the pointer leaves: one click keeps the button, a second
// click lets it go.
void NicknameRow::togglePinned() {
    pinned_ = !pinned_;
    refresh();
}

void NicknameRow::setHovering(bool hovering) {
    hovering_ = hovering;
    refresh();
}

void NicknameRow::refresh() {
    // Kept in the layout so the row does not jump; only drawn while offered.
    QSizePolicy policy = edit_->sizePolicy();
    // sizePolicy() returns a copy, so the changed policy has to be set back on the button to take
    // effect.
    policy.setRetainSizeWhenHidden(true);
    edit_->setSizePolicy(policy);
    edit_->setVisible(editShown());
}

void NicknameRow::enterEvent(QEnterEvent*) {
    setHovering(true);
}

void NicknameRow::leaveEvent(QEvent*) {
    setHovering(false);
}

// Reacts to the release of any mouse button. The event is then passed to the base class and not
// swallowed, so the label still receives it.
bool NicknameRow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == name_ && event->type() == QEvent::MouseButtonRelease)
        togglePinned();
    return QWidget::eventFilter(watched, event);
}

// ---- nickname dialog ----------------------------------------------------------------------------

NicknameEditDialog::NicknameEditDialog(CloudAuthService& auth, const QString& nickname,
                                       QWidget* parent)
    : NameEditDialog(LocaleScope::of(parent).accountNicknameEditTitle(), nickname,
                     kMaxNicknameLength, LocaleScope::of(parent).accountNicknameEditInvalid(),
                     parent),
      auth_(auth) {}

// Supplies the request for the base dialog. Errors go to the inherited failed(), so this class
// keeps no busy or error state of its own.
void NicknameEditDialog::send(const QString& name) {
    auth_.changeNickname(name, whileOpen(this, [this](CloudResult<CloudProfile> r) {
                             if (!r.ok())
                                 return failed(r.error);
                             // The text is looked up before close() because the lookup needs this
                             // dialog; after close() the handler uses local values only.
                             const QString done =
                                 LocaleScope::of(this).accountNicknameEditSuccess();
                             // Taken before close() for the same reason. QPointer becomes null if
                             // the window is destroyed in the meantime, and toastIn() then does
                             // nothing.
                             QPointer<QWidget> window = this->window();
                             close();
                             toastIn(window, done);
                         }));
}

// ---- origin id dialog ---------------------------------------------------------------------------

OriginIdEditDialog::OriginIdEditDialog(CloudAuthService& auth, QWidget* parent)
    : AccountDialog(LocaleScope::of(parent).accountOriginIdEditTitle(), parent), auth_(auth) {
    const S s = LocaleScope::of(parent);
    auto* desc =
        plainLabel(s.accountOriginIdEditDesc(), 12, QFont::Normal, kit_colors::textSecondary, this);
    desc->setWordWrap(true);
    body()->addWidget(desc);
    input_ = new KitInput(this);
    input_->setPlaceholderText(s.accountOriginIdEditPlaceholder());
    // Accepts digits only, so "12a" cannot be typed, but an empty field also matches. That is why
    // submit() still parses the text and can report it as invalid.
    input_->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("\\d*")), input_));
    input_->setInputMethodHints(Qt::ImhDigitsOnly);
    // The icon set here is a starting value; refresh() replaces it according to rolling_.
    roll_ = input_->addAction(glyph("dices", this), QLineEdit::TrailingPosition);
    roll_->setToolTip(s.accountOriginIdEditRoll());
    connect(roll_, &QAction::triggered, this, [this] { rollRandom(); });
    body()->addWidget(input_);
    body()->addWidget(new WarningBox(s.accountOriginIdEditWarning(), this));
    error_ = errorLabel(this);
    body()->addWidget(error_);
    cancel_ = new KitButton(KitButtonVariant::outline, s.cancel(), this);
    cancel_->setOnClicked([this] { close(); });
    confirm_ = new SpinnerButton(KitButtonVariant::primary, s.accountOriginIdEditConfirm(), this);
    confirm_->setOnClicked([this] { submit(); });
    body()->addLayout(buttonPair(cancel_, confirm_));
    // Deferred to the next turn of the event loop, when the dialog has had a chance to be shown.
    // With the field as context object, the call is dropped if the field is destroyed first.
    QTimer::singleShot(0, input_, [input = input_] { input->setFocus(); });
    refresh();
}

// Rolling and submitting lock the same controls but look different: a roll swaps the icon inside
// the field, while a submit spins the confirm button.
void OriginIdEditDialog::refresh() {
    input_->setEnabled(!busy());
    roll_->setEnabled(!busy());
    roll_->setIcon(glyph(rolling_ ? "loaderCircle" : "dices", this));
    showError(error_, errorText_);
    cancel_->setEnabled(!busy());
    confirm_->setEnabled(!busy());
    confirm_->setSpinning(submitting_);
}

// Shared by the roll and both steps of the submit. Clearing both flags is correct for either,
// because each entry point returns while busy() holds and so the two never run together.
void OriginIdEditDialog::fail(const std::exception_ptr& error) {
    submitting_ = false;
    rolling_ = false;
    errorText_ = cloudFailureText(LocaleScope::of(this), error);
    refresh();
}

// Fetches a random id and puts it in the field, replacing what was typed. Nothing is changed in
// the account until submit() runs, and a failed roll leaves the field as it was.
void OriginIdEditDialog::rollRandom() {
    if (busy())
        return;
    rolling_ = true;
    errorText_.reset();
    refresh();
    auth_.randomOriginId(whileOpen(this, [this](CloudResult<qint64> r) {
        if (!r.ok())
            return fail(r.error);
        rolling_ = false;
        input_->setText(QString::number(*r.value));
        refresh();
    }));
}

// Runs in three stages: parse the text locally, ask whether the id is available, then change it.
// Text that does not parse is reported without any request.
void OriginIdEditDialog::submit() {
    if (busy())
        return;
    const auto value = parseOriginId(input_->text());
    if (!value) {
        errorText_ = LocaleScope::of(this).accountOriginIdInvalid();
        refresh();
        return;
    }
    // Stays set from here through both requests, so the controls remain locked and the spinner
    // does not stop between the check and the change.
    submitting_ = true;
    errorText_.reset();
    refresh();
    auth_.checkOriginId(
        *value, whileOpen(this, [this, id = *value](CloudResult<OriginIdCheckResult> r) {
            if (!r.ok())
                return fail(r.error);
            // A completed check with a negative answer is not a request failure, so it bypasses
            // fail() and picks its own text. The reason "taken" gets its own message; any other
            // reason shares the text used for input that does not parse.
            if (!r.value->available) {
                const S s = LocaleScope::of(this);
                submitting_ = false;
                errorText_ = r.value->reason == QStringLiteral("taken")
                                 ? s.accountOriginIdErrorTaken()
                                 : s.accountOriginIdInvalid();
                return refresh();
            }
            // Sends the id captured when the check began instead of reading the field again, so
            // the checked and the changed id are the same. Passing the check is no guarantee: an
            // error from this request still ends in fail().
            auth_.changeOriginId(id, whileOpen(this, [this](CloudResult<CloudProfile> changed) {
                                     if (!changed.ok())
                                         return fail(changed.error);
                                     const QString done =
                                         LocaleScope::of(this).accountOriginIdEditSuccess();
                                     QPointer<QWidget> window = this->window();
                                     close();
                                     toastIn(window, done);
                                 }));
        }));
}

void copyOriginId(QWidget* context, qint64 originId) {
    QGuiApplication::clipboard()->setText(QString::number(originId));
    // The clipboard is filled either way; without a context only the confirmation is left out.
    if (context)
        toastIn(context, LocaleScope::of(context).accountOriginIdCopied());
}

// ---- e-mail change ------------------------------------------------------------------------------

ChangeEmailDialog::ChangeEmailDialog(CloudAuthService& auth, const QString& currentEmail,
                                     QWidget* parent)
    : AccountDialog(LocaleScope::of(parent).accountEmailChangeTitle(), parent),
      auth_(auth),
      current_(currentEmail),
      counters_(4, SecondCounters::Run::untilDestroyed, [this] { refresh(); }) {
    const S s = LocaleScope::of(parent);
    // Both steps live in the body at once and refresh() shows one of them. The form is hidden and
    // not destroyed, because its fields still supply the new address and the old code in the
    // second step.
    form_ = new QWidget(this);
    auto* column = new QVBoxLayout(form_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    auto* subtitle = plainLabel(s.accountEmailChangeOldSubtitle(currentEmail), 12, QFont::Normal,
                                kit_colors::textSecondary, form_);
    subtitle->setWordWrap(true);
    column->addWidget(subtitle);
    oldCode_ = new KitInput(form_);
    oldCode_->setPlaceholderText(s.accountEmailChangeOldCodePlaceholder());
    oldCode_->setInputMethodHints(Qt::ImhDigitsOnly);
    column->addWidget(oldCode_);
    auto* row = new QHBoxLayout();
    oldExpiry_ = plainLabel(QString(), 11.5, QFont::Normal, kit_colors::textMuted, form_);
    row->addWidget(oldExpiry_, 1);
    oldResend_ = new KitButton(KitButtonVariant::link, QString(), form_);
    oldResend_->setButtonSize(KitSize::small);
    oldResend_->setOnClicked([this] { sendOldCode(); });
    row->addWidget(oldResend_);
    column->addLayout(row);
    newEmail_ = new KitInput(form_);
    newEmail_->setPlaceholderText(s.accountEmailChangeNewPlaceholder());
    newEmail_->setInputMethodHints(Qt::ImhEmailCharactersOnly);
    // Enter in this field does the same as the send button, including the checks in sendNewCode().
    connect(newEmail_, &QLineEdit::returnPressed, this, [this] { sendNewCode(); });
    column->addWidget(newEmail_);
    error_ = errorLabel(form_);
    column->addWidget(error_);
    cancel_ = new KitButton(KitButtonVariant::outline, s.cancel(), form_);
    cancel_->setOnClicked([this] { close(); });
    sendNew_ =
        new SpinnerButton(KitButtonVariant::primary, s.accountEmailChangeSendNewCode(), form_);
    sendNew_->setOnClicked([this] { sendNewCode(); });
    column->addLayout(buttonPair(cancel_, sendNew_));
    body()->addWidget(form_);

    newCode_ = new KitInput(this);
    // The callbacks in order request another new-address code, submit the typed code, and return
    // to the form.
    verify_ = new CodeVerifyForm(
        newCode_, [this] { sendNewCode(); }, [this] { submit(); }, [this] { backToForm(); }, this);
    verify_->hide();
    body()->addWidget(verify_);
    QTimer::singleShot(0, oldCode_, [input = oldCode_] { input->setFocus(); });
    // Has to come after all widgets are built, since refresh() dereferences them without checks.
    refresh();
}

void ChangeEmailDialog::showEvent(QShowEvent* event) {
    AccountDialog::showEvent(event);
    // A show event can arrive again after the dialog was hidden. The flag limits the automatic
    // request to the first one, so showing the dialog again does not send another code.
    if (oldCodeAsked_)
        return;
    oldCodeAsked_ = true;
    // Once the first frame is up, so the dialog shows before its first request.
    QTimer::singleShot(0, this, [this] { sendOldCode(); });
}

// Besides the handlers below, the second counters also call this, so it must stay cheap and free
// of side effects on the typed text.
void ChangeEmailDialog::refresh() {
    const S s = LocaleScope::of(this);
    const bool verifying = step_ == Step::verify;
    form_->setVisible(!verifying);
    verify_->setVisible(verifying);
    oldCode_->setEnabled(!busy_);
    newEmail_->setEnabled(!busy_);
    // With 60 on the resend counter the link shows the waiting text and is disabled; at 0 it shows
    // the plain resend text and works unless a request is running. An expiry of 0 leaves its line
    // blank.
    const qint64 expires = counters_.value(oldExpires);
    const qint64 resend = counters_.value(oldResend);
    oldExpiry_->setText(expires >= 1 ? s.accountCodeExpireIn(expires) : QString());
    oldResend_->setText(resend < 1 ? s.accountResendCode() : s.accountResendCodeIn(resend));
    oldResend_->setEnabled(resend <= 0 && !busy_);
    showError(error_, errorText_);
    cancel_->setEnabled(!busy_);
    sendNew_->setEnabled(!busy_);
    sendNew_->setSpinning(busy_);
    // The form and the verify step share one busy flag and one error text. Both get the values,
    // but only the visible one shows them.
    verify_->setValues({s.accountEmailChangeCodeSubtitle(newEmail_->text().trimmed()),
                        counters_.value(newExpires), counters_.value(newResend), busy_,
                        errorText_});
}

// Leaves step_ alone, so the error appears in the step where the request was made and the typed
// values stay for another try.
void ChangeEmailDialog::fail(const std::exception_ptr& error) {
    busy_ = false;
    errorText_ = cloudFailureText(LocaleScope::of(this), error);
    refresh();
}

// Serves both the automatic request on first show and the resend link.
void ChangeEmailDialog::sendOldCode() {
    if (busy_)
        return;
    busy_ = true;
    errorText_.reset();
    refresh();
    auth_.sendEmailChangeCode(whileOpen(this, [this](CloudResult<qint64> r) {
        if (!r.ok())
            return fail(r.error);
        busy_ = false;
        // Only the two counters of the old code are named: the reply gives the expiry and the
        // resend wait is 60. There is no refresh() here, so the released controls depend on the
        // callback given to counters_.
        counters_.set({{oldExpires, *r.value}, {oldResend, 60}});
    }));
}

// Used by the form and again as the resend action of the verify step, where it reads the hidden
// form fields. The local check comes first, so bad input sends no request.
void ChangeEmailDialog::sendNewCode() {
    if (busy_)
        return;
    if (const auto error = emailChangeError(LocaleScope::of(this), oldCode_->text(),
                                            newEmail_->text(), current_)) {
        errorText_ = error;
        refresh();
        return;
    }
    busy_ = true;
    errorText_.reset();
    refresh();
    auth_.sendEmailChangeNewCode(newEmail_->text().trimmed(), oldCode_->text().trimmed(),
                                 whileOpen(this, [this](CloudResult<qint64> r) {
                                     if (!r.ok())
                                         return fail(r.error);
                                     busy_ = false;
                                     step_ = Step::verify;
                                     // Each new code empties the field, so a code typed for an
                                     // earlier mail is not submitted by mistake.
                                     newCode_->clear();
                                     counters_.set({{newExpires, *r.value}, {newResend, 60}});
                                 }));
}

// Sends the new address together with both codes. An empty new code is ignored without an error
// text.
void ChangeEmailDialog::submit() {
    const QString code = newCode_->text().trimmed();
    if (busy_ || code.isEmpty())
        return;
    busy_ = true;
    errorText_.reset();
    refresh();
    auth_.changeEmail(newEmail_->text().trimmed(), oldCode_->text().trimmed(), code,
                      whileOpen(this, [this](CloudResult<CloudProfile> r) {
                          if (!r.ok())
                              return fail(r.error);
                          const QString done = LocaleScope::of(this).accountEmailChangeSuccess();
                          QPointer<QWidget> window = this->window();
                          close();
                          toastIn(window, done);
                      }));
}

// Keeps the new address and the old code in the form and lets the counters run on; only the error
// and the new code are dropped.
void ChangeEmailDialog::backToForm() {
    step_ = Step::form;
    errorText_.reset();
    newCode_->clear();
    refresh();
}

// ---- openers ------------------------------------------------------------------------------------

NicknameEditDialog* showNicknameEditDialog(QWidget* context, CloudAuthService& auth,
                                           const QString& nickname) {
    // The constructor already reads its texts through context, so context decides the language
    // before open() uses it to place the dialog.
    auto* dialog = new NicknameEditDialog(auth, nickname, context);
    dialog->open(context, 360);
    return dialog;
}

OriginIdEditDialog* showOriginIdEditDialog(QWidget* context, CloudAuthService& auth) {
    auto* dialog = new OriginIdEditDialog(auth, context);
    dialog->open(context, 400);
    return dialog;
}

ChangeEmailDialog* showChangeEmailDialog(QWidget* context, CloudAuthService& auth,
                                         const QString& currentEmail) {
    auto* dialog = new ChangeEmailDialog(auth, currentEmail, context);
    dialog->open(context, 400, false);
    return dialog;
}

}  // namespace velmora
