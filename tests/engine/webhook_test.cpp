// Webhook deliveries reach a local receiver, signed, with the template filled; refused
// endpoints fail with a reason; every delivery shows up in the log.
#include "support/engine_harness.h"
#include "support/http_server.h"
#include "webhooks/webhooks.h"

#include <QMessageAuthenticationCode>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace velmora::test {
namespace {

using namespace bindings;

QString endpointJson(const std::string& url, bool allowHttp, const QString& secret = {},
                     const QString& bodyTemplate = {}) {
    engine::Json e = {{"id", "ep1"},
                      {"name", "Receiver"},
                      {"preset", "custom"},
                      {"url", url},
                      {"enabled", true},
                      {"events", {"task.completed"}},
                      {"queueId", ""},
                      {"headers", {{"Authorization", "Bearer very-secret"}}},
                      {"bodyTemplate", bodyTemplate.toStdString()},
                      {"signSecret", secret.toStdString()},
                      {"allowHttp", allowHttp},
                      {"useProxy", false}};
    return QString::fromStdString(e.dump());
}

TEST(WebhookTest, TestRequestIsSignedAndLogged) {
    TestHttpServer receiver;
    receiver.addStatus("/hook", 200);
    EngineHarness engine;
    engine.send(TestWebhookEndpoint{
        QStringLiteral("req-1"),
        endpointJson(receiver.url("/hook"), true, QStringLiteral("sign-key"),
                     QStringLiteral(R"({"text":"{event.title} {task.fileName}"})"))});
    auto result = engine.posts().waitFor<WebhookTestResult>();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->requestId, QStringLiteral("req-1"));
    EXPECT_TRUE(result->success) << result->error.toStdString();
    EXPECT_EQ(result->statusCode, 200);

    const auto received = receiver.received();
    ASSERT_EQ(received.size(), 1u);
    const auto& request = received.front();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.body, R"({"text":"Download completed velmora-test.bin"})");
    const std::string signature = TestHttpServer::headerValue(request.head, "x-velmora-signature");
    const auto comma = signature.find(',');
    ASSERT_NE(comma, std::string::npos);
    const std::string stamp = signature.substr(2, comma - 2);
    const QByteArray expected =
        QMessageAuthenticationCode::hash(QByteArray::fromStdString(stamp + "." + request.body),
                                         "sign-key", QCryptographicHash::Sha256);
    EXPECT_EQ(signature.substr(comma + 4), expected.toHex().toStdString());
    EXPECT_EQ(TestHttpServer::headerValue(request.head, "authorization"), "Bearer very-secret");

    auto delta = engine.posts().waitFor<WebhookDeliveriesDelta>();
    ASSERT_TRUE(delta);
    ASSERT_EQ(delta->deliveries.size(), 1);
    EXPECT_TRUE(delta->deliveries.first().success);
    // The log shows the request, but not the credential header's value.
    EXPECT_FALSE(delta->deliveries.first().requestHeaders.contains(QStringLiteral("very-secret")));
}

TEST(WebhookTest, PlainHttpIsRefusedUnlessAllowed) {
    TestHttpServer receiver;
    receiver.addStatus("/hook", 200);
    EngineHarness engine;
    engine.send(
        TestWebhookEndpoint{QStringLiteral("r"), endpointJson(receiver.url("/hook"), false)});
    auto result = engine.posts().waitFor<WebhookTestResult>();
    ASSERT_TRUE(result);
    EXPECT_FALSE(result->success);
    EXPECT_EQ(result->error, QStringLiteral("Plain http is not allowed for this endpoint"));
    EXPECT_TRUE(receiver.received().empty());
}

TEST(WebhookTest, RedirectIsTheAnswerAndItsTargetReceivesNothing) {
    TestHttpServer receiver;
    receiver.addRedirect("/hook", receiver.url("/elsewhere"));
    receiver.addStatus("/elsewhere", 200);
    EngineHarness engine;
    engine.send(TestWebhookEndpoint{
        QStringLiteral("r"), endpointJson(receiver.url("/hook"), true, QStringLiteral("k"))});
    auto result = engine.posts().waitFor<WebhookTestResult>();
    ASSERT_TRUE(result);
    EXPECT_FALSE(result->success);
    EXPECT_EQ(result->statusCode, 302);
    auto delta = engine.posts().waitFor<WebhookDeliveriesDelta>();
    ASSERT_TRUE(delta);
    EXPECT_EQ(delta->deliveries.first().statusCode, 302);
    const auto received = receiver.received();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received.front().target, "/hook");
}

TEST(WebhookTest, CompletedDownloadIsDelivered) {
    TestHttpServer server;
    server.addStatus("/hook", 200);
    server.addFile("/f.bin", "content");
    QTemporaryDir root;
    EngineHarness engine;
    engine.send(SaveConfig{QStringLiteral("webhook.endpoints"),
                           u'[' + endpointJson(server.url("/hook"), true) + u']'});
    CreateTask create;
    create.url = QString::fromStdString(server.url("/f.bin"));
    create.saveDir = root.path();
    engine.send(create);
    auto delta = engine.posts().waitFor<WebhookDeliveriesDelta>();
    ASSERT_TRUE(delta);
    const WebhookDeliveryEntry& entry = delta->deliveries.first();
    EXPECT_EQ(entry.event, QStringLiteral("task.completed"));
    EXPECT_TRUE(entry.success);
    const engine::Json body = engine::Json::parse(entry.requestBody.toStdString());
    EXPECT_EQ(body["event"], "task.completed");
    EXPECT_EQ(body["task"]["fileName"], "f.bin");
    EXPECT_EQ(body["task"]["totalBytes"], 7);
}

TEST(WebhookTemplateTest, PlaceholdersAreFilledPerMode) {
    const engine::TemplateValues values = {
        {QStringLiteral("{event}"), QStringLiteral("task.completed")},
        {QStringLiteral("{event.summary}"),
         QStringLiteral("ubuntu-24.04.2-desktop-amd64.iso · 6.0 GB")},
        {QStringLiteral("{task.fileName}"), QStringLiteral("a \"b\".iso")},
    };
    EXPECT_EQ(engine::renderWebhookTemplate(QStringLiteral("{{event}}"), values, false),
              QStringLiteral("{task.completed}"));
    EXPECT_EQ(engine::renderWebhookTemplate(QStringLiteral("{unknown} { x"), values, false),
              QStringLiteral("{unknown} { x"));
    EXPECT_EQ(engine::renderWebhookTemplate(QStringLiteral("{event.summary}"), values, true),
              QStringLiteral("ubuntu-24.04.2-desktop-amd64.iso+%C2%B7+6.0+GB"));
    EXPECT_EQ(
        engine::renderWebhookTemplate(QStringLiteral(R"({"f":"{task.fileName}"})"), values, false),
        QStringLiteral(R"({"f":"a \"b\".iso"})"));
    EXPECT_EQ(engine::formatBytes(1536), QStringLiteral("1.5 KB"));
    EXPECT_EQ(engine::formatBytes(6442450944), QStringLiteral("6.0 GB"));
    EXPECT_EQ(engine::formatBytes(102912), QStringLiteral("101 KB"));
}

}  // namespace
}  // namespace velmora::test
