#include "process.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>

namespace velmora::updater {
namespace {

TEST(ProcessWait, EndsOnceARealChildHasExited) {
    const pid_t child = startProgram("/bin/sleep", {"0.3"});
    // The application is not the updater's child: reap it elsewhere so that it vanishes.
    std::atomic<bool> reaped = false;
    std::thread reaper([&] {
        ::waitpid(child, nullptr, 0);
        reaped = true;
    });
    int probes = 0;
    waitForProcessExit(static_cast<uint32_t>(child), [&](std::chrono::milliseconds delay) {
        EXPECT_EQ(delay.count(), 250);
        ++probes;
        sleepFor(delay);
    });
    EXPECT_TRUE(reaped);
    EXPECT_GE(probes, 1);
    reaper.join();
}

TEST(ProcessWait, KeepsWaitingWhenTheProbeIsRefused) {
    // A child without the rights to signal this process: its probes fail with EPERM while this
    // process certainly exists.
    const pid_t target = ::getpid();
    const pid_t child = ::fork();
    if (child == 0) {
        const bool root = ::geteuid() == 0;
        if (root && ::setuid(65534) != 0)
            ::_exit(2);
        int sleeps = 0;
        waitForProcessExit(root ? static_cast<uint32_t>(target) : 1,
                           [&](std::chrono::milliseconds) {
                               if (++sleeps == 3)
                                   ::_exit(42);
                           });
        ::_exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_EQ(WEXITSTATUS(status), 42);
}

TEST(ProcessStart, ReportsAProgramThatCannotStart) {
    try {
        startProgram("/nonexistent/tool", {});
        ADD_FAILURE() << "started";
    } catch (const std::exception& error) {
        EXPECT_STREQ(error.what(), "io error: No such file or directory (os error 2)");
    }
}

}  // namespace
}  // namespace velmora::updater
