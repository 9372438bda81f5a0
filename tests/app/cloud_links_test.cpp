/*
 * Checks that the installed screen links bring back a stored sign-in and show the account's other
 * devices in the sidebar, and that without a service address the cloud parts stay silent. SetUp()
 * lays out the stored state in the preference store, the fake keyring and the fake service.
 * build() then picks the address, makes the account service anew and hangs the sidebar on the
 * links, so it must come after that state is in place.
 */
#include "app/app_service_hooks.h"
#include "models/download_controller.h"
#include "models/rss_provider.h"
#include "models/screen_links.h"
#include "services/cloud/cdn_services.h"
#include "services/cloud/cloud_auth_service.h"
#include "services/cloud/device_identity.h"
#include "support/fake_cloud_server.h"
#include "support/fake_credential_store.h"
#include "support/fake_kv_backend.h"
#include "support/main_window_fixture.h"
#include "widgets/sidebar/sidebar.h"
#include "widgets/sidebar/sidebar_rows.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

// A session kept from an earlier run, and the window's sidebar built from the installed links.
class CloudLinksTest : public test::MainWindowTest {
protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        KvStore::resetForTests(std::make_unique<test::FakeKvBackend>(
            std::map<QString, KvValue>{
                {"cloud_device_id", QStringLiteral("self-id")},
                {"cloud_user", QStringLiteral(R"({"id":"user-1","email":"a@b"})")}},
            &kvLog));
        // Loaded before the device identity is reset, so that self-id is there to be found as this
        // device's id.
        KvStore::instance().init();
        DeviceIdentity::resetForTests();
        const QString user = server.addAccount(QStringLiteral("a@b"), QStringLiteral("pw")).id;
        server.addDevice(user, QStringLiteral("self-id"), QStringLiteral("Here"));
        server.addDevice(user, QStringLiteral("other-id"), QStringLiteral("Laptop")).online = true;
        // The tokens come from the same fake service that later has to accept them for the kept
        // session.
        const auto [access, refresh] = server.issueTokens(user);
        keyring.items = {{"cloud_access_token", access}, {"cloud_refresh_token", refresh}};
        server.on("GET", QStringLiteral("/cdn/config"), [](const auto&) {
            return test::FakeCloudServer::Response{304, ""};
        });
        controller = std::make_unique<DownloadController>();
        settings = std::make_unique<SettingsProvider>();
        rss = std::make_unique<RssProvider>();
        // The configuration message goes out last, when the settings provider exists to take it.
        deliver(bindings::ConfigLoaded{{}});
    }
    void TearDown() override {
        // The sidebar was built on the three models, so it goes before them.
        delete sidebar;
        rss.reset();
        settings.reset();
        controller.reset();
        CdnConfigService::resetForTests();
        CdnReportService::resetForTests();
        CloudAuthService::resetForTests();
        CloudClient::resetForTests();
        DeviceIdentity::resetForTests();
        MainWindowTest::TearDown();
    }
    void build(const QString& endpoint) {
        // The client takes the address first; the account service and the links made after it work
        // with that client.
        CloudClient::resetForTests(endpoint);
        CloudAuthService::resetForTests();
        installScreenLinks(links);
        sidebar = new Sidebar(*controller, *settings, *rss, links, root());
        sidebar->setGeometry(0, 0, 224, 772);
        sidebar->show();
    }

    test::FakeCloudServer server;
    test::FakeCredentialStore keyring;
    QStringList kvLog;
    std::unique_ptr<DownloadController> controller;
    std::unique_ptr<SettingsProvider> settings;
    std::unique_ptr<RssProvider> rss;
    HomeLinks links;
    Sidebar* sidebar = nullptr;
};

TEST_F(CloudLinksTest, KeptSessionIsRestoredAndOtherDevicesListed) {
    build(server.baseUrl());
    ASSERT_NE(links.accountDevices, nullptr);
    ASSERT_TRUE(test::waitUntil([&] { return sidebar->row(QStringLiteral("device:other-id")); }));
    // self-id is the stored cloud_device_id, so that device is left out of the list of others.
    EXPECT_EQ(sidebar->row(QStringLiteral("device:self-id")), nullptr);
    EXPECT_TRUE(links.accountDevices->isAuthenticated());
    ASSERT_TRUE(links.taskList.accountDevices);
    EXPECT_TRUE(links.taskList.accountDevices().hasRemoteDevices);
    EXPECT_EQ(
        server.requestsTo(QStringLiteral("/api/v1/devices")).first().headers.value("authorization"),
        "Bearer " + keyring.items.value("cloud_access_token").toUtf8());
    // The tokens stay in the keyring.
    for (const QString& write : kvLog)
        EXPECT_FALSE(write.contains("token")) << write.toStdString();
}

TEST_F(CloudLinksTest, WithoutEndpointNoRequestAndNoCloudDevice) {
    build(QString());
    EXPECT_EQ(links.accountDevices, nullptr);
    EXPECT_FALSE(links.taskList.accountDevices);
    // The hook may be unset. Where it is set, calling it must not start a request either.
    if (links.attachCloudServices)
        links.attachCloudServices();
    test::spinEventLoop(20);
    EXPECT_TRUE(server.requests().isEmpty());
    // The keyring must stay untouched although it holds tokens.
    EXPECT_TRUE(keyring.log.isEmpty());
    EXPECT_EQ(sidebar->row(QStringLiteral("device:other-id")), nullptr);
}

}  // namespace
}  // namespace velmora
