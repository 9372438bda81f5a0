// The account section signed out and in, the sign-in, registration, profile and device dialogs,
// light and dark, over the cloud service on 127.0.0.1.
#include "account/account_fixture.h"
#include "shots.h"
#include "widgets/account/account_content.h"
#include "widgets/account/device_views.h"
#include "widgets/account/profile_dialogs.h"
#include "widgets/account/sign_in_dialogs.h"

namespace velmora::test {
namespace {

class AccountShots : public AccountScreensTest {
protected:
    void shoot(const QString& name, bool dark) {
        spinEventLoop(5);
        EXPECT_TRUE(shots::renderToPng(
            window->root(),
            shots::path(QStringLiteral("account_%1_%2.png").arg(name, dark ? "dark" : "light"))));
    }
    void closeDialogs() {
        if (OverlayLayer* layer = OverlayLayer::find(window->root()))
            layer->closeAll();
        spinEventLoop(5);
    }
    AccountContent* section(bool configured = true) {
        AccountContentDeps deps{*auth};
        deps.cloudConfigured = configured;
        deps.showAddDeviceDialog = [](QWidget*) {};
        auto* content = new AccountContent(std::move(deps), window->root());
        content->setGeometry(20, 20, 960, 1040);
        content->show();
        return content;
    }
};

TEST_F(AccountShots, SignedOutAndSignInDialogs) {
    server.on("POST", "/auth/login", [](const FakeHttpServer::Request&) {
        return jsonAnswer(200, {{"status", "deviceVerificationRequired"}, {"ttlSeconds", 600}});
    });
    for (bool dark : {false, true}) {
        window->setDark(dark);
        AccountContent* content = section();
        shoot("signed_out", dark);
        delete content;
        content = section(false);
        shoot("signed_out_unconfigured", dark);
        delete content;

        LoginDialog* login = showLoginDialog(window->root(), *auth);
        login->accountField()->setText("me@example.com");
        shoot("login_code", dark);
        login->selectTab(LoginDialog::Tab::password);
        login->passwordField()->setText("secret-pw");
        shoot("login_password", dark);
        login->performLogin();
        waitUntil([&] { return login->step() == LoginDialog::Step::deviceVerify; });
        shoot("login_verify", dark);
        closeDialogs();

        RegisterDialog* reg = showRegisterDialog(window->root(), *auth, "new@example");
        reg->passwordField()->setText("short");
        reg->submitForm();
        shoot("register", dark);
        closeDialogs();
    }
}

TEST_F(AccountShots, SignedInProfileAndDeviceDialogs) {
    signIn(5);
    server.devices[account->id][2].name = "";
    server.on("GET", "/me", [this](const FakeHttpServer::Request&) {
        return jsonAnswer(200, {{"id", account->id.toStdString()},
                                {"email", "zoe.kowalski@example.com"},
                                {"nickname", "Zoe Kowalski"},
                                {"originId", 1048576}});
    });
    server.on("POST", "/me/email/code", [](const FakeHttpServer::Request&) {
        return jsonAnswer(200, {{"ttlSeconds", 600}});
    });
    for (bool dark : {false, true}) {
        window->setDark(dark);
        AccountContent* content = section();
        waitUntil([&] { return content->devicesSection()->rows().size() == 4; });
        waitUntil([&] { return content->avatarText() == "Z"; });
        shoot("signed_in", dark);

        showNicknameEditDialog(window->root(), *auth, "Zoe Kowalski");
        shoot("nickname", dark);
        closeDialogs();
        auto* origin = showOriginIdEditDialog(window->root(), *auth);
        origin->input()->setText("9999");
        origin->submit();
        shoot("origin_id", dark);
        closeDialogs();
        auto* email = showChangeEmailDialog(window->root(), *auth, "zoe.kowalski@example.com");
        waitUntil([&] { return count("/me/email/code") > 0 && !email->busy(); });
        shoot("email_change", dark);
        closeDialogs();

        content->devicesSection()->openManageAll();
        shoot("devices_manage_all", dark);
        closeDialogs();
        DeviceRow* self = content->devicesSection()->rows().at(0);
        self->openDetail();
        shoot("device_detail_this", dark);
        closeDialogs();
        DeviceRow* other = content->devicesSection()->rows().at(1);
        other->openRename();
        shoot("device_rename", dark);
        closeDialogs();
        self->openDelete();
        shoot("device_delete_this", dark);
        closeDialogs();
        delete content;
    }
}

}  // namespace
}  // namespace velmora::test
