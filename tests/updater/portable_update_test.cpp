/*
 * Runs whole folder updates on real files, with shell scripts standing in for the program. The
 * fixture points TMPDIR at a folder of its own, where the tests then look for extraction folders,
 * the log and the fallback marker. Each started script appends a line to a record file, so a test
 * must reap its children before it reads that record. Delays are noted instead of slept. Further
 * tests cover the helpers for the extraction folder, its root and the log.
 */
#include "portable_update.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <regex>

#include "archive_writer.h"
#include "extraction.h"
#include "test_files.h"
#include "updater_error.h"
#include "updater_log.h"
#include "updater_main.h"

namespace velmora::updater {
namespace {

namespace fs = std::filesystem;
using namespace velmora::updater::testing;

// Matches the prefix at position 0 only, so the log and the marker, which share the temporary
// folder, are not counted.
std::vector<std::string> extractionFolders(const std::string& temp) {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(temp)) {
        if (entry.path().filename().string().rfind("velmora_upd_", 0) == 0)
            found.push_back(entry.path());
    }
    return found;
}

// Gives each test a fresh temporary folder, program folder path and record path. The program
// folder itself is not created here; a test makes it by writing files into it.
class PortableUpdate : public ::testing::Test {
protected:
    PortableUpdate() {
        // Returns at once and keeps the delay in milliseconds, so a test can check the retry
        // schedule without waiting for it.
        _context.sleep = [this](std::chrono::milliseconds delay) {
            _sleeps.push_back(delay.count());
        };
        _context.productSite = "https://example.test";
    }
    // A test sets this variable in the test process itself; removing it here keeps it from
    // reaching later tests, even when an assertion ends the test early.
    ~PortableUpdate() override { ::unsetenv("__COMPAT_LAYER"); }

    // A zip holding a program that records its starts in "record".
    std::string zipWithProgram(const std::string& folder, std::vector<ZipItem> more = {}) {
        // Appending makes a second start visible as a second line. The form without a colon prints
        // "unset" only when the variable does not exist; an empty one would leave "new " alone.
        const std::string script =
            "#!/bin/sh\necho \"new ${__COMPAT_LAYER-unset}\" >> '" + _record + "'\n";
        // The mode holds the regular file type as well as the permissions: 0100000 plus 0755. The
        // program is added after the caller's items.
        more.push_back(
            {.name = folder + "run.sh", .data = script, .method = 8, .unixMode = 0100755});
        // Each call writes to the same path, so a second archive in one test replaces the first.
        const std::string zip = _dir / "update.zip";
        writeFile(zip, buildZip(more));
        return zip;
    }
    // A record that does not exist reads as empty, meaning that no script has started yet.
    std::string record() const { return fs::exists(_record) ? readFile(_record) : ""; }

    ScopedTempDirEnv _temp;
    // Must stay above the two paths below: members are initialised in declaration order, and both
    // are built from it.
    TempDir _dir;
    const std::string _program = _dir / "program";
    const std::string _record = _dir / "record.txt";
    UpdateContext _context;
    std::vector<long> _sleeps;
};

TEST_F(PortableUpdate, CopiesTheNewFilesAndRestarts) {
    const std::string data = sampleData(100000, 4);
    // The same files come once inside a single top folder and once without one; both must land
    // directly in the program folder.
    for (const std::string folder : {"velmora/", ""}) {
        SCOPED_TRACE(folder);
        fs::remove_all(_program);
        writeFile(_program + "/readme.txt", "old");
        writeFile(_program + "/only-here.txt", "kept");
        // A marker left by an earlier failure is expected to survive a successful update
        // unchanged.
        writeFile(_program + "/update_failed.marker", "earlier failure");
        const std::string zip =
            zipWithProgram(folder, {{.name = folder + "readme.txt", .data = "new"},
                                    {.name = folder + "lib/data.bin", .data = data, .method = 8}});
        ::setenv("__COMPAT_LAYER", "RunAsInvoker", 1);

        run_portable_zip(zip, _program, "run.sh", _context);
        // The script runs as a child process; without this wait its line could still be missing
        // when the record is read.
        reapChildren();

        EXPECT_EQ(readFile(_program + "/readme.txt"), "new");
        EXPECT_EQ(readFile(_program + "/lib/data.bin"), data);
        EXPECT_EQ(readFile(_program + "/only-here.txt"), "kept");
        EXPECT_EQ(readFile(_program + "/update_failed.marker"), "earlier failure");
        EXPECT_EQ(fileMode(_program + "/run.sh"), 0755u);
        // The exact text proves a single start, and that the value set above did not reach the new
        // program.
        EXPECT_EQ(record(), "new unset\n");
        EXPECT_FALSE(fs::exists(zip));
        EXPECT_TRUE(extractionFolders(_temp.path()).empty());
        // No delay was asked for, so the copy went through without a retry.
        EXPECT_TRUE(_sleeps.empty());
        fs::remove(_record);
    }
    const std::string log = _temp.log();
    // Each expected text starts at the bracket that closes the number in front of a log line,
    // since that number changes from run to run. The slash binds tighter than the plus, so the
    // archive path is joined first.
    for (const std::string& line :
         {"] portable-zip: zip=" + _dir / "update.zip" + " dir=" + _program + " exe=run.sh\n",
          std::string("] files copied\n"), "] restarting: " + _program + "/run.sh\n"}) {
        EXPECT_NE(log.find(line), std::string::npos) << line;
    }
}

// On Linux the tarball mode is the same folder update from a tar.gz, which keeps its modes.
TEST_F(PortableUpdate, ATarballReplacesTheFolderKeepsItsModesAndRestarts) {
    writeFile(_program + "/bin/velmora", "old", 0755);
    writeFile(_program + "/lib/velmora/libApp.so", "old library");
    // This text is both the new program and the content expected in its place afterwards.
    const std::string script = "#!/bin/sh\necho started >> '" + _record + "'\n";
    const std::string tar = _dir / "update.tar.gz";
    writeFile(tar, gzip(TarBuilder()
                            .folder("velmora-0.4.8")
                            .file("velmora-0.4.8/bin/velmora", script, 0755)
                            .file("velmora-0.4.8/lib/velmora/libApp.so", "new library")
                            .finish()));

    // The program is named relative to the folder, two levels down. The archive's top folder
    // "velmora-0.4.8" must not appear in the result: its "bin/velmora" replaces the old
    // "bin/velmora".
    run_tarball(tar, _program, "bin/velmora", _context);
    reapChildren();

    EXPECT_EQ(readFile(_program + "/bin/velmora"), script);
    EXPECT_EQ(fileMode(_program + "/bin/velmora"), 0755u);
    EXPECT_EQ(readFile(_program + "/lib/velmora/libApp.so"), "new library");
    EXPECT_EQ(record(), "started\n");
    EXPECT_FALSE(fs::exists(tar));
    EXPECT_TRUE(extractionFolders(_temp.path()).empty());
    EXPECT_NE(_temp.log().find("] tarball: tar=" + tar + " dir=" + _program + " exe=bin/velmora\n"),
              std::string::npos);
}

TEST_F(PortableUpdate, FailedCopyWritesTheMarkerAndRestartsTheOldProgram) {
    writeFile(_program + "/run.sh", "#!/bin/sh\necho old >> '" + _record + "'\n", 0755);
    // A folder that is not empty stands where the file "data.bin" must go. This blocks the copy
    // for root too, whom a read-only folder would not stop.
    writeFile(_program + "/data.bin/occupied", "a folder where the new file goes");
    const std::string zip = zipWithProgram("app/", {{.name = "app/data.bin", .data = "x"}});

    ::testing::internal::CaptureStderr();
    // The given process has already ended and been reaped, so waiting for it adds no delay, and
    // the delays recorded all belong to the copy.
    const int status = velmora_updater_main({"--pid", std::to_string(endedProcessId()), "--zip",
                                             zip, "--dir", _program, "--exe", "run.sh"},
                                            _context);
    const std::string stderrText = ::testing::internal::GetCapturedStderr();
    // The record is complete only after this. The later check takes any text, because the failed
    // copy may or may not have replaced "run.sh" before it stopped.
    reapChildren();

    const std::string error = "io error: Is a directory (os error 21)";
    EXPECT_EQ(status, 1);
    EXPECT_EQ(stderrText, "velmora_updater error: " + error + "\n");
    // The delay doubles each time, 3500 ms in all, which the fixture's callback skips.
    EXPECT_EQ(_sleeps, (std::vector<long>{500, 1000, 2000}));
    const std::vector<std::string> folders = extractionFolders(_temp.path());
    // Stops the test here if the count is wrong, because the next line reads the first element.
    ASSERT_EQ(folders.size(), 1u);
    // The marker must name the folder that holds the program files, not the extraction folder
    // around it, or the user would copy one level too many.
    const std::string source = folders[0] + "/app";
    EXPECT_EQ(
        readFile(_program + "/update_failed.marker"),
        "portable-copy-failed\n"
        "Automatic update could not replace the program files (the folder may be read-only, in a "
        "protected location such as \"Program Files\", or a file was locked by another program).\n"
        "\n"
        "The new version has been extracted to:\n" +
            source +
            "\n"
            "\n"
            "Please copy its contents over your Velmora folder manually, or download the latest "
            "version from https://example.test");
    // Group and others must not be able to write the marker; the read bits are left open because
    // they can depend on the umask.
    EXPECT_EQ(fileMode(_program + "/update_failed.marker") & 0022, 0u);
    // The program was started; the extracted files and the archive stay for the user.
    EXPECT_FALSE(record().empty());
    EXPECT_TRUE(fs::exists(zip));
    EXPECT_EQ(readFile(source + "/data.bin"), "x");
    const std::string log = _temp.log();
    EXPECT_NE(log.find("] copy failed: " + error + "\n"), std::string::npos);
    EXPECT_NE(log.find("] wrote failure marker: " + _program + "/update_failed.marker\n"),
              std::string::npos);
}

TEST_F(PortableUpdate, MarkerFallsBackToTheTemporaryFolderAndNeverFollowsALink) {
    // The program folder cannot be created, and a planted link waits at the marker's place.
    writeFile(_dir / "blocker", "a file, not a folder");
    // The path runs through a regular file, so neither the program folder nor a marker inside it
    // can be created, and only the temporary folder is left.
    const std::string program = _dir / "blocker/program";
    const std::string victim = _dir / "victim.txt";
    writeFile(victim, "untouched");
    // The target exists and can be written, so opening the marker through the link would visibly
    // change it.
    fs::create_symlink(victim, _temp.path() + "/update_failed.marker");
    const std::string zip = zipWithProgram("");
    EXPECT_THROW(run_portable_zip(zip, program, "run.sh", _context), UpdaterError);
    EXPECT_NE(_temp.log().find("] failed to write failure marker anywhere\n"), std::string::npos);
    EXPECT_EQ(readFile(victim), "untouched");

    // Without the link the marker lands in the temporary folder, rewritten whole.
    fs::remove(_temp.path() + "/update_failed.marker");
    // The filler is meant to be longer than the marker text: if the file were overwritten without
    // being cut, some of the '#' signs would remain at its end.
    writeFile(_temp.path() + "/update_failed.marker", std::string(5000, '#'));
    EXPECT_THROW(run_portable_zip(zipWithProgram(""), program, "run.sh", _context), UpdaterError);
    const std::string marker = _temp.path() + "/update_failed.marker";
    // A result of 0 means that the text begins with this line.
    EXPECT_EQ(readFile(marker).rfind("portable-copy-failed\n", 0), 0u);
    EXPECT_EQ(readFile(marker).find('#'), std::string::npos);
    EXPECT_NE(_temp.log().find("] wrote failure marker (temp): " + marker + "\n"),
              std::string::npos);
}

TEST_F(PortableUpdate, RejectedArchiveChangesNothingAndRestartsNothing) {
    writeFile(_program + "/readme.txt", "old");
    const std::string zip = _dir / "bad.zip";
    // The harmless entry comes first. Unpacking straight into the program folder would already
    // have replaced "readme.txt" by the time "../evil" is refused.
    writeFile(zip,
              buildZip({{.name = "readme.txt", .data = "new"}, {.name = "../evil", .data = "x"}}));
    try {
        run_portable_zip(zip, _program, "run.sh", _context);
        ADD_FAILURE() << "no error";
    } catch (const UpdaterError& error) {
        EXPECT_STREQ(error.what(), "path traversal detected in archive entry: ../evil");
    }
    EXPECT_EQ(readFile(_program + "/readme.txt"), "old");
    // The marker belongs to a failed copy; here the update ends before any copying, so none is
    // written.
    EXPECT_FALSE(fs::exists(_program + "/update_failed.marker"));
    EXPECT_TRUE(fs::exists(zip));
}

TEST(ExtractionFolder, IsNewPrivateAndNamedAfterTheProcess) {
    const ScopedTempDirEnv temp;
    const std::string first = createExtractionFolder();
    const std::string second = createExtractionFolder();
    EXPECT_NE(first, second);
    // The underscore after the process id closes the number, so id 12 cannot match a name made for
    // 123.
    EXPECT_EQ(first.rfind(temp.path() + "/velmora_upd_" + std::to_string(::getpid()) + "_", 0), 0u);
    EXPECT_EQ(fileMode(first), 0700u);
}

TEST(ExtractionRoot, TakesTheOnlyRealFolder) {
    const TempDir dir;
    // A lone real folder becomes the root. One more entry, even a hidden file, makes the
    // extraction folder itself the root, as does a lone link or file. An empty root text stands
    // for that folder.
    const struct {
        std::string name;
        std::vector<std::string> folders, files, links;
        std::string root;  // relative to the case's folder
    } cases[] = {
        {"single", {"app"}, {"app/x"}, {}, "/app"},
        {"hidden", {"app"}, {".DS_Store"}, {}, ""},
        {"link", {}, {}, {"app"}, ""},
        {"file", {}, {"app"}, {}, ""},
        {"empty", {}, {}, {}, ""},
    };
    for (const auto& c : cases) {
        const std::string folder = dir / c.name;
        fs::create_directories(folder);
        for (const auto& f : c.folders)
            fs::create_directories(folder + "/" + f);
        for (const auto& f : c.files)
            writeFile(folder + "/" + f, "");
        // The link leads to a folder that exists, so a check that follows links would wrongly take
        // it for a real one.
        for (const auto& l : c.links)
            fs::create_directory_symlink(dir.path(), folder + "/" + l);
        EXPECT_EQ(extraction_root(folder), folder + c.root) << c.name;
    }
    EXPECT_THROW(extraction_root(dir / "missing"), UpdaterError);
}

TEST(UpdaterLog, AppendsPrivatelyAndNeverFollowsALink) {
    const ScopedTempDirEnv temp;
    updater_log("one");
    updater_log("two");
    // The pattern must match the whole log, so it also proves that the second call appended and
    // that nothing else was written.
    EXPECT_TRUE(std::regex_match(temp.log(), std::regex("\\[[0-9]+\\] one\n\\[[0-9]+\\] two\n")))
        << temp.log();
    EXPECT_EQ(fileMode(temp.path() + "/velmora_updater.log") & 0022, 0u);

    const TempDir other;
    writeFile(other / "victim", "untouched");
    // The log has to go first, since a link cannot be created under a name already in use.
    fs::remove(temp.path() + "/velmora_updater.log");
    fs::create_symlink(other / "victim", temp.path() + "/velmora_updater.log");
    // The message is not looked for anywhere; the call only has to return without throwing and
    // leave the link's target alone.
    updater_log("three");
    EXPECT_EQ(readFile(other / "victim"), "untouched");
}

}  // namespace
}  // namespace velmora::updater
