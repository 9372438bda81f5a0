/*
 * Signs a user in or registers a new account, in two dialogs that can hand over to each other.
 * Each has a form and a code step, both kept in the body, and refresh() shows the one that step_
 * names. Requests set busy_, clear the old error and refresh; replies either call fail() or move
 * on, by starting the countdown for a sent code or closing the dialog once signed in. Sign-in
 * works by e-mailed code or by password, and a password login may require a device code. In the
 * login dialog a single code field is moved between the form and that step.
 */
#include "widgets/account/sign_in_dialogs.h"

#include "i18n/locale_scope.h"
#include "services/cloud/cloud_auth_service.h"
#include "services/cloud/device_identity.h"
#include "widgets/kit/icon.h"
#include "widgets/kit/kit_toggles.h"

#include <QAction>
#include <QHBoxLayout>
#include <QVBoxLayout>

namespace velmora {

namespace {

// Shared by both dialogs, so switching between them keeps the width.
constexpr double kDialogWidth = 400;

KitInput* field(const QString& placeholder, QWidget* parent) {
    auto* input = new KitInput(parent);
    input->setPlaceholderText(placeholder);
    return input;
}

KitLabel* smallCentred(const QString& text, QWidget* parent) {
    auto* label = plainLabel(text, 11, QFont::Normal, kit_colors::textMuted, parent);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

// "No account yet? Register" and the like.
QWidget* linkLine(const QString& lead, const QString& link, std::function<void()> onClick,
                  QWidget* parent) {
    auto* line = new QWidget(parent);
    auto* row = new QHBoxLayout(line);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(2);
    // The stretches at both ends keep the text and its link centred for any text length.
    row->addStretch(1);
    row->addWidget(plainLabel(lead, 12, QFont::Normal, kit_colors::textMuted, line));
    auto* button = new KitButton(KitButtonVariant::link, link, line);
    button->setButtonSize(KitSize::small);
    button->setOnClicked(std::move(onClick));
    row->addWidget(button);
    row->addStretch(1);
    return line;
}

// The colour and pixel ratio are taken at the time of the call, so a changed look needs a new
// icon. The widget must not be null.
QIcon glyph(const char* name, const QWidget* widget) {
    const QColor color = KitContext::available(widget) ? KitContext::of(widget).colors.textMuted()
                                                       : QColor(Qt::gray);
    return QIcon(Icon(name).pixmap(14, color, widget->devicePixelRatioF()));
}

// Selects the word set for suggested nicknames from the language in effect at the widget.
bool chineseWords(const QWidget* widget) {
    return isChineseLocale(LocaleScope::of(widget).localeCode());
}

}  // namespace

// ---- sign-in ------------------------------------------------------------------------------------

LoginDialog::LoginDialog(CloudAuthService& auth, QWidget* parent)
    : AccountDialog(LocaleScope::of(parent).accountLoginDialogTitle(), parent),
      auth_(auth),
      countdown_([this] { refresh(); }) {
    const S s = LocaleScope::of(parent);
    // Holds everything of the first step. Hiding it later keeps the account and password in their
    // fields, which the device check reads again.
    form_ = new QWidget(this);
    auto* column = new QVBoxLayout(form_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);

    tabs_ = new KitSegmentedControl(form_);
    tabs_->setSegments({{int(Tab::code), s.accountLoginTabCode()},
                        {int(Tab::password), s.accountLoginTabPassword()}});
    tabs_->setCurrent(int(Tab::code));
    connect(tabs_, &KitSegmentedControl::segmentTapped, this,
            [this](const QVariant& value) { selectTab(Tab(value.toInt())); });
    column->addWidget(tabs_);

    account_ = field(s.accountEmailPlaceholder(), form_);
    // The send button depends on whether an account is typed, so every edit has to refresh it.
    connect(account_, &QLineEdit::textChanged, this, [this] { refresh(); });
    column->addWidget(account_);

    codeRow_ = new QWidget(form_);
    codeRowLayout_ = new QHBoxLayout(codeRow_);
    codeRowLayout_->setContentsMargins(0, 0, 0, 0);
    codeRowLayout_->setSpacing(8);
    code_ = field(s.accountCodePlaceholder(), codeRow_);
    // The same field also serves the device check, where Enter must not start a login by e-mailed
    // code; the step check prevents that.
    connect(code_, &QLineEdit::returnPressed, this, [this] {
        if (step_ == Step::form)
            submitCodeLogin();
    });
    codeRowLayout_->addWidget(code_, 1);
    send_ = new KitButton(KitButtonVariant::outline, s.accountSendCode(), codeRow_);
    send_->setButtonSize(KitSize::small);
    send_->setOnClicked([this] { sendLoginCode(); });
    codeRowLayout_->addWidget(send_);
    column->addWidget(codeRow_);
    expiry_ = plainLabel(QString(), 11.5, QFont::Normal, kit_colors::textMuted, form_);
    column->addWidget(expiry_);

    password_ = field(s.accountPasswordPlaceholder(), form_);
    password_->setEchoMode(QLineEdit::Password);
    connect(password_, &QLineEdit::returnPressed, this, [this] { performLogin(); });
    column->addWidget(password_);

    error_ = errorLabel(form_, 12);
    column->addWidget(error_);
    login_ = new SpinnerButton(KitButtonVariant::primary, s.accountLogin(), form_);
    // One button serves both tabs, and the tab at the moment of the click decides which login
    // runs.
    login_->setOnClicked([this] {
        if (tab_ == Tab::code)
            submitCodeLogin();
        else
            performLogin();
    });
    column->addWidget(login_);
    column->addWidget(linkLine(
        s.accountNoAccountYet(), s.accountRegister(), [this] { openRegister(); }, form_));
    column->addWidget(smallCentred(s.accountLoginTerms(), form_));
    body()->addWidget(form_);

    // The first callback repeats the password login, which is how another device code is
    // requested; the others submit the code and go back to the form.
    verify_ = new CodeVerifyForm(
        code_, [this] { performLogin(); }, [this] { submitDeviceVerify(); },
        [this] { backToForm(); }, this);
    // The code field lives in the form until a device check asks for it.
    codeRowLayout_->insertWidget(0, code_, 1);
    verify_->hide();
    body()->addWidget(verify_);
    refresh();
}

// Trimmed here once, so the checks, the requests and the subtitle see the same account without
// outer spaces.
QString LoginDialog::account() const {
    return account_->text().trimmed();
}

// Derives both steps from the state, and also runs from the countdown. It must therefore cope with
// being called repeatedly in the same step.
void LoginDialog::refresh() {
    const S s = LocaleScope::of(this);
    const bool codeTab = tab_ == Tab::code;
    const bool verifying = step_ == Step::deviceVerify;
    setTitle(verifying ? s.accountDeviceVerifyTitle() : s.accountLoginDialogTitle());
    form_->setVisible(!verifying);
    verify_->setVisible(verifying);
    if (verifying) {
        verify_->adoptCodeField();
    } else if (code_->parentWidget() != codeRow_) {
        // Moves the shared field back into the form. Changing a widget's parent hides it in Qt, so
        // it needs an explicit show(). The parent check above skips this when the field is already
        // in place, so typing is not disturbed.
        code_->setParent(codeRow_);
        codeRowLayout_->insertWidget(0, code_, 1);
        code_->show();
    }

    tabs_->setCurrent(int(tab_));
    account_->setPlaceholderText(codeTab ? s.accountEmailPlaceholder()
                                         : s.accountLoginAccountPlaceholder());
    account_->setEnabled(!busy_);
    code_->setEnabled(!busy_);
    password_->setEnabled(!busy_);
    codeRow_->setVisible(codeTab);
    password_->setVisible(!codeTab);
    const qint64 resendIn = countdown_.resendIn();
    // With 42 seconds left the button reads "42s" and is disabled. At 0 it reads as the send text
    // again and works once an account is typed and no request is running.
    send_->setText(resendIn < 1 ? s.accountSendCode() : QString::number(resendIn) + u's');
    send_->setEnabled(!busy_ && !account().isEmpty() && resendIn < 1);
    // The device check uses the same countdown, so its time alone is not enough: codeSent_ keeps
    // it off the code tab when no login code was requested.
    const bool showExpiry = codeTab && codeSent_ && countdown_.expiresIn() > 0;
    expiry_->setText(showExpiry ? s.accountCodeExpireIn(countdown_.expiresIn()) : QString());
    expiry_->setVisible(showExpiry);
    showError(error_, errorText_);
    login_->setEnabled(!busy_);
    login_->setSpinning(busy_);

    // A numeric account is no mail address to show, so the subtitle falls back to a general text.
    const bool numeric = isNumericAccount(account());
    verify_->setValues({numeric ? s.accountDeviceVerifySubtitleGeneric()
                                : s.accountDeviceVerifySubtitle(account()),
                        countdown_.expiresIn(), countdown_.resendIn(), busy_, errorText_});
}

// Drops the error because it belonged to the other way of signing in; the typed values stay.
void LoginDialog::selectTab(Tab tab) {
    tab_ = tab;
    errorText_.reset();
    refresh();
}

// Common start of every request. Callers check busy_ and their inputs first, since this does
// neither.
void LoginDialog::startRequest() {
    busy_ = true;
    errorText_.reset();
    refresh();
}

// Keeps the step and the typed values, so the user can correct them and try again.
void LoginDialog::fail(const std::exception_ptr& error) {
    busy_ = false;
    errorText_ = cloudFailureText(LocaleScope::of(this), error);
    refresh();
}

// The button is disabled for an empty account, but the check is repeated here so the method holds
// its own rule.
void LoginDialog::sendLoginCode() {
    const QString email = account();
    if (busy_ || email.isEmpty())
        return;
    startRequest();
    auth_.sendCode(email, whileOpen(this, [this](CloudResult<qint64> r) {
                       if (!r.ok())
                           return fail(r.error);
                       busy_ = false;
                       // Allows the expiry line to appear on the code tab. It is never reset, so
                       // later refreshes rely on the countdown to hide the line.
                       codeSent_ = true;
                       // Starts from the lifetime in the reply. This path has no refresh() of its
                       // own, so the released controls depend on the callback given to countdown_.
                       countdown_.start(*r.value);
                   }));
}

void LoginDialog::submitCodeLogin() {
    const QString email = account();
    const QString code = code_->text().trimmed();
    if (busy_ || email.isEmpty() || code.isEmpty())
        return;
    startRequest();
    // A suggested nickname in the user's language goes along with each login by code; the dialog
    // does not ask for one.
    auth_.verifyCode(code, email, NicknamePool::suggest(chineseWords(this)),
                     whileOpen(this, [this](CloudResult<AuthResponse> r) {
                         if (!r.ok())
                             return fail(r.error);
                         close();
                     }));
}

// Used for the first password login and again to get another device code. The reply has three
// outcomes besides an error: signed in, a device check, or a registration still to be finished.
void LoginDialog::performLogin() {
    const QString name = account();
    // Not trimmed, unlike the account, because spaces can be part of a password.
    const QString password = password_->text();
    if (busy_ || name.isEmpty() || password.isEmpty())
        return;
    startRequest();
    auth_.login(
        name, password, whileOpen(this, [this, password](CloudResult<LoginResult> r) {
            if (!r.ok()) {
                const auto api = cloudApiError(r.error);
                // An unfinished registration continues in the register dialog with the same
                // password. This applies to the form only; during a device check the same error is
                // shown as text.
                if (api && api->code() == u"registration_incomplete" && step_ == Step::form)
                    return handOver(password);
                return fail(r.error);
            }
            // No device check was asked for, so the login is complete. This can also happen when a
            // code is requested again.
            if (std::holds_alternative<LoginOk>(*r.value))
                return close();
            busy_ = false;
            // Set before the countdown starts, so a refresh from its callback already shows the
            // device check. On a repeated request the step is unchanged and only the time starts
            // over.
            step_ = Step::deviceVerify;
            countdown_.start(std::get<LoginDeviceVerificationRequired>(*r.value).ttlSeconds);
        }));
}

// Sends the account and password again next to the code, read from the hidden form.
void LoginDialog::submitDeviceVerify() {
    const QString code = code_->text().trimmed();
    if (busy_ || code.isEmpty())
        return;
    startRequest();
    auth_.loginVerify(account(), code, password_->text(),
                      whileOpen(this, [this](CloudResult<AuthResponse> r) {
                          if (!r.ok())
                              return fail(r.error);
                          close();
                      }));
}

// The code is cleared so that a device code does not turn up in the code tab, where the same field
// is used. The refresh then moves the field back.
void LoginDialog::backToForm() {
    step_ = Step::form;
    errorText_.reset();
    code_->clear();
    refresh();
}

// Closes this dialog and opens registration in the same window. A numeric account cannot fill the
// e-mail field, so it is passed on as an empty string.
void LoginDialog::handOver(const QString& password) {
    const QString email = isNumericAccount(account()) ? QString() : account();
    // The window and the service are copied to locals because the members are not to be used after
    // close(). If the window is gone by then, no dialog is opened.
    QPointer<QWidget> context = window();
    CloudAuthService& auth = auth_;
    close();
    if (context)
        showRegisterDialog(context, auth, email, password);
}

// The user chose to register, so only the typed address is carried over and the password starts
// empty.
void LoginDialog::openRegister() {
    handOver(QString());
}

// ---- registration -------------------------------------------------------------------------------

RegisterDialog::RegisterDialog(CloudAuthService& auth, const QString& initialEmail,
                               const QString& initialPassword, QWidget* parent)
    : AccountDialog(LocaleScope::of(parent).accountRegisterDialogTitle(), parent),
      auth_(auth),
      countdown_([this] { refresh(); }) {
    const S s = LocaleScope::of(parent);
    form_ = new QWidget(this);
    auto* column = new QVBoxLayout(form_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);

    email_ = field(s.accountEmailPlaceholder(), form_);
    // Prefilled when the login dialog hands over; both initial values may be empty.
    email_->setText(initialEmail);
    column->addWidget(email_);
    password_ = field(s.accountPasswordPlaceholder(), form_);
    password_->setEchoMode(QLineEdit::Password);
    password_->setText(initialPassword);
    eye_ = password_->addAction(glyph("eye", this), QLineEdit::TrailingPosition);
    connect(eye_, &QAction::triggered, this, [this] { togglePasswordVisible(); });
    column->addWidget(password_);
    auto* hint =
        plainLabel(s.accountPasswordHint(), 11, QFont::Normal, kit_colors::textMuted, form_);
    hint->setWordWrap(true);
    column->addWidget(hint);
    nickname_ = field(s.accountNicknamePlaceholder(), form_);
    // A suggestion is offered at once, so the user can register without inventing a name.
    nickname_->setText(suggestNickname());
    reroll_ = nickname_->addAction(glyph("dices", this), QLineEdit::TrailingPosition);
    reroll_->setToolTip(s.accountNicknameReroll());
    connect(reroll_, &QAction::triggered, this, [this] { rerollNickname(); });
    connect(nickname_, &QLineEdit::returnPressed, this, [this] { submitForm(); });
    column->addWidget(nickname_);

    error_ = errorLabel(form_, 12);
    column->addWidget(error_);
    submit_ = new SpinnerButton(KitButtonVariant::primary, s.accountRegister(), form_);
    submit_->setOnClicked([this] { submitForm(); });
    column->addWidget(submit_);
    column->addWidget(linkLine(
        s.accountAlreadyHaveAccount(), s.accountLogin(), [this] { openLogin(); }, form_));
    column->addWidget(smallCentred(s.accountLoginTerms(), form_));
    body()->addWidget(form_);

    // Unlike in the login dialog, this field belongs to the verify step alone and is never moved.
    code_ = field(s.accountCodePlaceholder(), this);
    // Requesting another code calls registerAccount() directly and skips the form checks, because
    // the hidden fields still hold the values that passed them.
    verify_ = new CodeVerifyForm(
        code_, [this] { registerAccount(); }, [this] { submitVerify(); }, [this] { backToForm(); },
        this);
    verify_->hide();
    body()->addWidget(verify_);
    refresh();
}

QString RegisterDialog::suggestNickname() const {
    return NicknamePool::suggest(chineseWords(this));
}

void RegisterDialog::refresh() {
    const S s = LocaleScope::of(this);
    const bool verifying = step_ == Step::verify;
    setTitle(verifying ? s.accountRegisterVerifyTitle() : s.accountRegisterDialogTitle());
    form_->setVisible(!verifying);
    verify_->setVisible(verifying);
    email_->setEnabled(!busy_);
    password_->setEnabled(!busy_);
    nickname_->setEnabled(!busy_);
    reroll_->setEnabled(!busy_);
    // The echo mode and the eye icon both follow passwordVisible_, so they cannot disagree. The
    // icon shows the action a click would take: "eyeOff" while the password is readable.
    password_->setEchoMode(passwordVisible_ ? QLineEdit::Normal : QLineEdit::Password);
    eye_->setIcon(glyph(passwordVisible_ ? "eyeOff" : "eye", this));
    showError(error_, errorText_);
    submit_->setEnabled(!busy_);
    submit_->setSpinning(busy_);
    verify_->setValues({s.accountRegisterVerifySubtitle(email_->text().trimmed()),
                        countdown_.expiresIn(), countdown_.resendIn(), busy_, errorText_});
}

void RegisterDialog::togglePasswordVisible() {
    passwordVisible_ = !passwordVisible_;
    refresh();
}

// Replaces whatever was typed. The busy check keeps the name from changing while a registration is
// running.
void RegisterDialog::rerollNickname() {
    if (busy_)
        return;
    nickname_->setText(suggestNickname());
}

void RegisterDialog::fail(const std::exception_ptr& error) {
    busy_ = false;
    errorText_ = cloudFailureText(LocaleScope::of(this), error);
    refresh();
}

// Checks the address and password locally, so a mistake is shown without a request.
void RegisterDialog::submitForm() {
    if (busy_)
        return;
    if (const auto error =
            registrationError(LocaleScope::of(this), email_->text(), password_->text())) {
        errorText_ = error;
        refresh();
        return;
    }
    registerAccount();
}

void RegisterDialog::registerAccount() {
    if (busy_)
        return;
    busy_ = true;
    errorText_.reset();
    refresh();
    QString nickname = nickname_->text().trimmed();
    // An empty nickname is allowed in the form; a suggestion takes its place in the request.
    if (nickname.isEmpty())
        nickname = suggestNickname();
    auth_.registerAccount(email_->text().trimmed(), nickname, password_->text(),
                          whileOpen(this, [this](CloudResult<qint64> r) {
                              if (!r.ok())
                                  return fail(r.error);
                              busy_ = false;
                              // Set before the countdown starts, as its callback redraws the
                              // dialog for the current step.
                              step_ = Step::verify;
                              countdown_.start(*r.value);
                          }));
}

// Needs only the code and the address, since the nickname and password went out with the
// registration. An empty code is ignored without an error text.
void RegisterDialog::submitVerify() {
    const QString code = code_->text().trimmed();
    if (busy_ || code.isEmpty())
        return;
    busy_ = true;
    errorText_.reset();
    refresh();
    auth_.registerVerify(code, email_->text().trimmed(),
                         whileOpen(this, [this](CloudResult<AuthResponse> r) {
                             if (!r.ok())
                                 return fail(r.error);
                             close();
                         }));
}

// The form values stay for editing, and the countdown is not stopped; only the code and the error
// are dropped.
void RegisterDialog::backToForm() {
    step_ = Step::form;
    errorText_.reset();
    code_->clear();
    refresh();
}

// The way back to sign-in, with the same copies before close() as in the login dialog. Nothing
// typed here is passed on.
void RegisterDialog::openLogin() {
    QPointer<QWidget> context = window();
    CloudAuthService& auth = auth_;
    close();
    if (context)
        showLoginDialog(context, auth);
}

LoginDialog* showLoginDialog(QWidget* context, CloudAuthService& auth) {
    auto* dialog = new LoginDialog(auth, context);
    dialog->open(context, kDialogWidth);
    return dialog;
}

RegisterDialog* showRegisterDialog(QWidget* context, CloudAuthService& auth,
                                   const QString& initialEmail, const QString& initialPassword) {
    // The initial values go straight into the fields. The user still has to submit the form, so a
    // handed-over password is checked like a typed one.
    auto* dialog = new RegisterDialog(auth, initialEmail, initialPassword, context);
    dialog->open(context, kDialogWidth);
    return dialog;
}

}  // namespace velmora
