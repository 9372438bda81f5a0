// The relay loop in process, for the paths a real listener cannot be made to take on cue.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>

#include <deque>

#include "harness.h"
#include "launcher.h"
#include "relay.h"

namespace velmora::nmh {
namespace {

// Hands out prepared connections and records which way the relay asked for them.
class ScriptedConnector final : public AppConnector {
public:
    // Handed out from the front, one for each request; once it is empty, further requests fail to
    // connect.
    std::deque<UniqueFd> connections;
    std::vector<std::string> calls;

    UniqueFd connectFast() override { return next("fast"); }
    UniqueFd connectOrLaunch(LaunchState&) override { return next("launch"); }

private:
    UniqueFd next(const char* how) {
        // Recorded before the empty check, so failed attempts show up in calls as well.
        calls.emplace_back(how);
        if (connections.empty()) {
            return {};
        }
        UniqueFd fd = std::move(connections.front());
        connections.pop_front();
        return fd;
    }
};

// A socket whose other end is already closed: every write to it fails.
UniqueFd deadSocket() {
    int sv[2];
    ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv);
    ::close(sv[1]);
    return UniqueFd(sv[0]);
}

// What one run left behind: the answer bodies in the order written, and the log lines.
struct RelayRun {
    std::vector<std::string> answers;
    std::vector<std::string> log;
};

// Runs the relay to the end of its input and collects what it wrote. SIGPIPE is ignored first, so
// that writing to a closed peer can come back as an error and not end the test process. The exit
// value must be 0 even when the application could not be reached.
RelayRun relay(AppConnector& connector, const std::vector<std::string>& bodies,
               int replyTimeoutMs = kReplyTimeoutMs) {
    ::signal(SIGPIPE, SIG_IGN);
    UniqueFd in(::memfd_create("in", MFD_CLOEXEC));
    UniqueFd out(::memfd_create("out", MFD_CLOEXEC));
    for (const std::string& body : bodies) {
        // All requests are in place before the relay starts, so the end of the memory file is what
        // ends its loop and no second thread is needed.
        writeAll(in.get(), nmhtest::frame(body), Sink::Stream);
    }
    ::lseek(in.get(), 0, SEEK_SET);
    RelayRun run;
    // Copies each line, because a string_view need not stay valid after the call.
    const LogFn log = [&](std::string_view line) { run.log.emplace_back(line); };
    EXPECT_EQ(runRelay(connector, log, {in.get(), out.get(), replyTimeoutMs}), 0);
    ::lseek(out.get(), 0, SEEK_SET);
    std::string answer;
    // The reader returns an error at the end of the output, and that ends the loop.
    while (!readApplicationFrame(out.get(), -1, answer)) {
        run.answers.push_back(answer);
    }
    return run;
}

std::string notRunning(int id) {
    return R"({"success":false,"message":"app_not_running","msg_id":)" + std::to_string(id) + "}";
}

TEST(Relay, ResendFailureDropsTheConnection) {
    ScriptedConnector connector;
    connector.connections.push_back(deadSocket());
    connector.connections.push_back(deadSocket());
    // The first write fails, the relay asks for a new connection and sends the message again, and
    // that fails too. It then answers app_not_running and does not try a third time, as the two
    // recorded calls show.
    const RelayRun run = relay(connector, {R"({"action":"add","msg_id":1})"});
    EXPECT_EQ(run.answers, std::vector<std::string>{notRunning(1)});
    ASSERT_EQ(run.log.size(), 4u);
    EXPECT_TRUE(run.log[1].starts_with("pipe write failed (")) << run.log[1];
    EXPECT_TRUE(run.log[2].starts_with("resend after reconnect failed (")) << run.log[2];
    EXPECT_EQ(connector.calls, (std::vector<std::string>{"launch", "launch"}));
}

TEST(Relay, ReconnectUsesTheMessagesPolicyAndFailsQuietly) {
    ScriptedConnector connector;
    connector.connections.push_back(deadSocket());
    // The first message uses up the dead socket and finds nothing on reconnecting, which makes two
    // fast calls. The empty object has no action, so it may launch, and it gets id 0 in its
    // answer.
    const RelayRun run = relay(connector, {R"({"action":"task_op","msg_id":2})", "{}"});
    EXPECT_EQ(run.answers, (std::vector<std::string>{notRunning(2), notRunning(0)}));
    ASSERT_EQ(run.log.size(), 3u);
    EXPECT_TRUE(run.log[1].ends_with("), reconnecting")) << run.log[1];
    // The connect-only message never asks for a start, also not when reconnecting.
    EXPECT_EQ(connector.calls, (std::vector<std::string>{"fast", "fast", "launch"}));
}

// Connects to a socket in a test folder every time it is asked.
class PathConnector final : public AppConnector {
public:
    explicit PathConnector(std::string path) : _path(std::move(path)) {}
    UniqueFd connectFast() override { return connectToSocket(_path); }
    // Same as the fast way, so a run with this connector cannot start a program.
    UniqueFd connectOrLaunch(LaunchState&) override { return connectToSocket(_path); }

private:
    std::string _path;
};

TEST(Relay, SilentApplicationIsGivenUpAfterTheReplyTimeout) {
    nmhtest::TempDir dir;
    const std::string path = dir.path() + "/s.sock";
    nmhtest::FakeListener app(path, [](int, const std::string& body) {
        // Stays silent for the marked request; the default answer echoes the request, which is why
        // the second answer below equals next.
        return body.find("hang") != std::string::npos
                   ? nmhtest::Answer{nmhtest::Answer::Silent, "", false}
                   : nmhtest::Answer{};
    });
    PathConnector connector(path);
    const std::string next = R"({"action":"add","msg_id":2})";
    // A timeout of 200 ms keeps the test short. After it the first request is answered with
    // app_not_running and its connection dropped, so that a late answer could not be taken for the
    // answer to the second request.
    const RelayRun run = relay(connector, {R"({"action":"add","msg_id":1,"hang":1})", next}, 200);
    EXPECT_EQ(run.answers, (std::vector<std::string>{notRunning(1), next}));
    ASSERT_GE(run.log.size(), 2u);
    EXPECT_EQ(run.log[1],
              "pipe read failed (timed out waiting for the answer), dropping connection");
    // One connection for each request: the timed-out message was not sent again, since that would
    // have opened another.
    EXPECT_EQ(app.connections(), 2);
}

}  // namespace
}  // namespace velmora::nmh
