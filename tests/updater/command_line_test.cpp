/*
 * Checks the updater's command line at three levels: the parser alone, whole runs inside the test
 * process, and the built program started through a shell. The whole runs call velmora_updater_main
 * with standard error captured, then compare its status, its message and the log. Whether the log
 * mentions the wait tells if a run failed before or after it.
 */
#include "command_line.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include "test_files.h"
#include "updater_error.h"
#include "updater_main.h"

namespace velmora::updater {
namespace {

using namespace velmora::updater::testing;

TEST(CommandLine, PidValues) {
    // The limits are those of an unsigned 32-bit number: 4294967295 passes and one more does not.
    // A minus sign counts as a bad digit. The last case expects the overflow error although a
    // letter follows, so the digits must be judged from left to right.
    const struct {
        std::string value;
        std::string error;  // empty when accepted
        uint32_t pid = 0;
    } cases[] = {
        {"+123", "", 123},
        {"4294967295", "", 4294967295u},
        {"-1", "invalid digit found in string"},
        {"+", "invalid digit found in string"},
        {"12a", "invalid digit found in string"},
        {" 12", "invalid digit found in string"},
        {"", "cannot parse integer from empty string"},
        {"4294967296", "number too large to fit in target type"},
        {"99999999999a", "number too large to fit in target type"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        try {
            // The closing --pid has no value; it must neither fail nor disturb the value read
            // before it.
            const CommandLine line = parseCommandLine({"--pid", c.value, "--pid"});
            // Reached when parsing succeeds, so a value that should have been refused fails here.
            EXPECT_EQ(c.error, "");
            EXPECT_EQ(line.pid, c.pid);
        } catch (const UpdaterError& error) {
            EXPECT_EQ(error.kind(), UpdaterError::Kind::InvalidArgument);
            EXPECT_EQ(error.what(), "invalid argument: --pid: " + c.error);
        }
    }
}

TEST(CommandLine, FlagsTakeTheNextArgumentAndTheLastValue) {
    // --zip takes "--dir" as its value even though it looks like a flag, which leaves "path" as a
    // stray argument. The second --exe replaces the first, and the last --dir has nothing after
    // it, so dir stays unset.
    const CommandLine line =
        parseCommandLine({"stray", "--zip", "--dir", "path", "--exe", "a", "--exe", "b", "--dir"});
    EXPECT_EQ(line.zip, "--dir");
    EXPECT_EQ(line.exe, "b");
    EXPECT_EQ(line.dir, std::nullopt);
}

// Whole runs with a process id that is already gone, so the wait ends at once.
class UpdaterRun : public ::testing::Test {
protected:
    struct Outcome {
        int status;
        std::string stderrText;
    };
    // Puts the ended process's id in place of DEAD, so the tables can be written before the id is
    // known; "+DEAD" keeps its plus sign. The arguments are a copy, so the caller's table is not
    // changed.
    Outcome run(std::vector<std::string> args) {
        for (std::string& arg : args) {
            if (const size_t at = arg.find("DEAD"); at != std::string::npos) {
                arg.replace(at, 4, std::to_string(_dead));
            }
        }
        ::testing::internal::CaptureStderr();
        const int status = velmora_updater_main(args);
        return {status, ::testing::internal::GetCapturedStderr()};
    }

    ScopedTempDirEnv _temp;
    const uint32_t _dead = endedProcessId();
};

TEST_F(UpdaterRun, CommandLineErrorsAndForeignModes) {
    // Ids 0 and 2147483648 parse as numbers but are refused as process ids. A mode flag without a
    // value does not select its mode: a bare --package-arch ends in the complaint about --zip.
    const struct {
        std::vector<std::string> args;
        std::string error;
        // True when the error is expected after the wait for the process, false when the arguments
        // are refused before it.
        bool waited;
    } cases[] = {
        {{}, "missing required argument: --pid", false},
        {{"--pid", "-1", "--zip"}, "invalid argument: --pid: invalid digit found in string", false},
        {{"--pid", "0", "--package-deb", "p"},
         "invalid argument: --pid: not a valid process id: 0",
         false},
        {{"--pid", "2147483648", "--package-deb", "p"},
         "invalid argument: --pid: not a valid process id: 2147483648",
         false},
        {{"--zip", "--dir", "x", "--pid", "DEAD"}, "missing required argument: --dir", false},
        {{"--pid", "DEAD", "--zip", "z", "--dir", "d"}, "missing required argument: --exe", false},
        {{"--pid", "DEAD", "--app-bundle", "A.app", "--install-dir", "/x"},
         "missing required argument: --zip",
         false},
        {{"--pid", "DEAD", "--package-arch"}, "missing required argument: --zip", false},
        {{"--pid", "DEAD", "--appimage-src", "a"},
         "missing required argument: --appimage-dst",
         false},
        {{"--pid", "DEAD", "--tarball", "t"}, "missing required argument: --dir", false},
        {{"--pid", "DEAD", "--tarball", "t", "--dir", "d"},
         "missing required argument: --exe",
         false},
        {{"--pid", "DEAD", "--tarball", "t", "--app-bundle", "A.app"},
         "missing required argument: --install-dir",
         false},
        {{"--installer", "setup.exe", "--zip", "z", "--dir", "d", "--exe", "e", "--pid", "DEAD"},
         "setup mode is only supported on Windows",
         true},
        {{"--pid", "DEAD", "--appimage-src", "a", "--appimage-dst", "b"},
         "appimage mode is only supported on Linux",
         true},
        // On Linux the tarball mode runs: the archive "t" is not there.
        {{"--pid", "DEAD", "--tarball", "t", "--dir", "d", "--exe", "e"},
         "io error: No such file or directory (os error 2)",
         true},
        {{"--pid", "DEAD", "--package-deb", "p"}, "deb mode is only supported on Linux", true},
        {{"--pid", "DEAD", "--package-arch", "p"}, "arch mode is only supported on Linux", true},
    };
    // The cases share one log, which is emptied at the end of each round. Otherwise the searches
    // could match lines from an earlier case.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        const Outcome outcome = run(c.args);
        EXPECT_EQ(outcome.status, 1);
        // Compared in full, so any additional output on standard error fails the case.
        EXPECT_EQ(outcome.stderrText, "velmora_updater error: " + c.error + "\n");
        EXPECT_NE(_temp.log().find("] velmora_updater error: " + c.error + "\n"),
                  std::string::npos);
        EXPECT_EQ(_temp.log().find("started, waiting") != std::string::npos, c.waited);
        ::truncate((_temp.path() + "/velmora_updater.log").c_str(), 0);
    }
}

TEST_F(UpdaterRun, SetupLogsTheInstallerAfterTheWait) {
    // The later --pid must win, or the run would wait for process 1. The log is expected to show
    // the number without its plus sign.
    run({"--pid", "1", "--pid", "+DEAD", "--installer", "/x/setup.exe"});
    const std::string log = _temp.log();
    const size_t started = log.find("] started, waiting for pid=" + std::to_string(_dead) + "\n");
    const size_t exited = log.find("] main process exited, proceeding with update\n");
    const size_t setup = log.find("] setup: installer=/x/setup.exe\n");
    // npos is the largest size_t, so a missing line can pass as the right side of a less-than
    // check. A missing exit line fails as the left side of the second one, but a missing setup
    // line needs its own check at the end.
    ASSERT_NE(started, std::string::npos);
    EXPECT_LT(started, exited);
    EXPECT_LT(exited, setup);
    EXPECT_NE(setup, std::string::npos);
}

TEST(UpdaterProgram, ReportsOnStandardErrorWithStatusOne) {
    const ScopedTempDirEnv temp;
    // popen passes on standard output alone, so the shell has to redirect standard error into it.
    FILE* pipe = ::popen(VELMORA_UPDATER_BINARY " 2>&1", "r");
    ASSERT_NE(pipe, nullptr);
    char buffer[256] = {};
    // fread keeps reading until the program closes the pipe or 255 bytes have arrived, so the
    // message cannot come back in part.
    const size_t got = std::fread(buffer, 1, sizeof buffer - 1, pipe);
    // pclose waits for the program and returns a wait status, from which WEXITSTATUS takes the
    // exit code.
    const int status = ::pclose(pipe);
    EXPECT_EQ(std::string(buffer, got),
              "velmora_updater error: missing required argument: --pid\n");
    EXPECT_EQ(WEXITSTATUS(status), 1);
}

}  // namespace
}  // namespace velmora::updater
