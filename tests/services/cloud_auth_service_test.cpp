/*
 * Takes the cloud session through its life over loopback: restore at start, sign-in, token
 * renewal, device changes and sign-out. Tokens belong in the keyring and the user record in the
 * key-value store, while the client holds the pair in use; tests compare these three places after
 * each step. A fixture test fills the keyring, calls startStore() and then makeService(), in that
 * order, because the restore begins on construction. The last test leaves the fixture aside and
 * signs in to a fake cloud that keeps accounts and tokens itself.
 */
#include "services/cloud/cloud_auth_service.h"

#include "base/kv_store.h"
#include "services/cloud/device_identity.h"
#include "services/secret_notices.h"
#include "support/fake_cloud_server.h"
#include "support/fake_credential_store.h"
#include "support/fake_http_server.h"
#include "support/fake_kv_backend.h"
#include "support/log_capture.h"
#include "support/wait_until.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace velmora {
namespace {

using test::FakeHttpServer;

const char* const kUserJson = R"({"id":"u1","email":"a@b"})";
// Both tokens contain the word "secret", so one search through the preferences or the log finds
// either of them. The deviceId equals the one startStore() sets.
const QByteArray kAuthBody =
    R"({"accessToken":"acc-secret","refreshToken":"ref-secret","user":{"id":"u1","email":"a@b"},)"
    R"("device":{"id":"r1","deviceId":"self-id"}})";

class CloudAuthTest : public ::testing::Test {
protected:
    void SetUp() override { DeviceIdentity::resetForTests(); }
    void TearDown() override {
        // The service goes first, while the store it was built on still exists.
        service.reset();
        DeviceIdentity::resetForTests();
        KvStore::resetForTests();
    }
    void startStore(std::map<QString, KvValue> values) {
        // Set over whatever the caller passed, so this device is "self-id" in requests and in
        // device lists.
        values[QStringLiteral("cloud_device_id")] = QStringLiteral("self-id");
        auto backend = std::make_unique<test::FakeKvBackend>(std::move(values), &kvLog);
        // Taken before the move, because KvStore owns the backend afterwards. The pointer holds
        // until the next KvStore::resetForTests().
        kv = backend.get();
        KvStore::resetForTests(std::move(backend));
        KvStore::instance().init();
    }
    void makeService() {
        service = std::make_unique<CloudAuthService>(client, keyring);
        // restored() also turns true when no session was found or the restore failed, so this wait
        // says nothing about being signed in.
        ASSERT_TRUE(test::waitUntil([&] { return service->restored(); }));
    }
    QString kvText(const QString& key) const {
        // A missing key gives a null string. A value of another type would make std::get throw.
        const auto it = kv->values.find(key);
        return it == kv->values.end() ? QString() : std::get<QString>(it->second);
    }

    FakeHttpServer server;
    CloudClient client{server.baseUrl()};
    test::FakeCredentialStore keyring;
    test::FakeKvBackend* kv = nullptr;
    QStringList kvLog;
    std::unique_ptr<CloudAuthService> service;
};

// A session comes back only with two non-empty tokens and a readable user record. In the last case
// the tokens lie in the plain store; they must still give a session and end up in the keyring.
TEST_F(CloudAuthTest, RestoreCases) {
    struct Case {
        const char* name;
        QMap<QString, QString> keyring;
        std::map<QString, KvValue> kv;
        bool signedIn;
    } cases[] = {
        {"complete",
         {{"cloud_access_token", "a"}, {"cloud_refresh_token", "r"}},
         {{"cloud_user", QString(kUserJson)}},
         true},
        {"empty access",
         {{"cloud_access_token", ""}, {"cloud_refresh_token", "r"}},
         {{"cloud_user", QString(kUserJson)}},
         false},
        {"no user", {{"cloud_access_token", "a"}, {"cloud_refresh_token", "r"}}, {}, false},
        {"user not json",
         {{"cloud_access_token", "a"}, {"cloud_refresh_token", "r"}},
         {{"cloud_user", QStringLiteral("{oops")}},
         false},
        {"plain store moved",
         {},
         {{"cloud_user", QString(kUserJson)},
          {"cloud_access_token", QStringLiteral("a")},
          {"cloud_refresh_token", QStringLiteral("r")}},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        keyring.items = c.keyring;
        keyring.log.clear();
        // The client is shared by the cases. Tokens left from a signed-in case would make the next
        // one look signed in.
        client.setTokens(std::nullopt, std::nullopt);
        startStore(c.kv);
        // Has to exist before makeService(), as the restore may log while the service is being
        // built.
        test::LogCapture log;
        makeService();
        EXPECT_EQ(service->isAuthenticated(), c.signedIn);
        EXPECT_EQ(client.accessToken().has_value(), c.signedIn);
        if (c.signedIn) {
            EXPECT_EQ(service->user()->id, "u1");
            EXPECT_EQ(client.accessToken(), QStringLiteral("a"));
            EXPECT_EQ(keyring.items.value("cloud_refresh_token"), "r");
            // Matters for the case with tokens in the plain store: a move must leave no copy
            // behind there.
            EXPECT_EQ(kv->values.count(QStringLiteral("cloud_access_token")), 0u);
            EXPECT_EQ(kv->values.count(QStringLiteral("cloud_refresh_token")), 0u);
        }
        // Missing parts are an ordinary signed-out start and are not logged as a failure; the
        // damaged user record is.
        EXPECT_EQ(log.contains("restore session failed, treating as signed out"),
                  QByteArray(c.name) == "user not json");
        // Dropped before the next round replaces the store and the client's tokens.
        service.reset();
    }
}

TEST_F(CloudAuthTest, NoEndpointRestoresNothing) {
    CloudClient unconfigured{QString()};
    startStore({{"cloud_user", QString(kUserJson)}});
    keyring.items = {{"cloud_access_token", "a"}, {"cloud_refresh_token", "r"}};
    CloudAuthService offline(unconfigured, keyring);
    // No wait is needed: without an endpoint the restore is finished when the constructor returns.
    // The keyring log stays empty although a full session lies there.
    EXPECT_TRUE(offline.restored());
    EXPECT_FALSE(offline.isAuthenticated());
    EXPECT_TRUE(keyring.log.isEmpty());
}

TEST_F(CloudAuthTest, SignInStoresInOrderThenNotifiesAndKeepsTokensOutOfPreferences) {
    startStore({});
    makeService();
    server.route(QStringLiteral("/api/v1/auth/code/verify"), {200, kAuthBody});
    QSignalSpy changed(service.get(), &AccountDeviceSource::changed);
    // Both logs are cleared after the restore, so what they hold later comes from the sign-in
    // alone.
    keyring.log.clear();
    kvLog.clear();
    test::LogCapture log;
    bool done = false;
    service->verifyCode(QStringLiteral("123456"), QStringLiteral("a@b"), QStringLiteral("Nick"),
                        [&](CloudResult<AuthResponse> r) { done = r.ok(); });
    ASSERT_TRUE(test::waitUntil([&] { return done; }));
    EXPECT_TRUE(service->isAuthenticated());
    // The exact lists also prove that no token went to the key-value store: its one write is the
    // user record.
    EXPECT_EQ(keyring.log, QStringList({"write cloud_access_token", "write cloud_refresh_token"}));
    EXPECT_EQ(kvLog, QStringList({"put cloud_user"}));
    EXPECT_EQ(changed.count(), 1);
    const auto& sent = server.requests().last();
    // The id comes from the cloud_device_id entry, so the server sees the same device after a
    // restart.
    EXPECT_TRUE(sent.body.contains(R"("deviceId":"self-id")"));
    EXPECT_TRUE(sent.body.contains(R"("devicePlatform":"linux")"));
    for (const auto& [key, value] : kv->values) {
        if (const auto* text = std::get_if<QString>(&value)) {
            EXPECT_FALSE(text->contains("secret")) << key.toStdString();
        }
    }
    EXPECT_FALSE(log.joined().contains("secret"));
}

TEST_F(CloudAuthTest, AStoreThatFailsIsToldToTheUserAndNeverTakenForNoSession) {
    // The notices outlive a test and TearDown() does not clear them, so this test does it at both
    // ends.
    SecretNotices::resetForTests();
    keyring.items = {{"cloud_access_token", "a"}, {"cloud_refresh_token", "r"}};
    keyring.failure = QStringLiteral("the keyring is locked");
    startStore({{"cloud_user", QString(kUserJson)}});
    makeService();
    EXPECT_FALSE(service->isAuthenticated());
    // Taking the notices also removes them. The next call below therefore starts with what the
    // sign-in added.
    QList<SecretNotice> notices = SecretNotices::instance().takePending();
    ASSERT_EQ(notices.size(), 1);
    EXPECT_EQ(notices[0].kind, SecretNoticeKind::cloudSessionUnreadable);
    EXPECT_EQ(notices[0].reason, "the keyring is locked");
    // The kept pair is left alone for the next start.
    EXPECT_EQ(keyring.items.value("cloud_refresh_token"), "r");

    // The keyring still fails here. The sign-in must succeed all the same, with the tokens held in
    // memory, and a different notice says that the session will not be kept.
    server.route(QStringLiteral("/api/v1/auth/code/verify"), {200, kAuthBody});
    bool done = false;
    service->verifyCode(QStringLiteral("123456"), QStringLiteral("a@b"), QStringLiteral("Nick"),
                        [&](CloudResult<AuthResponse> r) { done = r.ok(); });
    ASSERT_TRUE(test::waitUntil([&] { return done; }));
    EXPECT_TRUE(service->isAuthenticated());
    notices = SecretNotices::instance().takePending();
    ASSERT_FALSE(notices.isEmpty());
    EXPECT_EQ(notices[0].kind, SecretNoticeKind::cloudSessionNotKept);
    SecretNotices::resetForTests();
}

TEST_F(CloudAuthTest, SignOutDuringStoreWritesLeavesNoToken) {
    startStore({});
    makeService();
    // Switched on after the restore, which would otherwise wait for a keyring that answers only on
    // settle().
    keyring.deferred = true;
    server.route(QStringLiteral("/api/v1/auth/login/verify"), {200, kAuthBody});
    server.route(QStringLiteral("/api/v1/auth/logout"), {204, ""});
    bool signedIn = false;
    service->loginVerify("a@b", "code", "pw", [&](auto r) { signedIn = r.ok(); });
    // The sign-in reports success without waiting for the keyring, so the token writes are still
    // open when logout() is called.
    ASSERT_TRUE(test::waitUntil([&] { return signedIn; }));
    bool out = false;
    service->logout([&] { out = true; });
    // The keyring answers the writes of the sign-in only now, after the sign-out began.
    keyring.settle();
    // The sign-out queues keyring work of its own, so settling has to go on inside the wait or its
    // callback might not come.
    ASSERT_TRUE(test::waitUntil([&] {
        keyring.settle();
        return out;
    }));
    keyring.settle();
    EXPECT_FALSE(service->isAuthenticated());
    // A write taking effect after the removal would leave a token behind, and the next start could
    // restore the session the user had just ended.
    EXPECT_TRUE(keyring.items.isEmpty()) << keyring.log.join(", ").toStdString();
    EXPECT_EQ(kv->values.count(QStringLiteral("cloud_user")), 0u);
}

TEST_F(CloudAuthTest, LogoutWithoutRefreshTokenSendsNothing) {
    startStore({});
    makeService();
    bool out = false;
    service->logout([&] { out = true; });
    ASSERT_TRUE(test::waitUntil([&] { return out; }));
    // The logout request consists of the refresh token, so without one there is nothing to send.
    // The callback still runs.
    EXPECT_EQ(server.requestCount(), 0);
}

TEST_F(CloudAuthTest, DevicesRemoteListAndDeletingOwnRecordSignsOut) {
    keyring.items = {{"cloud_access_token", "a"}, {"cloud_refresh_token", "r"}};
    startStore({{"cloud_user", QString(kUserJson)}});
    // r1 carries this device's id but says isCurrent is false. The other paths get a 204, which is
    // enough for the deletions.
    server.setHandler([](const FakeHttpServer::Request& r) {
        if (r.path() == "/api/v1/devices")
            return FakeHttpServer::Response{
                200, R"({"devices":[{"id":"r1","deviceId":"self-id","isCurrent":false},)"
                     R"({"id":"r2","deviceId":"other","name":"Laptop","isOnline":true},)"
                     R"({"id":"r3","deviceId":"third","name":"Tablet"}]})"};
        return FakeHttpServer::Response{204, ""};
    });
    makeService();
    // The restore fetches the device list.
    ASSERT_TRUE(test::waitUntil([&] { return service->cloudDevices().size() == 3; }));
    const auto remote = service->remoteDevices();
    // This device is recognised by its deviceId: going by isCurrent would leave all three records
    // in the list.
    ASSERT_EQ(remote.size(), 2);
    EXPECT_EQ(remote[0].name, "Laptop");
    EXPECT_EQ(server.requests().first().target, "/api/v1/devices?deviceId=self-id");

    bool deleted = false;
    // Index 2 is r3, another device: the session stays and the list shrinks from 3 to 2 without a
    // new fetch being waited for.
    service->deleteDevice(service->cloudDevices()[2], [&](auto r) { deleted = r.ok(); });
    ASSERT_TRUE(test::waitUntil([&] { return deleted; }));
    EXPECT_TRUE(service->isAuthenticated());
    EXPECT_EQ(service->cloudDevices().size(), 2);

    // Cleared for reuse, or the next wait would end at once on the first deletion's result.
    deleted = false;
    // Index 0 is r1, this device. Deleting it ends the session, so the list, the tokens and the
    // signed-in state have to go together.
    service->deleteDevice(service->cloudDevices()[0], [&](auto r) { deleted = r.ok(); });
    ASSERT_TRUE(test::waitUntil([&] { return deleted; }));
    EXPECT_FALSE(service->isAuthenticated());
    EXPECT_TRUE(service->cloudDevices().isEmpty());
    EXPECT_TRUE(keyring.items.isEmpty());
}

TEST_F(CloudAuthTest, RefusedRenewalSignsOutAndRevocationWhileSignedOutIsSilent) {
    keyring.items = {{"cloud_access_token", "a"}, {"cloud_refresh_token", "r"}};
    startStore({{"cloud_user", QString(kUserJson)}});
    // The refresh path is refused too. The device fetch of the restore gets a 401, the renewal it
    // causes gets another, and that ends the session.
    server.setHandler([](const FakeHttpServer::Request&) {
        return FakeHttpServer::Response{401, R"({"code":"unauthorized"})"};
    });
    makeService();
    // The restore itself succeeds from the stored values, so the sign-out comes later and has to
    // be waited for.
    ASSERT_TRUE(test::waitUntil([&] { return !service->isAuthenticated(); }));
    EXPECT_FALSE(client.accessToken().has_value());
    // Started after the sign-out, so that the sign-out's own log lines are not counted.
    test::LogCapture log;
    service->onRemoteSessionRevoked();
    EXPECT_TRUE(log.lines.isEmpty());
}

TEST_F(CloudAuthTest, ProfileAndRenameKeepTheListRules) {
    startStore({});
    makeService();
    bool done = false;
    service->refreshProfile([&](auto r) { done = r.ok(); });
    // Checked without a wait: when signed out the callback runs, with success, before
    // refreshProfile() returns.
    EXPECT_TRUE(done);
    EXPECT_EQ(server.requestCount(), 0);  // signed out: nothing asked

    keyring.items = {{"cloud_access_token", "a"}, {"cloud_refresh_token", "r"}};
    startStore({{"cloud_user", QString(kUserJson)}});
    server.setHandler([](const FakeHttpServer::Request& r) {
        if (r.path() == "/api/v1/devices")
            return FakeHttpServer::Response{200, R"({"devices":[{"id":"r2","deviceId":"o"}]})"};
        if (r.path() == "/api/v1/me/nickname")
            return FakeHttpServer::Response{200, R"({"id":"u1","email":"a@b","nickname":"New"})"};
        return FakeHttpServer::Response{200, R"({"id":"r9","deviceId":"x","name":"Renamed"})"};
    });
    // Stored values are read on construction, so the new session needs a new service.
    service.reset();
    makeService();
    ASSERT_TRUE(test::waitUntil([&] { return service->cloudDevices().size() == 1; }));
    // The optional tells "no answer yet" from a failed answer, which a bool could not.
    std::optional<CloudResult<CloudDevice>> renamed;
    service->renameDevice(QStringLiteral("r9"), QStringLiteral("Renamed"),
                          [&](auto r) { renamed = r; });
    ASSERT_TRUE(test::waitUntil([&] { return renamed.has_value(); }));
    ASSERT_TRUE(renamed->ok());
    EXPECT_EQ(renamed->value->name, "Renamed");
    EXPECT_EQ(service->cloudDevices()[0].id, "r2");  // not listed: the list stays as it was

    bool changed = false;
    service->changeNickname(QStringLiteral("New"), [&](auto r) { changed = r.ok(); });
    ASSERT_TRUE(test::waitUntil([&] { return changed; }));
    EXPECT_EQ(service->user()->nickname, "New");
    // The new name must reach the stored record as well, or the next restore would bring back the
    // old one.
    EXPECT_TRUE(kvText(QStringLiteral("cloud_user")).contains(R"("nickname":"New")"));
}

}  // namespace
}  // namespace velmora

namespace velmora {
namespace {

TEST(CloudAuthWithFakeCloud, SignInThenRenewalStoresTheNewPair) {
    test::FakeCloudServer cloud;
    cloud.addAccount(QStringLiteral("a@b"), QStringLiteral("pw"));
    test::FakeCredentialStore keyring;
    // No fixture here, so the shared stores are reset by hand at the start and at the end.
    KvStore::resetForTests();
    KvStore::instance().init();
    DeviceIdentity::resetForTests();
    CloudClient client(cloud.baseUrl());
    CloudAuthService service(client, keyring);

    std::optional<CloudResult<LoginResult>> login;
    service.login(QStringLiteral("a@b"), QStringLiteral("pw"), [&](auto r) { login = r; });
    ASSERT_TRUE(test::waitUntil([&] { return login.has_value(); }));
    ASSERT_TRUE(login->ok()) << cloudErrorText(login->error).toStdString();
    // login() also succeeds when the server asks for device verification, so a good result alone
    // does not prove a session.
    ASSERT_TRUE(service.isAuthenticated());
    const QString firstAccess = keyring.items.value("cloud_access_token");

    // The next call still carries the first token and is refused, which starts the renewal.
    cloud.revokeAccessTokens();
    bool refreshed = false;
    service.refreshProfile([&](auto r) { refreshed = r.ok(); });
    ASSERT_TRUE(test::waitUntil([&] { return refreshed; }));
    EXPECT_EQ(cloud.requestsTo(QStringLiteral("/api/v1/auth/refresh")).size(), 1);
    // The profile is asked for twice: once with the revoked token, once with the new one.
    EXPECT_EQ(cloud.requestsTo(QStringLiteral("/api/v1/me")).size(), 2);
    // The new pair may reach the keyring after the profile callback, so the write is waited for.
    ASSERT_TRUE(test::waitUntil(
        [&] { return keyring.items.value("cloud_access_token") == client.accessToken(); }));
    // Equality with the client alone would also hold if no renewal had taken place.
    EXPECT_NE(keyring.items.value("cloud_access_token"), firstAccess);
    EXPECT_EQ(keyring.items.value("cloud_refresh_token"), client.refreshToken());
    DeviceIdentity::resetForTests();
    KvStore::resetForTests();
}

}  // namespace
}  // namespace velmora
