/*
 * Checks server-sent event handling from raw bytes up to a live connection. SseLineReader cuts the
 * bytes into lines, parseSseLine sorts a line into event, ignored or malformed, and
 * CloudEventStream is run against a fake HTTP server to see both at work with its timers. The
 * stream tests share one fixture whose callbacks count openings and disconnects and collect
 * events. A test first routes a response, then opens the stream and waits for the callback,
 * because replies arrive through the event loop. Timeouts are reached by moving the fake clock,
 * not by sleeping.
 */
#include "services/cloud/cloud_event_stream.h"

#include "services/cloud/cloud_client.h"
#include "support/fake_clock.h"
#include "support/fake_http_server.h"
#include "support/log_capture.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

using test::FakeHttpServer;

// Feeds the chunks to a single reader, so whatever it carries over a chunk border is exercised.
// finish() hands over a last line that has no terminator, such as the "d" in the first case below.
// Only the status from finish() is kept, so a fault met earlier, inside feed(), has to be still
// reported there.
QStringList readLines(const QList<QByteArray>& chunks, SseLineReader::Status* status = nullptr) {
    SseLineReader reader;
    QStringList lines;
    auto collect = [&](const QString& line) { lines.append(line); };
    for (const QByteArray& chunk : chunks)
        reader.feed(chunk, collect);
    const auto end = reader.finish(collect);
    if (status)
        *status = end;
    return lines;
}

TEST(SseLineReader, SplitsAtLfCrAndCrlfAcrossChunks) {
    // The borders fall at the awkward places. "a\r" then "\nb\n" is one CRLF break and must not
    // give an empty line, while "a\r" then "\rb" is two breaks and must. The last case cuts a
    // three-byte UTF-8 character after its second byte, so decoding has to wait for the whole
    // line.
    struct Case {
        QList<QByteArray> chunks;
        QStringList lines;
    } cases[] = {
        {{"a\nb\rc\r\nd"}, {"a", "b", "c", "d"}}, {{"a\r", "\nb\n"}, {"a", "b"}},
        {{"a\r", "\rb"}, {"a", "", "b"}},         {{"\n\n"}, {"", ""}},
        {{"da", "ta: {}\n"}, {"data: {}"}},       {{"\xe4\xb8", "\xad\n"}, {QStringLiteral("中")}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(readLines(c.chunks), c.lines) << c.chunks.join("|").toStdString();
}

TEST(SseLineReader, OverlongLineAndBadUtf8AreFaults) {
    SseLineReader::Status status;
    // The limit is inclusive and does not count the line feed: exactly kMaxLineBytes passes, one
    // byte more is a fault.
    readLines({QByteArray(SseLineReader::kMaxLineBytes, 'x') + "\n"}, &status);
    EXPECT_EQ(status, SseLineReader::Status::ok);
    readLines({QByteArray(SseLineReader::kMaxLineBytes + 1, 'x')}, &status);
    EXPECT_EQ(status, SseLineReader::Status::lineTooLong);
    readLines({"ok\n\xff\xfe\n"}, &status);
    EXPECT_EQ(status, SseLineReader::Status::badUtf8);
}

TEST(SseLines, OnlyDataLinesWithObjects) {
    // The space after "data:" is optional, and a data line holding only blanks is ignored. "[1]"
    // is valid JSON but not an object, so it is malformed just like text that does not parse.
    struct Case {
        const char* line;
        SseLine::Kind kind;
    } cases[] = {
        {"data: {\"kind\":\"cdn_config\"}", SseLine::Kind::event},
        {"data:{}", SseLine::Kind::event},
        {"data:   ", SseLine::Kind::ignored},
        {": comment", SseLine::Kind::ignored},
        {"event: x", SseLine::Kind::ignored},
        {"data: [1]", SseLine::Kind::malformed},
        {"data: {oops", SseLine::Kind::malformed},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parseSseLine(QString::fromUtf8(c.line)).kind, c.kind) << c.line;
}

class EventStreamTest : public ::testing::Test {
protected:
    void SetUp() override { client.setTokens(QStringLiteral("tok"), QStringLiteral("ref")); }
    void open() {
        // The first callback reports success and refusal alike; error stays unset when the stream
        // opened.
        stream.open(QStringLiteral("dev 1"), {[this](std::exception_ptr e) {
                                                  openedCalls++;
                                                  error = cloudApiError(e);
                                              },
                                              [this](const Json& event) { events.append(event); },
                                              [this] { disconnects++; }});
    }

    // Declaration order matters: the client needs the server's base URL and the stream needs the
    // client, so each is constructed before its user and destroyed after it.
    test::FakeClock clock;
    FakeHttpServer server;
    CloudClient client{server.baseUrl()};
    CloudEventStream stream{client, QStringLiteral("/sync/events"), QStringLiteral("ConfigSync")};
    int openedCalls = 0;
    std::optional<CloudApiException> error;
    QList<Json> events;
    int disconnects = 0;
};

TEST_F(EventStreamTest, OpensWithHeadersAndDeliversEachDataLine) {
    FakeHttpServer::Response live;
    live.stream = true;
    server.route(QStringLiteral("/api/v1/sync/events"), live);
    open();
    ASSERT_TRUE(test::waitUntil([&] { return openedCalls == 1; }));
    EXPECT_FALSE(error.has_value());
    const auto& request = server.requests().first();
    EXPECT_EQ(request.target, "/api/v1/sync/events?deviceId=dev%201");
    EXPECT_EQ(request.headers.value("accept"), "text/event-stream");
    EXPECT_EQ(request.headers.value("authorization"), "Bearer tok");

    // One write carries three lines ended by CRLF, CR and LF. The first two are objects and become
    // events. The third is an array, so it is only logged, and the log must not repeat the
    // payload, which could hold secrets.
    test::LogCapture log;
    server.writeStream(0,
                       "data: {\"revision\":3}\r\ndata: {\"kind\":\"x\"}\rdata: [\"token-abc\"]\n");
    ASSERT_TRUE(test::waitUntil([&] { return events.size() == 2; }));
    EXPECT_EQ(events[0]["revision"], 3);
    ASSERT_TRUE(test::waitUntil([&] { return log.contains("sse payload parse failed"); }));
    EXPECT_FALSE(log.joined().contains("token-abc"));
    server.closeStream(0);
    ASSERT_TRUE(test::waitUntil([&] { return disconnects == 1; }));
    EXPECT_FALSE(stream.isOpen());
}

TEST_F(EventStreamTest, WatchdogRearmedByEveryLine) {
    FakeHttpServer::Response live;
    live.stream = true;
    server.route(QStringLiteral("/api/v1/sync/events"), live);
    open();
    ASSERT_TRUE(test::waitUntil([&] { return openedCalls == 1; }));
    // The two steps of 70 s add up to 140 s, well past the 75 s limit, so the stream survives only
    // if the comment line restarted the watchdog. The last step brings the time since that line to
    // 75001 ms.
    clock.advance(70000);
    server.writeStream(0, ": keep-alive\n");
    // Wait until the line has been read before moving the clock again; otherwise the watchdog
    // would still be counting from the opening.
    ASSERT_TRUE(test::waitUntil([&] { return stream.lineCount() == 1; }));
    clock.advance(70000);
    EXPECT_EQ(disconnects, 0);
    test::LogCapture log;
    clock.advance(5001);
    EXPECT_EQ(disconnects, 1);
    EXPECT_TRUE(log.contains("sse idle for 75s, reconnecting"));
}

TEST_F(EventStreamTest, OverlongLineIsADisconnect) {
    FakeHttpServer::Response live;
    live.stream = true;
    server.route(QStringLiteral("/api/v1/sync/events"), live);
    open();
    ASSERT_TRUE(test::waitUntil([&] { return openedCalls == 1; }));
    // There is no line end here, so the reader has to give up on length alone instead of buffering
    // until a terminator comes. With the "data: " prefix the line is six bytes over the limit.
    server.writeStream(0, "data: " + QByteArray(SseLineReader::kMaxLineBytes, 'x'));
    ASSERT_TRUE(test::waitUntil([&] { return disconnects == 1; }));
    EXPECT_TRUE(events.isEmpty());
}

TEST_F(EventStreamTest, RefusedOpenings) {
    struct Case {
        FakeHttpServer::Response response;
        QString code;
        QString message;
    } cases[] = {
        {{401, "  denied \n"}, "unauthorized", "denied"},
        {{503, ""}, "sse_error", "HTTP 503"},
    };
    for (const Case& c : cases) {
        server.route(QStringLiteral("/api/v1/sync/events"), c.response);
        // Both cases use the same fixture, so without this reset the wait below would be satisfied
        // by the previous case.
        openedCalls = 0;
        open();
        ASSERT_TRUE(test::waitUntil([&] { return openedCalls == 1; }));
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->code(), c.code);
        EXPECT_EQ(error->message(), c.message);
        EXPECT_EQ(error->statusCode(), c.response.status);
        // A refused opening is reported once, through the opened callback, and not as a disconnect
        // as well.
        EXPECT_EQ(disconnects, 0);
    }
}

TEST_F(EventStreamTest, NoHeadWithinTenSecondsIsANetworkError) {
    server.route(QStringLiteral("/api/v1/sync/events"), {200, "", "text/event-stream", true});
    open();
    // The request must have reached the server before the clock moves, so that the ten seconds are
    // spent waiting for the reply.
    ASSERT_TRUE(test::waitUntil([&] { return server.requestCount() == 1; }));
    clock.advance(9999);
    EXPECT_EQ(openedCalls, 0);
    clock.advance(1);
    ASSERT_EQ(openedCalls, 1);
    EXPECT_EQ(error->code(), "network_error");
    EXPECT_TRUE(error->message().startsWith(QStringLiteral("SSE 连接失败：")));
    // No HTTP reply was received, so there is no status to report and the code is 0.
    EXPECT_EQ(error->statusCode(), 0);
}

}  // namespace
}  // namespace velmora
