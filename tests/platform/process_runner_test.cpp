/*
 * Covers how a program spec is mapped to the one that is run, and how started programs report
 * their end. The mapping tests compare specs without starting anything; the others run small
 * system commands. Results come through callbacks, so those tests wait for an optional to be
 * filled before reading it. Path overrides are process-wide and must be cleared by the test that
 * sets them.
 */
#include "platform/process_runner.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

TEST(ProcessRunner, MacProgramsMapToTheirLinuxCounterparts) {
#if defined(Q_OS_MACOS)
    GTEST_SKIP() << "no mapping on macOS";
#else
    // The arguments given to caffeinate are not carried over. systemd-inhibit holds its lock while
    // its child runs, and cat runs until its input closes, so closing the input releases the lock.
    // The last two cases must pass through unchanged: osascript is mapped for the shutdown script,
    // not for other scripts.
    const struct {
        ProcessSpec in;
        ProcessSpec out;
    } cases[] = {
        {{"/usr/bin/caffeinate", {"-di", "-w", "42"}},
         {"systemd-inhibit",
          {"--what=sleep:idle", "--who=Velmora", "--why=Downloads in progress", "--mode=block",
           "cat"}}},
        {{"osascript", {"-e", "tell application \"System Events\" to shut down"}},
         {"systemctl", {"poweroff"}}},
        {{"open", {"/tmp/a.txt"}}, {"xdg-open", {"/tmp/a.txt"}}},
        {{"osascript", {"-e", "display dialog \"x\""}},
         {"osascript", {"-e", "display dialog \"x\""}}},
        {{"/bin/true", {"x"}}, {"/bin/true", {"x"}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ProcessRunner::resolve(c.in), c.out) << c.in.program.toStdString();
    }
#endif
}

TEST(ProcessRunner, TestsCanReplaceProgramPaths) {
    ProcessRunner::setProgramPath(kCaffeinateProgram, "/opt/fake/inhibit");
    EXPECT_EQ(ProcessRunner::resolve({kCaffeinateProgram, {}}).program, "/opt/fake/inhibit");
    // An empty path removes the override.
    ProcessRunner::setProgramPath(kCaffeinateProgram, {});
    ProcessRunner::setProgramPath("xdg-open", "/opt/fake/open");
#if !defined(Q_OS_MACOS)
    // The override applies after the mapping: open becomes xdg-open, which then becomes the fake
    // path.
    EXPECT_EQ(ProcessRunner::resolve({"open", {"u"}}), (ProcessSpec{"/opt/fake/open", {"u"}}));
#endif
    ProcessRunner::setProgramPath("xdg-open", {});
}

TEST(ProcessRunner, StartsAProgramThatEndsWhenItsInputCloses) {
    std::optional<StartResult> started;
    ProcessRunner::instance().start({"cat", {}}, [&](StartResult r) { started = std::move(r); });
    ASSERT_TRUE(test::waitUntil([&] { return started.has_value(); }));
    ASSERT_EQ(started->failure, StartFailure::none);
    auto process = started->process;
    EXPECT_TRUE(process->isRunning());
    std::optional<int> code;
    // Registered while cat is still waiting for input, so its exit cannot come before the callback
    // is in place.
    process->onExit([&](int c) { code = c; });
    process->closeStdin();
    ASSERT_TRUE(test::waitUntil([&] { return code.has_value(); }));
    EXPECT_EQ(*code, 0);
}

TEST(ProcessRunner, ATerminatedProgramReportsTheSignal) {
    std::optional<StartResult> started;
    // Sleeps far longer than the test needs, so the exit must come from terminate(). A death by
    // signal is reported as the negative signal number, here -15 for SIGTERM.
    ProcessRunner::instance().start({"sleep", {"30"}}, [&](StartResult r) { started = r; });
    ASSERT_TRUE(test::waitUntil([&] { return started.has_value(); }));
    ASSERT_TRUE(started->process);
    std::optional<int> code;
    started->process->onExit([&](int c) { code = c; });
    started->process->terminate();
    ASSERT_TRUE(test::waitUntil([&] { return code.has_value(); }));
    EXPECT_EQ(*code, -15);
}

TEST(ProcessRunner, AMissingProgramIsReportedAsNotFound) {
    std::optional<StartResult> started;
    ProcessRunner::instance().start({"/nonexistent/velmora-test-program", {}},
                                    [&](StartResult r) { started = r; });
    // There is no wait here: for a missing program the callback must have run by the time start()
    // returns. The same holds for run() below.
    ASSERT_TRUE(started.has_value());
    EXPECT_EQ(started->failure, StartFailure::notFound);
    std::optional<RunResult> ran;
    ProcessRunner::instance().run({"velmora-no-such-program", {}}, [&](RunResult r) { ran = r; });
    ASSERT_TRUE(ran.has_value());
    EXPECT_EQ(ran->failure, StartFailure::notFound);
}

TEST(ProcessRunner, RunCollectsTheExitCodeAndOutput) {
    std::optional<RunResult> ran;
    // Writes to both streams and exits with 3, to show that the outputs are kept apart and that a
    // nonzero exit code is not a start failure.
    ProcessRunner::instance().run({"sh", {"-c", "echo out; echo err >&2; exit 3"}},
                                  [&](RunResult r) { ran = r; });
    ASSERT_TRUE(test::waitUntil([&] { return ran.has_value(); }));
    EXPECT_EQ(ran->failure, StartFailure::none);
    EXPECT_EQ(ran->exitCode, 3);
    EXPECT_EQ(ran->stdOut, QByteArray("out\n"));
    EXPECT_EQ(ran->stdErr, QByteArray("err\n"));
}

}  // namespace
}  // namespace velmora
