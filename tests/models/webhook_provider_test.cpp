/*
 * Drives the webhook provider against a fake engine and a fake clock: a test calls the provider,
 * looks at what was sent, posts an answer and reads the new state. Endpoint tests are matched to
 * their answers by request id. A simulation goes through two waits, first for its acknowledgement
 * and then for the announced number of new deliveries, and each wait has a time limit that is
 * reached by advancing the clock. The generators of endpoint ids and secrets are checked last.
 */
#include "models/webhook_provider.h"
#include "support/fake_clock.h"
#include "support/fake_engine.h"
#include "support/wait_until.h"

#include <QRegularExpression>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace velmora {
namespace {

using namespace bindings;

WebhookDeliveryEntry delivery(const QString& id, const QString& endpoint = "ep") {
    WebhookDeliveryEntry d{};
    d.id = id;
    d.endpointId = endpoint;
    return d;
}

// The ids count up from 0, so an entry's id tells where it stood before a merge.
QList<WebhookDeliveryEntry> log(int n, const QString& prefix = "old") {
    QList<WebhookDeliveryEntry> out;
    for (int i = 0; i < n; ++i)
        out.append(delivery(prefix + QString::number(i)));
    return out;
}

WebhookEndpoint endpoint(const QString& id) {
    WebhookEndpoint e;
    e.id = id;
    e.url = "https://h/" + id;
    return e;
}

class WebhookProviderTest : public test::BridgeTest {
protected:
    // Spins the event loop after posting, so that the checks that follow read the state after the
    // message was handled.
    void post(const auto& message) {
        engine->post(message);
        test::spinEventLoop();
    }
    // Needs at least one test request sent before, since back() on an empty list is undefined.
    QString lastRequestId() const { return engine->sentOf<TestWebhookEndpoint>().back().requestId; }
    // Part of the fixture, so it exists before the provider a test creates and outlives it.
    test::FakeClock clock;
};

TEST_F(WebhookProviderTest, TestsInFlightAreOnePerEndpointAndOnlyTheLatestDrivesTheResult) {
    WebhookProvider p;
    p.testEndpoint(endpoint("a"));
    // Ignored, because the test of a is still waiting for its answer.
    p.testEndpoint(endpoint("a"));
    ASSERT_EQ(engine->countOf<TestWebhookEndpoint>(), 1);
    const QString first = lastRequestId();
    EXPECT_EQ(WebhookEndpoint::fromJson(nlohmann::ordered_json::parse(
                  engine->sentOf<TestWebhookEndpoint>().back().endpointJson.toStdString())),
              endpoint("a"));
    p.testEndpoint(endpoint("b"));
    const QString second = lastRequestId();
    EXPECT_EQ(p.pendingCount(), 2);
    EXPECT_TRUE(p.isTesting("a"));
    EXPECT_FALSE(p.isTesting(""));

    QSignalSpy changed(&p, &WebhookProvider::changed);
    // Ends the test of a, but b was started later, so the answer is not shown as the result and
    // testing() stays true.
    post(WebhookTestResult{first, true, 200, 5, {}});
    EXPECT_EQ(changed.count(), 1);
    EXPECT_TRUE(p.testing());
    EXPECT_FALSE(p.lastTestResult());
    EXPECT_FALSE(p.isTesting("a"));

    // An unknown request id changes nothing and sends no signal.
    post(WebhookTestResult{"never-sent", true, 200, 5, {}});
    EXPECT_EQ(changed.count(), 1);

    post(WebhookTestResult{second, false, 500, 9, "boom"});
    EXPECT_FALSE(p.testing());
    ASSERT_TRUE(p.lastTestResult());
    EXPECT_EQ(p.lastTestResult()->statusCode, 500);
    EXPECT_EQ(p.pendingCount(), 0);

    p.resetTestState();
    EXPECT_FALSE(p.lastTestResult());
}

TEST_F(WebhookProviderTest, DeltaReplacesByIdMovesToFrontAndIsCutAtAThousand) {
    WebhookProvider p;
    post(WebhookDeliveries{log(1000)});
    // One known entry between two new ones. The merge gives 3 + 999 = 1002 entries, and the cut to
    // 1000 drops old998 and old999.
    QList<WebhookDeliveryEntry> delta = {delivery("n1"), delivery("old5"), delivery("n2")};
    delta[1].statusCode = 201;
    post(WebhookDeliveriesDelta{delta});
    const auto& d = p.deliveries();
    ASSERT_EQ(d.size(), 1000);
    EXPECT_EQ(d[0].id, "n1");
    EXPECT_EQ(d[1].id, "old5");
    EXPECT_EQ(d[1].statusCode, 201);
    EXPECT_EQ(d[2].id, "n2");
    EXPECT_EQ(d[3].id, "old0");
    EXPECT_EQ(d[7].id, "old4");
    // old5 has left its former place, so old6 follows old4 directly.
    EXPECT_EQ(d[8].id, "old6");
    EXPECT_EQ(d[999].id, "old997");

    QSignalSpy changed(&p, &WebhookProvider::changed);
    post(WebhookDeliveriesDelta{});
    EXPECT_EQ(changed.count(), 0);
}

TEST_F(WebhookProviderTest, SimulationWaitsForItsAcknowledgementAndItsNewDeliveries) {
    WebhookProvider p;
    post(WebhookDeliveries{log(2)});
    p.testEndpoint(endpoint("a"));
    p.testEndpoint(endpoint("b"));
    p.simulate();
    p.simulate();
    EXPECT_EQ(engine->countOf<SimulateWebhookEvent>(), 1);
    // Two endpoint tests and one simulation; the second simulate() call added nothing.
    EXPECT_EQ(p.pendingCount(), 3);

    // The acknowledgement ends the simulation and announces two deliveries, which count as
    // pending: 2 + 2 = 4.
    post(WebhookSimulateAck{2});
    EXPECT_FALSE(p.simulating());
    EXPECT_EQ(p.lastSimulateTargets(), 2);
    EXPECT_EQ(p.expectedDeliveries(), 2);
    post(WebhookDeliveriesDelta{{delivery("old1")}});  // a known entry changed
    EXPECT_EQ(p.pendingCount(), 4);
    p.simulate();  // still waiting: ignored
    EXPECT_EQ(engine->countOf<SimulateWebhookEvent>(), 1);
    // Two ids not seen before use up the expected count and leave the two endpoint tests pending.
    post(WebhookDeliveriesDelta{{delivery("s1"), delivery("s2")}});
    EXPECT_EQ(p.expectedDeliveries(), 0);
    EXPECT_EQ(p.pendingCount(), 2);
}

TEST_F(WebhookProviderTest, TimersEndAMissingAcknowledgementAndMissingDeliveries) {
    WebhookProvider p;
    p.simulate();
    clock.advance(WebhookProvider::kSimulateAckMs - 1);
    EXPECT_TRUE(p.simulating());
    clock.advance(1);
    EXPECT_FALSE(p.simulating());
    // An empty value means that no acknowledgement came, which differs from the 0 targets
    // acknowledged below.
    EXPECT_FALSE(p.lastSimulateTargets());

    p.simulate();
    post(WebhookSimulateAck{0});
    EXPECT_EQ(p.lastSimulateTargets(), 0);
    EXPECT_EQ(p.pendingCount(), 0);

    p.simulate();
    // Starting again clears the 0 left by the previous run.
    EXPECT_FALSE(p.lastSimulateTargets());
    post(WebhookSimulateAck{3});
    post(WebhookDeliveriesDelta{{delivery("s1")}});
    EXPECT_EQ(p.pendingCount(), 2);
    // One of three deliveries came. When the time is up, the other two are no longer waited for.
    clock.advance(WebhookProvider::kExpectedDeliveriesMs);
    EXPECT_EQ(p.expectedDeliveries(), 0);
    EXPECT_EQ(p.pendingCount(), 0);
}

TEST_F(WebhookProviderTest, DisposeStopsTimersAndHandlers) {
    WebhookProvider p;
    p.simulate();
    // Attached after simulate(), so the signals of that call are not counted.
    QSignalSpy changed(&p, &WebhookProvider::changed);
    p.dispose();
    clock.advance(WebhookProvider::kSimulateAckMs);
    post(WebhookDeliveries{log(3)});
    post(WebhookSimulateAck{1});
    EXPECT_EQ(changed.count(), 0);
    EXPECT_TRUE(p.deliveries().isEmpty());
}

TEST_F(WebhookProviderTest, PresetByIdFallsBackToCustomThenNone) {
    WebhookProvider p;
    EXPECT_EQ(p.presetById("x"), nullptr);
    post(WebhookPresets{{{"ntfy", "ntfy", "", "", "text/plain"}}, {"{event}"}});
    // The list has no custom entry to fall back to, so an unknown id gives null.
    EXPECT_EQ(p.presetById("zzz"), nullptr);
    EXPECT_EQ(p.presetById("ntfy")->id, "ntfy");
    post(WebhookPresets{{{"ntfy", "ntfy", "", "", ""}, {"custom", "Custom", "", "", ""}},
                        {"{event}", "{task.id}"}});
    EXPECT_EQ(p.presetById("zzz")->id, "custom");
    EXPECT_EQ(p.templateVariables(), QStringList({"{event}", "{task.id}"}));
}

TEST(WebhookGeneratorsTest, IdsAndSecretsHaveTheirForm) {
    test::FakeClock clock;
    clock.setNow(QDateTime::fromMSecsSinceEpoch(0x18d2a4b5c6dLL));
    const QString id = generateWebhookEndpointId();
    EXPECT_TRUE(id.startsWith("wh_18d2a4b5c6d")) << id.toStdString();
    EXPECT_TRUE(QRegularExpression("^wh_[0-9a-f]+$").match(id).hasMatch());
    // The clock has not been moved, so the digits after the time must tell the two ids apart.
    EXPECT_NE(generateWebhookEndpointId(), id);
    const QString secret = generateWebhookSecret();
    // Six characters for the prefix and 32 hex digits, which stand for 16 bytes.
    EXPECT_EQ(secret.size(), 38);
    EXPECT_TRUE(QRegularExpression("^whsec_[0-9a-f]{32}$").match(secret).hasMatch());
    EXPECT_NE(generateWebhookSecret(), secret);
}

}  // namespace
}  // namespace velmora
