// The sign-in and registration dialogs against the cloud service on 127.0.0.1.
#include "widgets/account/sign_in_dialogs.h"

#include "account_fixture.h"
#include "support/log_capture.h"

#include <QTest>

namespace velmora::test {
namespace {

// The helpers open a dialog on the fixture's window with the fixture's auth service. A dialog
// destroys itself after it closes, so tests that wait for that watch it through a QPointer and
// leave the raw pointer alone.
class SignInDialogTest : public AccountScreensTest {
protected:
    LoginDialog* openLogin() { return showLoginDialog(window->root(), *auth); }
    RegisterDialog* openRegister(const QString& email = {}, const QString& password = {}) {
        return showRegisterDialog(window->root(), *auth, email, password);
    }
};

TEST_F(SignInDialogTest, CodeTabSendsOnlyWithAnAccountAndCountsDown) {
    int ttl = 300;
    // Handlers are registered without the /api/v1 prefix, while requestsTo() takes the full path.
    server.on("POST", "/auth/code/send", [&](const FakeHttpServer::Request&) {
        return jsonAnswer(200, {{"ttlSeconds", ttl}});
    });
    LoginDialog* dialog = openLogin();
    const S s = LocaleScope::of(dialog);
    EXPECT_EQ(dialog->tab(), LoginDialog::Tab::code);
    EXPECT_FALSE(dialog->sendButton()->isEnabled());
    dialog->accountField()->setText("   ");
    EXPECT_FALSE(dialog->sendButton()->isEnabled());
    press(dialog->loginButton());  // blank account: nothing at all
    // Called directly, past the disabled button: the method has to check the account itself and
    // return before it turns busy or sets an error.
    dialog->sendLoginCode();
    EXPECT_FALSE(dialog->busy());
    EXPECT_FALSE(dialog->errorText().has_value());
    dialog->accountField()->setText(" me@example.com ");
    EXPECT_TRUE(dialog->sendButton()->isEnabled());
    // The primary button with an empty code does nothing and says nothing.
    dialog->submitCodeLogin();
    EXPECT_FALSE(dialog->busy());
    EXPECT_FALSE(dialog->errorText().has_value());

    dialog->sendLoginCode();
    EXPECT_TRUE(dialog->busy());
    EXPECT_FALSE(dialog->accountField()->isEnabled());
    ASSERT_TRUE(waitUntil([&] { return dialog->codeSent(); }));
    EXPECT_EQ(bodyOf(server.requestsTo("/api/v1/auth/code/send").at(0))["email"], "me@example.com");
    // Two counts start here: the button shows the 60 seconds until another send, the expiry line
    // the 300 seconds from ttlSeconds. Both are read right after the wait, because a tick would
    // already turn 60s into 59s.
    EXPECT_EQ(dialog->sendButton()->text(), "60s");
    EXPECT_FALSE(dialog->sendButton()->isEnabled());
    EXPECT_EQ(dialog->expiryLine()->text(), s.accountCodeExpireIn(300));
}

TEST_F(SignInDialogTest, CodeSignInSendsAFreshNicknameAndCloses) {
    server.addAccount("me@example.com", "pw");
    LoginDialog* dialog = openLogin();
    QPointer<LoginDialog> guard = dialog;
    dialog->accountField()->setText("me@example.com");
    dialog->codeField()->setText(" 123456 ");
    dialog->submitCodeLogin();
    // Signing in and destroying the dialog are separate effects, so the wait needs both. From here
    // on the raw pointer dangles.
    ASSERT_TRUE(waitUntil([&] { return auth->isAuthenticated() && !guard; }));
    const Json body = bodyOf(server.requestsTo("/api/v1/auth/code/verify").at(0));
    EXPECT_EQ(body["code"], "123456");
    EXPECT_FALSE(body["nickname"].get<std::string>().empty());
}

TEST_F(SignInDialogTest, TabsKeepTheFieldsAndClearTheError) {
    LoginDialog* dialog = openLogin();
    dialog->accountField()->setText("someone");
    dialog->codeField()->setText("42");
    dialog->selectTab(LoginDialog::Tab::password);
    dialog->passwordField()->setText(" ");
    dialog->performLogin();  // a one-blank password is sent as typed
    // No account is added in this test, so the service refuses "someone" and there is an error to
    // clear when the tab changes.
    ASSERT_TRUE(waitUntil([&] { return dialog->errorText().has_value(); }));
    EXPECT_EQ(bodyOf(server.requestsTo("/api/v1/auth/login").at(0))["password"], " ");
    EXPECT_EQ(*dialog->errorText(), LocaleScope::of(dialog).accountErrorInvalidCredentials());
    dialog->selectTab(LoginDialog::Tab::code);
    EXPECT_FALSE(dialog->errorText().has_value());
    EXPECT_EQ(dialog->accountField()->text(), "someone");
    EXPECT_EQ(dialog->codeField()->text(), "42");
    EXPECT_EQ(dialog->passwordField()->text(), " ");
}

TEST_F(SignInDialogTest, DeviceVerificationStepSubtitleWrongCodeAndBack) {
    // The login answer is a 200 whose status field, not an error code, moves the dialog to the
    // device step. Both handlers stay registered for the two rounds of the loop.
    server.on("POST", "/auth/login", [](const FakeHttpServer::Request&) {
        return jsonAnswer(200, {{"status", "deviceVerificationRequired"}, {"ttlSeconds", 120}});
    });
    server.on("POST", "/auth/login/verify", [](const FakeHttpServer::Request&) {
        return jsonAnswer(400, {{"code", "invalid_code"}, {"message", "nope"}});
    });
    for (const char* account : {"123456", "me@example.com"}) {
        LoginDialog* dialog = openLogin();
        const S s = LocaleScope::of(dialog);
        dialog->selectTab(LoginDialog::Tab::password);
        dialog->accountField()->setText(account);
        dialog->passwordField()->setText("pw");
        dialog->performLogin();
        ASSERT_TRUE(waitUntil([&] { return dialog->step() == LoginDialog::Step::deviceVerify; }));
        EXPECT_EQ(dialog->title(), s.accountDeviceVerifyTitle());
        EXPECT_EQ(dialog->verifyForm()->subtitleLabel()->text(),
                  QString(account) == "123456" ? s.accountDeviceVerifySubtitleGeneric()
                                               : s.accountDeviceVerifySubtitle(account));
        // The expiry count starts from the login answer itself: its ttlSeconds of 120 arrives here
        // unchanged.
        EXPECT_EQ(dialog->countdown().expiresIn(), 120);
        dialog->codeField()->setText("000000");
        dialog->submitDeviceVerify();
        ASSERT_TRUE(waitUntil([&] { return !dialog->busy() && dialog->errorText(); }));
        EXPECT_EQ(*dialog->errorText(), s.accountErrorInvalidCode());
        EXPECT_EQ(dialog->step(), LoginDialog::Step::deviceVerify);
        // last() picks this round's request; in the second round at(0) would still be the first
        // account's. The password goes out again with the code, so the dialog must keep it through
        // this step.
        const Json verify = bodyOf(server.requestsTo("/api/v1/auth/login/verify").last());
        EXPECT_EQ(verify["password"], "pw");
        EXPECT_EQ(verify["code"], "000000");
        // Going back empties the code and the error but leaves the countdown running.
        dialog->backToForm();
        EXPECT_EQ(dialog->step(), LoginDialog::Step::form);
        EXPECT_TRUE(dialog->codeField()->text().isEmpty());
        EXPECT_FALSE(dialog->errorText().has_value());
        // One countdown for the dialog: the send button shows the remaining seconds too.
        dialog->selectTab(LoginDialog::Tab::code);
        EXPECT_EQ(dialog->sendButton()->text(), "60s");
        dialog->close();
    }
}

TEST_F(SignInDialogTest, UnfinishedRegistrationHandsAddressAndPasswordOver) {
    server.on("POST", "/auth/login", [](const FakeHttpServer::Request&) {
        return jsonAnswer(403, {{"code", "registration_incomplete"}, {"message", "finish"}});
    });
    LogCapture log;
    LoginDialog* dialog = openLogin();
    QPointer<LoginDialog> guard = dialog;
    dialog->selectTab(LoginDialog::Tab::password);
    dialog->accountField()->setText("  new@example.com ");
    dialog->passwordField()->setText("hunter2 secret");
    dialog->performLogin();
    RegisterDialog* reg = nullptr;
    // The login dialog must be gone before the search counts. The short-circuit keeps reg null
    // until then, and the assignment inside the condition hands the found dialog to the checks
    // below.
    ASSERT_TRUE(waitUntil([&] { return !guard && (reg = find<RegisterDialog>()); }));
    EXPECT_EQ(reg->emailField()->text(), "new@example.com");
    EXPECT_EQ(reg->passwordField()->text(), "hunter2 secret");
    reg->close();
    // The register link of an all-digit account carries no address.
    dialog = openLogin();
    dialog->accountField()->setText("12345");
    dialog->openRegister();
    ASSERT_TRUE(waitUntil([&] { return (reg = find<RegisterDialog>()) != nullptr; }));
    EXPECT_TRUE(reg->emailField()->text().isEmpty());
    EXPECT_TRUE(reg->passwordField()->text().isEmpty());
    EXPECT_FALSE(reg->nicknameField()->text().isEmpty());
    // Compared, never printed.
    for (int i = 0; i < log.lines.size(); ++i)
        EXPECT_FALSE(log.lines[i].contains("hunter2")) << "log line " << i;
    for (const auto& [key, value] : kv->values) {
        const QString* text = std::get_if<QString>(&value);
        EXPECT_FALSE(text && text->contains("hunter2")) << key.toStdString();
    }
}

TEST_F(SignInDialogTest, AnswerAfterCloseIsDropped) {
    server.on("POST", "/auth/code/send", [](const FakeHttpServer::Request&) {
        return jsonAnswer(200, {{"ttlSeconds", 30}});
    });
    LoginDialog* dialog = openLogin();
    QPointer<LoginDialog> guard = dialog;
    dialog->accountField()->setText("me@example.com");
    dialog->sendLoginCode();
    // No event loop turn lies between sending and closing, so the answer is still to come when the
    // dialog goes.
    dialog->close();
    EXPECT_TRUE(waitUntil([&] { return count("/auth/code/send") == 1 && !guard; }));
    // The request has reached the service although the dialog is gone. The further spin gives the
    // answer time to arrive; a callback that still used the dialog would touch freed memory here.
    spinEventLoop(10);
}

TEST_F(SignInDialogTest, RegistrationChecksNicknameAndVerify) {
    QList<Json> registers;
    server.on("POST", "/auth/register", [&](const FakeHttpServer::Request& r) {
        registers.append(bodyOf(r));
        return jsonAnswer(200, {{"ttlSeconds", 600}});
    });
    server.addAccount("new@example.com", "12345678");
    RegisterDialog* dialog = openRegister();
    const S s = LocaleScope::of(dialog);
    EXPECT_TRUE(dialog->emailField()->text().isEmpty());
    EXPECT_FALSE(dialog->nicknameField()->text().isEmpty());
    // Both fields are wrong here: new@example has no dot in its domain and 123 is too short. The
    // address is checked first, so its error is the one shown. Once it is corrected, the next
    // submit reports the password.
    dialog->emailField()->setText("new@example");
    dialog->passwordField()->setText("123");
    dialog->submitForm();
    EXPECT_EQ(dialog->errorText(), s.accountErrorInvalidEmail());
    dialog->emailField()->setText("  new@example.com ");
    dialog->submitForm();
    EXPECT_EQ(dialog->errorText(), s.accountErrorPasswordTooShort());
    // A request sent by mistake would need the event loop to reach the server, so the list is
    // checked after a spin.
    spinEventLoop();
    EXPECT_TRUE(registers.isEmpty());

    // Eight characters with the blank are long enough, and the blank is sent as typed.
    dialog->passwordField()->setText("1234 678");
    // With the field left empty the request still carries a nickname, but that one is not written
    // back into the field.
    dialog->nicknameField()->clear();
    dialog->submitForm();
    EXPECT_TRUE(dialog->busy());
    dialog->rerollNickname();  // nothing while busy
    EXPECT_TRUE(dialog->nicknameField()->text().isEmpty());
    ASSERT_TRUE(waitUntil([&] { return dialog->step() == RegisterDialog::Step::verify; }));
    ASSERT_EQ(registers.size(), 1);
    EXPECT_EQ(registers[0]["email"], "new@example.com");
    EXPECT_EQ(registers[0]["password"], "1234 678");
    EXPECT_FALSE(registers[0]["nickname"].get<std::string>().empty());
    EXPECT_TRUE(dialog->nicknameField()->text().isEmpty());
    EXPECT_EQ(dialog->verifyForm()->subtitleLabel()->text(),
              s.accountRegisterVerifySubtitle("new@example.com"));

    // Back and again: the request goes out once more.
    dialog->backToForm();
    dialog->submitForm();
    // The handler adds to the list before its answer is back at the dialog, so a count of 2 alone
    // would come too early.
    ASSERT_TRUE(waitUntil([&] { return registers.size() == 2 && !dialog->busy(); }));
    EXPECT_EQ(dialog->countdown().resendIn(), 60);

    server.on("POST", "/auth/register/verify", [](const FakeHttpServer::Request&) {
        return jsonAnswer(400, {{"code", "validation_error"}, {"message", "<i>code</i> expired"}});
    });
    dialog->codeField()->setText(" 999 ");
    dialog->submitVerify();
    ASSERT_TRUE(waitUntil([&] { return !dialog->busy(); }));
    // A server message is shown as it is, never as markup.
    EXPECT_EQ(dialog->verifyForm()->errorText()->text(), "<i>code</i> expired");
    // A label left on Qt's automatic format would take the italic tags for rich text and hide
    // them.
    EXPECT_EQ(dialog->verifyForm()->errorText()->textFormat(), Qt::PlainText);
    EXPECT_EQ(bodyOf(server.requestsTo("/api/v1/auth/register/verify").at(0))["code"], "999");
}

TEST_F(SignInDialogTest, CodeFormDisablesEverythingWhileBusy) {
    auto* code = new KitInput();
    int resends = 0, submits = 0, backs = 0;
    auto* form = new CodeVerifyForm(
        code, [&] { ++resends; }, [&] { ++submits; }, [&] { ++backs; }, window->root());
    form->show();
    // The first values are busy with an error. The second set is idle, with both counts at zero
    // and no error, which frees the resend button and empties the expiry text.
    form->setValues({"sub", 10, 0, true, QString("err")});
    EXPECT_FALSE(code->isEnabled());
    EXPECT_FALSE(form->resendButton()->isEnabled());
    EXPECT_FALSE(form->backButton()->isEnabled());
    EXPECT_FALSE(form->submitButton()->isEnabled());
    EXPECT_TRUE(form->submitButton()->isBusy());
    EXPECT_TRUE(form->errorText()->isVisible());
    form->setValues({"sub", 0, 0, false, std::nullopt});
    EXPECT_TRUE(form->resendButton()->isEnabled());
    EXPECT_TRUE(form->expiryLabel()->text().isEmpty());
    EXPECT_FALSE(form->errorText()->isVisible());
    press(form->resendButton());
    press(form->backButton());
    QTest::keyClick(code, Qt::Key_Return);
    EXPECT_EQ(resends, 1);
    EXPECT_EQ(backs, 1);
    EXPECT_EQ(submits, 1);
}

}  // namespace
}  // namespace velmora::test
