/*
 * Checks how feedback is turned into a request and how the reply becomes a FeedbackResult. The
 * first tests call the static helpers directly with made-up responses and texts. The fixture tests
 * then send through a real service to a local fake server, wait in the event loop for the
 * callback, and use a fake clock to reach the timeout without real waiting.
 */
#include "services/feedback_service.h"
#include "support/fake_clock.h"
#include "support/fake_http_server.h"
#include "support/log_capture.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace velmora {

// The test framework finds this printer by argument-dependent lookup, so it has to stay in the
// namespace of FeedbackResult and outside the unnamed one below.
void PrintTo(const FeedbackResult& r, std::ostream* os) {
    *os << (r.success ? "success " : "failure ") << r.message.value_or("<none>").toStdString()
        << " #" << (r.issueNumber ? std::to_string(*r.issueNumber) : "<none>");
}

namespace {

FeedbackResult ok(std::optional<QString> message, std::optional<qint64> issue) {
    return {true, std::move(message), issue};
}
FeedbackResult fail(const QString& message) {
    return {false, message, std::nullopt};
}

TEST(FeedbackStatus, RepliesMapToResults) {
    struct Case {
        int status;
        QByteArray body;
        FeedbackResult result;
        const char* logLine;
    };
    // Success needs status 201 and a well-formed object: a 200 with a good body still fails. The
    // number must be a JSON integer, so "42" in quotes is refused rather than converted. For a 400
    // the text in "error" becomes the message, but a non-text value such as 5 falls back to "HTTP
    // 400".
    const Case cases[] = {
        {201, R"({"issueNumber":42})", ok(std::nullopt, 42),
         "[Feedback] Feedback submitted, issue #42"},
        {201, R"({"message":"thanks","issueNumber":7})", ok(QStringLiteral("thanks"), 7),
         "issue #7"},
        {201, R"({"issueNumber":"42"})", fail(QStringLiteral("\"issueNumber\" is not an integer")),
         "Submit error: "},
        {201, "[]", fail(QStringLiteral("the reply is not an object")), "Submit error: "},
        {201, "\xff{}", fail(QStringLiteral("the reply is not valid UTF-8")), "Submit error: "},
        {200, R"({"issueNumber":1})", fail(QStringLiteral("HTTP 200")), "Submit failed: HTTP 200"},
        {429, "slow down", fail(QStringLiteral("rate_limited")), "[Feedback] Rate limited"},
        {400, R"({"error":"title too long"})", fail(QStringLiteral("title too long")),
         "Submit failed: title too long"},
        {400, R"({"error":5})", fail(QStringLiteral("HTTP 400")), "Submit failed: HTTP 400"},
        {502, "<html>Bad gateway</html>", fail(QStringLiteral("HTTP 502")),
         "Submit failed: HTTP 502"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        // A new capture per row, so that a line logged for an earlier row cannot satisfy this one;
        // "Submit error: " is expected by several rows.
        test::LogCapture log;
        HttpResponse response;
        response.status = c.status;
        response.body = c.body;
        EXPECT_EQ(FeedbackService::resultOf(response), c.result);
        EXPECT_TRUE(log.contains(QString::fromLatin1(c.logLine))) << log.joined().toStdString();
    }
    test::LogCapture log;
    HttpResponse timedOut;
    // Status and body keep their defaults here: the flag alone has to give "timeout". The refused
    // response below likewise sets just its error text, which is passed on as the message.
    timedOut.timedOut = true;
    EXPECT_EQ(FeedbackService::resultOf(timedOut), fail(QStringLiteral("timeout")));
    EXPECT_TRUE(log.contains(QStringLiteral("Submit timeout")));
    HttpResponse refused;
    refused.error = QStringLiteral("Connection refused");
    EXPECT_EQ(FeedbackService::resultOf(refused), fail(QStringLiteral("Connection refused")));
}

TEST(FeedbackBody, MembersInOrderAndOptionalOnesLeftOut) {
    // The result is compared as raw text, so member order and spacing count as well as values.
    // Title, description, contact and logs go in with outer blanks and come out trimmed. The app
    // version is not among the arguments, so the expected literal has to match what the service
    // supplies itself.
    const QByteArray full = FeedbackService::requestBody(
        {FeedbackType::bug, QStringLiteral("  x  "), QStringLiteral(" it breaks\n"),
         QStringLiteral(" me@example.com "), QStringLiteral(" log line \n")},
        QStringLiteral("linux Debian (x64), locale en_US"));
    EXPECT_EQ(full.toStdString(),
              R"({"type":"bug","title":"x","description":"it breaks","source":"app",)"
              R"("appVersion":"0.4.7","environment":"linux Debian (x64), locale en_US",)"
              R"("contact":"me@example.com","logs":"log line"})");
    // No logs at all and logs made of blanks must look the same in the request: the member is
    // absent, not an empty string. The blank contact is held to the same rule.
    for (const std::optional<QString>& logs :
         {std::optional<QString>(), std::optional(QStringLiteral("  \n"))}) {
        const auto json = nlohmann::ordered_json::parse(
            FeedbackService::requestBody({FeedbackType::other, QStringLiteral("t"),
                                          QStringLiteral("d"), QStringLiteral("  "), logs},
                                         QStringLiteral("env"))
                .toStdString());
        EXPECT_FALSE(json.contains("contact"));
        EXPECT_FALSE(json.contains("logs"));
        EXPECT_EQ(json["type"], "other");
    }
}

TEST(FeedbackSystemInfo, PlatformPrefix) {
    // A version text that lacks the platform name gets it in lower case in front, after trimming:
    // " Version 14.2 " becomes "macos Version 14.2". In the second case the text already begins
    // with "macOS", so it is kept as it is and not prefixed twice.
    EXPECT_EQ(
        FeedbackService::makeSystemInfo(QStringLiteral("macOS"), QStringLiteral(" Version 14.2 "),
                                        QStringLiteral("x64"), QStringLiteral("en_US")),
        QStringLiteral("macos Version 14.2 (x64), locale en_US"));
    EXPECT_EQ(FeedbackService::makeSystemInfo(QStringLiteral("macOS"), QStringLiteral("macOS 14.2"),
                                              QStringLiteral("x64"), QStringLiteral("de_DE")),
              QStringLiteral("macOS 14.2 (x64), locale de_DE"));
}

class FeedbackServiceTest : public ::testing::Test {
protected:
    FeedbackService& make(const QString& site) {
        // The address is copied into the callback, so the service does not depend on the caller's
        // string.
        service = std::make_unique<FeedbackService>(FeedbackDeps{[site] { return site; }});
        return *service;
    }
    std::optional<FeedbackResult> submit() {
        std::optional<FeedbackResult> result;
        service->submit(
            {FeedbackType::feature, QStringLiteral("Title"), QStringLiteral("Desc"), {}, {}},
            [&](const FeedbackResult& r) { result = r; });
        // An empty optional means the callback did not come in time. It equals no expected result,
        // so a missing answer shows up as a failed comparison.
        return test::waitUntil([&] { return result.has_value(); }) ? result : std::nullopt;
    }

    // Members are destroyed in reverse order, so the service goes first, while the server, log
    // capture and clock it may still use exist.
    test::FakeClock clock;
    test::LogCapture log;
    test::FakeHttpServer server;
    std::unique_ptr<FeedbackService> service;
};

TEST_F(FeedbackServiceTest, PostsToTheSiteAndMapsTheReply) {
    server.route(QStringLiteral("/api/feedback"), {201, R"({"message":"ok","issueNumber":42})"});
    make(server.baseUrl());
    EXPECT_EQ(submit(), ok(QStringLiteral("ok"), 42));
    const auto& request = server.requests().at(0);
    EXPECT_EQ(request.method, QByteArray("POST"));
    EXPECT_EQ(request.headers.value("content-type"), QByteArray("application/json; charset=utf-8"));
    EXPECT_EQ(request.headers.value("accept"), QByteArray("application/json"));
    // Compared with the size in bytes of the body received, not with a count of characters.
    EXPECT_EQ(request.headers.value("content-length").toInt(), request.body.size());
    EXPECT_EQ(nlohmann::ordered_json::parse(request.body.toStdString())["environment"],
              FeedbackService::systemInfo().toStdString());

    // Routing the same path again changes the reply for the next request. The service made above
    // is kept, and the server's count runs on across both submissions.
    server.route(QStringLiteral("/api/feedback"), {429, "{}"});
    EXPECT_EQ(submit(), fail(QStringLiteral("rate_limited")));
    EXPECT_EQ(server.requestCount(), 2);  // one client for both
}

TEST_F(FeedbackServiceTest, NoAnswerWithinFifteenSecondsIsATimeout) {
    server.route(QStringLiteral("/api/feedback"), {.hang = true});
    make(server.baseUrl());
    std::optional<FeedbackResult> result;
    service->submit({FeedbackType::bug, QStringLiteral("t"), QStringLiteral("d"), {}, {}},
                    [&](const FeedbackResult& r) { result = r; });
    // The clock is moved once the request has reached the server, so the timeout is measured on a
    // request that is really under way and will get no reply.
    ASSERT_TRUE(test::waitUntil([&] { return server.requestCount() == 1; }));
    test::spinEventLoop();
    // The limit is tested from both sides: at 14999 ms there must be no result, and one more
    // millisecond makes 15000 and ends the request.
    clock.advance(14999);
    test::spinEventLoop();
    EXPECT_FALSE(result.has_value());
    clock.advance(1);
    ASSERT_TRUE(test::waitUntil([&] { return result.has_value(); }));
    EXPECT_EQ(*result, fail(QStringLiteral("timeout")));
}

TEST_F(FeedbackServiceTest, WithoutASiteNothingIsSent) {
    make(QString());
    // The callback must still be called with a failure; without it a caller would wait for an
    // answer that cannot come.
    const auto result = submit();
    ASSERT_TRUE(result.has_value());
    EXPECT_FALSE(result->success);
    EXPECT_EQ(server.requestCount(), 0);
}

}  // namespace
}  // namespace velmora
