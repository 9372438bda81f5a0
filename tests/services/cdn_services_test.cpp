/*
 * Runs the CDN config fetch and the CDN report drain against a loopback HTTP server, a fake engine
 * and a fake clock. The fixture restores a signed-in session first, since both services are built
 * on it; a test then creates one service and calls attach(). A fetched config reaches the engine
 * as SaveConfig messages. Reports start from the engine: it answers RequestConfig with the pending
 * samples, the service posts them in batches, then reads the entry again before it writes back
 * what is left. The drain waits on timers, so tests must keep moving the clock.
 */
#include "services/cloud/cdn_services.h"

#include "base/kv_store.h"
#include "services/cloud/cloud_auth_service.h"
#include "services/cloud/device_identity.h"
#include "support/fake_clock.h"
#include "support/fake_credential_store.h"
#include "support/fake_engine.h"
#include "support/fake_http_server.h"
#include "support/fake_kv_backend.h"
#include "support/log_capture.h"
#include "support/wait_until.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

namespace velmora {
namespace {

using test::FakeHttpServer;

class CdnTest : public test::BridgeTest {
protected:
    // The store and the keyring have to be filled before CloudAuthService is built, because it
    // starts restoring the session on construction. The last wait makes sure that a test begins
    // signed in as u1.
    void SetUp() override {
        BridgeTest::SetUp();
        DeviceIdentity::resetForTests();
        KvStore::resetForTests(std::make_unique<test::FakeKvBackend>(
            std::map<QString, KvValue>{
                {"cloud_device_id", QStringLiteral("self")},
                {"cloud_user", QStringLiteral(R"({"id":"u1","email":"e"})")}},
            &kvLog));
        KvStore::instance().init();
        keyring.items = {{"cloud_access_token", "a"}, {"cloud_refresh_token", "r"}};
        server.setHandler([this](const FakeHttpServer::Request& r) {
            // Stamped for any path, in the order of arrival, so stamps[i] belongs to
            // server.requests()[i]. The pause test relies on that pairing.
            stamps.append(clock.monotonicMs());
            if (r.path() == "/api/v1/cdn/config")
                return configAnswer;
            if (r.path() == "/api/v1/cdn/report") {
                ++reports;
                // The count is already raised here, so failReport is 1-based and its default 0
                // matches no report.
                return reports == failReport ? FakeHttpServer::Response{500, "{}"}
                                             : FakeHttpServer::Response{204, ""};
            }
            // Serves the device list that the restored session asks for.
            return FakeHttpServer::Response{200, R"({"devices":[]})"};
        });
        auth = std::make_unique<CloudAuthService>(client, keyring);
        ASSERT_TRUE(test::waitUntil([&] { return auth->isAuthenticated(); }));
    }
    void TearDown() override {
        // Both services hold on to the auth service and go before it; the stores are reset once
        // nothing built on them is left.
        config.reset();
        report.reset();
        auth.reset();
        DeviceIdentity::resetForTests();
        KvStore::resetForTests();
        BridgeTest::TearDown();
    }
    QList<FakeHttpServer::Request> requestsTo(const QString& path) const {
        QList<FakeHttpServer::Request> out;
        for (const auto& r : server.requests())
            if (r.path() == path)
                out.append(r);
        return out;
    }
    // Counts from the start of the test, so an unchanged size later on means that nothing more was
    // written.
    std::vector<bindings::SaveConfig> saves() const {
        return engine->sentOf<bindings::SaveConfig>();
    }
    // Answers the n-th RequestConfig with `value` under the pending key.
    void answerConfig(int n, const QString& value) {
        // n counts the requests of the whole test: the first read of a drain is 1 and its second
        // read is 2. The clock moves 1 ms per poll because the request may be waiting behind a
        // timer.
        ASSERT_TRUE(test::waitUntil([&] {
            clock.advance(1);
            return engine->countOf<bindings::RequestConfig>() >= n;
        }));
        bindings::signalStream<bindings::ConfigLoaded>().add(
            {bindings::ConfigLoaded{{{QStringLiteral("cdn_pending_reports"), value}}}});
    }
    // Covers from up to from + count - 1: samples(130, 1) gives [{"n":130}]. The text can be
    // compared directly with a saved value.
    static QString samples(int from, int count) {
        Json array = Json::array();
        for (int i = from; i < from + count; ++i)
            array.push_back(Json{{"n", i}});
        return QString::fromStdString(array.dump());
    }

    test::FakeClock clock;
    FakeHttpServer server;
    CloudClient client{server.baseUrl()};
    test::FakeCredentialStore keyring;
    QStringList kvLog;
    std::unique_ptr<CloudAuthService> auth;
    std::unique_ptr<CdnConfigService> config;
    std::unique_ptr<CdnReportService> report;
    // The handler reads this at the time of the request, so a test can change the answer between
    // two fetches.
    FakeHttpServer::Response configAnswer;
    QList<qint64> stamps;
    int reports = 0;
    int failReport = 0;
};

TEST_F(CdnTest, ConfigAppliedThenEtagHitWritesNothing) {
    configAnswer = {200, R"({"revision":2,"resolvers":[{"url":"https://r","ecs":true}],)"
                         R"("ecs_subnets":[{"subnet":"1.2.3.0/24"}]})"};
    configAnswer.headers = {{"ETag", "W/\"e1\""}};
    config = std::make_unique<CdnConfigService>(*auth, client);
    config->attach();
    ASSERT_TRUE(test::waitUntil([&] { return saves().size() == 3; }));
    const auto s = saves();
    EXPECT_EQ(s[0].key, "cdn_resolver_endpoints");
    // Resolvers pass through as JSON objects, while the subnets below are reduced from objects to
    // plain strings.
    EXPECT_EQ(s[0].value, R"([{"url":"https://r","ecs":true}])");
    EXPECT_EQ(s[1].key, "cdn_ecs_subnets");
    EXPECT_EQ(s[1].value, R"(["1.2.3.0/24"])");
    EXPECT_EQ(s[2].key, "cdn_hints_base");
    EXPECT_EQ(s[2].value, server.baseUrl());
    EXPECT_FALSE(requestsTo("/api/v1/cdn/config")[0].headers.contains("if-none-match"));
    EXPECT_EQ(KvStore::instance().getString("cdn_config_etag.u1"), QStringLiteral("W/\"e1\""));

    configAnswer = {304, ""};
    test::LogCapture log;
    config->scheduleFetch();
    // A 304 leaves no message to the engine, so the log line is what shows that the second fetch
    // has ended.
    ASSERT_TRUE(test::waitUntil([&] { return log.contains("cdn config not modified"); }));
    EXPECT_EQ(requestsTo("/api/v1/cdn/config")[1].headers.value("if-none-match"), "W/\"e1\"");
    EXPECT_EQ(saves().size(), 3u);
}

TEST_F(CdnTest, EtagIsPerUserAndFetchInFlightDropsRequests) {
    // The session belongs to u1, so this tag must not turn up in the request.
    KvStore::instance().setString("cdn_config_etag.someone-else", "old");
    // With no answer the first fetch stays in flight for the rest of the test, which is the state
    // the two further calls have to meet.
    configAnswer.hang = true;
    config = std::make_unique<CdnConfigService>(*auth, client);
    config->attach();
    ASSERT_TRUE(test::waitUntil([&] { return requestsTo("/api/v1/cdn/config").size() == 1; }));
    config->scheduleFetch();
    config->scheduleFetch();
    test::spinEventLoop(20);
    EXPECT_EQ(requestsTo("/api/v1/cdn/config").size(), 1);
    EXPECT_FALSE(requestsTo("/api/v1/cdn/config")[0].headers.contains("if-none-match"));
}

TEST_F(CdnTest, ReportsInBatchesAndKeepsSamplesAddedMeanwhile) {
    report = std::make_unique<CdnReportService>(*auth, client);
    report->attach();
    answerConfig(1, samples(0, 130));
    ASSERT_TRUE(test::waitUntil([&] {
        // Steps of 100 ms carry the drain over the pauses between batches.
        clock.advance(100);
        return reports == 3;
    }));
    const auto sent = requestsTo("/api/v1/cdn/report");
    ASSERT_EQ(sent.size(), 3);
    const int sizes[] = {64, 64, 2};
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(Json::parse(sent[i].body.toStdString())["samples"].size(), sizes[i]);
    // The third batch starts at sample 128, so its second entry is 129: the order holds across
    // batches.
    EXPECT_EQ(Json::parse(sent[2].body.toStdString())["samples"][1], Json({{"n", 129}}));
    // The engine added one sample while the batches went out.
    answerConfig(2, samples(0, 131));
    ASSERT_TRUE(test::waitUntil([&] { return !report->draining(); }));
    // The second read held 131 samples and the first 130 had been sent, so just the one with n =
    // 130 is written back.
    const auto s = saves();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].key, "cdn_pending_reports");
    EXPECT_EQ(s[0].value, samples(130, 1));
}

TEST_F(CdnTest, PausesBetweenBatchesAndEmptiesTheEntry) {
    report = std::make_unique<CdnReportService>(*auth, client);
    report->attach();
    answerConfig(1, samples(0, 130));
    // Fake time runs at five times real time, so that an answer's trip over loopback adds little
    // to a pause even on a loaded machine (a fixed step per poll made a slow trip look like a
    // second pause).
    QElapsedTimer real;
    real.start();
    qint64 lastReal = 0;
    ASSERT_TRUE(test::waitUntil(
        [&] {
            const qint64 nowReal = real.elapsed();
            // Two polls can fall into the same millisecond; the minimum of 1 keeps fake time
            // moving. A gap of 3 ms real time becomes 15 ms.
            clock.advance(std::max<qint64>(1, 5 * (nowReal - lastReal)));
            lastReal = nowReal;
            return reports == 3;
        },
        15000));
    const auto sent = requestsTo("/api/v1/cdn/report");
    QList<qint64> reportStamps;
    for (int i = 0; i < server.requestCount(); ++i)
        if (server.requests()[i].path() == "/api/v1/cdn/report")
            reportStamps.append(stamps[i]);
    // The fake clock keeps stepping while each answer travels back over real loopback, so only
    // the lower bound is exact; the upper one catches a pause taken twice.
    for (int i = 1; i < 3; ++i) {
        EXPECT_GE(reportStamps[i] - reportStamps[i - 1], CdnReportService::kBatchPauseMs);
        EXPECT_LT(reportStamps[i] - reportStamps[i - 1], 2 * CdnReportService::kBatchPauseMs);
    }
    answerConfig(2, samples(0, 130));
    ASSERT_TRUE(test::waitUntil([&] { return !report->draining(); }));
    ASSERT_EQ(saves().size(), 1u);
    // With nothing left over, the entry is saved as an empty string, not as "[]".
    EXPECT_EQ(saves()[0].value, QString());
}

TEST_F(CdnTest, FailedBatchOrSilentEngineKeepsTheEntry) {
    failReport = 2;
    report = std::make_unique<CdnReportService>(*auth, client);
    report->attach();
    answerConfig(1, samples(0, 130));
    ASSERT_TRUE(test::waitUntil([&] {
        clock.advance(100);
        return !report->draining();
    }));
    // The 500 for the second batch ends the drain: no retry and no third batch. Without a write,
    // the 64 samples already accepted stay in the entry as well.
    EXPECT_EQ(reports, 2);
    EXPECT_TRUE(saves().empty());

    // All sent, but the engine does not answer the second read: nothing is written.
    failReport = 0;
    reports = 0;
    report->scheduleDrain();
    // The failed drain stopped before its second read, so request 2 is the first read of this new
    // drain. Three samples fit into one batch.
    answerConfig(2, samples(0, 3));
    ASSERT_TRUE(test::waitUntil([&] {
        clock.advance(500);
        return !report->draining();
    }));
    EXPECT_EQ(reports, 1);
    EXPECT_TRUE(saves().empty());
}

TEST_F(CdnTest, CompletionsDebounceAndNothingWhileStopped) {
    report = std::make_unique<CdnReportService>(*auth, client);
    // Baseline for the check that a completion before attach() starts no timer.
    const int timers = clock.activeTimerCount();
    report->notifyTaskCompleted();
    EXPECT_EQ(clock.activeTimerCount(), timers);
    report->attach();
    // attach() starts a drain of its own. An empty entry ends it without a report, which leaves
    // one RequestConfig on the count.
    answerConfig(1, QString());
    ASSERT_TRUE(test::waitUntil([&] { return !report->draining(); }));
    report->notifyTaskCompleted();
    // Each completion restarts the 10000 ms wait. Counted from the first one, the last comes at
    // 8000, so the read is due at 18000: still nothing at 17999, then one more millisecond sets it
    // off.
    clock.advance(4000);
    report->notifyTaskCompleted();
    clock.advance(4000);
    report->notifyTaskCompleted();
    clock.advance(9999);
    EXPECT_EQ(engine->countOf<bindings::RequestConfig>(), 1);
    clock.advance(1);
    EXPECT_EQ(engine->countOf<bindings::RequestConfig>(), 2);
}

}  // namespace
}  // namespace velmora
