// Webhook deliveries reach a local receiver, signed, with the template filled; refused
// endpoints fail with a reason; a receiver that is away gets them later, also after a restart;
// every delivery shows up in the log, which outlives a restart too.
#include "support/engine_harness.h"
#include "support/http_server.h"
#include "webhooks/webhooks.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QMessageAuthenticationCode>
#include <QTemporaryDir>

#include <atomic>

#include <gtest/gtest.h>

namespace velmora::test {
namespace {

using namespace bindings;

// Builds one endpoint as a bare JSON object. TestWebhookEndpoint takes it as it is, while
// SaveConfig for "webhook.endpoints" needs an array, so those callers put '[' and ']' around it.
// The Authorization header is in each endpoint built here, so a test can check both that the
// receiver gets it and that logs and kept files do not show it. Without an `events` argument the
// endpoint subscribes to task.completed alone.
QString endpointJson(const std::string& url, bool allowHttp, const QString& secret = {},
                     const QString& bodyTemplate = {},
                     const std::vector<std::string>& events = {"task.completed"}) {
    engine::Json e = {{"id", "ep1"},
                      {"name", "Receiver"},
                      {"preset", "custom"},
                      {"url", url},
                      {"enabled", true},
                      {"events", events},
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
    // Tries an endpoint that was not saved first: its whole configuration travels in the message,
    // and the answer comes back as a WebhookTestResult carrying the same request id.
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
    // There is no download behind a test request, so the placeholders are filled from sample
    // values. The braces of the JSON itself stay as they are, because only known placeholders are
    // replaced.
    EXPECT_EQ(request.body, R"({"text":"Download completed velmora-test.bin"})");
    const std::string signature = TestHttpServer::headerValue(request.head, "x-velmora-signature");
    const auto comma = signature.find(',');
    ASSERT_NE(comma, std::string::npos);
    // The header starts with "t=", then the stamp, a comma, a three-character prefix and the hex
    // digest. With "t=1700,..." the comma is at index 6, so substr(2, 4) gives "1700"; comma + 4
    // skips the comma and the prefix to reach the digest.
    const std::string stamp = signature.substr(2, comma - 2);
    // The HMAC covers the stamp, a dot and the exact body bytes, so a change to either the time or
    // the body gives another digest. The key must be the endpoint's signSecret.
    const QByteArray expected =
        QMessageAuthenticationCode::hash(QByteArray::fromStdString(stamp + "." + request.body),
                                         "sign-key", QCryptographicHash::Sha256);
    EXPECT_EQ(signature.substr(comma + 4), expected.toHex().toStdString());
    EXPECT_EQ(TestHttpServer::headerValue(request.head, "authorization"), "Bearer very-secret");

    // A test request is logged like a real delivery, so it posts a delta as well as its result.
    auto delta = engine.posts().waitFor<WebhookDeliveriesDelta>();
    ASSERT_TRUE(delta);
    ASSERT_EQ(delta->deliveries.size(), 1);
    EXPECT_TRUE(delta->deliveries.first().success);
    // The log shows the request, but not the credential header's value.
    EXPECT_FALSE(delta->deliveries.first().requestHeaders.contains(QStringLiteral("very-secret")));
}

// The refusal comes before anything is sent: the result carries the reason and the receiver sees
// no request at all.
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

// A redirect is not followed. The 302 itself is the final status and counts as a failure, so the
// signed body and the credential header never reach the second address.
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
    // One request in total, and it is for /hook; a followed redirect would add a second one for
    // /elsewhere.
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
    // Saved before the task is created, so that the endpoint is already in place when the download
    // completes.
    engine.send(SaveConfig{QStringLiteral("webhook.endpoints"),
                           u'[' + endpointJson(server.url("/hook"), true) + u']'});
    CreateTask create;
    create.url = QString::fromStdString(server.url("/f.bin"));
    create.saveDir = root.path();
    engine.send(create);
    // The endpoint listens for task.completed only, so the first delta has to be that event,
    // although the task passes through other states before it.
    auto delta = engine.posts().waitFor<WebhookDeliveriesDelta>();
    ASSERT_TRUE(delta);
    const WebhookDeliveryEntry& entry = delta->deliveries.first();
    EXPECT_EQ(entry.event, QStringLiteral("task.completed"));
    EXPECT_TRUE(entry.success);
    // With an empty bodyTemplate the engine sends its own JSON body, with the event name and a
    // task object. The file "content" has 7 bytes, hence totalBytes 7.
    const engine::Json body = engine::Json::parse(entry.requestBody.toStdString());
    EXPECT_EQ(body["event"], "task.completed");
    EXPECT_EQ(body["task"]["fileName"], "f.bin");
    EXPECT_EQ(body["task"]["totalBytes"], 7);
}

// The engine's wall clock, moved by the test: retries wait minutes of it, not of the test.
struct TestClock {
    // Atomic, so that the engine can read the time from another thread while the test moves it.
    std::atomic<qint64> ms{QDateTime::currentMSecsSinceEpoch()};
    void advance(std::chrono::milliseconds by) { ms += by.count(); }
    // The returned function and the clock callback it sets both hold `this`, so the clock must
    // outlive each engine it is installed in. In the fixture it does: the clock is a member, the
    // engines are locals of the test body.
    std::function<void(engine::EngineOptions&)> install() {
        return [this](engine::EngineOptions& o) { o.wallClockMs = [this] { return ms.load(); }; };
    }
};

// A receiver that is away: nothing listens on its port until the test starts it there.
class AwayReceiverTest : public ::testing::Test {
protected:
    // The address is fixed here while nothing listens on the port yet, so an endpoint saved with
    // it fails to connect until comeBack() is called.
    void SetUp() override {
        files.addFile("/f.bin", "content");
        hookUrl = "http://127.0.0.1:" + std::to_string(port) + "/hook";
    }
    // Listens on the port that hookUrl already names, so the saved endpoint needs no change.
    // `receiver` is null until this runs; tests must not read it earlier.
    void comeBack() {
        receiver = std::make_unique<TestHttpServer>(port);
        receiver->addStatus("/hook", 200);
    }
    // Each call uses the same data directory, credential store and clock. A second engine in one
    // test therefore picks up what the first one left, which is how a restart is played. The first
    // must be gone before the second starts.
    std::unique_ptr<EngineHarness> startEngine() {
        return std::make_unique<EngineHarness>(dataDir.path().toStdString(), credentials, false,
                                               std::nullopt, clock.install());
    }
    // Waits for the delivery of `event` to have been tried `attempts` times.
    static std::optional<WebhookDeliveryEntry> waitTried(EngineHarness& engine,
                                                         const QString& event, qint64 attempts) {
        // Goes through all the deltas posted so far on each check, so the order in which events
        // arrive does not matter and an attempt that has already been reported is still found. If
        // several entries match, the last one wins. Empty when the wait times out.
        std::optional<WebhookDeliveryEntry> found;
        engine.posts().waitUntil([&] {
            for (const auto& delta : engine.posts().allOf<WebhookDeliveriesDelta>()) {
                for (const auto& e : delta.deliveries) {
                    if (e.event == event && e.attempts == attempts)
                        found = e;
                }
            }
            return found.has_value();
        });
        return found;
    }

    // Whether any delivery was tried `attempts` times within `within`.
    static bool waitTriedWithin(EngineHarness& engine, qint64 attempts,
                                std::chrono::milliseconds within) {
        // Looks at the first delivery of a delta only, and at no particular event. Where a test
        // expects false, the call lasts for the whole of `within`, so those limits are kept short.
        return engine.posts()
            .waitFor<WebhookDeliveriesDelta>(
                [&](const WebhookDeliveriesDelta& d) {
                    return d.deliveries.first().attempts == attempts;
                },
                within)
            .has_value();
    }

    // Separate from `receiver`, so downloads succeed while the webhook's receiver is away.
    TestHttpServer files;
    int port = freeLoopbackPort();
    std::string hookUrl;
    std::unique_ptr<TestHttpServer> receiver;
    TestClock clock;
    QTemporaryDir dataDir;
    std::shared_ptr<engine::CredentialStore> credentials =
        std::make_shared<engine::MemoryCredentialStore>();
};

TEST_F(AwayReceiverTest, BothEventsReachAReceiverThatWasDownFor20SecondsOnceEach) {
    auto engine = startEngine();
    engine->send(SaveConfig{
        QStringLiteral("webhook.endpoints"),
        u'[' +
            endpointJson(
                hookUrl, true, {},
                QStringLiteral(R"({"file":"{task.fileName}","size":"{task.totalBytesHuman}"})"),
                {"task.started", "task.completed"}) +
            u']'});
    QTemporaryDir saveDir;
    CreateTask create;
    create.url = QString::fromStdString(files.url("/f.bin"));
    create.saveDir = saveDir.path();
    // The download finishes although its webhooks cannot be delivered: a failing receiver does not
    // hold up the task.
    ASSERT_TRUE(engine->waitFinished(engine->createTask(create)));

    for (const char* event : {"task.started", "task.completed"}) {
        const auto first = waitTried(*engine, QString::fromLatin1(event), 1);
        ASSERT_TRUE(first) << event;
        EXPECT_FALSE(first->success);
        EXPECT_TRUE(first->error.contains(QStringLiteral("next attempt in 5 s")))
            << first->error.toStdString();
    }
    // 5 s later the second attempt finds it still down; 30 s after that it is back.
    clock.advance(5s);
    // Both second attempts must have failed before the clock moves on, because the 30 s wait
    // counts from them. Counted from the first failure, they run at 5 s, the receiver returns at
    // 20 s and the third attempts are due at 35 s.
    ASSERT_TRUE(waitTried(*engine, QStringLiteral("task.started"), 2));
    ASSERT_TRUE(waitTried(*engine, QStringLiteral("task.completed"), 2));
    clock.advance(15s);
    comeBack();
    clock.advance(15s);
    for (const char* event : {"task.started", "task.completed"}) {
        const auto third = waitTried(*engine, QString::fromLatin1(event), 3);
        ASSERT_TRUE(third) << event;
        EXPECT_TRUE(third->success) << third->error.toStdString();
    }
    // Nothing more goes out, however long the engine runs on (no event tells of nothing: a
    // short bounded look, a few of the engine's ticks).
    clock.advance(30min);
    EXPECT_FALSE(waitTriedWithin(*engine, 4, 1s));

    const auto received = receiver->received();
    ASSERT_EQ(received.size(), 2u);
    // Keyed by the event header, since the two requests may arrive in either order. With exactly
    // two requests received, a repeated event would leave the other one's body empty and fail the
    // comparison below.
    std::map<std::string, std::string> bodies;
    for (const auto& r : received)
        bodies[TestHttpServer::headerValue(r.head, "x-velmora-event")] = r.body;
    // The started event knows the file's name and size, like the completed one.
    EXPECT_EQ(bodies["task.started"], R"({"file":"f.bin","size":"7.0 B"})");
    EXPECT_EQ(bodies["task.completed"], R"({"file":"f.bin","size":"7.0 B"})");
}

TEST_F(AwayReceiverTest, AWaitingDeliveryAndTheLogOutliveARestartWithoutASecret) {
    const QString secret = QStringLiteral("whsec_0123456789abcdef");
    {
        auto engine = startEngine();
        // Tokens in the endpoint's address and in the download's link are secrets as well.
        engine->send(
            SaveConfig{QStringLiteral("webhook.endpoints"),
                       u'[' + endpointJson(hookUrl + "?token=hook-t0ken", true, secret) + u']'});
        QTemporaryDir saveDir;
        CreateTask create;
        create.url = QString::fromStdString(files.url("/f.bin?token=dl-t0ken"));
        create.fileName = QStringLiteral("f.bin");
        create.saveDir = saveDir.path();
        ASSERT_TRUE(engine->waitFinished(engine->createTask(create)));
        ASSERT_TRUE(waitTried(*engine, QStringLiteral("task.completed"), 1));
        // The second failure makes the next wait 30 s, so the state carried over the restart is an
        // attempt count of 2 and a due time, not just a fresh delivery.
        clock.advance(5s);
        ASSERT_TRUE(waitTried(*engine, QStringLiteral("task.completed"), 2));
        // Stopped, and destroyed at the end of the block, before its files are read and before
        // another engine opens the same directory.
        engine->stop();
    }
    // What is kept holds no header value, secret or whole signature.
    for (const QString& name : QDir(dataDir.path()).entryList({"engine_webhook*"}, QDir::Files)) {
        QFile file(dataDir.path() + u'/' + name);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray kept = file.readAll();
        EXPECT_FALSE(kept.contains("very-secret")) << name.toStdString();
        EXPECT_FALSE(kept.contains(secret.toUtf8())) << name.toStdString();
        EXPECT_FALSE(kept.contains("Bearer")) << name.toStdString();
        EXPECT_FALSE(kept.contains("hook-t0ken")) << name.toStdString();
        EXPECT_FALSE(kept.contains("dl-t0ken")) << name.toStdString();
    }

    comeBack();
    auto engine = startEngine();
    // The new engine is sent no SaveConfig: the endpoint, the log and the waiting delivery all
    // come from what was kept.
    engine->send(RequestWebhookDeliveries{});
    auto log = engine->posts().waitFor<WebhookDeliveries>();
    ASSERT_TRUE(log);
    ASSERT_EQ(log->deliveries.size(), 1);
    EXPECT_EQ(log->deliveries.first().attempts, 2);
    EXPECT_TRUE(
        log->deliveries.first().requestHeaders.contains(QStringLiteral("X-Velmora-Signature: t=")));

    // The clock went on from the first engine's time, so these 30 s complete the wait that began
    // before the restart.
    clock.advance(30s);
    const auto delivered = waitTried(*engine, QStringLiteral("task.completed"), 3);
    ASSERT_TRUE(delivered);
    EXPECT_TRUE(delivered->success) << delivered->error.toStdString();
    // The retry updates the entry that was logged before the restart; it does not open a new one.
    EXPECT_EQ(delivered->id, log->deliveries.first().id);
    const auto received = receiver->received();
    ASSERT_EQ(received.size(), 1u);
    // Signed afresh with the secret from the configuration.
    const std::string signature =
        TestHttpServer::headerValue(received.front().head, "x-velmora-signature");
    const auto comma = signature.find(',');
    ASSERT_NE(comma, std::string::npos);
    const QByteArray expected = QMessageAuthenticationCode::hash(
        QByteArray::fromStdString(signature.substr(2, comma - 2) + "." + received.front().body),
        secret.toUtf8(), QCryptographicHash::Sha256);
    EXPECT_EQ(signature.substr(comma + 4), expected.toHex().toStdString());
    EXPECT_EQ(TestHttpServer::headerValue(received.front().head, "authorization"),
              "Bearer very-secret");
    // The token was kept out of the webhook files, yet the request goes to the full address again.
    EXPECT_NE(received.front().target.find("token=hook-t0ken"), std::string::npos);
}

// Each attempt waits longer; the sixth that fails is the last, and a 4xx is not tried again.
TEST_F(AwayReceiverTest, RetriesBackOffAndEndAfterTheSixthAttempt) {
    auto engine = startEngine();
    engine->send(
        SaveConfig{QStringLiteral("webhook.endpoints"), u'[' + endpointJson(hookUrl, true) + u']'});
    QTemporaryDir saveDir;
    CreateTask create;
    create.url = QString::fromStdString(files.url("/f.bin"));
    create.saveDir = saveDir.path();
    ASSERT_TRUE(engine->waitFinished(engine->createTask(create)));
    const QString event = QStringLiteral("task.completed");
    ASSERT_TRUE(waitTried(*engine, event, 1));
    // waits[i] lies between attempt i + 1 and attempt i + 2: 5 s before the second, 10 min before
    // the sixth. Five waits thus make six attempts.
    const std::chrono::milliseconds waits[] = {5s, 30s, 2min, 5min, 10min};
    for (size_t i = 0; i < std::size(waits); ++i) {
        const qint64 next = qint64(i) + 2;
        // A moment short of the wait sends nothing.
        clock.advance(waits[i] - 1s);
        EXPECT_FALSE(waitTriedWithin(*engine, next, 400ms)) << "attempt " << next << " early";
        clock.advance(1s);
        ASSERT_TRUE(waitTried(*engine, event, next)) << "attempt " << next;
    }
    const auto last = waitTried(*engine, event, 6);
    EXPECT_FALSE(last->success);
    // While retries remain, the error text announces the next attempt; its absence marks the
    // delivery as given up.
    EXPECT_FALSE(last->error.contains(QStringLiteral("next attempt"))) << last->error.toStdString();
    clock.advance(1h);
    EXPECT_FALSE(waitTriedWithin(*engine, 7, 400ms));
}

// A receiver away for long keeps at most 100 deliveries waiting: the oldest gives way.
TEST_F(AwayReceiverTest, AtMostAHundredDeliveriesWaitPerEndpoint) {
    auto engine = startEngine();
    engine->send(SaveConfig{QStringLiteral("webhook.endpoints"),
                            u'[' + endpointJson(hookUrl, true, {}, {}, {"task.created"}) + u']'});
    QTemporaryDir saveDir;
    // Runs from 0 to 100, so 101 tasks, one more than may wait. They start paused: creating them
    // is enough for task.created, and nothing is downloaded.
    for (int i = 0; i <= 100; ++i) {
        CreateTask create;
        create.url = QString::fromStdString(files.url("/f.bin")) + QStringLiteral("?n=%1").arg(i);
        create.saveDir = saveDir.path();
        create.startPaused = true;
        engine->send(create);
    }
    auto dropped =
        engine->posts().waitFor<WebhookDeliveriesDelta>([](const WebhookDeliveriesDelta& d) {
            return d.deliveries.first().error.startsWith(QStringLiteral("Dropped"));
        });
    ASSERT_TRUE(dropped);
    // The dropped delivery had its first attempt and failed; it gives up its place while waiting
    // for the second.
    EXPECT_EQ(dropped->deliveries.first().attempts, 1);
    // The oldest gave way; the other hundred are tried again once the receiver is back.
    comeBack();
    // The clock stood still during the first attempts, so one step of 5 s makes all the waiting
    // deliveries due together.
    clock.advance(5s);
    ASSERT_TRUE(engine->posts().waitUntil([&] { return receiver->received().size() >= 100u; }));
    // Successful deliveries must not be tried a third time. This pause also gives a surplus
    // request time to arrive before the exact count: 101 created less one dropped is 100.
    EXPECT_FALSE(waitTriedWithin(*engine, 3, 400ms));
    EXPECT_EQ(receiver->received().size(), 100u);
}

TEST(WebhookTemplateTest, PlaceholdersAreFilledPerMode) {
    const engine::TemplateValues values = {
        {QStringLiteral("{event}"), QStringLiteral("task.completed")},
        {QStringLiteral("{event.summary}"),
         QStringLiteral("ubuntu-24.04.2-desktop-amd64.iso · 6.0 GB")},
        {QStringLiteral("{task.fileName}"), QStringLiteral("a \"b\".iso")},
    };
    // Only the inner {event} is a placeholder; the outer braces are plain text and stay.
    EXPECT_EQ(engine::renderWebhookTemplate(QStringLiteral("{{event}}"), values, false),
              QStringLiteral("{task.completed}"));
    // An unknown placeholder and a brace that is never closed pass through unchanged instead of
    // failing or vanishing.
    EXPECT_EQ(engine::renderWebhookTemplate(QStringLiteral("{unknown} { x"), values, false),
              QStringLiteral("{unknown} { x"));
    // With true, values are encoded for a form: a space becomes '+', and the middle dot becomes
    // its two UTF-8 bytes, %C2%B7. Letters, digits, '-' and '.' stay.
    EXPECT_EQ(engine::renderWebhookTemplate(QStringLiteral("{event.summary}"), values, true),
              QStringLiteral("ubuntu-24.04.2-desktop-amd64.iso+%C2%B7+6.0+GB"));
    // With false, values are escaped for a JSON string: the quotes inside the file name get
    // backslashes, while the template's own quotes are left alone, so the result still parses.
    EXPECT_EQ(
        engine::renderWebhookTemplate(QStringLiteral(R"({"f":"{task.fileName}"})"), values, false),
        QStringLiteral(R"({"f":"a \"b\".iso"})"));
    // Units step by 1024: 1536 / 1024 is 1.5.
    EXPECT_EQ(engine::formatBytes(1536), QStringLiteral("1.5 KB"));
    EXPECT_EQ(engine::formatBytes(6442450944), QStringLiteral("6.0 GB"));
    // 102912 / 1024 is 100.5, shown without a decimal and rounded up to 101.
    EXPECT_EQ(engine::formatBytes(102912), QStringLiteral("101 KB"));
}

}  // namespace
}  // namespace velmora::test
