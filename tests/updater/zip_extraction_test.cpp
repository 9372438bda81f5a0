/*
 * Builds zip archives in memory or with an outside tool, unpacks them with extractZipArchive and
 * compares the resulting tree, permissions and error texts. Archive bytes go through extract(),
 * which saves them and passes the file on to extractFile(); an archive already on disk goes
 * straight to extractFile(). Both draw on one counter and one temporary folder per test, so an
 * output folder's number depends on the calls made before it. Failures have to arrive as
 * UpdaterError and are told apart by their text.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

#include "archive_writer.h"
#include "file_util.h"
#include "portable_update.h"
#include "process.h"
#include "test_files.h"
#include "updater_error.h"
#include "zip_reader.h"

namespace velmora::updater {
namespace {

using namespace velmora::updater::testing;

class ZipExtraction : public ::testing::Test {
protected:
    // Extracts the zip bytes into a fresh folder and returns its path.
    std::string extract(const std::string& zipBytes) {
        // One extract() call uses two numbers, one here and one in extractFile(): the first call
        // writes archive1.zip and unpacks into out2, the second uses archive3.zip and out4.
        const std::string zip = _dir / ("archive" + std::to_string(++_count) + ".zip");
        writeFile(zip, zipBytes);
        return extractFile(zip);
    }
    std::string extractFile(const std::string& zip) {
        const std::string out = _dir / ("out" + std::to_string(++_count));
        std::filesystem::create_directories(out);
        extractZipArchive(zip, out);
        return out;
    }

    TempDir _dir;
    int _count = 0;
};

TEST_F(ZipExtraction, EveryMethodWrittenHereRoundTrips) {
    const std::string data = sampleData(300000, 1);
    // In the zip format's numbering 0 is stored, 8 deflate, 93 Zstandard and 95 xz. The empty file
    // runs each decoder on an entry without content.
    for (const uint16_t method : {0, 8, 93, 95}) {
        SCOPED_TRACE(method);
        const std::string out =
            extract(buildZip({{.name = "app/"},
                              {.name = "app/data.bin", .data = data, .method = method},
                              {.name = "app/empty.txt", .method = method}}));
        EXPECT_EQ(treeOf(out),
                  (std::map<std::string, std::string>{
                      {"app", "<dir>"}, {"app/data.bin", data}, {"app/empty.txt", ""}}));
    }
}

TEST_F(ZipExtraction, SevenZipMethodsRoundTrip) {
    if (std::string(VELMORA_7ZZ).empty())
        GTEST_SKIP() << "7zz is not installed";
    const std::string source = _dir / "src/app";
    writeFile(source + "/data.bin", sampleData(600000, 2));
    writeFile(source + "/run.sh", "#!/bin/sh\n", 0755);
    writeFile(source + "/sub/empty.txt", "");
    const struct {
        const char* name;
        uint16_t method;
    } methods[] = {{"Deflate64", 9}, {"BZip2", 12}, {"LZMA", 14}};
    for (const auto& m : methods) {
        SCOPED_TRACE(m.name);
        const std::string zip = _dir / (std::string(m.name) + ".zip");
        // 7zz stores the folder under its last path part, so the names begin with "app/" and the
        // output is compared from out + "/app".
        ASSERT_EQ(runProgram(VELMORA_7ZZ,
                             {"a", "-bso0", "-tzip", std::string("-mm=") + m.name, zip, source}),
                  0);
        UniqueFd fd(::open(zip.c_str(), O_RDONLY));
        const ZipArchive archive(fd.get());
        // Confirms that 7zz really used the requested method, since a silent fallback would leave
        // that decoder untested. Only data.bin is checked, because an empty or tiny file may be
        // stored another way.
        for (const ZipEntry& entry : archive.entries()) {
            if (entry.name == "app/data.bin") {
                EXPECT_EQ(entry.method, m.method);
            }
        }
        const std::string out = extractFile(zip);
        EXPECT_EQ(treeOf(out + "/app"), treeOf(source));
        // treeOf() reports contents but no modes, so the executable bit needs its own check.
        EXPECT_EQ(fileMode(out + "/app/run.sh"), 0755u);
    }
}

TEST_F(ZipExtraction, NamesPermissionsAndZip64) {
    // A "./" prefix or middle part is dropped, and "./" alone adds nothing. Without the UTF-8
    // flag, byte 0x81 is read as cp437 and becomes "ü" (C3 BC); with the flag the bytes are kept.
    // A trailing backslash marks a folder, yet stays in its name.
    const std::vector<ZipItem> items = {
        {.name = "./top.txt", .data = "top"},
        {.name = "./"},
        {.name = "a/./b.txt", .data = "b"},
        {.name = "\x81"
                 "ber.txt",
         .data = "cp437"},
        {.name = "gr\xC3\xB6\xC3\x9F"
                 "e.txt",
         .data = "utf8",
         .utf8 = true},
        {.name = "bin/tool", .data = "#!/bin/sh\n", .method = 8, .unixMode = 0100755},
        {.name = "win\\"},
    };
    for (const bool zip64 : {false, true}) {
        SCOPED_TRACE(zip64);
        const std::string out = extract(buildZip(items, zip64));
        EXPECT_EQ(treeOf(out), (std::map<std::string, std::string>{
                                   {"top.txt", "top"},
                                   {"a", "<dir>"},
                                   {"a/b.txt", "b"},
                                   {"\xC3\xBC"
                                    "ber.txt",
                                    "cp437"},
                                   {"gr\xC3\xB6\xC3\x9F"
                                    "e.txt",
                                    "utf8"},
                                   {"bin", "<dir>"},
                                   {"bin/tool", "#!/bin/sh\n"},
                                   {"win\\", "<dir>"},
                               }));
        // The stored mode 0100755 is a regular file's type bits plus 0755; only the permission
        // part shows here.
        EXPECT_EQ(fileMode(out + "/bin/tool"), 0755u);
    }
}

TEST_F(ZipExtraction, FailuresCarryTheirTexts) {
    // Each case spoils one thing: the checksum, the encryption flag, the method number, the packed
    // bytes or the path. "a/.." is refused although it would resolve to the output folder itself.
    const struct {
        std::vector<ZipItem> items;
        std::string error;  // the start of the text
    } cases[] = {
        {{{.name = "a.txt", .data = "hello", .method = 8, .crc = 0x12345678}},
         "io error: Invalid checksum"},
        {{{.name = "a.txt", .data = "hello", .encrypted = true}},
         "zip error: unsupported Zip archive: Password required to decrypt file"},
        {{{.name = "a.txt", .data = "hello", .method = 77}},
         "zip error: unsupported Zip archive: Compression method not supported"},
        {{{.name = "a.txt", .data = "hello", .method = 8, .packed = "\xff\xff\xff"}},
         "io error: deflate data is corrupt"},
        {{{.name = "a.txt",
           .data = "hello",
           .method = 95,
           .packed = "\xfd"
                     "7zXZ"}},
         "io error: xz data is"},
        {{{.name = "ok.txt", .data = "ok"}, {.name = "../evil.txt", .data = "x"}},
         "path traversal detected in archive entry: ../evil.txt"},
        {{{.name = "/etc/evil", .data = "x"}},
         "path traversal detected in archive entry: /etc/evil"},
        {{{.name = "a/../../evil", .data = "x"}},
         "path traversal detected in archive entry: a/../../evil"},
        {{{.name = "a/..", .data = "x"}}, "path traversal detected in archive entry: a/.."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        try {
            // The sixth case, with ok.txt before the bad path, makes counter steps 11 and 12,
            // which is why its output is looked up in out12 below. Adding a case ahead of it
            // shifts that number.
            extract(buildZip(c.items));
            ADD_FAILURE() << "no error";
        } catch (const UpdaterError& error) {
            // rfind with position 0 matches only at the start, so a case may give just the stable
            // beginning of a message.
            EXPECT_EQ(std::string(error.what()).rfind(c.error, 0), 0u) << error.what();
        }
    }
    // Entries before the bad one stay extracted; nothing lands outside.
    EXPECT_EQ(readFile(_dir / "out12/ok.txt"), "ok");
    // From out12, "../evil.txt" would land directly in _dir.
    EXPECT_FALSE(std::filesystem::exists(_dir / "evil.txt"));
}

TEST_F(ZipExtraction, ArchivesTheReaderRejects) {
    // The last 22 bytes are the end record of a zip without a comment. Joined to only the first 10
    // bytes, that record is still found, but its directory offset no longer fits the shortened
    // file.
    const std::string valid = buildZip({{.name = "a.txt", .data = "hello"}});
    const struct {
        std::string bytes;
        std::string error;
    } cases[] = {
        {"not a zip file at all, just text",
         "zip error: invalid Zip archive: Could not find central directory end"},
        {valid.substr(0, 10) + valid.substr(valid.size() - 22),
         "zip error: invalid Zip archive: Invalid central directory size or offset"},
    };
    for (const auto& c : cases) {
        try {
            extract(c.bytes);
            ADD_FAILURE() << "no error for " << c.error;
        } catch (const UpdaterError& error) {
            EXPECT_EQ(error.what(), c.error);
        }
    }
}

}  // namespace
}  // namespace velmora::updater
