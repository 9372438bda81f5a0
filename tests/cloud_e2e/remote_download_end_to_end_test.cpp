// A download sent from another device of the account: the fake cloud service announces it on the
// task stream, the engine library downloads it from a local HTTP server, and the cloud service
// hears every step.
#include "base/kv_store.h"
#include "models/download_controller.h"
#include "models/settings_provider.h"
#include "services/cloud/cloud_auth_service.h"
#include "services/cloud/device_identity.h"
#include "services/cloud/remote_task_service.h"
#include "support/engine_library_session.h"
#include "support/fake_cloud_server.h"
#include "support/fake_credential_store.h"
#include "support/fake_kv_backend.h"
#include "support/http_server.h"
#include "support/scoped_env.h"
#include "support/temp_data_dir.h"
#include "support/wait_until.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace velmora::test {
namespace {

using Json = nlohmann::ordered_json;

// The engine library and the HTTP server run in real time here, so each step is awaited with
// waitUntil(): sign-in, loaded settings, an open task stream, then the reports. Later steps depend
// on earlier ones. The default folder must be known before the dispatch, and an event can be
// written only to a stream that is already open.
TEST(RemoteDownloadEndToEnd, ADispatchedLinkLandsInTheDefaultFolderAndIsReportedBack) {
    QTemporaryDir home;
    // Both variables are set before the engine library starts, so the folders it derives from them
    // lie in the temporary home.
    ScopedEnv homeEnv("HOME", home.path().toStdString());
    ScopedEnv configEnv("XDG_CONFIG_HOME", (home.path() + "/.config").toStdString());
    TempDataDir data;
    TestHttpServer files;
    const std::string content = TestHttpServer::randomContent(600 * 1024 + 7, 3);
    TestHttpServer::Resource slow;
    slow.content = std::make_shared<const std::string>(content);
    slow.ranges = false;
    // 614,407 bytes at 204,800 bytes per second take about three seconds. That leaves time for a
    // "downloading" report and progress posts before the end.
    slow.bytesPerSecond = 200 * 1024;
    files.add("/files/shared.bin", slow);
    startEngineLibrary();

    DeviceIdentity::resetForTests();
    FakeCloudServer cloud;
    const auto account = cloud.addAccount("a@example.com", "pw");
    // The stored user must carry the id of the account the tokens are issued for. The stored
    // device id "self" is likewise what the dispatch below names in toDevice.
    const Json user = {{"id", account.id.toStdString()}, {"email", "a@example.com"}};
    KvStore::resetForTests(std::make_unique<FakeKvBackend>(
        std::map<QString, KvValue>{{"cloud_device_id", QStringLiteral("self")},
                                   {"cloud_user", QString::fromStdString(user.dump())}}));
    KvStore::instance().init();
    FakeCredentialStore keyring;
    const auto [access, refresh] = cloud.issueTokens(account.id);
    keyring.items = {{"cloud_access_token", access}, {"cloud_refresh_token", refresh}};
    {
        // The inner block destroys the service, controller, settings and session before the resets
        // after it replace the global state they were built on.
        CloudClient client(cloud.baseUrl());
        CloudAuthService auth(client, keyring);
        ASSERT_TRUE(waitUntil([&] { return auth.isAuthenticated(); }));

        SettingsProvider settings;
        DownloadController controller;
        bindings::sendToEngine(bindings::RequestConfig{});
        ASSERT_TRUE(waitUntil([&] { return settings.isLoaded(); }, 30000));
        const QString folder = settings.effectiveDefaultSaveDir();
        ASSERT_FALSE(folder.isEmpty());

        RemoteTaskService service(auth, client);
        service.attach();
        ASSERT_TRUE(waitUntil([&] { return cloud.lastStream("/tasks/events") >= 0; }));
        // The sender asks for "/etc", which is outside the default folder. Finding the file in the
        // default folder below shows that the sender's choice was not followed.
        cloud.writeEvent(cloud.lastStream("/tasks/events"),
                         {{"type", "task.dispatch"},
                          {"id", "r-e2e"},
                          {"fromDevice", "laptop"},
                          {"toDevice", "self"},
                          {"url", files.url("/files/shared.bin")},
                          {"saveDir", "/etc"},
                          {"status", "pending"},
                          {"downloadedBytes", 0},
                          {"speed", 0},
                          {"progress", 0}});

        // Reports are read in order of arrival. One without a status gives an empty string, so it
        // still keeps its place in the list.
        auto statuses = [&] {
            QStringList out;
            for (const auto& [id, body] : cloud.statusReports)
                out.append(QString::fromStdString(body.value("status", "")));
            return out;
        };
        ASSERT_TRUE(waitUntil([&] { return statuses().contains("completed"); }, 60000))
            << statuses().join(',').toStdString();
        const QString landed = folder + "/shared.bin";
        QFile file(landed);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << landed.toStdString();
        EXPECT_EQ(file.readAll().toStdString(), content);

        const QStringList seen = statuses();
        EXPECT_EQ(seen.first(), "accepted");
        // indexOf() returns -1 for a missing entry, which would also be less than the index of
        // "completed". The next check rules that out.
        EXPECT_LT(seen.indexOf("downloading"), seen.indexOf("completed"));
        EXPECT_GE(seen.indexOf("downloading"), 0);
        ASSERT_FALSE(cloud.progressPosts.isEmpty());
        EXPECT_EQ(cloud.progressPosts.first()[0]["taskId"], "r-e2e");
        EXPECT_EQ(cloud.statusReports.last().second["totalBytes"], qint64(content.size()));
        // The accepted end finishes the task for this device.
        EXPECT_TRUE(waitUntil([&] { return service.bindings().isEmpty(); }));
        service.stop();
    }
    resetClientState();
    KvStore::resetForTests();
    DeviceIdentity::resetForTests();
}

}  // namespace
}  // namespace velmora::test
