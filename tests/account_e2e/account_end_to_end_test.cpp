// The account category of the settings page offscreen, as the settings page builds it, with the
// engine library running, the cloud service on 127.0.0.1, the fake keyring, and the preference
// file and log files in a temporary data folder.
#include "bindings/bridge.h"
#include "i18n/locale_scope.h"
#include "models/screen_links.h"
#include "models/settings_provider.h"
#include "pages/settings_sections.h"
#include "services/cloud/cloud_auth_service.h"
#include "services/cloud/device_identity.h"
#include "services/kv_store.h"
#include "services/log.h"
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
#include "widgets/velm_sonner.h"

#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace velmora::test {
namespace {

constexpr int kWaitMs = 30000;

void click(QWidget* widget) {
    QTest::mouseClick(widget, Qt::LeftButton, Qt::NoModifier, widget->rect().center());
}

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
    QString all;
    QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        if (file.open(QIODevice::ReadOnly))
            all += QString::fromUtf8(file.readAll());
    }
    return all;
}

TEST(AccountEndToEnd, SignInByCodeShowsProfileAndDevicesThenSignsOutLeavingNoSecret) {
    QTemporaryDir home;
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
    KvStore::resetForTests(makeKvFileBackend(defaultKvFilePath()));
    KvStore::instance().init();
    DeviceIdentity::resetForTests();
    CloudClient::resetForTests(cloud.baseUrl());
    CloudAuthService::resetForTests();
    AccountContent::resetSilentRefreshForTests();
    startEngineLibrary();
    {
        SettingsProvider settings(false);
        bindings::sendToEngine(bindings::RequestConfig{});
        ASSERT_TRUE(waitUntil([&] { return settings.isLoaded(); }, kWaitMs));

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
        const QString refresh = keyring.items.value("cloud_refresh_token");
        const QString access = keyring.items.value("cloud_access_token");
        ASSERT_FALSE(refresh.isEmpty());

        // Profile and the two devices, this one first.
        EXPECT_EQ(content->avatarText(), "M");
        ASSERT_NE(content->devicesSection(), nullptr);
        ASSERT_TRUE(
            waitUntil([&] { return content->devicesSection()->rows().size() == 2; }, kWaitMs));
        EXPECT_EQ(content->devicesSection()->rows().at(0)->label(), "This machine");
        EXPECT_EQ(content->devicesSection()->rows().at(1)->label(), "Pocket");

        // Sign out: the session ends at the service with the refresh token.
        click(content->logoutButton());
        ASSERT_TRUE(waitUntil([&] { return content->heroCard() != nullptr; }, kWaitMs));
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

        delete content;
        LogService::instance().dispose();
        const QString disk = everythingOnDisk(data.path());
        EXPECT_TRUE(disk.contains("cloud_device_id"));  // the preference file was written
        const QStringList secrets = {refresh, access, code, QStringLiteral("unused-password")};
        const char* names[] = {"refresh token", "access token", "code", "password"};
        for (int i = 0; i < secrets.size(); ++i)
            EXPECT_FALSE(disk.contains(secrets[i])) << names[i];
    }
    CloudAuthService::resetForTests();
    CloudClient::resetForTests();
    DeviceIdentity::resetForTests();
    KvStore::resetForTests();
    LogService::resetForTests();
    resetClientState();
}

}  // namespace
}  // namespace velmora::test
