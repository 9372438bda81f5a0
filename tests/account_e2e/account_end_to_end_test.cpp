// The account category of the settings page offscreen, as the settings page builds it, and the
// main window with the links the application gives it, with the engine library running, the
// cloud service on 127.0.0.1, the fake keyring, and the preference file and log files in a
// temporary data folder.
#include "base/kv_store.h"
#include "base/log.h"
#include "bindings/bridge.h"
#include "i18n/locale_scope.h"
#include "models/download_controller.h"
#include "models/screen_links.h"
#include "models/settings_provider.h"
#include "pages/home_page.h"
#include "pages/settings_sections.h"
#include "services/cloud/cdn_services.h"
#include "services/cloud/cloud_auth_service.h"
#include "services/cloud/cloud_services.h"
#include "services/cloud/config_sync_service.h"
#include "services/cloud/device_identity.h"
#include "services/cloud/remote_task_service.h"
#include "support/engine_library_session.h"
#include "support/fake_cloud_server.h"
#include "support/fake_credential_store.h"
#include "support/scoped_env.h"
#include "support/temp_data_dir.h"
#include "support/themed_window.h"
#include "support/wait_until.h"
#include "widgets/account/account_content.h"
#include "widgets/account/device_views.h"
#include "widgets/account/sign_in_dialogs.h"
#include "widgets/common/split_action_button.h"
#include "widgets/common/velm_sonner.h"
#include "widgets/header/header_bar.h"
#include "widgets/kit/kit_select.h"
#include "widgets/kit/kit_text_area.h"
#include "widgets/new_download/new_download_dialog.h"
#include "widgets/sidebar/sidebar.h"

#include <QApplication>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace velmora::test {
namespace {

using Json = nlohmann::ordered_json;

// Upper limit for the waits that depend on the engine library or the service; the waits for a
// dialog or a sidebar row use the default limit of waitUntil().
constexpr int kWaitMs = 30000;

void click(QWidget* widget) {
    QTest::mouseClick(widget, Qt::LeftButton, Qt::NoModifier, widget->rect().center());
}

// Returns the first T below root that is visible, or null. Hidden ones are skipped, so null also
// serves as proof that a closed dialog is off the screen.
template <typename T>
T* shown(QWidget* root) {
    for (T* found : root->findChildren<T*>()) {
        if (found->isVisible())
            return found;
    }
    return nullptr;
}

// Every file under the data folder (preferences, logs), as one text.
QString everythingOnDisk(const QString& root) {
    // Bytes that are not UTF-8 turn into replacement characters, which leaves ASCII secrets
    // searchable. A file that can't be opened adds nothing.
    QString all;
    QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        if (file.open(QIODevice::ReadOnly))
            all += QString::fromUtf8(file.readAll());
    }
    return all;
}

// One signed-in session runs through the whole test: sign in on the account page, send a link from
// the main window, receive it back, sign out, then search the data folder for what must not be
// there. Later stages need the earlier ones, so the steps between them use ASSERT and stop the
// test at once.
TEST(AccountEndToEnd, SignInByCodeShowsProfileAndDevicesThenSignsOutLeavingNoSecret) {
    QTemporaryDir home;
    // The folder is declared before the variable that points to it, so HOME is restored before the
    // folder is removed.
    const ScopedEnv homeEnv("HOME", home.path().toStdString());
    TempDataDir data;
    FakeCloudServer cloud;
    FakeCredentialStore keyring;
    const QString code = QStringLiteral("482913");
    cloud.on("POST", "/auth/code/send", [](const FakeHttpServer::Request&) {
        return FakeHttpServer::Response{200, R"({"ttlSeconds":300})"};
    });
    useEnglishTexts();
    LogService::resetForTests();
    LogService::instance().init();
    // A real file backend stands behind the store, so that the search at the end reads what was
    // truly written to disk.
    KvStore::resetForTests(makeKvFileBackend(defaultKvFilePath()));
    KvStore::instance().init();
    DeviceIdentity::resetForTests();
    CloudClient::resetForTests(cloud.baseUrl());
    CloudAuthService::resetForTests();
    AccountContent::resetSilentRefreshForTests();
    startEngineLibrary();
    {
        // This scope ends before the services are reset below, so the windows and the settings
        // provider are gone by then.
        SettingsProvider settings(false);
        // The provider exists before the request goes out, so it is there to take the engine's
        // answer.
        bindings::sendToEngine(bindings::RequestConfig{});
        ASSERT_TRUE(waitUntil([&] { return settings.isLoaded(); }, kWaitMs));

        // The sign-in goes by code, so this password is never typed; it is one of the texts
        // searched for at the end.
        auto& account = cloud.addAccount("me@example.com", "unused-password");
        auto& self =
            cloud.addDevice(account.id, DeviceIdentity::instance().deviceId(), "This machine");
        self.online = true;
        auto& phone = cloud.addDevice(account.id, "phone-device-id", "Pocket");
        phone.platform = "android";

        ThemedWindow window(false, 1.0, QSize(1100, 900));
        new VelmSonner(window.root());
        HomeLinks links;
        const SettingsSectionContext context{settings, nullptr, nullptr, links, {}};
        const SettingsSectionDef* def = findSettingsSection(SettingsCategory::account, {});
        ASSERT_NE(def, nullptr);
        auto* content = qobject_cast<AccountContent*>(def->make(context, window.root()));
        ASSERT_NE(content, nullptr);
        content->resize(900, 860);
        window.root()->show();
        content->show();
        // The hero card is there while signed out, the profile card while signed in; the waits for
        // sign-in and sign-out rest on that.
        ASSERT_NE(content->heroCard(), nullptr);
        ASSERT_TRUE(content->loginButton()->isEnabled());

        // Sign in by an e-mailed code.
        click(content->loginButton());
        LoginDialog* login = nullptr;
        ASSERT_TRUE(waitUntil([&] { return (login = shown<LoginDialog>(window.root())); }));
        QTest::keyClicks(login->accountField(), "me@example.com");
        click(login->sendButton());
        ASSERT_TRUE(waitUntil([&] { return login->codeSent(); }, kWaitMs));
        QTest::keyClicks(login->codeField(), code);
        click(login->loginButton());
        ASSERT_TRUE(waitUntil([&] { return content->profileCard() != nullptr; }, kWaitMs));
        EXPECT_EQ(shown<LoginDialog>(window.root()), nullptr);
        // Kept for comparison later. An empty refresh token must stop the test, since any text
        // contains the empty one and the sign-out check would then prove nothing.
        const QString refresh = keyring.items.value("cloud_refresh_token");
        const QString access = keyring.items.value("cloud_access_token");
        ASSERT_FALSE(refresh.isEmpty());

        // Profile and the two devices, this one first.
        EXPECT_EQ(content->avatarText(), "M");
        ASSERT_NE(content->devicesSection(), nullptr);
        // The section can be there before its rows, which come with the service's answer about the
        // devices.
        ASSERT_TRUE(
            waitUntil([&] { return content->devicesSection()->rows().size() == 2; }, kWaitMs));
        EXPECT_EQ(content->devicesSection()->rows().at(0)->label(), "This machine");
        EXPECT_EQ(content->devicesSection()->rows().at(1)->label(), "Pocket");

        // The main window, with the links the application gives it.
        ThemedWindow mainWindow(false, 1.0, QSize(1100, 800));
        new VelmSonner(mainWindow.root());
        // env is moved into the page, so its links are installed first.
        HomePageEnv env;
        installNewDownloadLink(env.links);
        installCloudLinks(env.links);
        auto* page = new HomePage(std::move(env), mainWindow.root());
        page->setGeometry(mainWindow.root()->rect());
        page->show();
        mainWindow.root()->show();
        // The focus lookup for the opened list below needs an active window.
        mainWindow.root()->activateWindow();
        ASSERT_TRUE(waitUntil([&] { return page->settings().isLoaded(); }, kWaitMs));
        // lastStream() is negative until the task stream is open. Waiting here makes sure that the
        // echo written later has a stream to go to.
        ASSERT_TRUE(waitUntil([&] { return cloud.lastStream("/tasks/events") >= 0; }, kWaitMs));

        // Send a link to the other device from the new-download dialog.
        click(page->headerBar()->newDownloadButton());
        // The dialog deletes itself after the send. The QPointer turns null then and ends the wait
        // below, where a raw pointer would dangle.
        QPointer<NewDownloadDialog> dialog;
        ASSERT_TRUE(
            waitUntil([&] { return (dialog = shown<NewDownloadDialog>(mainWindow.root())); }));
        const QString link = QStringLiteral("https://files.example.com/reports/q3.pdf");
        QTest::keyClicks(dialog->entryBox()->editor(), link);
        ASSERT_TRUE(dialog->deviceSection()->isVisible());
        click(dialog->deviceSelect());
        ASSERT_TRUE(dialog->deviceSelect()->isOpen());
        // The open list holds the keyboard focus, so the keys are sent to it and not to the
        // select. One step down and Return choose the phone, which the next check confirms.
        QWidget* list = QApplication::focusWidget();
        ASSERT_NE(list, nullptr);
        QTest::keyClick(list, Qt::Key_Down);
        QTest::keyClick(list, Qt::Key_Return);
        ASSERT_EQ(dialog->state().targetDeviceId(), QStringLiteral("phone-device-id"));
        QTest::mouseClick(dialog->startButton(), Qt::LeftButton, {}, QPoint(20, 10));
        ASSERT_TRUE(waitUntil([&] { return dialog.isNull(); }, kWaitMs)) << "closes once sent";

        const auto dispatches = cloud.requestsTo("/api/v1/tasks/dispatch");
        ASSERT_EQ(dispatches.size(), 1);
        const Json sent = Json::parse(dispatches[0].body.toStdString(), nullptr, false);
        EXPECT_EQ(sent.value("toDevice", ""), "phone-device-id");
        // deviceId names the sender, toDevice the receiver.
        EXPECT_EQ(sent.value("deviceId", ""), DeviceIdentity::instance().deviceId().toStdString());
        EXPECT_EQ(sent.value("url", ""), link.toStdString());

        // The service echoes the task on this device's task stream; it lists under the device.
        ASSERT_EQ(cloud.tasks.size(), 1);
        // The event is the stored task with a type added, so its id and url are those the service
        // took. The task list shows the id with a prefix: a task t1 becomes remote:t1.
        Json echo = cloud.tasks.first();
        echo["type"] = "task.dispatch";
        cloud.writeEvent(cloud.lastStream("/tasks/events"), echo);
        const QString remoteId =
            QStringLiteral("remote:") + QString::fromStdString(echo.value("id", ""));
        DownloadController& tasks = page->controller();
        ASSERT_TRUE(waitUntil([&] { return !tasks.remoteTasks().isEmpty(); }, kWaitMs));
        SidebarRow* phoneRow = nullptr;
        ASSERT_TRUE(waitUntil([&] {
            return (phoneRow = page->sidebar()->row(QStringLiteral("device:phone-device-id")));
        }));
        click(phoneRow);
        ASSERT_EQ(tasks.deviceFilter(), QStringLiteral("phone-device-id"));
        const QList<DownloadTask> underPhone = tasks.filteredTasks();
        ASSERT_EQ(underPhone.size(), 1);
        EXPECT_EQ(underPhone[0].id(), remoteId);
        EXPECT_EQ(underPhone[0].deviceId(), "phone-device-id");
        EXPECT_EQ(underPhone[0].url(), link);
        EXPECT_EQ(tasks.countForDevice(QStringLiteral("phone-device-id")), 1);

        // Sign out: the session ends at the service with the refresh token.
        click(content->logoutButton());
        ASSERT_TRUE(waitUntil([&] { return content->heroCard() != nullptr; }, kWaitMs));
        // The signed-out card can show before the rest is done, so this wait covers the emptied
        // keyring and the logout request as well.
        ASSERT_TRUE(waitUntil(
            [&] {
                return keyring.items.isEmpty() &&
                       !cloud.requestsTo("/api/v1/auth/logout").isEmpty();
            },
            kWaitMs));
        const QByteArray logoutBody = cloud.requestsTo("/api/v1/auth/logout").at(0).body;
        // Secrets are compared, never printed.
        EXPECT_TRUE(logoutBody.contains(refresh.toUtf8()));
        EXPECT_EQ(content->devicesSection(), nullptr);
        EXPECT_TRUE(waitUntil([&] { return tasks.remoteTasks().isEmpty(); }, kWaitMs));

        // Page and content are deleted by hand and the log is closed before the files are read, so
        // that lines written during their teardown are in the search too.
        delete page;
        delete content;
        LogService::instance().dispose();
        const QString disk = everythingOnDisk(data.path());
        EXPECT_TRUE(disk.contains("cloud_device_id"));  // the preference file was written
        // The names below follow the order of this list, so that a failure can say which secret
        // was found without showing it.
        const QStringList secrets = {refresh, access, code, QStringLiteral("unused-password")};
        const char* names[] = {"refresh token", "access token", "code", "password"};
        for (int i = 0; i < secrets.size(); ++i)
            EXPECT_FALSE(disk.contains(secrets[i])) << names[i];
    }
    // The services the main window attached hold the account service: they go first.
    RemoteTaskService::resetForTests();
    CdnReportService::resetForTests();
    CdnConfigService::resetForTests();
    ConfigSyncService::resetForTests();
    // From here the order is the setup reversed: the account service before its client, then the
    // device identity, the store and the log.
    CloudAuthService::resetForTests();
    CloudClient::resetForTests();
    DeviceIdentity::resetForTests();
    KvStore::resetForTests();
    LogService::resetForTests();
    resetClientState();
}

}  // namespace
}  // namespace velmora::test
