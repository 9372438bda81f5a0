/*
 * Checks the text of a log line and what appendLogLine leaves on disk. The formatter is tested
 * alone with fixed seconds, so no clock is involved. The file tests each work in a fresh temporary
 * folder and judge the result by content, size, mode or file type, since appendLogLine's result is
 * not looked at.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "harness.h"
#include "nmh_log.h"

namespace velmora::nmh {
namespace {

// A log above this many bytes is emptied before the next line.
constexpr std::int64_t kLimit = 262144;

TEST(LogLine, UtcTimeOfDayThenMessage) {
    struct Case {
        std::int64_t seconds;
        const char* line;
    };
    // Only the second within the UTC day counts: 1700000000 leaves 80000 after whole days, which
    // is 22:13:20. A negative time is clamped to midnight, not wrapped to 23:59:55.
    const Case cases[] = {
        {7 * 3600 + 5 * 60 + 9, "[07:05:09] NMH started\n"},
        {0, "[00:00:00] NMH started\n"},
        {-5, "[00:00:00] NMH started\n"},
        {1700000000, "[22:13:20] NMH started\n"},
        {86400 + 23 * 3600 + 59 * 60 + 59, "[23:59:59] NMH started\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(formatLogLine(c.seconds, "NMH started"), c.line) << c.seconds;
    }
}

class LogFileTest : public ::testing::Test {
protected:
    nmhtest::TempDir dir;
    // Must stay below dir, because members are initialised in declaration order and this one reads
    // dir.
    std::string path = dir.path() + "/velmora_nmh.log";
};

TEST_F(LogFileTest, CreatedPrivateAndAppended) {
    appendLogLine(path, "one", 1);
    appendLogLine(path, "two", 2);
    EXPECT_EQ(nmhtest::readFile(path), "[00:00:01] one\n[00:00:02] two\n");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(LogFileTest, EmptiedOnlyOverTheLimit) {
    // Exactly 262144 bytes is still appended to, giving 262160, as the new line is 16 bytes long.
    // One byte more and just the new line remains.
    for (const std::int64_t size : {kLimit, kLimit + 1}) {
        nmhtest::writeFile(path, std::string(size_t(size), 'x'), 0600);
        appendLogLine(path, "next", 0);
        const std::string content = nmhtest::readFile(path);
        if (size > kLimit) {
            EXPECT_EQ(content, "[00:00:00] next\n");
        } else {
            EXPECT_EQ(content.size(), size_t(size) + 16);
        }
    }
}

TEST_F(LogFileTest, NeverFollowsASymbolicLink) {
    const std::string target = dir.path() + "/elsewhere";
    // The target is over the limit, so following the link would change its size whether the line
    // was appended or the file emptied first.
    nmhtest::writeFile(target, std::string(size_t(kLimit + 10), 'x'));
    ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);
    appendLogLine(path, "line", 0);
    EXPECT_EQ(std::filesystem::file_size(target), size_t(kLimit + 10));
}

TEST_F(LogFileTest, NotARegularFileIsLeftAlone) {
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    appendLogLine(path, "line", 0);  // must not block on a pipe without a reader
    EXPECT_TRUE(std::filesystem::is_fifo(path));
}

TEST_F(LogFileTest, SomeoneElsesFileIsNotCut) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to hand the file to another user";
    }
    nmhtest::writeFile(path, std::string(size_t(kLimit + 1), 'x'), 0666);
    ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
    appendLogLine(path, "line", 0);
    // The line is still appended, 16 bytes, but the oversized content stays.
    EXPECT_EQ(std::filesystem::file_size(path), size_t(kLimit + 1 + 16));
}

TEST_F(LogFileTest, NoPathNoLog) {
    appendLogLine("", "line", 0);
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

}  // namespace
}  // namespace velmora::nmh
