// Editing the signed-in profile: the nickname row with its edit affordance, the nickname and
// origin-id dialogs, copying the origin id, and the two-step e-mail address change.
#pragma once

#include "widgets/account/account_logic.h"
#include "widgets/account/account_parts.h"

class QAction;

namespace velmora {

class CloudAuthService;
class KitSpinner;

// The display name in one line; an edit icon follows it while the pointer is over the row or
// after the name was clicked (pinned).
class NicknameRow : public QWidget {
    Q_OBJECT

public:
    NicknameRow(const QString& name, std::function<void()> onEdit, QWidget* parent = nullptr);
    bool editShown() const;
    KitButton* editButton() const { return edit_; }
    // Exposes the label that takes the pinning clicks.
    KitLabel* nameLabel() const { return name_; }
    void togglePinned();
    void setHovering(bool hovering);

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refresh();
    KitLabel* name_;
    KitButton* edit_;
    // Follows the pointer through enter and leave events; together with pinned_ it decides whether
    // the button shows.
    bool hovering_ = false;
    bool pinned_ = false;
};

// Asks for a new nickname. The base class gets the title, the length limit and the text for
// invalid input, and this class adds the cloud request.
class NicknameEditDialog : public NameEditDialog {
    Q_OBJECT

public:
    NicknameEditDialog(CloudAuthService& auth, const QString& nickname, QWidget* parent = nullptr);

private:
    void send(const QString& name) override;
    // Held by reference, so the service must outlive the dialog.
    CloudAuthService& auth_;
};

// Lets the user type or roll a new origin id. The id is checked for availability before it is
// changed, and the dialog closes after a successful change.
class OriginIdEditDialog : public AccountDialog {
    Q_OBJECT

public:
    OriginIdEditDialog(CloudAuthService& auth, QWidget* parent = nullptr);
    KitInput* input() const { return input_; }
    const std::optional<QString>& errorText() const { return errorText_; }
    // Derived from the two flags so that it cannot disagree with them; rollRandom() and submit()
    // do nothing while it is true.
    bool busy() const { return submitting_ || rolling_; }
    bool rolling() const { return rolling_; }
    KitButton* cancelButton() const { return cancel_; }
    SpinnerButton* confirmButton() const { return confirm_; }
    void rollRandom();
    void submit();

private:
    void refresh();
    void fail(const std::exception_ptr& error);
    CloudAuthService& auth_;
    KitInput* input_;
    QAction* roll_;
    KitLabel* error_;
    KitButton* cancel_;
    SpinnerButton* confirm_;
    bool submitting_ = false;
    bool rolling_ = false;
    // Empty when there is nothing to report; starting a roll or a request clears it.
    std::optional<QString> errorText_;
};

// Changes the address in two steps: the form takes the old address's code and the new address,
// then the verify step takes the code sent for the new one.
class ChangeEmailDialog : public AccountDialog {
    Q_OBJECT

public:
    enum class Step { form, verify };
    // The counters of the one timer.
    enum Counter { oldExpires, oldResend, newExpires, newResend };

    ChangeEmailDialog(CloudAuthService& auth, const QString& currentEmail,
                      QWidget* parent = nullptr);
    Step step() const { return step_; }
    bool busy() const { return busy_; }
    const std::optional<QString>& errorText() const { return errorText_; }
    // Remaining seconds of one counter.
    qint64 counter(Counter c) const { return counters_.value(c); }
    KitInput* oldCodeField() const { return oldCode_; }
    KitInput* newEmailField() const { return newEmail_; }
    KitInput* newCodeField() const { return newCode_; }
    KitButton* oldResendButton() const { return oldResend_; }
    KitLabel* oldExpiryLine() const { return oldExpiry_; }
    CodeVerifyForm* verifyForm() const { return verify_; }

    // These four are the actions behind the buttons. The three that send a request return at once
    // while another is running.
    void sendOldCode();
    void sendNewCode();
    void submit();
    void backToForm();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refresh();
    void fail(const std::exception_ptr& error);
    CloudAuthService& auth_;
    // The present address, kept so that the new one can be checked against it.
    QString current_;
    // Moves to verify once a new-address code was sent, and back to form through backToForm().
    Step step_ = Step::form;
    bool busy_ = false;
    // Set at the first show event, so the old code is requested automatically just once.
    bool oldCodeAsked_ = false;
    std::optional<QString> errorText_;
    // Holds four values indexed by Counter, so its size must follow that enum. Its callback is
    // refresh(), which needs the widgets below.
    SecondCounters counters_;

    // Container of the first step; hidden while verify_ is shown.
    QWidget* form_;
    KitInput* oldCode_;
    KitLabel* oldExpiry_;
    KitButton* oldResend_;
    KitInput* newEmail_;
    KitLabel* error_;
    KitButton* cancel_;
    SpinnerButton* sendNew_;
    KitInput* newCode_;
    CodeVerifyForm* verify_;
};

// The openers create a dialog, open it over context and return it.
NicknameEditDialog* showNicknameEditDialog(QWidget* context, CloudAuthService& auth,
                                           const QString& nickname);
OriginIdEditDialog* showOriginIdEditDialog(QWidget* context, CloudAuthService& auth);
ChangeEmailDialog* showChangeEmailDialog(QWidget* context, CloudAuthService& auth,
                                         const QString& currentEmail);
// Puts the id on the clipboard and says so in a 2 s toast.
void copyOriginId(QWidget* context, qint64 originId);

}  // namespace velmora
