#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <set>

#include "harness.h"
#include "launcher.h"
#include "paths.h"

namespace velmora::nmh {
namespace {

TEST(HomeFolder, EnvironmentThenUserDatabase) {
    EXPECT_EQ(homeFolderFrom("/h", "/db"), "/h");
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
    EXPECT_EQ(resolvePaths().socket, home.path() + "/over/velmora.sock");
    ::unsetenv("VELMORA_DATA_DIR");

    ensureDataFolder(data);
    struct stat st {};
    ASSERT_EQ(::stat(data.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(SocketPath, LengthAndZeroByteLimits) {
    EXPECT_TRUE(socketPathUsable("/" + std::string(102, 'a')));
    EXPECT_FALSE(socketPathUsable("/" + std::string(103, 'a')));
    EXPECT_FALSE(socketPathUsable(std::string("/a\0b", 4)));
    EXPECT_FALSE(socketPathUsable(""));
    // Too long fails without an attempt, even where the system would accept it.
    EXPECT_FALSE(bool(connectToSocket("/tmp/" + std::string(100, 'a'))));
}

TEST(AppCandidates, BesideTheHostFirstThenDevelopmentBuilds) {
    const auto none = appCandidates(std::nullopt, std::nullopt);
    EXPECT_TRUE(none.empty());

    const auto beside = appCandidates("/opt/v", std::nullopt);
    EXPECT_EQ(beside, (std::vector<std::string>{"/opt/v/Velmora", "/opt/v/velmora"}));

    const auto all = appCandidates("/opt/v", "/src");
    ASSERT_EQ(all.size(), 14u);
    const std::string p = "/src/build/macos/Build/Products/";
    EXPECT_EQ(all[2], p + "Debug/Velmora.app/Contents/MacOS/Velmora");
    EXPECT_EQ(all[3], p + "Debug/Velmora.app/Contents/MacOS/velmora");
    EXPECT_EQ(all[4], p + "Debug/velmora.app/Contents/MacOS/Velmora");
    EXPECT_EQ(all[6], p + "Release/Velmora.app/Contents/MacOS/Velmora");
    EXPECT_EQ(all[13], p + "Profile/velmora.app/Contents/MacOS/velmora");
    EXPECT_EQ(std::set<std::string>(all.begin(), all.end()).size(), 14u);

    const auto devOnly = appCandidates(std::nullopt, "/src");
    EXPECT_EQ(devOnly, std::vector<std::string>(all.begin() + 2, all.end()));
}

TEST(AppCandidates, FirstExistingWins) {
    const std::vector<std::string> candidates = {"a", "b", "c"};
    const auto existing = [](std::set<std::string> present) {
        return [present](const std::string& p) { return present.count(p) > 0; };
    };
    EXPECT_EQ(firstExisting(candidates, existing({"b", "c"})), "b");
    EXPECT_EQ(firstExisting(candidates, existing({"c", "a"})), "a");
    EXPECT_EQ(firstExisting(candidates, existing({})), std::nullopt);
}

TEST(AppCandidates, DevelopmentBuildsOnlyWhenConfigured) {
    EXPECT_EQ(devBuildRoot().has_value(), bool(NMH_DEV_CANDIDATES));
}

}  // namespace
}  // namespace velmora::nmh
