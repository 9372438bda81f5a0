/*
 * Checks how the host finds its folders, its socket and the application to start. Most tests pass
 * the inputs in as arguments, so the rules can be checked without touching the machine. One test
 * sets environment variables and calls resolvePaths to see that the real lookup follows the same
 * data folder rule. The candidate tests check list order, because firstExisting takes the earliest
 * path that exists.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <set>

#include "dev_candidates.h"
#include "harness.h"
#include "launcher.h"
#include "paths.h"

namespace velmora::nmh {
namespace {

TEST(HomeFolder, EnvironmentThenUserDatabase) {
    EXPECT_EQ(homeFolderFrom("/h", "/db"), "/h");
    // An empty value counts as unset, for the environment and for the user database alike.
    EXPECT_EQ(homeFolderFrom("", "/db"), "/db");
    EXPECT_EQ(homeFolderFrom(nullptr, "/db"), "/db");
    EXPECT_EQ(homeFolderFrom(nullptr, ""), std::nullopt);
    EXPECT_EQ(homeFolderFrom("", nullptr), std::nullopt);
}

// Socket and log live in the data folder, else in the per-user runtime folder, never in a
// shared folder.
TEST(HostPaths, DataFolderThenRuntimeFolderOnly) {
    struct Case {
        std::string dataFolder;
        const char* runtimeDir;
        NmhPaths expected;
    };
    // The runtime folder matters just when there is no data folder, and it must be an absolute
    // path: "relative" is treated like an unset one and leaves all paths empty.
    const Case cases[] = {
        {"/h/d", "/run/user/1", {"/h/d", "/h/d/velmora.sock", "/h/d/velmora_nmh.log"}},
        {"/h/d", nullptr, {"/h/d", "/h/d/velmora.sock", "/h/d/velmora_nmh.log"}},
        {"", "/run/user/1", {"", "/run/user/1/velmora.sock", "/run/user/1/velmora_nmh.log"}},
        {"", nullptr, {"", "", ""}},
        {"", "", {"", "", ""}},
        {"", "relative", {"", "", ""}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(pathsFor(c.dataFolder, c.runtimeDir), c.expected)
            << c.dataFolder << " | " << (c.runtimeDir ? c.runtimeDir : "(unset)");
    }
}

TEST(HostPaths, FollowTheSharedDataFolderRule) {
    nmhtest::TempDir home;
    const std::string data = nmhtest::dataFolderFor(home.path());
    ::setenv("HOME", home.path().c_str(), 1);
    const NmhPaths paths = resolvePaths();
    EXPECT_EQ(paths.dataFolder, data);
    EXPECT_EQ(paths.socket, data + "/velmora.sock");

    ::setenv("VELMORA_DATA_DIR", (home.path() + "/over").c_str(), 1);
    // The override names the data folder itself, so the socket sits directly inside it.
    EXPECT_EQ(resolvePaths().socket, home.path() + "/over/velmora.sock");
    ::unsetenv("VELMORA_DATA_DIR");

    // Uses the folder worked out from HOME, not the override, which is unset again by now.
    ensureDataFolder(data);
    struct stat st {};
    ASSERT_EQ(::stat(data.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(SocketPath, LengthAndZeroByteLimits) {
    // One slash and 102 letters make 103 bytes, the longest path accepted; 104 is refused. The
    // macOS address field has 104 bytes with the closing zero, the Linux one 108.
    EXPECT_TRUE(socketPathUsable("/" + std::string(102, 'a')));
    EXPECT_FALSE(socketPathUsable("/" + std::string(103, 'a')));
    // The explicit length of 4 keeps the zero byte in the string; the system would stop there and
    // use "/a" instead.
    EXPECT_FALSE(socketPathUsable(std::string("/a\0b", 4)));
    EXPECT_FALSE(socketPathUsable(""));
    // Too long fails without an attempt, even where the system would accept it.
    EXPECT_FALSE(bool(connectToSocket("/tmp/" + std::string(100, 'a'))));
}

TEST(AppCandidates, BesideTheHostThenDevelopmentBuildsOnlyInThose) {
    const auto beside = appCandidates("/opt/v");
    // The 12 development paths come after the 2 beside the host, hence 14; with an unknown host
    // folder just the 12 remain.
    ASSERT_EQ(beside.size(), NMH_DEV_CANDIDATES ? 14u : 2u);
    EXPECT_EQ(beside[0], "/opt/v/Velmora");
    EXPECT_EQ(beside[1], "/opt/v/velmora");
    // The root folder must not produce a double slash.
    EXPECT_EQ(appCandidates("/")[0], "/Velmora");
    EXPECT_EQ(appCandidates(std::nullopt).size(), NMH_DEV_CANDIDATES ? 12u : 0u);
}

TEST(AppCandidates, DevelopmentBuildOrder) {
    const auto dev = devBuildCandidates("/src");
    // The executable name changes fastest, then the bundle name, then the build kind, so entry 11
    // is 2*4 + 1*2 + 1: Profile, second bundle, second name.
    ASSERT_EQ(dev.size(), 12u);
    const std::string p = "/src/build/macos/Build/Products/";
    EXPECT_EQ(dev[0], p + "Debug/Velmora.app/Contents/MacOS/Velmora");
    EXPECT_EQ(dev[1], p + "Debug/Velmora.app/Contents/MacOS/velmora");
    EXPECT_EQ(dev[2], p + "Debug/velmora.app/Contents/MacOS/Velmora");
    EXPECT_EQ(dev[4], p + "Release/Velmora.app/Contents/MacOS/Velmora");
    EXPECT_EQ(dev[11], p + "Profile/velmora.app/Contents/MacOS/velmora");
    EXPECT_EQ(std::set<std::string>(dev.begin(), dev.end()).size(), 12u);
}

TEST(AppCandidates, FirstExistingWins) {
    const std::vector<std::string> candidates = {"a", "b", "c"};
    const auto existing = [](std::set<std::string> present) {
        // Copies the set, since the parameter is gone by the time the returned function is called.
        return [present](const std::string& p) { return present.count(p) > 0; };
    };
    EXPECT_EQ(firstExisting(candidates, existing({"b", "c"})), "b");
    // The candidate list decides the order, not the set of files present.
    EXPECT_EQ(firstExisting(candidates, existing({"c", "a"})), "a");
    EXPECT_EQ(firstExisting(candidates, existing({})), std::nullopt);
}

}  // namespace
}  // namespace velmora::nmh
