#include "services/update_service.h"
#include "base/kv_store.h"
#include "bindings/engine_errors.h"
#include "models/download_controller.h"
#include "models/settings_provider.h"
#include "support/fake_clock.h"
#include "support/fake_engine.h"
#include "support/fake_http_server.h"
#include "support/log_capture.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

using bindings::UpdateCheckResult;
using bindings::UpdateDownloadProgress;

class UpdateServiceTest : public test::BridgeTest {
protected:
    void SetUp() override {
        BridgeTest::SetUp();
        KvStore::resetForTests();
        KvStore::instance().init();
        SettingsProvider::resetForTests();
        makeService(server.baseUrl());
    }
    void TearDown() override {
        service.reset();
        controller.reset();
        settings.reset();
        SettingsProvider::resetForTests();
        KvStore::resetForTests();
        BridgeTest::TearDown();
    }
    void makeService(const QString& site) {
        service.reset();
        UpdateServiceDeps deps;
        deps.settings = [this] { return settings.get(); };
        deps.controller = [this] { return controller.get(); };
        deps.productSite = [site] { return site; };
        service = std::make_unique<UpdateService>(deps);
        service->start();
        flush();
    }
    template <class T>
    void post(const T& message) {
        bindings::signalStream<T>().add({message});
        flush();
    }
    static void flush() { bindings::Microtasks::flush(); }
    static UpdateCheckResult result(bool hasUpdate, const QString& version,
                                    const QString& error = {}) {
        return {hasUpdate, version, {},   QStringLiteral("https://dl.example/pkg.zip"),
                4096,      {},      error};
    }
    static QByteArray releases(std::initializer_list<const char*> versions) {
        QByteArray out = R"({"releases":[)";
        bool first = true;
        for (const char* v : versions) {
            out += first ? "" : ",";
            out += QByteArray(R"({"tag":"v)") + v + R"(","version":")" + v +
                   R"(","published_at":"2025-03-07T23:30:00Z","body":"- fix"})";
            first = false;
        }
        return out + "]}";
    }
    // Waits for the changelog request to have been answered and applied.
    bool waitForFetches(int count) {
        return test::waitUntil([&] {
            return server.requestCount() >= count &&
                   log.count(QStringLiteral("changelog")) >= 2 * count;  // "fetching" + outcome
        });
    }

    test::FakeClock clock;
    test::LogCapture log;
    test::FakeHttpServer server;
    std::unique_ptr<SettingsProvider> settings;
    std::unique_ptr<DownloadController> controller;
    std::unique_ptr<UpdateService> service;
};

TEST_F(UpdateServiceTest, StartAsksForTheFailureMarkerOnce) {
    service->start();
    EXPECT_EQ(engine->countOf<bindings::RequestUpdateFailureMarker>(), 1);
    post(bindings::UpdateFailureMarker{QString()});
    EXPECT_TRUE(service->failureMarker().isEmpty());

    int changes = 0;
    QObject::connect(service.get(), &UpdateService::changed, [&] { ++changes; });
    post(bindings::UpdateFailureMarker{QStringLiteral("copy failed")});
    EXPECT_EQ(service->failureMarker(), QStringLiteral("copy failed"));
    EXPECT_TRUE(
        log.contains(QStringLiteral("[UpdateService] pending update failure marker received")));
    service->acknowledgeFailureMarker();
    EXPECT_TRUE(service->failureMarker().isEmpty());
    EXPECT_EQ(changes, 2);
}

TEST_F(UpdateServiceTest, CheckSendsOnceAndTimesOutAfterTwentySeconds) {
    service->checkForUpdate();
    service->checkForUpdate();
    const auto sent = engine->sentOf<bindings::CheckForUpdate>();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].currentVersion, QStringLiteral("0.4.7"));
    EXPECT_EQ(sent[0].channel, QStringLiteral("stable"));  // no settings object
    EXPECT_EQ(service->status(), UpdateStatus::checking);
    EXPECT_TRUE(log.contains(QStringLiteral("checkForUpdate, current=0.4.7")));

    clock.advance(19999);
    EXPECT_EQ(service->status(), UpdateStatus::checking);
    clock.advance(1);
    EXPECT_EQ(service->status(), UpdateStatus::error);
    EXPECT_EQ(bindings::uncodedErrorText(service->errorMessage()),
              QStringLiteral("Check timed out"));
    EXPECT_TRUE(log.contains(QStringLiteral("check timed out after 20s")));

    // A late answer is still applied.
    clock.advance(5000);
    post(result(false, QStringLiteral("0.4.7")));
    EXPECT_EQ(service->status(), UpdateStatus::upToDate);
    EXPECT_EQ(enumLogName(service->status()), QStringLiteral("UpdateStatus.upToDate"));
}

TEST_F(UpdateServiceTest, ChannelComesFromTheSettings) {
    settings = std::make_unique<SettingsProvider>(false);
    post(bindings::ConfigLoaded{{{QStringLiteral("update_channel"), QStringLiteral("frontier")}}});
    service->checkForUpdate();
    EXPECT_EQ(engine->sentOf<bindings::CheckForUpdate>().at(0).channel, QStringLiteral("frontier"));
}

TEST_F(UpdateServiceTest, ErrorWinsOverHasUpdateAndFetchesNothing) {
    service->checkForUpdate();
    post(result(true, QStringLiteral("0.5.0"), QStringLiteral("rate limited")));
    EXPECT_EQ(service->status(), UpdateStatus::error);
    EXPECT_EQ(service->errorMessage(), QStringLiteral("rate limited"));
    test::spinEventLoop();
    EXPECT_EQ(server.requestCount(), 0);
    EXPECT_TRUE(log.contains(
        QStringLiteral("checkResult: hasUpdate=true, latest=0.5.0, error=rate limited")));
}

TEST_F(UpdateServiceTest, ChangelogRequestAndOncePerVersion) {
    server.route(QStringLiteral("/api/changelog"), {200, releases({"0.5.0", "0.4.9", "0.4.7"})});
    int changes = 0;
    QObject::connect(service.get(), &UpdateService::changed, [&] { ++changes; });
    post(result(true, QStringLiteral("0.5.0")));
    EXPECT_EQ(service->status(), UpdateStatus::available);
    ASSERT_TRUE(waitForFetches(1));

    const auto& request = server.requests().at(0);
    EXPECT_EQ(request.method, QByteArray("GET"));
    EXPECT_EQ(request.path(), QStringLiteral("/api/changelog"));
    EXPECT_EQ(request.query().queryItemValue(QStringLiteral("per_page")), QStringLiteral("50"));
    EXPECT_EQ(request.query().queryItemValue(QStringLiteral("since")), QStringLiteral("v0.4.7"));
    EXPECT_TRUE(request.body.isEmpty());

    // The running version's release is dropped, the rest keep reply order.
    ASSERT_EQ(service->changelog().size(), 2);
    EXPECT_EQ(service->changelog()[0].version, QStringLiteral("0.5.0"));
    EXPECT_EQ(service->changelog()[1].tag, QStringLiteral("v0.4.9"));
    EXPECT_EQ(service->changelog()[0].publishedAt, QStringLiteral("2025-03-07T23:30:00Z"));
    EXPECT_TRUE(service->showChangelog());
    EXPECT_EQ(changes, 2);
    EXPECT_TRUE(log.contains(QStringLiteral("fetched 2 changelog release(s)")));

    service->markChangelogShown();
    EXPECT_FALSE(service->showChangelog());
    EXPECT_EQ(KvStore::instance().getString(QStringLiteral("update_changelog_last_shown")),
              QStringLiteral("0.5.0"));
    EXPECT_TRUE(log.contains(QStringLiteral("marked changelog shown for v0.5.0")));

    // The next start's check for the same version shows nothing again.
    makeService(server.baseUrl());
    service->checkForUpdate();
    post(result(true, QStringLiteral("0.5.0")));
    test::spinEventLoop(5);
    EXPECT_EQ(server.requestCount(), 1);
    EXPECT_FALSE(service->showChangelog());
    EXPECT_TRUE(log.contains(QStringLiteral("changelog already shown for v0.5.0, skipping")));
}

TEST_F(UpdateServiceTest, ChangelogRepliesThatShowNothing) {
    struct Case {
        const char* name;
        test::FakeHttpServer::Response response;
        const char* logLine;
    };
    const Case cases[] = {
        {"only the running version", {200, releases({"0.4.7"})}, "fetched 0 changelog release(s)"},
        {"server error", {500, "oops"}, "changelog API returned 500"},
        {"not an object", {200, "[1,2]"}, "failed to fetch changelog: the reply is not an object"},
        {"bad utf-8", {200, "{\"releases\":[{\"tag\":\"\xff\"}]}"}, "failed to fetch changelog"},
        {"wrong member type", {200, R"({"releases":[{"tag":5}]})"}, "failed to fetch changelog"},
        {"null releases", {200, R"({"releases":null})"}, "fetched 0 changelog release(s)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log.lines.clear();
        makeService(server.baseUrl());
        const int before = server.requestCount();
        server.route(QStringLiteral("/api/changelog"), c.response);
        post(result(true, QStringLiteral("0.5.0")));
        ASSERT_TRUE(test::waitUntil([&] {
            return server.requestCount() > before && log.contains(QString::fromLatin1(c.logLine));
        }));
        EXPECT_TRUE(service->changelog().isEmpty());
        EXPECT_FALSE(service->showChangelog());
        EXPECT_EQ(service->status(), UpdateStatus::available);
    }
}

TEST_F(UpdateServiceTest, NoProductSiteFetchesNothing) {
    for (const QString& site : {QString(), QStringLiteral("http://updates.example.com")}) {
        SCOPED_TRACE(site.toStdString());
        makeService(site);
        post(result(true, QStringLiteral("0.5.0")));
        test::spinEventLoop();
        EXPECT_EQ(service->status(), UpdateStatus::available);
        EXPECT_FALSE(log.contains(QStringLiteral("fetching changelog")));
    }
}

TEST_F(UpdateServiceTest, DownloadProgressAndInstall) {
    service->installUpdate();
    EXPECT_EQ(engine->countOf<bindings::InstallUpdate>(), 0);
    service->downloadUpdate();  // no result yet
    EXPECT_EQ(engine->countOf<bindings::DownloadUpdate>(), 0);

    post(result(true, QStringLiteral("0.5.0")));
    service->downloadUpdate();
    service->downloadUpdate();
    const auto sent = engine->sentOf<bindings::DownloadUpdate>();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].url, QStringLiteral("https://dl.example/pkg.zip"));
    EXPECT_EQ(sent[0].version, QStringLiteral("0.5.0"));
    EXPECT_EQ(sent[0].size, 4096);
    EXPECT_EQ(service->status(), UpdateStatus::downloading);
    EXPECT_FALSE(service->progress().has_value());

    service->checkForUpdate();  // refused during a download
    EXPECT_EQ(engine->countOf<bindings::CheckForUpdate>(), 0);

    post(UpdateDownloadProgress{{}, 512, 1024, 100, 0, {}, {}, 4, 3});
    EXPECT_EQ(service->progress()->downloaded, 512);
    post(UpdateDownloadProgress{{}, 512, 1024, 100, 7, {}, {}, 4, 3});
    EXPECT_EQ(service->status(), UpdateStatus::downloading);
    post(UpdateDownloadProgress{{}, 1024, 1024, 0, 1, QStringLiteral("/tmp/pkg.zip"), {}, 4, 0});
    EXPECT_EQ(service->status(), UpdateStatus::readyToInstall);
    EXPECT_EQ(service->downloadedPath(), QStringLiteral("/tmp/pkg.zip"));

    service->installUpdate();
    ASSERT_EQ(engine->countOf<bindings::InstallUpdate>(), 1);
    EXPECT_EQ(engine->sentOf<bindings::InstallUpdate>()[0].path, QStringLiteral("/tmp/pkg.zip"));
    EXPECT_TRUE(log.contains(QStringLiteral("installUpdate path=/tmp/pkg.zip")));

    post(UpdateDownloadProgress{{}, 0, 0, 0, 2, {}, QStringLiteral("disk full"), 1, 0});
    EXPECT_EQ(service->status(), UpdateStatus::error);
    EXPECT_EQ(service->errorMessage(), QStringLiteral("disk full"));
}

TEST_F(UpdateServiceTest, FallbackDownloadsThePackageAsATask) {
    settings = std::make_unique<SettingsProvider>(false);
    controller = std::make_unique<DownloadController>();
    EXPECT_FALSE(service->downloadUpdateViaTask());  // no result

    post(result(true, QStringLiteral("0.5.0")));
    EXPECT_TRUE(service->canFallbackToTask());
    EXPECT_FALSE(service->downloadUpdateViaTask());  // no default folder
    EXPECT_EQ(engine->countOf<bindings::CreateTask>(), 0);
    EXPECT_EQ(service->status(), UpdateStatus::available);

    post(bindings::ConfigLoaded{{{QStringLiteral("default_save_dir"), QStringLiteral("/dl")},
                                 {QStringLiteral("default_segments"), QStringLiteral("8")}}});
    EXPECT_TRUE(service->downloadUpdateViaTask());
    const auto created = engine->sentOf<bindings::CreateTask>();
    ASSERT_EQ(created.size(), 1u);
    EXPECT_EQ(created[0].url, QStringLiteral("https://dl.example/pkg.zip"));
    EXPECT_EQ(created[0].saveDir, QStringLiteral("/dl"));
    EXPECT_EQ(created[0].segments, 8);
    EXPECT_EQ(service->status(), UpdateStatus::idle);
    EXPECT_TRUE(log.contains(QStringLiteral("fallback: create download task for update v0.5.0")));
}

TEST(UpdateServiceFormat, BytesAndSpeed) {
    const std::pair<qint64, const char*> cases[] = {
        {0, "0 B"},
        {-5, "0 B"},
        {1023, "1023 B"},
        {1024, "1.0 KB"},
        {1536, "1.5 KB"},
        {1073741824, "1.0 GB"},
        {5LL << 40, "5120.0 GB"},
        {5 * 1024 * 1024, "5.0 MB"},
    };
    for (const auto& [bytes, text] : cases)
        EXPECT_EQ(UpdateService::formatBytes(bytes), QString::fromLatin1(text)) << bytes;
    EXPECT_EQ(UpdateService::formatSpeed(2048), QStringLiteral("2.0 KB/s"));
}

}  // namespace
}  // namespace velmora
