/*
 * Checks when the usage report is sent, what it contains and what it leaves in the key-value
 * store. The service runs against a local HTTP server that records requests and answers with a
 * status the test picks, while a fake clock sets the day. A test loads a configuration, builds a
 * service and calls init; a new service over the same store stands for the next start of the
 * application. The marks in the store decide which of the two events, installed and active, are
 * still due.
 */
#include "services/analytics_service.h"
#include "base/kv_store.h"
#include "models/settings_provider.h"
#include "support/fake_clock.h"
#include "support/fake_engine.h"
#include "support/fake_http_server.h"
#include "support/log_capture.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

#include <nlohmann/json.hpp>

namespace velmora {
namespace {

// Expected in the request header and, just as important, nowhere in the log.
const QString kKey = QStringLiteral("ab-cdefghi-jklmnopq");
// The stored keys and the endpoint path, spelled out: earlier installs and the endpoint know them.
const QString kDeviceIdKey = QStringLiteral("analytics_device_id");
const QString kInstallReportedKey = QStringLiteral("analytics_install_reported");
const QString kLastActiveDayKey = QStringLiteral("analytics_last_active_day");
const QString kExtConnectedKey = QStringLiteral("analytics_ext_connected");
const QString kTrackPath = QStringLiteral("/api/ondrik.v1.AnalyticsIngestService/TrackEvents");

// Store, settings and server live for a whole test, while the service may be replaced several
// times within it.
class AnalyticsTest : public test::BridgeTest {
protected:
    void SetUp() override {
        BridgeTest::SetUp();
        KvStore::resetForTests();
        KvStore::instance().init();
        SettingsProvider::resetForTests();
        settings = std::make_unique<SettingsProvider>(false);
        // The status is read at each request, so a test can change it after set-up.
        server.setHandler([this](const test::FakeHttpServer::Request&) {
            return test::FakeHttpServer::Response{status, "{}"};
        });
    }
    void TearDown() override {
        // The service goes first because init handed it a reference to the settings.
        service.reset();
        settings.reset();
        SettingsProvider::resetForTests();
        KvStore::resetForTests();
        BridgeTest::TearDown();
    }
    AnalyticsService& make(QString endpoint = {}) {
        // Null and empty differ here: no argument gives a null string and selects the fake server,
        // while QString("") is passed on as an endpoint that is empty.
        if (endpoint.isNull())
            endpoint = server.baseUrl();
        AnalyticsDeps deps;
        deps.endpoint = [endpoint] { return endpoint; };
        deps.key = [] { return kKey; };
        deps.appLanguage = [] { return QStringLiteral("en"); };
        // Replaces the service of an earlier call, so references returned before are no longer
        // valid.
        service = std::make_unique<AnalyticsService>(deps);
        return *service;
    }
    void load(bool analyticsEnabled) {
        bindings::signalStream<bindings::ConfigLoaded>().add({bindings::ConfigLoaded{
            {{QStringLiteral("analytics_enabled"),
              analyticsEnabled ? QStringLiteral("true") : QStringLiteral("false")},
             {QStringLiteral("update_channel"), QStringLiteral("frontier")}}}});
        // Runs the queued deliveries, so the configuration has been handed on when this returns.
        bindings::Microtasks::flush();
    }
    // Runs a whole start-up report.
    void report(bool analyticsEnabled) {
        load(analyticsEnabled);
        make();
        bool finished = false;
        // Connected before init, so the signal can't be missed however early it comes. It is
        // expected with the switch off as well, otherwise the wait below would fail.
        QObject::connect(service.get(), &AnalyticsService::reportFinished,
                         [&] { finished = true; });
        service->init(*settings);
        ASSERT_TRUE(test::waitUntil([&] { return finished; }));
    }
    // Names of all requests since the test began, in order of arrival. Only the first event of
    // each body is read, which suffices while a request carries one.
    QStringList eventNames() const {
        QStringList out;
        for (const auto& r : server.requests()) {
            const auto body = nlohmann::ordered_json::parse(r.body.toStdString());
            out.append(QString::fromStdString(body["events"][0]["eventName"].get<std::string>()));
        }
        return out;
    }
    static KvStore& kv() { return KvStore::instance(); }

    // The date gives the stored day "2026-03-07" that the tests expect.
    test::FakeClock clock{QDateTime(QDate(2026, 3, 7), QTime(10, 0), Qt::UTC)};
    test::LogCapture log;
    test::FakeHttpServer server;
    int status = 200;
    std::unique_ptr<SettingsProvider> settings;
    std::unique_ptr<AnalyticsService> service;
};

TEST_F(AnalyticsTest, FirstStartSendsInstalledThenActive) {
    report(true);
    EXPECT_EQ(eventNames(), (QStringList{"app_installed", "app_active"}));
    EXPECT_EQ(kv().getBool(kInstallReportedKey), true);
    EXPECT_EQ(kv().getString(kLastActiveDayKey), QStringLiteral("2026-03-07"));
    EXPECT_TRUE(log.contains(QStringLiteral("[Analytics] app_installed sent")));
    EXPECT_TRUE(log.contains(QStringLiteral("[Analytics] app_active sent")));
    EXPECT_FALSE(log.contains(kKey));

    const auto& request = server.requests().at(0);
    EXPECT_EQ(request.method, QByteArray("POST"));
    EXPECT_EQ(request.path(), kTrackPath);
    EXPECT_EQ(request.headers.value("content-type"), QByteArray("application/json"));
    EXPECT_EQ(request.headers.value("app-key"), kKey.toUtf8());
    EXPECT_EQ(request.headers.value("content-length").toInt(), request.body.size());

    // Members in their fixed order, one event per request, the same id in both.
    const auto body = nlohmann::ordered_json::parse(request.body.toStdString());
    ASSERT_EQ(body["events"].size(), 1u);
    const auto& event = body["events"][0];
    std::vector<std::string> keys;
    for (const auto& [k, v] : event.items())
        keys.push_back(k);
    // ordered_json keeps members as they stand in the text, so this checks the order sent; the
    // plain json type would sort them by name.
    EXPECT_EQ(keys, (std::vector<std::string>{"sessionId", "eventName", "systemProps", "props"}));
    keys.clear();
    for (const auto& [k, v] : event["systemProps"].items())
        keys.push_back(k);
    EXPECT_EQ(keys,
              (std::vector<std::string>{"osName", "osVersion", "appVersion", "locale", "isDebug"}));
    EXPECT_EQ(event["systemProps"]["appVersion"], "0.4.7");
    EXPECT_EQ(event["systemProps"]["isDebug"], false);
    // Comparing the text pins types as well as order: the flags must be JSON booleans, not
    // strings.
    EXPECT_EQ(event["props"].dump(),
              R"({"edition":"desktop","autoStartup":false,"updateChannel":"frontier",)"
              R"("appLanguage":"en","extensionConnected":false})");
    const auto second = nlohmann::ordered_json::parse(server.requests().at(1).body.toStdString());
    // The session id is the stored device id, so it stays the same from one request to the next.
    EXPECT_EQ(second["events"][0]["sessionId"], event["sessionId"]);
    EXPECT_EQ(QString::fromStdString(event["sessionId"].get<std::string>()),
              kv().getString(kDeviceIdKey));
}

TEST_F(AnalyticsTest, NothingLeavesWhileTheSwitchIsOff) {
    report(false);
    EXPECT_EQ(server.requestCount(), 0);
    // No mark is left either, so the install is still unreported if the user turns the switch on
    // later.
    EXPECT_FALSE(kv().getBool(kInstallReportedKey).has_value());
    EXPECT_FALSE(kv().getString(kDeviceIdKey).has_value());
    EXPECT_TRUE(log.contains(QStringLiteral("analytics disabled by user, skip app_active")));
}

TEST_F(AnalyticsTest, NoEndpointNoReport) {
    // With the configuration loaded and the switch on, the endpoint is all that can hold the
    // report back.
    load(true);
    // The first is empty but not null, otherwise make would put the fake server in its place.
    for (const QString& endpoint : {QString(""), QStringLiteral("http://analytics.example.com")}) {
        make(endpoint).init(*settings);
        test::spinEventLoop();
        EXPECT_FALSE(service->reportRunning());
    }
    EXPECT_EQ(server.requestCount(), 0);
    EXPECT_FALSE(kv().getString(kDeviceIdKey).has_value());
}

TEST_F(AnalyticsTest, AcceptedStatusesOnly) {
    const std::pair<int, bool> cases[] = {{204, true}, {299, true}, {301, false}, {500, false}};
    for (const auto& [code, accepted] : cases) {
        SCOPED_TRACE(code);
        // Each status starts with an empty store; the marks left by 204 would keep the later cases
        // from sending anything.
        KvStore::resetForTests();
        kv().init();
        status = code;
        report(true);
        // Marks are written only for an accepted event, so a rejected one is still due at the next
        // start.
        EXPECT_EQ(kv().getBool(kInstallReportedKey).has_value(), accepted);
        EXPECT_EQ(kv().getString(kLastActiveDayKey).has_value(), accepted);
        if (!accepted) {
            // The log keeps growing over the cases; the code in the message ties the line to this
            // one.
            EXPECT_TRUE(log.contains(QStringLiteral("app_active rejected: HTTP %1").arg(code)));
        }
    }
}

TEST_F(AnalyticsTest, AlreadyReportedTodaySendsOnlyWhatIsMissing) {
    // Today's activity is already marked, so the install is the one event left.
    kv().setString(kLastActiveDayKey, QStringLiteral("2026-03-07"));
    report(true);
    EXPECT_EQ(eventNames(), QStringList{"app_installed"});

    report(true);  // next start, same day: nothing
    EXPECT_EQ(server.requestCount(), 1);

    // Moves the clock from 10:00 on 7 March to 10:00 on 8 March, past the stored day.
    clock.advance(24LL * 3600 * 1000);
    report(true);
    // The list covers all three reports: the install from the first, nothing from the second, the
    // activity from the third.
    EXPECT_EQ(eventNames(), (QStringList{"app_installed", "app_active"}));
}

TEST_F(AnalyticsTest, InitWaitsForTheConfigurationAndActsOnce) {
    make();
    service->init(*settings);
    test::spinEventLoop();
    EXPECT_EQ(server.requestCount(), 0);
    // A second init while the first still waits must not double the report, which would make four
    // requests instead of two.
    service->init(*settings);
    load(true);
    // The server counts a request before the service has dealt with the answer, so the wait also
    // asks that the report has ended.
    ASSERT_TRUE(
        test::waitUntil([&] { return server.requestCount() == 2 && !service->reportRunning(); }));
    load(true);  // later configurations start nothing
    test::spinEventLoop();
    EXPECT_EQ(server.requestCount(), 2);
}

TEST_F(AnalyticsTest, DeviceIdAndExtensionMark) {
    // An empty stored id counts as none and is replaced by a new one.
    kv().setString(kDeviceIdKey, QString());
    report(true);
    const QString id = kv().getString(kDeviceIdKey).value_or(QString());
    // The third group starts with the version digit 4, the fourth with 8, 9, a or b, the variant
    // digit.
    const QRegularExpression form(
        QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));
    EXPECT_TRUE(form.match(id).hasMatch()) << id.toStdString();
    // The digits are random, so a single id could fit the form by chance; 200 make a wrong fixed
    // digit show.
    for (int i = 0; i < 200; ++i)
        ASSERT_TRUE(form.match(AnalyticsService::uuidV4()).hasMatch());

    service->markExtensionConnected();
    EXPECT_EQ(kv().getBool(kExtConnectedKey), true);
    // Builds the body without sending it. The flag was false on a first start and now follows the
    // mark.
    const auto body = nlohmann::ordered_json::parse(
        service->eventBody(QStringLiteral("app_active"), *settings).toStdString());
    EXPECT_EQ(body["events"][0]["props"]["extensionConnected"], true);
}

}  // namespace
}  // namespace velmora
