#pragma once

#include "base/kv_store.h"
#include "i18n/locale_provider.h"
#include "platform/appearance.h"
#include "services/cloud/cloud_auth_service.h"
#include "services/cloud/device_identity.h"
#include "settings/settings_fixture.h"
#include "support/fake_cloud_server.h"
#include "support/fake_credential_store.h"
#include "support/fake_kv_backend.h"
#include "support/wait_until.h"
#include "theme/theme_provider.h"

#include <memory>

namespace velmora::test {

// A signed-in account on a FakeCloudServer (this device is "self"), a loaded settings object on
// the fake engine, a theme and a language; time moves only when the test says so.
class CloudFixture : public SettingsTest {
protected:
    using Json = nlohmann::ordered_json;

    void SetUp() override {
        SettingsTest::SetUp();
        DeviceIdentity::resetForTests();
        account = server.addAccount(QStringLiteral("a@example.com"), QStringLiteral("pw"));
        const Json user = {{"id", account.id.toStdString()}, {"email", "a@example.com"}};
        KvStore::resetForTests(std::make_unique<FakeKvBackend>(
            std::map<QString, KvValue>{{"cloud_device_id", QStringLiteral("self")},
                                       {"cloud_user", QString::fromStdString(user.dump())}},
            &kvLog));
        KvStore::instance().init();
        const auto [access, refresh] = server.issueTokens(account.id);
        keyring.items = {{"cloud_access_token", access}, {"cloud_refresh_token", refresh}};
        auth = std::make_unique<CloudAuthService>(client, keyring);
        ASSERT_TRUE(waitUntil([&] {
            return auth->isAuthenticated() && !server.requestsTo("/api/v1/devices").isEmpty();
        }));
        // The device list's answer notifies once more; the services under test come after it.
        settle();
        PlatformAppearance::instance().setOverride(false);
        theme.init();
        make();
        deliver({});
    }
    void TearDown() override {
        auth.reset();
        PlatformAppearance::instance().setOverride(std::nullopt);
        DeviceIdentity::resetForTests();
        SettingsTest::TearDown();
        KvStore::resetForTests();
    }

    QList<FakeCloudServer::Request> requests(const QByteArray& method, const QString& path) const {
        QList<FakeCloudServer::Request> out;
        for (const auto& r : server.requestsTo(QStringLiteral("/api/v1") + path)) {
            if (r.method == method)
                out.append(r);
        }
        return out;
    }
    static Json body(const FakeCloudServer::Request& r) {
        return Json::parse(r.body.toStdString(), nullptr, false);
    }
    // Lets the event loop (and the local server's round trips) run for a moment of wall time
    // while fake time stands still.
    static void settle() {
        waitUntil([] { return false; }, 100);
    }

    FakeCloudServer server;
    CloudClient client{server.baseUrl()};
    FakeCredentialStore keyring;
    FakeCloudServer::Account account;
    QStringList kvLog;
    std::unique_ptr<CloudAuthService> auth;
    ThemeProvider theme;
    LocaleNotifier locale;
};

}  // namespace velmora::test
