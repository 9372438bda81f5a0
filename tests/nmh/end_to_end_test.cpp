// The real host between a fake browser (its standard streams) and a fake application listener.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "frame.h"
#include "harness.h"

namespace {

using nmhtest::Answer;
using nmhtest::FakeListener;

const std::string kNotRunning3 = R"({"success":false,"message":"app_not_running","msg_id":3})";

// A default Answer has kind Echo and keeps the connection open, so the request body comes back as
// its own reply.
Answer echo(int, const std::string&) {
    return {};
}

// Builds a JSON body of exactly the given length. The opening text takes 34 bytes and the closing
// quote and brace 2, so 1048576 needs 1048540 padding bytes. A length below 36 would wrap the
// unsigned subtraction.
std::string frameOfLength(size_t length) {
    std::string body = R"({"action":"add","msg_id":1,"pad":")";
    body.append(length - body.size() - 2, 'p');
    return body + "\"}";
}

using EndToEnd = nmhtest::HostTest;

TEST_F(EndToEnd, RelaysEveryBodyUnchangedOverOneConnection) {
    FakeListener app(socketPath, echo);
    auto host = startHost();
    // Invalid JSON, odd spacing and a repeated key would not survive being parsed and written
    // again, so they show that the bytes pass through as they are. The last body has the greatest
    // accepted length; one byte more ends the host in a test below.
    const std::vector<std::string> bodies = {
        R"({"action":"add","msg_id":1,"url":"https://example.org/a"})",
        R"({"action":"tasks","msg_id":2})",
        "not json at all",
        R"({ "msg_id" : 9 , "msg_id" : 9 })",
        frameOfLength(1048576),
    };
    for (const std::string& body : bodies) {
        host.send(body);
        EXPECT_EQ(host.readFrame(5000), body);
    }
    const auto exit = host.finish(5000);
    EXPECT_EQ(exit.status, 0);
    EXPECT_EQ(exit.trailingOutput, "") << "exactly one frame per message";
    EXPECT_EQ(app.received(), bodies);
    EXPECT_EQ(app.connections(), 1);
    EXPECT_EQ(log(), (std::vector<std::string>{"NMH started", "ipc connected (fast path)",
                                               "NMH exiting (stdin closed)"}));
}

TEST_F(EndToEnd, WarmupIsAnsweredByTheHostAndNeverForwarded) {
    FakeListener app(socketPath, echo);
    auto host = startHost();
    host.send(R"({"action":"warmup","msg_id":5})");
    // The fake application echoes whatever reaches it, so a forwarded warm-up would come back as
    // the request text instead of this reply.
    EXPECT_EQ(host.readFrame(5000), R"({"success":true,"message":"warmed","msg_id":5})");
    host.send(R"({"action":"ping","msg_id":6})");
    EXPECT_EQ(host.readFrame(5000), R"({"action":"ping","msg_id":6})");
    EXPECT_EQ(host.finish(5000).status, 0);
    EXPECT_EQ(app.received(), std::vector<std::string>{R"({"action":"ping","msg_id":6})"});
}

TEST_F(EndToEnd, EmptyOrOversizeInputFrameEndsTheHost) {
    // The two lengths lie just outside the accepted range of 1 to 1048576.
    for (const uint32_t length : {0u, 1048577u}) {
        FakeListener app(socketPath, echo);
        auto host = startHost();
        host.send(R"({"action":"ping","msg_id":3})");
        // The ping's reply is taken off the pipe first, so trailingOutput below can hold nothing
        // but a reaction to the bad frame.
        ASSERT_TRUE(host.readFrame(5000));
        const auto header = velmora::nmh::encodeFrameLength(length);
        host.sendRaw(std::string(header.begin(), header.end()) + "{}");
        const auto exit = host.finish(5000);
        // A bad length ends the host just as a closed input does: status 0, no error frame and the
        // same last log line.
        EXPECT_EQ(exit.status, 0) << length;
        EXPECT_EQ(exit.trailingOutput, "") << length;
        EXPECT_EQ(app.received().size(), 1u);
        EXPECT_EQ(log().back(), "NMH exiting (stdin closed)");
    }
}

// What the application answers to a request marked "fault", and what the browser then gets.
TEST_F(EndToEnd, FaultyAnswersDropTheConnection) {
    struct Case {
        const char* name;
        Answer fault;
        std::string browserGets;
        std::vector<std::string> logLines;
    };
    // Gives a length header without its body, so that a case can announce more bytes than it
    // sends.
    const auto header = [](uint32_t n) {
        const auto b = velmora::nmh::encodeFrameLength(n);
        return std::string(b.begin(), b.end());
    };
    // An empty frame is a valid answer: it is passed on and the connection stays. In the other
    // cases no whole answer can be read, so the browser gets the host's own failure reply.
    // "oversize" leaves the connection open on the application's side, so there it is the host
    // that drops it, judging by the header alone. "cut_short" promises 10 bytes and delivers 3.
    const Case cases[] = {
        {"empty", {Answer::Raw, nmhtest::frame(""), false}, "", {}},
        {"oversize",
         {Answer::Raw, header(1048577), false},
         kNotRunning3,
         {"pipe read failed (message too large), dropping connection"}},
        {"closed",
         {Answer::Silent, "", true},
         kNotRunning3,
         {"pipe read failed (failed to fill whole buffer), dropping connection"}},
        {"cut_short",
         {Answer::Raw, header(10) + "abc", true},
         kNotRunning3,
         {"pipe read failed (failed to fill whole buffer), dropping connection"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeListener app(socketPath, [&](int, const std::string& body) {
            return body.find("fault") != std::string::npos ? c.fault : Answer{};
        });
        auto host = startHost();
        host.send(R"({"action":"tasks","msg_id":3,"fault":1})");
        EXPECT_EQ(host.readFrame(5000), c.browserGets);
        // This body lacks the word "fault" and is echoed, which shows that the host works again
        // after the drop.
        const std::string next = R"({"action":"tasks","msg_id":4})";
        host.send(next);
        EXPECT_EQ(host.readFrame(5000), next);
        EXPECT_EQ(host.finish(5000).status, 0);
        // A "tasks" request leaves no connect line in the log, neither at first nor after a drop,
        // unlike "add" and "warmup" in the other tests.
        auto expected = std::vector<std::string>{"NMH started"};
        expected.insert(expected.end(), c.logLines.begin(), c.logLines.end());
        expected.push_back("NMH exiting (stdin closed)");
        EXPECT_EQ(log(), expected);
        // A case with log lines lost its first connection, so the second request needed another
        // one.
        EXPECT_EQ(app.connections(), c.logLines.empty() ? 1 : 2);
        // The cases share one home folder; the log is removed so that the exact comparison of the
        // next case starts from nothing.
        std::filesystem::remove(dataFolder + "/velmora_nmh.log");
    }
}

// The application closed the connection after its answer: the next write fails, and the host
// reconnects and sends the message again.
TEST_F(EndToEnd, WriteFailureReconnectsAndResends) {
    FakeListener app(socketPath, [](int, const std::string&) {
        return Answer{Answer::Echo, "", true};
    });
    auto host = startHost();
    const std::string first = R"({"action":"ping","msg_id":1})";
    const std::string second = R"({"action":"ping","msg_id":2})";
    host.send(first);
    EXPECT_EQ(host.readFrame(5000), first);
    // The close must have happened before the second request. Otherwise its write could still
    // succeed and the loss would appear as a failed read, which is answered with app_not_running
    // instead of a resend.
    ASSERT_TRUE(app.waitClosed(1, 5000));
    host.send(second);
    EXPECT_EQ(host.readFrame(5000), second);
    EXPECT_EQ(host.finish(5000).status, 0);
    // The second request arrives once, because its first write failed before reaching the
    // application.
    EXPECT_EQ(app.received(), (std::vector<std::string>{first, second}));
    EXPECT_EQ(app.connections(), 2);
    const auto lines = log();
    ASSERT_EQ(lines.size(), 4u);
    // Error 32 is EPIPE on Linux, the result of writing to a socket whose other end is closed. The
    // system's wording in between is left unchecked.
    EXPECT_TRUE(lines[1].starts_with("pipe write failed (") &&
                lines[1].ends_with(" (os error 32)), reconnecting"))
        << lines[1];
    EXPECT_EQ(lines[2], "reconnected and resent after write failure");
}

// A warm-up on a connection the application has since closed: the host does not vouch for it
// but connects afresh, and says "warmed" only when that works.
TEST_F(EndToEnd, WarmupOnADeadConnectionConnectsAfresh) {
    for (const bool appStillListens : {true, false}) {
        SCOPED_TRACE(appStillListens);
        FakeListener app(socketPath, [](int, const std::string&) {
            return Answer{Answer::Echo, "", true};
        });
        auto host = startHost();
        host.send(R"({"action":"ping","msg_id":1})");
        ASSERT_TRUE(host.readFrame(5000));
        ASSERT_TRUE(app.waitClosed(1, 5000));
        // Removing the socket makes the new connection fail. The fixture places no application
        // beside the host, so there is nothing to launch either.
        if (!appStillListens) {
            app.stopListening();
        }
        host.send(R"({"action":"warmup","msg_id":7})");
        EXPECT_EQ(host.readFrame(5000),
                  appStillListens ? R"({"success":true,"message":"warmed","msg_id":7})"
                                  : R"({"success":false,"message":"app_not_running","msg_id":7})");
        if (appStillListens) {
            // A connection succeeds as soon as it is queued, so the host may answer before the
            // listener thread has accepted and counted it. Waiting here keeps the exact count
            // below from racing.
            EXPECT_TRUE(app.waitAccepted(2, 5000));
        }
        EXPECT_EQ(host.finish(5000).status, 0);
        EXPECT_EQ(app.connections(), appStillListens ? 2 : 1);
        const auto lines = log();
        // The ping logs no connection, so the single matching line belongs to the warm-up.
        EXPECT_EQ(std::count(lines.begin(), lines.end(),
                             appStillListens ? "ipc connected (fast path)" : "App exe not found"),
                  1);
        std::filesystem::remove(dataFolder + "/velmora_nmh.log");
    }
}

}  // namespace
