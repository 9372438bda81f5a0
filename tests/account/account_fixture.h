// A window with the toast host, a cloud service on 127.0.0.1, the fake keyring and preference
// store, and an account service over them: what the account screens run against.
#pragma once

#include "base/kv_store.h"
#include "i18n/locale_scope.h"
#include "services/cloud/cloud_auth_service.h"
#include "services/cloud/device_identity.h"
#include "support/fake_cloud_server.h"
#include "support/fake_credential_store.h"
#include "support/fake_kv_backend.h"
#include "support/themed_window.h"
#include "support/wait_until.h"
#include "widgets/account/account_content.h"
#include "widgets/common/velm_sonner.h"
#include "widgets/kit/overlay_layer.h"

#include <QTest>

#include <gtest/gtest.h>

namespace velmora::test {

using Json = nlohmann::ordered_json;

inline FakeHttpServer::Response jsonAnswer(int status, const Json& body) {
    return {status, QByteArray::fromStdString(body.dump())};
}

// Parses without exceptions: a broken body gives a discarded value and does not throw inside the
// server's handler.
inline Json bodyOf(const FakeHttpServer::Request& request) {
    return Json::parse(request.body.toStdString(), nullptr, false);
}

// Sends a real mouse click, so a disabled widget ignores it as it would a user's.
inline void press(QWidget* widget) {
    QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
}

// Builds the parts from the bottom up, store, client, account service, window, and takes them down
// in reverse. A test starts signed out and calls signIn when it needs an account.
class AccountScreensTest : public ::testing::Test {
protected:
    void SetUp() override {
        useEnglishTexts();
        DeviceIdentity::resetForTests();
        // Fixes this installation's device id, so that the device signIn adds under the same id
        // counts as this one.
        auto backend = std::make_unique<FakeKvBackend>(
            std::map<QString, KvValue>{
                {QStringLiteral("cloud_device_id"), QStringLiteral("self-id")}},
            &kvLog);
        // The store takes ownership in the next line; this pointer is usable until TearDown resets
        // the store.
        kv = backend.get();
        KvStore::resetForTests(std::move(backend));
        KvStore::instance().init();
        client = std::make_unique<CloudClient>(server.baseUrl());
        auth = std::make_unique<CloudAuthService>(*client, keyring);
        // Restoring a stored session is asynchronous and has to be over before a test signs in.
        ASSERT_TRUE(waitUntil([&] { return auth->restored(); }));
        AccountContent::resetSilentRefreshForTests();
        window = std::make_unique<ThemedWindow>(false, 1.0, QSize(1000, 820));
        new VelmSonner(window->root());
        window->root()->show();
    }
    void TearDown() override {
        // The window goes first because its widgets use the account service, which in turn uses
        // the client.
        window.reset();
        auth.reset();
        client.reset();
        DeviceIdentity::resetForTests();
        KvStore::resetForTests();
    }

    // An account with this device and `others` more devices, signed in by password.
    void signIn(int others = 1) {
        account = &server.addAccount("me@example.com", "secret-pw");
        account->nickname = "Zoe";
        auto& self = server.addDevice(account->id, "self-id", "This Mac");
        self.platform = "macos";
        self.online = true;
        for (int i = 0; i < others; ++i) {
            auto& d = server.addDevice(account->id, QStringLiteral("other-%1").arg(i),
                                       QStringLiteral("Laptop %1").arg(i));
            d.online = i == 0;
        }
        bool done = false;
        auth->login("me@example.com", "secret-pw", [&](CloudResult<LoginResult>) { done = true; });
        // A failed assertion leaves just this helper and not the calling test. The wait also keeps
        // done alive until the callback has written to it.
        ASSERT_TRUE(waitUntil([&] { return done && auth->isAuthenticated(); }));
    }

    template <typename T>
    T* find() const {
        // Hidden matches are skipped, since a closed dialog can remain a child until it is
        // deleted.
        for (T* found : window->root()->findChildren<T*>()) {
            if (found->isVisible())
                return found;
        }
        return nullptr;
    }
    template <typename T>
    T* waitFor() const {
        // Stays null when the wait times out, so callers check the result.
        T* found = nullptr;
        waitUntil([&] { return (found = find<T>()) != nullptr; });
        return found;
    }
    int count(const QString& path) const { return int(server.requestsTo("/api/v1" + path).size()); }

    FakeCloudServer server;
    FakeCredentialStore keyring;
    FakeKvBackend* kv = nullptr;
    QStringList kvLog;
    std::unique_ptr<CloudClient> client;
    std::unique_ptr<CloudAuthService> auth;
    std::unique_ptr<ThemedWindow> window;
    FakeCloudServer::Account* account = nullptr;
};

}  // namespace velmora::test
