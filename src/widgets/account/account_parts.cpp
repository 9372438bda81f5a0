/*
 * Builds the widgets the account screens share: text labels, small custom-painted pieces, and the
 * dialogs and form steps made from them. The painted pieces look up their theme colours at paint
 * time. A dialog announces its end through one signal, whether its own code or the overlay closes
 * it. The name dialog keeps its busy flag and error itself and copies them to its widgets after
 * each change, while the code step stores none of its values and is handed the full set each time.
 * Both lock their inputs while busy.
 */
#include "widgets/account/account_parts.h"

#include "i18n/locale_scope.h"
#include "widgets/account/account_logic.h"
#include "widgets/kit/icon.h"
#include "widgets/kit/kit_overlays.h"
#include "widgets/kit/overlay_layer.h"
#include "widgets/kit/tooltip.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTimer>
#include <QVBoxLayout>

namespace velmora {

KitLabel* plainLabel(const QString& text, double px, int weight, KitLabel::ColorFn color,
                     QWidget* parent) {
    // The label is created empty so that the plain-text format is in place before the real text
    // arrives; otherwise Qt's automatic detection could read a name containing tags as rich text.
    auto* label = new KitLabel(QString(), px, weight, std::move(color), parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    return label;
}

QColor errorColor(const KitContext& k) {
    return k.colors.error();
}

KitLabel* errorLabel(QWidget* parent, double px) {
    auto* label = plainLabel(QString(), px, QFont::Normal, errorColor, parent);
    label->setWordWrap(true);
    // Starts hidden, so it takes no room in a layout until showError or setValues gives it a text.
    label->hide();
    return label;
}

void setTooltip(QWidget* widget, std::function<QString()> text) {
    TooltipController::instance().attach(widget, std::move(text));
}

KitButton* iconButton(const QString& icon, const QString& tooltip, QWidget* parent) {
    auto* button = new KitButton(KitButtonVariant::ghost, QString(), parent);
    button->setButtonSize(KitSize::icon);
    button->setIcon(Icon(icon), 14);
    button->setHoverCursor(Qt::PointingHandCursor);
    // The closure keeps its own copy of the text, so this tooltip stays fixed; call setTooltip
    // directly when the text must be worked out on showing.
    setTooltip(button, [tooltip] { return tooltip; });
    return button;
}

// ---- card and small parts -----------------------------------------------------------------------

AccountCard::AccountCard(QWidget* parent) : QWidget(parent), body_(new QVBoxLayout(this)) {
    body_->setContentsMargins(16, 14, 16, 14);
    body_->setSpacing(0);
}

void AccountCard::paintEvent(QPaintEvent*) {
    KitPaint p(this);
    if (!p)
        return;
    const KitContext& k = p.kit();
    // The half-pixel inset lets a 1 px stroke centred on the path cover whole pixels inside the
    // widget rather than being half clipped at its edge.
    paintRoundedRect(*p, p.rect.adjusted(0.5, 0.5, -0.5, -0.5), k.metrics.brDialog(),
                     k.colors.surface1(), k.metrics.borderMedium(k.colors.borderDefault()));
}

IconTile::IconTile(QString icon, double side, double iconPx, QWidget* parent)
    : QWidget(parent), icon_(std::move(icon)), side_(side), iconPx_(iconPx) {
    setFixedSize(int(side), int(side));
}

void IconTile::setIcon(const QString& icon) {
    icon_ = icon;
    update();
}

void IconTile::paintEvent(QPaintEvent*) {
    KitPaint p(this);
    if (!p)
        return;
    const KitContext& k = p.kit();
    paintRoundedRect(*p, p.rect, 8, k.colors.surface2());
    Icon(icon_).paint(*p, p.rect, iconPx_, k.colors.textSecondary());
}

InsetDivider::InsetDivider(double inset, QWidget* parent) : QWidget(parent), inset_(inset) {
    setFixedHeight(1);
}

void InsetDivider::paintEvent(QPaintEvent*) {
    KitPaint p(this);
    if (!p)
        return;
    const KitContext& k = p.kit();
    // The width is cut by the inset so the line ends at the right edge: 300 px wide with an inset
    // of 50 draws from 50 to 300.
    p->fillRect(QRectF(inset_, 0, p.rect.width() - inset_, 1),
                k.metrics.borderFade(k.colors.borderDefault()));
}

ClickableRow::ClickableRow(std::function<void()> onClick, QWidget* parent)
    : QWidget(parent), onClick_(std::move(onClick)) {
    setCursor(Qt::PointingHandCursor);
}

// Acts on release, not press. Qt sends the release to the widget that got the press, even when the
// pointer has left it, so the bounds check lets a user cancel by dragging off the row.
void ClickableRow::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        click();
}

void ClickableRow::enterEvent(QEnterEvent*) {
    hover_ = true;
    update();
}

void ClickableRow::leaveEvent(QEvent*) {
    hover_ = false;
    update();
}

void ClickableRow::paintEvent(QPaintEvent*) {
    if (!hover_)
        return;
    KitPaint p(this);
    if (!p)
        return;
    paintRoundedRect(*p, p.rect, 6, p.kit().colors.elementHover());
}

// ---- dialog frame -------------------------------------------------------------------------------

AccountDialog::AccountDialog(const QString& title, QWidget* parent) : QWidget(parent) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    title_ = plainLabel(title, 16, QFont::DemiBold, kit_colors::textPrimary, this);
    title_->setWordWrap(true);
    outer->addWidget(title_);
    outer->addSpacing(14);
    body_ = new QVBoxLayout();
    body_->setContentsMargins(0, 0, 0, 0);
    body_->setSpacing(10);
    outer->addLayout(body_);
}

void AccountDialog::setTitle(const QString& title) {
    title_->setText(title);
}

QString AccountDialog::title() const {
    return title_->text();
}

void AccountDialog::close() {
    if (!open_)
        return;
    // The flag falls before the signal and the overlay's close, so the handler connected in open()
    // finds it false and does not emit closed() a second time.
    open_ = false;
    emit closed();
    if (entry_)
        entry_->close();
}

void AccountDialog::open(QWidget* context, double width, bool dismissible,
                         std::optional<double> maxHeight) {
    DialogOptions options;
    options.maxHeight = maxHeight;
    options.width = width;
    options.barrierDismissible = dismissible;
    options.closeOnEscape = dismissible;
    // Set before the overlay is shown, so whileOpen callbacks pass from here on.
    open_ = true;
    entry_ = showKitDialog(context, this, options);
    // Covers a close that starts in the overlay, not in close(): the flag is still true then, so
    // closed() is emitted here instead.
    connect(entry_, &OverlayEntry::closed, this, [this] {
        if (open_) {
            open_ = false;
            emit closed();
        }
    });
}

SpinnerButton::SpinnerButton(KitButtonVariant variant, const QString& label, QWidget* parent)
    : BusyButton(variant, label, parent), label_(label) {}

void SpinnerButton::setSpinning(bool spinning) {
    // The text is blanked while spinning, which is why label_ keeps the original to put back.
    setText(spinning ? QString() : label_);
    setBusy(spinning);
}

// ---- verification-code step ---------------------------------------------------------------------

CodeVerifyView codeVerifyView(const S& s, const CodeVerifyValues& v) {
    CodeVerifyView view;
    // With expiresIn 0 the expiry text is empty. With resendIn 60 the label shows the wait and the
    // button is off; at 0 it shows the plain resend label, yet the button stays off while busy.
    view.expiryText = v.expiresIn >= 1 ? s.accountCodeExpireIn(v.expiresIn) : QString();
    view.resendLabel = v.resendIn < 1 ? s.accountResendCode() : s.accountResendCodeIn(v.resendIn);
    view.resendEnabled = v.resendIn <= 0 && !v.busy;
    view.inputsEnabled = !v.busy;
    view.spinner = v.busy;
    return view;
}

CodeVerifyForm::CodeVerifyForm(KitInput* codeField, std::function<void()> onResend,
                               std::function<void()> onSubmit, std::function<void()> onBack,
                               QWidget* parent)
    : QWidget(parent), code_(codeField) {
    const S s = LocaleScope::of(parent);
    auto* column = column_ = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    subtitle_ = plainLabel(QString(), 12.5, QFont::Normal, kit_colors::textMuted, this);
    subtitle_->setWordWrap(true);
    column->addWidget(subtitle_);
    code_->setParent(this);
    code_->setPlaceholderText(s.accountCodePlaceholder());
    // The form is the connection's context, so the link ends with the form even if the host has
    // moved the field to another parent.
    QObject::connect(code_, &QLineEdit::returnPressed, this, [onSubmit] { onSubmit(); });
    column->addWidget(code_);
    auto* row = new QHBoxLayout();
    expiry_ = plainLabel(QString(), 11.5, QFont::Normal, kit_colors::textMuted, this);
    row->addWidget(expiry_, 1);
    resend_ = new KitButton(KitButtonVariant::link, QString(), this);
    resend_->setButtonSize(KitSize::small);
    resend_->setOnClicked(onResend);
    row->addWidget(resend_);
    column->addLayout(row);
    error_ = errorLabel(this);
    column->addWidget(error_);
    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(8);
    back_ = new KitButton(KitButtonVariant::outline, s.back(), this);
    back_->setOnClicked(onBack);
    submit_ = new SpinnerButton(KitButtonVariant::primary, s.accountVerifySubmit(), this);
    submit_->setOnClicked(onSubmit);
    buttons->addWidget(back_, 1);
    buttons->addWidget(submit_, 1);
    column->addLayout(buttons);
}

// Does nothing while the form still holds the field. Index 1 is its slot between the subtitle and
// the expiry row, and show() is needed because setParent hides a widget.
void CodeVerifyForm::adoptCodeField() {
    if (code_->parentWidget() == this)
        return;
    code_->setParent(this);
    column_->insertWidget(1, code_);
    code_->show();
}

void CodeVerifyForm::setValues(const CodeVerifyValues& values) {
    const CodeVerifyView view = codeVerifyView(LocaleScope::of(this), values);
    subtitle_->setText(values.subtitle);
    code_->setReadOnly(!view.inputsEnabled);
    // A disabled field gets no key events, so Return cannot submit again while busy.
    code_->setEnabled(view.inputsEnabled);
    expiry_->setText(view.expiryText);
    resend_->setText(view.resendLabel);
    resend_->setEnabled(view.resendEnabled);
    error_->setText(values.errorText.value_or(QString()));
    error_->setVisible(values.errorText.has_value());
    back_->setEnabled(view.inputsEnabled);
    submit_->setEnabled(view.inputsEnabled);
    submit_->setSpinning(view.spinner);
}

void showError(KitLabel* label, const std::optional<QString>& text) {
    label->setText(text.value_or(QString()));
    // Presence decides, not content: an empty string that is set still shows the line.
    label->setVisible(text.has_value());
}

QHBoxLayout* buttonPair(QWidget* first, QWidget* second) {
    // The row has no parent yet; the layout it is added to takes ownership.
    auto* row = new QHBoxLayout();
    row->setSpacing(8);
    row->addWidget(first, 1);
    row->addWidget(second, 1);
    return row;
}

// ---- name edit dialog ---------------------------------------------------------------------------

NameEditDialog::NameEditDialog(const QString& title, const QString& name, int maxLength,
                               QString invalidText, QWidget* parent)
    : AccountDialog(title, parent), maxLength_(maxLength), invalidText_(std::move(invalidText)) {
    const S s = LocaleScope::of(parent);
    input_ = new KitInput(this);
    input_->setText(name);
    connect(input_, &QLineEdit::returnPressed, this, [this] { submit(); });
    body()->addWidget(input_);
    error_ = errorLabel(this);
    body()->addWidget(error_);
    cancel_ = new KitButton(KitButtonVariant::outline, s.cancel(), this);
    cancel_->setOnClicked([this] { close(); });
    confirm_ = new KitButton(KitButtonVariant::primary, s.confirm(), this);
    confirm_->setOnClicked([this] { submit(); });
    body()->addLayout(buttonPair(cancel_, confirm_));
    // Waits for the event loop, so focus is set after the constructor has finished and, if the
    // caller opens the dialog in the same turn, once it is shown. With input_ as context the call
    // is dropped if the field is gone.
    QTimer::singleShot(0, input_, [input = input_] { input->setFocus(); });
    refresh();
}

// The one place that carries busy_ and errorText_ to the widgets, so every change to either must
// be followed by this call.
void NameEditDialog::refresh() {
    input_->setEnabled(!busy_);
    showError(error_, errorText_);
    cancel_->setEnabled(!busy_);
    confirm_->setEnabled(!busy_);
}

void NameEditDialog::submit() {
    if (busy_)
        return;
    const QString name = input_->text().trimmed();
    if (!isValidName(name, maxLength_)) {
        errorText_ = invalidText_;
        refresh();
        return;
    }
    // Busy is set before send(), because a send that fails at once calls failed(), which must have
    // the last word; set afterwards, the flag would leave the dialog locked.
    busy_ = true;
    errorText_.reset();
    refresh();
    send(name);
}

void NameEditDialog::failed(const std::exception_ptr& error) {
    // Nothing else clears the flag, so after a success the subclass ends the busy state by closing
    // the dialog. The typed name stays in the field for another try.
    busy_ = false;
    errorText_ = cloudFailureText(LocaleScope::of(this), error);
    refresh();
}

OnlineDot::OnlineDot(bool online, int side, QWidget* parent) : QWidget(parent), online_(online) {
    setFixedSize(side, side);
}

void OnlineDot::paintEvent(QPaintEvent*) {
    KitPaint p(this);
    if (!p)
        return;
    p->setPen(Qt::NoPen);
    p->setBrush(online_ ? p.kit().colors.success() : p.kit().colors.textMuted());
    p->drawEllipse(p.rect);
}

}  // namespace velmora
