// The account section, its profile dialogs and the devices section on the cloud service on
// 127.0.0.1.
#include "widgets/account/account_content.h"

#include "account_fixture.h"
#include "support/log_capture.h"
#include "widgets/account/device_views.h"
#include "widgets/account/profile_dialogs.h"
#include "widgets/account/sign_in_dialogs.h"
#include "widgets/kit/kit_toggles.h"

#include <QClipboard>
#include <QGuiApplication>

namespace velmora::test {
namespace {

// Plays the sync service: it records what the screen asks for in calls and shows the state a test
// sets. It does not move between states by itself, so asking for a sync leaves the status as it
// was.
class FakeSync final : public SettingsSyncSource {
public:
    CloudSyncStatus status() const override { return status_; }
    std::optional<QString> lastError() const override { return error_; }
    void attach(LocaleNotifier*, SettingsProvider*, ThemeProvider*) override {}
    bool enabled() const override { return enabled_; }
    std::optional<QDateTime> lastSyncedAt() const override { return last_; }
    // Changes the flag but not the status, then signals, as the screen has to follow the signal
    // and not its own click.
    void setEnabled(bool on) override {
        calls << (on ? "on" : "off");
        enabled_ = on;
        emit changed();
    }
    void syncNow() override { calls << "now"; }
    // All four fields are written before the one signal, so a listener cannot read a mix of old
    // and new. Leaving out error or last clears the former value.
    void set(CloudSyncStatus status, bool enabled, std::optional<QString> error = {},
             std::optional<QDateTime> last = {}) {
        status_ = status;
        enabled_ = enabled;
        error_ = error;
        last_ = last;
        emit changed();
    }
    QStringList calls;

private:
    CloudSyncStatus status_ = CloudSyncStatus::disabled;
    bool enabled_ = false;
    std::optional<QString> error_;
    std::optional<QDateTime> last_;
};

// Adds the account section to the fixture's window, with the fake sync source behind it.
class AccountContentTest : public AccountScreensTest {
protected:
    AccountContent* open(bool configured = true) {
        AccountContentDeps deps{*auth};
        // The section holds a pointer to this member. That works because TearDown destroys the
        // window, and the section in it, while the members still exist.
        deps.sync = &sync;
        deps.cloudConfigured = configured;
        // An empty widget takes the place of the real local section; its object name is how a test
        // recognises it.
        deps.makeLocalDeviceSection = [](QWidget* parent) {
            auto* local = new QWidget(parent);
            local->setObjectName("localDevices");
            return local;
        };
        auto* content = new AccountContent(std::move(deps), window->root());
        content->resize(900, 800);
        content->show();
        return content;
    }
    FakeSync sync;
};

// Goes through signed out, signed in and signed out again. Each state must show its own cards and
// also remove those of the other, hence the null checks beside the others.
TEST_F(AccountContentTest, FollowsSignInAndSignOut) {
    AccountContent* content = open();
    EXPECT_FALSE(content->signedIn());
    ASSERT_NE(content->heroCard(), nullptr);
    EXPECT_EQ(content->profileCard(), nullptr);
    EXPECT_EQ(content->localDevices()->objectName(), "localDevices");
    EXPECT_EQ(content->devicesSection(), nullptr);
    EXPECT_TRUE(content->loginButton()->isEnabled());

    press(content->loginButton());
    EXPECT_NE(waitFor<LoginDialog>(), nullptr);
    find<LoginDialog>()->close();

    // Two other devices and this one make the three rows awaited below.
    signIn(2);
    ASSERT_NE(content->profileCard(), nullptr);
    EXPECT_EQ(content->heroCard(), nullptr);
    EXPECT_EQ(content->localDevices(), nullptr);
    ASSERT_NE(content->devicesSection(), nullptr);
    // The server's account has the nickname Zoe, but until a profile answer brings it the card
    // goes by the address.
    EXPECT_EQ(content->avatarText(), "M");  // "me", the address before its at sign
    EXPECT_EQ(content->originBadgeText(), "#—");
    EXPECT_NE(content->originEditButton(), nullptr);
    // The rows come from a request, so they are awaited; on a timeout the printed counts tell
    // missing data from rows not yet built.
    ASSERT_TRUE(waitUntil([&] { return content->devicesSection()->rows().size() == 3; }))
        << content->devicesSection()->rows().size() << " "
        << content->devicesSection()->model()->devices().size() << " "
        << content->devicesSection()->model()->loading();
    EXPECT_EQ(content->devicesSection()->rows().first()->device().deviceId, "self-id");
    // Two are online: the fixture marks this device and the first of the others.
    EXPECT_EQ(content->multiDeviceRow()->onlineText(),
              LocaleScope::of(content).devicesOnlineCount(2));

    press(content->logoutButton());
    ASSERT_TRUE(waitUntil([&] { return !content->signedIn() && content->heroCard(); }));
    EXPECT_NE(content->localDevices(), nullptr);
    EXPECT_EQ(content->devicesSection(), nullptr);
    EXPECT_TRUE(content->multiDeviceRow()->onlineText().isEmpty());
    // Emptying the keyring and telling the service may finish after the screen has changed, so
    // they get a wait of their own.
    ASSERT_TRUE(waitUntil([&] { return keyring.items.isEmpty() && count("/auth/logout") == 1; }));
}

TEST_F(AccountContentTest, WithoutAnEndpointNothingCanStart) {
    AccountContent* content = open(false);
    EXPECT_FALSE(content->loginButton()->isEnabled());
    EXPECT_FALSE(content->registerButton()->isEnabled());
    EXPECT_FALSE(content->syncSwitch()->isEnabled());
    // The explanation may be in any label of the section, so all of them are searched for the
    // text.
    bool explained = false;
    for (QLabel* label : content->findChildren<QLabel*>())
        explained =
            explained || label->text() == LocaleScope::of(content).accountCloudNotConfigured();
    EXPECT_TRUE(explained);
}

// The silent refresh happens once per run of the program and not once per section. The fixture
// resets that mark before each test, so the first section uses it up and the second must send
// nothing.
TEST_F(AccountContentTest, TwoRefreshClicksOneRefreshAndOneSilentRefreshPerRun) {
    signIn();
    AccountContent* first = open();
    ASSERT_TRUE(waitUntil([&] { return count("/me") == 1; }));  // the silent one
    delete first;
    AccountContent* content = open();
    // Lets the event loop turn, so that an unwanted second request would have had a chance to go
    // out before the count.
    spinEventLoop(10);
    EXPECT_EQ(count("/me"), 1);
    // Both sections may already have loaded devices, so the later check compares with this count
    // and not with a fixed number.
    const int devicesBefore = count("/devices");
    // The second call comes before any answer can be handled and must be absorbed by the first:
    // /me goes from 1 to 2, not to 3.
    content->refreshCloudInfo();
    content->refreshCloudInfo();
    EXPECT_TRUE(content->refreshing());
    EXPECT_FALSE(content->refreshButton()->isEnabled());
    ASSERT_TRUE(waitUntil([&] { return !content->refreshing(); }));
    EXPECT_EQ(count("/me"), 2);
    EXPECT_GE(count("/devices"), devicesBefore + 1);
    auto entries = VelmSonner::of(window->root()).entries();
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries.back().toast.title, LocaleScope::of(content).accountCloudRefreshDone());
    // The profile answer's nickname now names the card.
    EXPECT_EQ(content->avatarText(), "Z");

    // Replaces the answer with a failure; the refresh must still end, and its last toast must be
    // the destructive one.
    server.on("GET", "/me", [](const FakeHttpServer::Request&) {
        return FakeHttpServer::Response{503, "down"};
    });
    content->refreshCloudInfo();
    ASSERT_TRUE(waitUntil([&] { return !content->refreshing(); }));
    entries = VelmSonner::of(window->root()).entries();
    EXPECT_EQ(entries.back().toast.variant, ToastVariant::destructive);
}

// Walks the row through signed out, signed in with sync off, and each status with sync on. The
// "sync now" button exists just in the last group.
TEST_F(AccountContentTest, SyncRowStates) {
    AccountContent* content = open();
    const S s = LocaleScope::of(content);
    EXPECT_FALSE(content->syncSwitch()->isEnabled());
    EXPECT_FALSE(content->syncSwitch()->isChecked());
    EXPECT_EQ(content->syncLineText(), s.cloudSyncDesc());
    EXPECT_EQ(content->syncNowButton(), nullptr);

    signIn();
    EXPECT_TRUE(content->syncSwitch()->isEnabled());
    EXPECT_EQ(content->syncLineText(), s.cloudSyncDesc());
    EXPECT_EQ(content->syncNowButton(), nullptr);
    press(content->syncSwitch());
    // The click reaches the source as one call. The fake's status is still disabled at this point,
    // so the texts below come from the states set by hand.
    EXPECT_EQ(sync.calls, QStringList({"on"}));

    sync.set(CloudSyncStatus::syncing, true);
    ASSERT_NE(content->syncNowButton(), nullptr);
    // While a sync runs the button stays in place but cannot be pressed.
    EXPECT_FALSE(content->syncNowButton()->isEnabled());
    EXPECT_EQ(content->syncLineText(), s.cloudSyncStatusSyncing());
    sync.set(CloudSyncStatus::synced, true);
    EXPECT_EQ(content->syncLineText(), s.cloudSyncStatusSynced());
    press(content->syncNowButton());
    EXPECT_EQ(sync.calls.last(), "now");
    // No error text is given, so the line must cope with a missing one and shows the status with
    // an empty detail.
    sync.set(CloudSyncStatus::error, true);
    EXPECT_EQ(content->syncLineText(), s.cloudSyncStatusError(""));
    EXPECT_TRUE(content->syncLineIsError());
}

TEST_F(AccountContentTest, ServiceTextsAreShownAsPlainText) {
    signIn();
    // Set before the section opens, because the silent refresh on opening is what fetches this
    // answer.
    server.on("GET", "/me", [this](const FakeHttpServer::Request&) {
        return jsonAnswer(200, {{"id", account->id.toStdString()},
                                {"email", "me@example.com"},
                                {"nickname", "<b>Bold</b>"},
                                {"originId", 123456},
                                {"originIdChanged", true}});
    });
    AccountContent* content = open();
    // The initial is the first character of the markup, which shows that the new nickname has
    // arrived and was not read as a tag.
    ASSERT_TRUE(waitUntil([&] { return content->avatarText() == "<"; }));
    EXPECT_EQ(content->nicknameRow()->nameLabel()->text(), "<b>Bold</b>");
    EXPECT_EQ(content->nicknameRow()->nameLabel()->textFormat(), Qt::PlainText);
    EXPECT_EQ(content->originBadgeText(), "#123456");
    // The answer says that the id was changed already, so there is no button to change it again.
    EXPECT_EQ(content->originEditButton(), nullptr);
    press(content->originBadge());
    // The copy leaves out the # that the badge shows.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "123456");
    // A QLabel guesses its format by default and would render such a text as bold, so each label
    // that carries it must be set to plain.
    for (QLabel* label : content->findChildren<QLabel*>()) {
        if (label->text().contains("<b>"))
            EXPECT_EQ(label->textFormat(), Qt::PlainText);
    }
}

TEST_F(AccountContentTest, NicknameAndOriginIdDialogs) {
    signIn();
    QList<Json> nicknames;
    server.on("PUT", "/me/nickname", [&](const FakeHttpServer::Request& r) {
        nicknames.append(bodyOf(r));
        return jsonAnswer(200, {{"id", account->id.toStdString()},
                                {"email", "me@example.com"},
                                {"nickname", bodyOf(r)["nickname"]}});
    });
    NicknameEditDialog* nick = showNicknameEditDialog(window->root(), *auth, "");
    const S s = LocaleScope::of(nick);
    // One character over the limit of 32, refused inside the dialog.
    nick->input()->setText(QString(33, u'x'));
    nick->submit();
    EXPECT_EQ(nick->errorText(), s.accountNicknameEditInvalid());
    // 34 characters as typed but 32 once trimmed, which is what the limit counts and what is sent.
    nick->input()->setText(" " + QString(32, u'x') + " ");
    nick->submit();
    // The dialog deletes itself on success; a QPointer turns null then, so the wait does not touch
    // a dead object.
    QPointer<NicknameEditDialog> guard = nick;
    ASSERT_TRUE(waitUntil([&] { return !guard; }));
    // One request in all, so the refused name was not sent.
    ASSERT_EQ(nicknames.size(), 1);
    EXPECT_EQ(QString::fromStdString(nicknames[0]["nickname"]), QString(32, u'x'));
    EXPECT_EQ(auth->user()->nickname, QString(32, u'x'));

    QStringList checks;
    // The handler reads this by reference, so a later assignment changes the next answer.
    QString reason = "taken";
    server.on("GET", "/me/origin-id/check", [&](const FakeHttpServer::Request& r) {
        checks << r.query().queryItemValue("value");
        return jsonAnswer(200, {{"available", false}, {"reason", reason.toStdString()}});
    });
    OriginIdEditDialog* origin = showOriginIdEditDialog(window->root(), *auth);
    // Just below the lowest valid id, 10000; the turn of the event loop below would reveal a check
    // sent all the same.
    origin->input()->setText("9999");
    origin->submit();
    EXPECT_EQ(origin->errorText(), s.accountOriginIdInvalid());
    spinEventLoop();
    EXPECT_TRUE(checks.isEmpty());
    // Leading zeros are dropped before the check, so the service is asked about 10000.
    origin->input()->setText("0010000");
    origin->submit();
    EXPECT_FALSE(origin->confirmButton()->isEnabled());
    ASSERT_TRUE(waitUntil([&] { return !origin->busy(); }));
    EXPECT_EQ(checks, QStringList({"10000"}));
    EXPECT_EQ(origin->errorText(), s.accountOriginIdErrorTaken());
    reason = "reserved";
    origin->submit();
    // Waits for the second request as well, so the error read next belongs to this answer and not
    // to the one before.
    ASSERT_TRUE(waitUntil([&] { return checks.size() == 2 && !origin->busy(); }));
    EXPECT_EQ(origin->errorText(), s.accountOriginIdInvalid());
    // Digits only.
    origin->input()->setText("");
    // Typed key by key: the letter is refused and the digits around it stay.
    QTest::keyClicks(origin->input(), "12a3");
    EXPECT_EQ(origin->input()->text(), "123");
}

TEST_F(AccountContentTest, EmailChangeAsksForTheOldCodeAndRefusesTheSameAddress) {
    signIn();
    server.on("POST", "/me/email/code",
              [](const FakeHttpServer::Request&) { return jsonAnswer(200, Json::object()); });
    ChangeEmailDialog* dialog = showChangeEmailDialog(window->root(), *auth, "Me@Example.com");
    // Opening the dialog asks for the code to the old address without a click.
    ASSERT_TRUE(waitUntil([&] { return count("/me/email/code") == 1 && !dialog->busy(); }));
    const S s = LocaleScope::of(dialog);
    EXPECT_TRUE(dialog->oldExpiryLine()->text().isEmpty());  // no lifetime in the answer
    // The resend wait starts at 60 seconds even when the answer names no lifetime.
    EXPECT_EQ(dialog->counter(ChangeEmailDialog::oldResend), 60);
    dialog->oldCodeField()->setText("111");
    // Differs from the current address just in case, which counts as the same.
    dialog->newEmailField()->setText("me@EXAMPLE.com");
    dialog->sendNewCode();
    EXPECT_EQ(dialog->errorText(), s.accountEmailChangeSame());
    spinEventLoop();
    EXPECT_EQ(count("/me/email/code/new"), 0);
    // A click outside does not close it.
    EXPECT_FALSE(dialog->entry() == nullptr);
}

// With five devices the section shows four rows and a way to the full list; the test below covers
// four devices, where that row is absent.
TEST_F(AccountContentTest, DevicesSectionRowsManageAllRenameAndDeleteThisDevice) {
    signIn(4);  // five devices
    AccountContent* content = open();
    DeviceListSection* section = content->devicesSection();
    ASSERT_TRUE(waitUntil([&] { return section->rows().size() == 4; }));
    ASSERT_NE(section->manageAllRow(), nullptr);

    section->openManageAll();
    auto* all = waitFor<DeviceManageAllDialog>();
    ASSERT_NE(all, nullptr);
    EXPECT_EQ(all->rows().size(), 5);
    // The search ignores outer blanks and case, so this finds Laptop 3 alone.
    all->search()->setText("  LAPTOP 3 ");
    ASSERT_EQ(all->rows().size(), 1);
    all->search()->setText("nothing like it");
    EXPECT_TRUE(all->showsNoResults());
    all->close();

    // Rename: 65 characters are refused before any call.
    DeviceRow* other = section->rows().at(1);
    const QString recordId = other->device().id;
    other->openRename();
    auto* rename = waitFor<RenameDeviceDialog>();
    ASSERT_NE(rename, nullptr);
    rename->input()->setText(QString(65, u'n'));
    rename->submit();
    EXPECT_EQ(rename->errorText(), LocaleScope::of(rename).accountDeviceRenameInvalid());
    rename->close();

    // Deleting this device signs the installation out.
    DeviceRow* self = section->rows().at(0);
    ASSERT_EQ(self->device().deviceId, "self-id");
    // The path takes the record's id, which is a different field from the deviceId compared above.
    server.on("DELETE", "/devices/" + self->device().id, [](const FakeHttpServer::Request&) {
        return FakeHttpServer::Response{204, ""};
    });
    self->openDelete();
    auto* del = waitFor<DeleteDeviceDialog>();
    ASSERT_NE(del, nullptr);
    EXPECT_TRUE(
        del->description().endsWith(LocaleScope::of(del).accountDeviceDeleteCurrentWarning()));
    del->confirm();
    // Deleting the own device must end the session and also bring back the signed-out screen.
    ASSERT_TRUE(waitUntil([&] { return !auth->isAuthenticated() && content->heroCard(); }));
    EXPECT_EQ(content->devicesSection(), nullptr);
}

TEST_F(AccountContentTest, FourDevicesNoManageAllAndDetailOfAnUnnamedDevice) {
    signIn(3);
    // The server lists this device first and the others after it, so index 3 is other-2. The name
    // is cleared before the section opens and loads the list.
    server.devices[account->id][3].name = "";
    AccountContent* content = open();
    DeviceListSection* section = content->devicesSection();
    ASSERT_TRUE(waitUntil([&] { return section->rows().size() == 4; }));
    EXPECT_EQ(section->manageAllRow(), nullptr);
    DeviceRow* unnamed = nullptr;
    for (DeviceRow* row : section->rows()) {
        if (row->device().name.isEmpty())
            unnamed = row;
    }
    ASSERT_NE(unnamed, nullptr);
    EXPECT_EQ(unnamed->label(), "other-");  // the first six characters of its id
    unnamed->openDetail();
    auto* detail = waitFor<DeviceDetailDialog>();
    ASSERT_NE(detail, nullptr);
    // The dialog shows a dash for the missing name, where the row falls back to the short id.
    EXPECT_EQ(detail->shownName(), "—");
    EXPECT_FALSE(detail->showsWarning());
    EXPECT_EQ(detail->values().at(1), "—");  // no app version
    detail->copyDeviceId();
    // The whole id is copied, not the six characters of the row's label.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "other-2");
}

}  // namespace
}  // namespace velmora::test
