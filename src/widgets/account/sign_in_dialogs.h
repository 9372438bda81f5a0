// The sign-in dialog (an e-mailed code, or a password with a device check) and the registration
// dialog. Both run one cloud request at a time through the account service and close once the
// account service has the new session.
#pragma once

#include "widgets/account/account_logic.h"
#include "widgets/account/account_parts.h"

// Forward declarations are enough here, as the dialogs hold these types only by pointer or
// reference; a file that calls into them has to include their own headers.
class QAction;
class QHBoxLayout;

namespace velmora {

class CloudAuthService;
class KitSegmentedControl;

// The dialog keeps the service by reference and does not own it, so the service has to outlive the
// dialog. Tab, step and the busy flag are stored apart: changing one does not by itself change the
// others.
class LoginDialog : public AccountDialog {
    Q_OBJECT

public:
    enum class Tab { code, password };
    enum class Step { form, deviceVerify };

    LoginDialog(CloudAuthService& auth, QWidget* parent = nullptr);

    Tab tab() const { return tab_; }
    Step step() const { return step_; }
    bool busy() const { return busy_; }
    // Returned by reference, so a caller sees the dialog's current text and has to copy it to keep
    // it past the next change. account() below returns its own string instead.
    const std::optional<QString>& errorText() const { return errorText_; }
    bool codeSent() const { return codeSent_; }
    const VerifyCountdown& countdown() const { return countdown_; }
    QString account() const;

    KitInput* accountField() const { return account_; }
    KitInput* passwordField() const { return password_; }
    KitInput* codeField() const { return code_; }
    KitButton* sendButton() const { return send_; }
    SpinnerButton* loginButton() const { return login_; }
    KitLabel* expiryLine() const { return expiry_; }
    KitLabel* errorLine() const { return error_; }
    CodeVerifyForm* verifyForm() const { return verify_; }

    void selectTab(Tab tab);
    void sendLoginCode();
    void submitCodeLogin();
    void performLogin();
    void submitDeviceVerify();
    void backToForm();
    // Closes this dialog and opens the registration dialog with the typed address.
    void openRegister();

private:
    void refresh();
    void startRequest();
    // An exception_ptr stays valid after the catch block that took it has ended, so a failure can
    // be handed on before it is examined. Rethrowing it is the way to get at its type and text.
    void fail(const std::exception_ptr& error);
    void handOver(const QString& password);

    CloudAuthService& auth_;
    Tab tab_ = Tab::code;
    Step step_ = Step::form;
    bool busy_ = false;
    bool codeSent_ = false;
    // Unset and set to an empty string are different states, so test the optional itself and not
    // the length of the text.
    std::optional<QString> errorText_;
    VerifyCountdown countdown_;

    // The pointers from here down have no initialiser, so the constructor has to set each one
    // before anything reads it.
    QWidget* form_;
    KitSegmentedControl* tabs_;
    KitInput* account_;
    QWidget* codeRow_;
    QHBoxLayout* codeRowLayout_;
    KitInput* code_;
    KitButton* send_;
    KitLabel* expiry_;
    KitInput* password_;
    KitLabel* error_;
    SpinnerButton* login_;
    CodeVerifyForm* verify_;
};

class RegisterDialog : public AccountDialog {
    Q_OBJECT

public:
    // A scoped enum of this class: its values do not mix with those of LoginDialog::Step, although
    // both have a form step.
    enum class Step { form, verify };

    // The defaults can only be left out from the right: passing a password needs an address first,
    // and passing a parent needs both texts, even if empty.
    RegisterDialog(CloudAuthService& auth, const QString& initialEmail = {},
                   const QString& initialPassword = {}, QWidget* parent = nullptr);

    Step step() const { return step_; }
    bool busy() const { return busy_; }
    bool passwordVisible() const { return passwordVisible_; }
    const std::optional<QString>& errorText() const { return errorText_; }
    const VerifyCountdown& countdown() const { return countdown_; }

    KitInput* emailField() const { return email_; }
    KitInput* passwordField() const { return password_; }
    KitInput* nicknameField() const { return nickname_; }
    KitInput* codeField() const { return code_; }
    SpinnerButton* registerButton() const { return submit_; }
    CodeVerifyForm* verifyForm() const { return verify_; }

    void submitForm();
    void submitVerify();
    void rerollNickname();
    void togglePasswordVisible();
    void backToForm();
    void openLogin();

private:
    void registerAccount();
    void refresh();
    void fail(const std::exception_ptr& error);
    QString suggestNickname() const;

    CloudAuthService& auth_;
    Step step_ = Step::form;
    bool busy_ = false;
    bool passwordVisible_ = false;
    std::optional<QString> errorText_;
    VerifyCountdown countdown_;

    QWidget* form_;
    KitInput* email_;
    KitInput* password_;
    // An action and not a button of its own: an icon or enabled state set on it shows in whichever
    // widget the action was added to.
    QAction* eye_;
    KitInput* nickname_;
    QAction* reroll_;
    KitLabel* error_;
    SpinnerButton* submit_;
    KitInput* code_;
    CodeVerifyForm* verify_;
};

// Open the dialogs in the window of `context` and return at once.
LoginDialog* showLoginDialog(QWidget* context, CloudAuthService& auth);
// These defaults are separate from the constructor's, so a change to one list does not reach the
// other.
RegisterDialog* showRegisterDialog(QWidget* context, CloudAuthService& auth,
                                   const QString& initialEmail = {},
                                   const QString& initialPassword = {});

}  // namespace velmora
