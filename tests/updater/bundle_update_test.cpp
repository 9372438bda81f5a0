/*
 * Runs run_macos_app on a small packed bundle and compares the whole install folder with an
 * expected tree. The fixture points the temporary folder at a place of its own and swaps the open
 * and xattr tools for scripts whose recorded calls are read back. One test covers successful
 * updates with and without an old bundle; the others make the update fail and check that the
 * installed bundle is unchanged, the last one then repeating the update with a working cp.
 */
#include "bundle_update.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "archive_writer.h"
#include "test_files.h"
#include "updater_error.h"

namespace velmora::updater {
namespace {

namespace fs = std::filesystem;
using namespace velmora::updater::testing;

const std::string kBundle = "Velmora.app";

class BundleUpdate : public ::testing::Test {
protected:
    explicit BundleUpdate(const std::string& tempBase = "/tmp") : _temp(tempBase) {
        _context.openTool = _dir / "tools/open";
        _context.xattrTool = _dir / "tools/xattr";
        _context.cpTool = "/bin/cp";
        writeRecordingScript(_context.openTool, _dir / "open.txt");
        writeRecordingScript(_context.xattrTool, _dir / "xattr.txt");
    }

    // The prefix is the folder above the bundle inside the archive: "pkg/" gives pkg/Velmora.app,
    // while "" puts the bundle at the top. Repeated calls write to the same path.
    std::string archive(const std::string& prefix) {
        const std::string path = _dir / "update.tar.gz";
        writeFile(path,
                  gzip(TarBuilder()
                           .folder(prefix + kBundle + "/Contents/")
                           .file(prefix + kBundle + "/Contents/MacOS/Velmora", "new binary", 0755)
                           .file(prefix + kBundle + "/Contents/Info.plist", "new plist")
                           .symlink(prefix + kBundle + "/Contents/Current", "MacOS")
                           .file(prefix + "../outside.txt", "skipped")
                           .finish()));
        return path;
    }
    // Old.txt has no counterpart in the archive, so it shows whether the old bundle was replaced
    // or merely merged with the new one.
    void installOld() {
        writeFile(_installDir + "/" + kBundle + "/Contents/MacOS/Velmora", "old binary", 0755);
        writeFile(_installDir + "/" + kBundle + "/Contents/Old.txt", "old only");
    }
    std::map<std::string, std::string> installed() { return treeOf(_installDir); }
    // A tool that left no record yields "", so a test can compare with "" to check that it was not
    // called.
    std::string recorded(const std::string& tool) {
        return fs::exists(_dir / (tool + ".txt")) ? readFile(_dir / (tool + ".txt")) : "";
    }

    ScopedTempDirEnv _temp;
    TempDir _dir;
    // Must stay below _dir, since members are initialised in order of declaration and this one is
    // built from it.
    const std::string _installDir = _dir / "Applications";
    UpdateContext _context;
};

// Compared as a whole map, so a leftover Old.txt or an extracted outside.txt in the install folder
// fails the test too.
const std::map<std::string, std::string> kNewTree = {
    {kBundle, "<dir>"},
    {kBundle + "/Contents", "<dir>"},
    {kBundle + "/Contents/MacOS", "<dir>"},
    {kBundle + "/Contents/MacOS/Velmora", "new binary"},
    {kBundle + "/Contents/Info.plist", "new plist"},
    {kBundle + "/Contents/Current", "-> MacOS"},
};

TEST_F(BundleUpdate, ReplacesTheBundleAndOpensIt) {
    for (const bool hadOld : {true, false}) {
        SCOPED_TRACE(hadOld);
        fs::remove_all(_installDir);
        fs::create_directories(_installDir);
        if (hadOld)
            installOld();
        const std::string tarball = archive("pkg/");

        run_macos_app(tarball, kBundle, _installDir, _context);
        reapChildren();

        EXPECT_EQ(installed(), kNewTree);
        EXPECT_EQ(fileMode(_installDir + "/" + kBundle + "/Contents/MacOS/Velmora"), 0755u);
        EXPECT_EQ(recorded("open"), _installDir + "/" + kBundle + " unset\n");
        // The second round has no working xattr tool, so there is no call to look at.
        if (hadOld) {
            // rfind with position 0 tests for a prefix; the rest of the extraction folder's name
            // is left open.
            EXPECT_EQ(recorded("xattr").rfind(
                          "-dr com.apple.quarantine " + _temp.path() + "/velmora_upd_", 0),
                      0u);
        }
        EXPECT_FALSE(fs::exists(tarball));
        // Just one entry may remain, which also proves that the extraction folder was removed.
        EXPECT_EQ(std::distance(fs::directory_iterator(_temp.path()), fs::directory_iterator()),
                  1);  // the log
        EXPECT_NE(_temp.log().find("] reopened: " + _installDir + "/" + kBundle + "\n"),
                  std::string::npos);
        // Without this the second round could pass on calls recorded in the first.
        fs::remove(_dir / "open.txt");
        fs::remove(_dir / "xattr.txt");
        _context.xattrTool = "/nonexistent/xattr";  // a missing tool does not stop the second run
    }
}

TEST_F(BundleUpdate, BundleAloneAtTheTopIsNotFound) {
    installOld();
    const std::map<std::string, std::string> before = installed();
    const std::string tarball = archive("");
    try {
        run_macos_app(tarball, kBundle, _installDir, _context);
        ADD_FAILURE() << "no error";
    } catch (const UpdaterError& error) {
        // The marker is 11 characters long, so root starts at the path and still includes the
        // closing parenthesis. That is why the expected message below adds none.
        const std::string root = error.detail().substr(error.detail().find("(looked in ") + 11);
        EXPECT_EQ(error.what(), kBundle + " not found in extracted archive (looked in " + root);
        EXPECT_EQ(root.rfind(_temp.path() + "/velmora_upd_", 0), 0u);
        EXPECT_EQ(root.substr(root.size() - kBundle.size() - 1), kBundle + ")");
    }
    EXPECT_EQ(installed(), before);
    EXPECT_TRUE(fs::exists(tarball));
    EXPECT_EQ(recorded("open"), "");
}

TEST_F(BundleUpdate, DamagedArchiveLeavesTheInstalledBundle) {
    installOld();
    const std::map<std::string, std::string> before = installed();
    const std::string tarball = archive("pkg/");
    const std::string packed = readFile(tarball);
    // The cut takes the 8-byte gzip trailer and the end of the compressed data, so unpacking
    // cannot complete.
    writeFile(tarball, packed.substr(0, packed.size() - 40));
    EXPECT_THROW(run_macos_app(tarball, kBundle, _installDir, _context), UpdaterError);
    EXPECT_EQ(installed(), before);
    EXPECT_TRUE(fs::exists(tarball));
}

// The extraction folder on another volume than the install folder: rename fails, cp -a copies.
class BundleUpdateAcrossVolumes : public BundleUpdate {
protected:
    BundleUpdateAcrossVolumes() : BundleUpdate("/dev/shm") {}
    void SetUp() override {
        struct stat a, b;
        // On a shared device rename would succeed and cp would not be needed, so the test would
        // prove nothing.
        if (::stat("/dev/shm", &a) != 0 || ::stat(_dir.path().c_str(), &b) != 0 ||
            a.st_dev == b.st_dev) {
            GTEST_SKIP() << "no second volume";
        }
    }
};

TEST_F(BundleUpdateAcrossVolumes, CopiesWithCpAndKeepsTheOldBundleWhenCpFails) {
    installOld();
    const std::map<std::string, std::string> before = installed();
    // Exits with an error without copying anything, which stands for a failed copy.
    _context.cpTool = "/bin/false";
    try {
        run_macos_app(archive("pkg/"), kBundle, _installDir, _context);
        ADD_FAILURE() << "no error";
    } catch (const UpdaterError& error) {
        EXPECT_EQ(error.what(), "cp -a failed to copy " + kBundle);
    }
    EXPECT_EQ(installed(), before);

    _context.cpTool = "/bin/cp";
    run_macos_app(archive("pkg/"), kBundle, _installDir, _context);
    reapChildren();
    EXPECT_EQ(installed(), kNewTree);
    // The mode has to survive the copy as well, not just the contents.
    EXPECT_EQ(fileMode(_installDir + "/" + kBundle + "/Contents/MacOS/Velmora"), 0755u);
}

}  // namespace
}  // namespace velmora::updater
