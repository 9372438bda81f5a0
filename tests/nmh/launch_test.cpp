/*
 * Checks when the host starts the application, how long it waits for the socket and when it
 * refuses to start again. The first group calls connectOrLaunch with lambdas that read and change
 * the fixture's fields, on a clock that moves only when told to. One LaunchState lives through all
 * run() calls of a test, so a start recorded by one call governs the next. The second group runs
 * the real host beside a stub program and judges by the reply frames, the log and the file the
 * stub leaves.
 */
#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "harness.h"
#include "launcher.h"

namespace velmora::nmh {
namespace {

// Sleeping just moves the time forward, so a wait of ten seconds takes no real time and elapsed
// times come out exact.
class FakeClock final : public MonotonicClock {
public:
    std::int64_t now = 500000;
    std::int64_t nowMs() override { return now; }
    void sleepMs(std::int64_t ms) override { now += ms; }
};

// connectOrLaunch against a scripted machine: when the socket opens, whether the executable is
// found and whether the system starts it.
class ConnectOrLaunchTest : public ::testing::Test {
protected:
    FakeClock clock;
    // The clock time from which connecting succeeds; empty means that the socket is closed and no
    // opening is due.
    std::optional<std::int64_t> socketOpensAt;
    bool appFound = true;
    bool spawnSucceeds = true;
    int spawns = 0;
    std::vector<std::string> logs;
    LaunchState state;

    bool run() {
        // Each run() shows its own log lines, while spawns keeps counting across calls.
        logs.clear();
        const LaunchDeps deps{
            [this] {
                // Any valid descriptor will do as the connection, because the tests look only at
                // whether there is one.
                return socketOpensAt && clock.now >= *socketOpensAt
                           ? UniqueFd(::open("/dev/null", O_RDONLY | O_CLOEXEC))
                           : UniqueFd();
            },
            [this] { return appFound ? std::optional<std::string>("/a/Velmora") : std::nullopt; },
            [this](const std::string&) {
                ++spawns;
                // A successful start schedules the opening, unless a time is already set.
                if (spawnSucceeds && !socketOpensAt) {
                    socketOpensAt = clock.now + startupMs;
                }
                return spawnSucceeds;
            },
            &clock,
            [this](std::string_view line) { logs.emplace_back(line); },
        };
        return bool(connectOrLaunch(state, deps));
    }

    std::int64_t startupMs = 1234;
};

TEST_F(ConnectOrLaunchTest, RunningApplicationIsReachedDirectly) {
    // Zero lies before the clock's starting value of 500000, so the socket is open from the
    // outset.
    socketOpensAt = 0;
    EXPECT_TRUE(run());
    EXPECT_EQ(logs, std::vector<std::string>{"ipc connected (fast path)"});
    EXPECT_EQ(spawns, 0);
    EXPECT_FALSE(state.lastStartMs);
}

TEST_F(ConnectOrLaunchTest, StartsAndWaitsForTheSocket) {
    const std::int64_t start = clock.now;
    EXPECT_TRUE(run());
    // The socket opens after 1234 ms, but the log gives the time of the check that found it open,
    // 1250 ms after the start.
    EXPECT_EQ(logs, (std::vector<std::string>{"launching App: /a/Velmora",
                                              "ipc connected after 1250ms"}));
    // The recorded time is that of the launch, not of the connection that followed.
    EXPECT_EQ(state.lastStartMs, start);
}

TEST_F(ConnectOrLaunchTest, MissingOrRefusedStartLeavesNoCooldown) {
    appFound = false;
    EXPECT_FALSE(run());
    EXPECT_EQ(logs, std::vector<std::string>{"App exe not found"});
    appFound = true;
    spawnSucceeds = false;
    EXPECT_FALSE(run());
    EXPECT_EQ(logs, (std::vector<std::string>{"launching App: /a/Velmora",
                                              "App launch failed (spawn error)"}));
    // A refused start records no time, so this call launches again. The very first call found no
    // executable and never reached the spawn, which makes two in all.
    EXPECT_FALSE(run());  // tried again at once
    EXPECT_EQ(spawns, 2);
    EXPECT_FALSE(state.lastStartMs);
}

TEST_F(ConnectOrLaunchTest, TimedOutStartArmsTheCooldown) {
    startupMs = 60000;  // far beyond the wait
    const std::int64_t start = clock.now;
    EXPECT_FALSE(run());
    EXPECT_EQ(logs, (std::vector<std::string>{"launching App: /a/Velmora",
                                              "ipc connect timed out after launch"}));
    // The simulated wait ends after exactly 10000 ms, well before the opening at 60000 ms.
    EXPECT_EQ(clock.now - start, 10000);

    struct Step {
        std::int64_t sinceStart;
        bool launches;
    };
    // The cooldown of 15000 ms runs from the launch, not from the end of the wait: 14999 ms is
    // still refused and 15000 ms launches.
    for (const Step step : {Step{12000, false}, Step{14999, false}, Step{15000, true}}) {
        clock.now = start + step.sinceStart;
        // Clears the opening time left by an earlier start, so the socket stays closed and the
        // next start can set its own.
        socketOpensAt.reset();
        EXPECT_FALSE(run());
        EXPECT_EQ(logs.front(),
                  step.launches ? "launching App: /a/Velmora" : "launch skipped: cooldown active")
            << step.sinceStart;
    }
    EXPECT_EQ(spawns, 2);
}

// With a start at 1000, the time 15999 is 14999 ms later and still active, while 16000 is exactly
// 15000 ms later and free. Without a recorded start there is no cooldown.
TEST(LaunchCooldown, WholeMillisecondsSinceLastStart) {
    EXPECT_FALSE(launchCooldownActive(LaunchState{}, 0));
    EXPECT_TRUE(launchCooldownActive(LaunchState{1000}, 1000));
    EXPECT_TRUE(launchCooldownActive(LaunchState{1000}, 15999));
    EXPECT_FALSE(launchCooldownActive(LaunchState{1000}, 16000));
}

// The real host, copied beside a stub application, started like the browser starts it.
using LaunchEndToEnd = nmhtest::HostTest;

TEST_F(LaunchEndToEnd, WarmupStartsTheApplicationAndWaitsForItsSocket) {
    placeStubApp();
    auto host = startHost();
    host.send(R"({"action":"warmup","msg_id":5})");
    // The limit exceeds the host's own wait of 10 seconds, so a failed start would arrive as the
    // host's reply rather than as a test timeout.
    EXPECT_EQ(host.readFrame(15000), R"({"success":true,"message":"warmed","msg_id":5})");
    // The connection made for the warm-up carries the next request.
    host.send(R"({"action":"tasks","msg_id":6})");
    EXPECT_EQ(host.readFrame(5000), R"({"action":"tasks","msg_id":6})");
    const auto exit = host.finish(5000);
    EXPECT_EQ(exit.status, 0);
    EXPECT_EQ(exit.trailingOutput, "");

    // argc=1 shows that the application is started without arguments: the extension address given
    // to the host is not passed on.
    EXPECT_EQ(nmhtest::readFile(dataFolder + "/stub_started"), "argc=1 null_stdio=1\n");
    const auto lines = log();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "NMH started");
    EXPECT_EQ(lines[1], "launching App: " + bin + "/Velmora");
    EXPECT_TRUE(lines[2].starts_with("ipc connected after ") && lines[2].ends_with("ms"))
        << lines[2];
    EXPECT_EQ(lines[3], "NMH exiting (stdin closed)");
}

// The application is present here but not running. A ping is answered with failure straight away,
// and the log shows no attempt to launch.
TEST_F(LaunchEndToEnd, ConnectOnlyActionNeverStartsIt) {
    placeStubApp();
    auto host = startHost();
    host.send(R"({"action":"ping","msg_id":3})");
    EXPECT_EQ(host.readFrame(5000), R"({"success":false,"message":"app_not_running","msg_id":3})");
    EXPECT_EQ(host.finish(5000).status, 0);
    EXPECT_FALSE(std::filesystem::exists(dataFolder + "/stub_started"));
    EXPECT_EQ(log(), (std::vector<std::string>{"NMH started", "NMH exiting (stdin closed)"}));
}

TEST_F(LaunchEndToEnd, SocketThatNeverOpensTimesOutThenCoolsDown) {
    placeStubApp();
    // In this mode the start itself succeeds, as the log shows no spawn error, but the socket does
    // not appear.
    auto host = startHost({{"NMH_STUB_MODE", "exit"}});
    host.send(R"({"action":"warmup","msg_id":1})");
    EXPECT_EQ(host.readFrame(20000), R"({"success":false,"message":"app_not_running","msg_id":1})");
    // A body that cannot be parsed is answered with msg_id 0. It still counts as a request that
    // may launch, so it meets the cooldown left by the warm-up.
    host.send("not json");
    EXPECT_EQ(host.readFrame(5000), R"({"success":false,"message":"app_not_running","msg_id":0})");
    EXPECT_EQ(host.finish(5000).status, 0);
    EXPECT_EQ(log(), (std::vector<std::string>{"NMH started", "launching App: " + bin + "/Velmora",
                                               "ipc connect timed out after launch",
                                               "launch skipped: cooldown active",
                                               "NMH exiting (stdin closed)"}));
}

TEST_F(LaunchEndToEnd, MissingOrUnstartableApplication) {
    auto host = startHost();
    // A request without an action also looks for the application, which gives the "App exe not
    // found" line.
    host.send(R"({"msg_id":9})");
    EXPECT_EQ(host.readFrame(5000), R"({"success":false,"message":"app_not_running","msg_id":9})");
    // Without execute permission the file is found but cannot be started.
    nmhtest::writeFile(bin + "/Velmora", "not a program", 0644);
    // The second request launches again at once, since a failed start leaves no cooldown; the log
    // therefore holds the launch and error lines twice.
    for (int id : {10, 11}) {
        host.send(R"({"action":"add","msg_id":)" + std::to_string(id) + "}");
        EXPECT_EQ(
            host.readFrame(5000),
            R"({"success":false,"message":"app_not_running","msg_id":)" + std::to_string(id) + "}");
    }
    EXPECT_EQ(host.finish(5000).status, 0);
    const std::string launching = "launching App: " + bin + "/Velmora";
    EXPECT_EQ(log(),
              (std::vector<std::string>{
                  "NMH started", "App exe not found", launching, "App launch failed (spawn error)",
                  launching, "App launch failed (spawn error)", "NMH exiting (stdin closed)"}));
}

}  // namespace
}  // namespace velmora::nmh
