/*
 * Builds small tar archives in memory, compresses them, unpacks them into real folders and
 * inspects what appears on disk. The fixture gives each archive its own numbered output folder
 * beside the others, so anything that escapes would land in the shared parent, where the tests
 * look for it. Successful runs are compared as a whole tree; failing ones are compared by their
 * error text.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "archive_writer.h"
#include "bundle_update.h"
#include "test_files.h"
#include "updater_error.h"

namespace velmora::updater {
namespace {

using namespace velmora::updater::testing;

class TarUnpack : public ::testing::Test {
protected:
    // Unpacks the gzip-compressed bytes into a fresh folder and returns its path.
    std::string unpack(const std::string& tarBytes) {
        // Counting up keeps archives within one test apart: the first goes to "1.tar.gz" and
        // "out1", the next to "2.tar.gz" and "out2".
        const std::string name = std::to_string(++_count);
        writeFile(_dir / (name + ".tar.gz"), gzip(tarBytes));
        const std::string out = _dir / ("out" + name);
        std::filesystem::create_directories(out);
        unpackTarGz(_dir / (name + ".tar.gz"), out);
        return out;
    }
    // Turns the outcome into text, so an archive that unpacks by mistake shows up as "no error" in
    // the comparison. Exceptions of other types pass through and fail the test.
    std::string failure(const std::string& tarBytes) {
        try {
            unpack(tarBytes);
        } catch (const UpdaterError& error) {
            return error.what();
        }
        return "no error";
    }

    TempDir _dir;
    int _count = 0;
};

TEST_F(TarUnpack, RestoresFilesFoldersLinksAndLongNames) {
    // At 124 characters the path exceeds the 100 bytes of a tar header's name field, so the
    // archive needs one of the two long name extensions. The link target further down, 129
    // characters, does the same for the link field.
    const std::string longFolder = "top/" + std::string(120, 'd');
    for (const auto style : {TarBuilder::LongNames::Gnu, TarBuilder::LongNames::Pax}) {
        SCOPED_TRACE(static_cast<int>(style));
        const std::string out = unpack(TarBuilder(style)
                                           .folder("top/", 0750)
                                           .file("top/bin/run", "#!/bin/sh\n", 0755, 1600000000)
                                           .file("./top/readme", "read me", 0640)
                                           .symlink("top/current", "bin")
                                           .hardlink("top/readme2", "top/readme")
                                           .hardlink("top/current2", "top/current")
                                           .file(longFolder + "/deep.txt", "deep")
                                           .symlink("top/far", std::string(120, 'd') + "/deep.txt")
                                           .file("/rooted.txt", "slash dropped")
                                           .finish());
        // "top/bin" and the long folder have no entries of their own and must be created as
        // parents. A leading "./" or slash is dropped, and a hard link to a symbolic link shows up
        // as that link, not as its target.
        EXPECT_EQ(treeOf(out), (std::map<std::string, std::string>{
                                   {"top", "<dir>"},
                                   {"top/bin", "<dir>"},
                                   {"top/bin/run", "#!/bin/sh\n"},
                                   {"top/readme", "read me"},
                                   {"top/current", "-> bin"},
                                   {"top/readme2", "read me"},
                                   {"top/current2", "-> bin"},
                                   {longFolder, "<dir>"},
                                   {longFolder + "/deep.txt", "deep"},
                                   {"top/far", "-> " + std::string(120, 'd') + "/deep.txt"},
                                   {"rooted.txt", "slash dropped"},
                               }));
        EXPECT_EQ(fileMode(out + "/top"), 0750u);
        EXPECT_EQ(fileMode(out + "/top/bin/run"), 0755u);
        EXPECT_EQ(fileMode(out + "/top/readme"), 0640u);
        struct stat run, readme, readme2;
        ASSERT_EQ(::stat((out + "/top/bin/run").c_str(), &run), 0);
        EXPECT_EQ(run.st_mtime, 1600000000);
        ::stat((out + "/top/readme").c_str(), &readme);
        ::stat((out + "/top/readme2").c_str(), &readme2);
        // Equal inode numbers prove a real hard link; a copy would have the same content and pass
        // the tree comparison.
        EXPECT_EQ(readme.st_ino, readme2.st_ino);
    }
}

TEST_F(TarUnpack, SkipsDotDotEntriesAndGoesOn) {
    // The first name would resolve from "out1/top" to a file beside "out1". The next two name no
    // file inside the folder. None of them raises an error, and the last entry proves that
    // unpacking continues.
    const std::string out = unpack(TarBuilder()
                                       .file("top/../../escaped.txt", "x")
                                       .file("..", "x")
                                       .file("./", "x")
                                       .file("top/after.txt", "after")
                                       .finish());
    EXPECT_EQ(treeOf(out),
              (std::map<std::string, std::string>{{"top", "<dir>"}, {"top/after.txt", "after"}}));
    EXPECT_FALSE(std::filesystem::exists(_dir / "escaped.txt"));
}

TEST_F(TarUnpack, RefusesLinksThatLeaveTheFolder) {
    // A sibling of the output folder, so "../../outside" seen from "out2/top" leads to a folder
    // that really exists.
    const std::string outside = _dir / "outside";
    std::filesystem::create_directories(outside);
    // In the last two cases "a" points to "s/..", which is "d1" while "s" leads to "d1/d2", but
    // the parent of the output folder once "s" leads to ".". The first of them has no entry after
    // that change and must still fail naming "a", so checking links only as they are created is
    // not enough.
    const struct {
        std::string archive;
        std::string entry;
    } cases[] = {
        {TarBuilder().symlink("top/etc", "/etc").finish(), "top/etc"},
        {TarBuilder().symlink("top/up", "../../outside").finish(), "top/up"},
        {TarBuilder().file("a.txt", "a").hardlink("top/h", "../outside/x").finish(), "top/h"},
        // A hard link to a symbolic link that is inside where it stands but not where the new
        // link stands.
        {TarBuilder().folder("d/").symlink("d/q", "..").hardlink("h", "d/q").finish(), "h"},
        // Each link reads as inside, but replacing "s" makes "a" lead one level up.
        {TarBuilder()
             .folder("d1/d2/")
             .symlink("s", "d1/d2")
             .symlink("a", "s/..")
             .symlink("s", ".")
             .finish(),
         "a"},
        // The same, then written through before the end.
        {TarBuilder()
             .folder("d1/d2/")
             .symlink("s", "d1/d2")
             .symlink("a", "s/..")
             .symlink("s", ".")
             .file("a/x", "x")
             .finish(),
         "a/x"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(failure(c.archive), std::string("io error: refusing ") + c.entry +
                                          ": it leads outside the extraction folder");
    }
    // This is where "a/x" would have landed if the write had gone through the redirected link.
    EXPECT_FALSE(std::filesystem::exists(_dir / "x"));
    EXPECT_TRUE(std::filesystem::is_empty(outside));
}

TEST_F(TarUnpack, DamagedArchivesFailToIterate) {
    const std::string archive = TarBuilder().file("a.bin", sampleData(20000, 3)).finish();
    // Changing 'a' to 'b' raises the sum of the header bytes by one, so the stored checksum no
    // longer fits.
    std::string badChecksum = archive;
    badChecksum[0] = 'b';
    // The cut at 5000 falls inside the file's 20000 bytes of data, after an intact header.
    for (const std::string& bytes : {archive.substr(0, 5000), badChecksum}) {
        EXPECT_EQ(failure(bytes), "io error: failed to iterate over archive");
    }
    // Here the compressed bytes are cut, not the tar inside. The fixture's helper compresses what
    // it is given, so it cannot produce this case and the unpacker is called directly.
    const std::string packed = gzip(archive);
    writeFile(_dir / "cut.tar.gz", packed.substr(0, packed.size() / 2));
    std::filesystem::create_directories(_dir / "cut");
    try {
        unpackTarGz(_dir / "cut.tar.gz", _dir / "cut");
        ADD_FAILURE() << "no error";
    } catch (const UpdaterError& error) {
        EXPECT_STREQ(error.what(), "io error: failed to iterate over archive");
    }
}

}  // namespace
}  // namespace velmora::updater
