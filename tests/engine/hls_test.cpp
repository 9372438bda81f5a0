// HLS streams from a local server: the file must be the chosen variant's segments, decrypted and
// in order, whatever the playlist combines (keys, byte ranges, initialisation sections), and the
// questions the task asks must neither be lost nor block its queue.
#include "scoped_env.h"
#include "support/engine_harness.h"
#include "support/http_server.h"
#include "system/process.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <openssl/evp.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <thread>

// POSIX leaves this declaration to the program. The crash test hands it to the child it spawns.
extern char** environ;

namespace velmora::test {
namespace {

using bindings::TaskProgress;

// Shared by the builders and by the tests that depend on the count: the log line "30 segments",
// the key change at segment 15, and the upper bound in the crash test.
constexpr int kSegments = 30;
constexpr auto kPlaylistType = "application/vnd.apple.mpegurl";

// AES-128-CBC with OpenSSL's default padding, the form METHOD=AES-128 asks for. The key is read as
// 16 raw bytes, so it must be at least that long.
std::string encrypt(const std::string& plain, const std::string& key,
                    const std::array<uint8_t, 16>& iv) {
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                        &EVP_CIPHER_CTX_free);
    // Padding adds between 1 and 16 bytes. A plain text of 20480 bytes is already a multiple of 16
    // and still grows by a whole block, to 20496.
    std::string out(plain.size() + 16, '\0');
    int n = 0;
    int tail = 0;
    auto* dst = reinterpret_cast<unsigned char*>(out.data());
    EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr,
                       reinterpret_cast<const unsigned char*>(key.data()), iv.data());
    EVP_EncryptUpdate(ctx.get(), dst, &n, reinterpret_cast<const unsigned char*>(plain.data()),
                      static_cast<int>(plain.size()));
    // The last, padded block is written behind what the update produced; without it the receiver
    // could not remove the padding. The two lengths together give the real size.
    EVP_EncryptFinal_ex(ctx.get(), dst + n, &tail);
    out.resize(static_cast<size_t>(n + tail));
    return out;
}

// Writes the number big-endian into the last eight bytes: 0xabcdef puts ab, cd and ef into bytes
// 13, 14 and 15. The loop takes the lowest byte first and walks backwards, and the first eight
// bytes stay zero.
std::array<uint8_t, 16> ivOf(uint64_t value) {
    std::array<uint8_t, 16> iv{};
    for (int i = 15; i >= 8; --i, value >>= 8)
        iv[static_cast<size_t>(i)] = static_cast<uint8_t>(value & 0xff);
    return iv;
}

// An ID3v2.4 tag of PRIV frames, as packed audio segments start with.
std::string id3Tag(const std::vector<std::pair<std::string, std::string>>& privs) {
    // ID3 sizes use seven bits a byte, so that no size byte can look like an audio sync byte. A
    // size of 200 is 1 * 128 + 72 and becomes 00 00 01 48 in hex.
    auto syncsafe = [](size_t n) {
        return std::string{char((n >> 21) & 0x7f), char((n >> 14) & 0x7f), char((n >> 7) & 0x7f),
                           char(n & 0x7f)};
    };
    std::string frames;
    for (const auto& [owner, data] : privs) {
        // The zero byte ends the owner's name; whatever follows it is the frame's data.
        const std::string body = owner + '\0' + data;
        // The four size bytes count the body without the ten-byte frame header, and the two zero
        // bytes after them are the flags.
        frames += "PRIV" + syncsafe(body.size()) + std::string(2, '\0') + body;
    }
    // The explicit length of 6 is needed because the literal contains zero bytes; built without
    // it, the string would end after the version byte.
    return std::string("ID3\x04\x00\x00", 6) + syncsafe(frames.size()) + frames;
}

// SAMPLE-AES of ADTS AAC frames: each frame's payload after its first 16 bytes, in whole 16-byte
// blocks, CBC from the segment's IV; the header, the leader and the tail stay clear.
std::string sampleAesEncrypt(const std::string& frames, const std::string& key,
                             const std::array<uint8_t, 16>& iv) {
    std::string out = frames;
    size_t at = 0;
    // Seven bytes are the smallest ADTS header; anything shorter at the end is left as it is.
    while (at + 7 <= out.size()) {
        const auto* b = reinterpret_cast<const uint8_t*>(out.data() + at);
        // The frame length is 13 bits spread over three bytes: two from byte 3, eight from byte 4
        // and three from byte 5. It includes the header.
        const size_t length = (size_t(b[3] & 3) << 11) | (size_t(b[4]) << 3) | (b[5] >> 5);
        // The lowest bit of byte 1 says that there is no checksum. When it is clear, two checksum
        // bytes lengthen the header to nine.
        const size_t header = (b[1] & 1) ? 7 : 9;
        // A length shorter than its header would stall the loop or move it into the middle of a
        // frame, and one past the end would write outside the string.
        if (length < header || at + length > out.size())
            break;
        // 16 clear bytes and at least one whole block make 32, so a shorter payload has nothing to
        // encrypt. A payload of 100 bytes gives (100 - 16) / 16 = 5 blocks: 80 bytes are encrypted
        // and the last 4 stay clear.
        if (length - header > 31) {
            const size_t blocks = (length - header - 16) / 16;
            std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(
                EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
            // A fresh context for each frame starts the chain at the segment's IV again; carrying
            // the chain over from the previous frame would give different bytes.
            EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr,
                               reinterpret_cast<const unsigned char*>(key.data()), iv.data());
            // Just whole blocks are passed in. Without padding the output is as long as the input,
            // and the length in the frame header stays true.
            EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
            auto* data = reinterpret_cast<unsigned char*>(out.data() + at + header + 16);
            int n = 0;
            // Input and output are the same buffer, which OpenSSL permits when the two pointers
            // are equal.
            EVP_EncryptUpdate(ctx.get(), data, &n, data, int(blocks * 16));
        }
        at += length;
    }
    return out;
}

// The offsets of the ADTS frames of `stream`.
std::vector<size_t> adtsFrames(const std::string& stream) {
    std::vector<size_t> starts;
    size_t at = 0;
    while (at + 7 <= stream.size()) {
        const auto* b = reinterpret_cast<const uint8_t*>(stream.data() + at);
        const size_t length = (size_t(b[3] & 3) << 11) | (size_t(b[4]) << 3) | (b[5] >> 5);
        // A missing sync byte ends the walk, and so does a length under 7, which could otherwise
        // keep it at the same place. Each offset found is a point where the stream can be cut
        // without splitting a frame.
        if (b[0] != 0xff || length < 7)
            break;
        starts.push_back(at);
        at += length;
    }
    return starts;
}

class HlsTest : public ::testing::Test {
protected:
    explicit HlsTest(std::optional<std::chrono::milliseconds> promptTimeout = {})
        : engine({}, {}, false, promptTimeout) {
        // With retries off, a failed download is reported as it happens and a test does not see an
        // extra round of requests.
        configure("max_auto_retries", "0");
        configure("auto_retry_delay_secs", "0");
    }

    void configure(const char* key, const QString& value) {
        engine.send(bindings::SaveConfig{QString::fromLatin1(key), value});
    }

    // The type defaults to that of a playlist; subtitle files and the playlist served as plain
    // text pass their own.
    void addText(const std::string& path, const std::string& text,
                 const std::string& type = kPlaylistType) {
        TestHttpServer::Resource r;
        r.content = std::make_shared<const std::string>(text);
        r.contentType = type;
        server.add(path, r);
    }

    // A plain variant: its segments are served as they are. Returns what the file must hold.
    std::string addPlainVariant(const std::string& dir, uint32_t seed) {
        std::string playlist = "#EXTM3U\n#EXT-X-TARGETDURATION:2\n";
        std::string expected;
        for (int i = 0; i < kSegments; ++i) {
            // Length and content both change with the segment, so one that is lost, repeated or
            // out of place changes the hash of the whole. The seeds run from `seed` to `seed` +
            // 29; two variants of one test need seeds at least 30 apart to share no data.
            const std::string data =
                TestHttpServer::randomContent(18 * 1024 + static_cast<size_t>(i) * 37, seed + i);
            server.addFile(dir + "/s" + std::to_string(i) + ".ts", data);
            expected += data;
            playlist += "#EXTINF:2.0,\ns" + std::to_string(i) + ".ts\n";
        }
        addText(dir + "/index.m3u8", playlist + "#EXT-X-ENDLIST\n");
        return expected;
    }

    // An encrypted variant: the first half with one key and sequence-number IVs (the media
    // sequence starts at 5), the second half with another key and an explicit IV.
    std::string addEncryptedVariant(const std::string& dir, uint32_t seed) {
        // Sixteen characters are the sixteen raw bytes of an AES-128 key, served as they stand.
        const std::string key1 = "0123456789abcdef";
        const std::string key2 = "fedcba9876543210";
        server.addFile("/keys/1", key1);
        server.addFile("/keys/2", key2);
        // Must equal the IV written out in the playlist below. If one changes without the other,
        // the second half decrypts to the wrong bytes.
        const auto explicitIv = ivOf(0xabcdef);
        std::string playlist =
            "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXT-X-MEDIA-SEQUENCE:5\n"
            "#EXT-X-KEY:METHOD=AES-128,URI=\"/keys/1\"\n";
        std::string expected;
        for (int i = 0; i < kSegments; ++i) {
            // A key tag applies to the segments listed after it, so it has to be written before
            // segment 15's own lines. Its link climbs two folders, from /v/high/ to the root, so
            // `dir` must be two levels deep for /keys/2 to be found.
            if (i == kSegments / 2) {
                playlist +=
                    "#EXT-X-KEY:METHOD=AES-128,URI=\"../../keys/2\",IV=0x0000000000000000000000000"
                    "0abcdef\n";
            }
            const std::string data =
                TestHttpServer::randomContent(20 * 1024 + static_cast<size_t>(i) * 11, seed + i);
            // In the first half the IV is the segment's sequence number, 5 + i: segment 0 uses 5
            // and segment 14 uses 19. An engine that counted from 0 would damage the first block
            // of each of them.
            const bool second = i >= kSegments / 2;
            server.addFile(dir + "/e" + std::to_string(i) + ".ts",
                           encrypt(data, second ? key2 : key1,
                                   second ? explicitIv : ivOf(static_cast<uint64_t>(5 + i))));
            // The expected text collects the data before encryption, so the finished file must be
            // free of padding as well.
            expected += data;
            playlist += "#EXTINF:2,\ne" + std::to_string(i) + ".ts\n";
        }
        addText(dir + "/index.m3u8", playlist + "#EXT-X-ENDLIST\n");
        return expected;
    }

    // The variant links are relative, so "low" and "high" have to be served in the same folder as
    // the master playlist. Their order fixes the indexes used in answers: 0 is low, 1 is high.
    void addMaster(const std::string& path) {
        addText(path,
                "#EXTM3U\n"
                "#EXT-X-STREAM-INF:BANDWIDTH=800000,RESOLUTION=640x360,CODECS=\"avc1.4d401e,"
                "mp4a.40.2\"\nlow/index.m3u8\n"
                "#EXT-X-STREAM-INF:BANDWIDTH=2500000,RESOLUTION=1280x720\nhigh/index.m3u8\n");
    }

    // Here `segments` is how many pieces are fetched at the same time, not the length of the
    // stream. An empty file name leaves the naming to the engine, which turns master.m3u8 into
    // master.ts.
    QString create(const std::string& path, const QString& fileName = {}, qint64 segments = 4) {
        bindings::CreateTask create;
        create.url = QString::fromStdString(server.url(path));
        create.saveDir = saveDir;
        create.fileName = fileName;
        create.segments = segments;
        return engine.createTask(create);
    }

    // Built from the reported name rather than the requested one, because the engine may change
    // the extension: without ffmpeg, clip.mp4 ends as clip.ts.
    QString pathOf(const TaskProgress& p) { return p.saveDir + u'/' + p.fileName; }

    // Waits for the nth question about this task. Earlier questions stay among the recorded posts,
    // so after a resume a caller must ask for number 2; with the default it would be given the old
    // one at once.
    std::optional<bindings::HlsQualityOptions> waitForQuestion(const QString& id, size_t nth = 1) {
        std::optional<bindings::HlsQualityOptions> found;
        engine.posts().waitUntil([&] {
            // The count starts again with each look, since each look goes through all the posts
            // from the beginning.
            size_t seen = 0;
            for (const auto& q : engine.posts().allOf<bindings::HlsQualityOptions>()) {
                if (q.taskId == id && ++seen == nth)
                    found = q;
            }
            return found.has_value();
        });
        return found;
    }

    bool requested(const std::string& prefix) const {
        for (const auto& r : server.received()) {
            // Finding the prefix at position 0 means "starts with". A prefix ending in a folder
            // covers everything in it, while "/av/fr/a" matches that folder's segments and not its
            // index.m3u8.
            if (r.target.rfind(prefix, 0) == 0)
                return true;
        }
        return false;
    }

    // Runs ffmpeg with `args` after its quiet options; false when it failed.
    static bool ffmpegMakes(std::vector<std::string> args) {
        const auto ffmpeg = engine::findExecutable("ffmpeg");
        if (!ffmpeg)
            return false;
        // These go before the caller's arguments because they are global options. -nostdin keeps
        // ffmpeg away from the terminal of the test run, and -y overwrites without asking.
        args.insert(args.begin(), {*ffmpeg, "-nostdin", "-loglevel", "error", "-y"});
        return engine::runProgram(args, {}, std::chrono::seconds(60)).exitCode == 0;
    }
    // What ffprobe says of `path`: "key=value" lines of `entries`.
    static std::string probe(const QString& path, const std::string& entries) {
        const auto ffprobe = engine::findExecutable("ffprobe");
        if (!ffprobe)
            return {};
        // Without the section wrappers the output is bare "key=value" lines, which the tests can
        // search as text.
        return engine::runProgram({*ffprobe, "-v", "error", "-show_entries", entries, "-of",
                                   "default=noprint_wrappers=1", path.toStdString()},
                                  {}, std::chrono::seconds(30))
            .output;
    }
    static double probedDuration(const QString& path) {
        const std::string out = probe(path, "format=duration");
        const auto at = out.find("duration=");
        // The 9 skips "duration=". When the line is missing, -1 falls outside every range the
        // tests accept, so an unreadable file fails instead of passing as an empty one.
        return at == std::string::npos ? -1 : std::atof(out.c_str() + at + 9);
    }
    // Every file of `dir` under `prefix`.
    void serveDirectory(const QString& dir, const std::string& prefix) {
        // Returns nothing because the ASSERT inside needs a void function. Links inside the served
        // playlists are relative, so they work under any prefix.
        for (const QString& name : QDir(dir).entryList(QDir::Files)) {
            QFile file(dir + u'/' + name);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            TestHttpServer::Resource r;
            r.content = std::make_shared<const std::string>(file.readAll().toStdString());
            r.contentType =
                name.endsWith(QLatin1StringView(".m3u8")) ? kPlaylistType : "video/mp2t";
            server.add(prefix + name.toStdString(), r);
        }
    }

    // The engine's log of today.
    QString dayLog() const {
        const QString logs = QString::fromStdString(engine.dataDir()) + QStringLiteral("/logs");
        const QStringList days = QDir(logs).entryList({QStringLiteral("velmora_*.log")});
        // Anything but exactly one log gives empty text, so that a search can't succeed or fail in
        // the wrong file.
        if (days.size() != 1)
            return {};
        QFile day(logs + u'/' + days.first());
        return day.open(QIODevice::ReadOnly) ? QString::fromUtf8(day.readAll()) : QString();
    }

    // The order matters: saveDir is built from root, and the engine, declared last, is destroyed
    // first, while the server and the folders are still there.
    TestHttpServer server;
    QTemporaryDir root;
    QString saveDir = root.path() + QStringLiteral("/downloads");
    EngineHarness engine;
};

// The tests that need real media create it with one program and examine the result with the other,
// so both must be present.
bool haveFfmpeg() {
    return engine::findExecutable("ffmpeg") && engine::findExecutable("ffprobe");
}

TEST_F(HlsTest, MasterPlaylistAsksAndDownloadsTheChosenEncryptedQuality) {
    addPlainVariant("/v/low", 100);
    const std::string high = addEncryptedVariant("/v/high", 200);
    addMaster("/v/master.m3u8");
    const QString id = create("/v/master.m3u8");

    // The answer may be sent once the question has been seen; the options carry the index that the
    // answer has to name.
    const auto question = waitForQuestion(id);
    ASSERT_TRUE(question);
    ASSERT_EQ(question->options.size(), 2);
    EXPECT_EQ(question->options[0], (bindings::HlsQualityOption{0, 800000, 640, 360}));
    EXPECT_EQ(question->options[1], (bindings::HlsQualityOption{1, 2500000, 1280, 720}));
    engine.send(bindings::SelectHlsQuality{id, 1});

    const auto done = engine.waitFinished(id);
    ASSERT_TRUE(done);
    ASSERT_EQ(done->status, kCompleted) << done->errorMessage.toStdString();
    EXPECT_EQ(done->fileName, QStringLiteral("master.ts"));
    EXPECT_EQ(sha256OfFile(pathOf(*done)), sha256Of(high));
    // The total is the size after decryption. The encrypted segments served are larger, as each
    // carries its padding.
    EXPECT_EQ(done->totalBytes, static_cast<qint64>(high.size()));
    // The quality not chosen must cost no traffic at all, not even a request for its playlist.
    EXPECT_FALSE(requested("/v/low/"));
    // Neither a key nor a partial file may remain beside the result.
    EXPECT_EQ(QDir(saveDir).entryList(QDir::Files), QStringList{QStringLiteral("master.ts")});
    // The stream's lines are in the day's log with the task's id.
    const QString text = dayLog();
    for (const QString& line : {QStringLiteral("task %1: quality chosen: 2500000 bit/s"),
                                QStringLiteral("task %1: playlist loaded: 30 segments")})
        EXPECT_TRUE(text.contains(line.arg(id))) << text.toStdString();
}

TEST_F(HlsTest, ByteRangesAndAnInitialisationSectionAreJoinedInOrder) {
    // One file holds the initialisation section and every segment; the playlist, served as plain
    // text, is known by its name.
    const std::string init = TestHttpServer::randomContent(1000, 7);
    std::string all = init;
    std::string playlist =
        "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXT-X-MAP:URI=\"all.mp4\",BYTERANGE=\"1000@0\"\n";
    for (int i = 0; i < kSegments; ++i) {
        // Every part is one byte longer than the one before. Part 0 covers bytes 1000 to 5999, so
        // part 1 has to start at 6000; a wrong running offset shifts all that follows and shows in
        // the hash.
        const std::string part =
            TestHttpServer::randomContent(5000 + static_cast<size_t>(i), 50 + i);
        // The first range names its offset; the others continue from the previous one.
        playlist += "#EXTINF:1,\n#EXT-X-BYTERANGE:" + std::to_string(part.size()) +
                    (i == 0 ? "@1000" : "") + "\nall.mp4\n";
        all += part;
    }
    server.addFile("/r/all.mp4", all);
    addText("/r/stream.m3u8", playlist + "#EXT-X-ENDLIST\n", "text/plain");
    const QString id = create("/r/stream.m3u8");
    const auto done = engine.waitFinished(id);
    ASSERT_TRUE(done);
    ASSERT_EQ(done->status, kCompleted) << done->errorMessage.toStdString();
    // The extension comes from the content: with an initialisation section the stream is saved as
    // mp4 instead of ts.
    EXPECT_EQ(done->fileName, QStringLiteral("stream.mp4"));
    EXPECT_EQ(sha256OfFile(pathOf(*done)), sha256Of(all));
    // A link straight to a media playlist offers no choice, so no question may be posted.
    EXPECT_EQ(engine.posts().allOf<bindings::HlsQualityOptions>().size(), 0u);
}

TEST_F(HlsTest, PlaylistsThatCannotBeDownloadedEndWithAReadableError) {
    struct Case {
        const char* path;
        std::string playlist;
        const char* error;
    };
    const Case cases[] = {
        // A quality list that offers nothing ends at once instead of waiting for an answer.
        {"/bad/empty-master.m3u8", "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\n",
         "no quality to choose from"},
        // A key method nobody here decrypts ends before any segment or key is fetched.
        {"/bad/sample-aes-ctr.m3u8",
         "#EXTM3U\n#EXT-X-KEY:METHOD=SAMPLE-AES-CTR,URI=\"k\"\n#EXTINF:2,\na.ts\n"
         "#EXT-X-ENDLIST\n",
         "SAMPLE-AES-CTR, which neither this engine nor FFmpeg can decrypt"},
        {"/bad/outside.m3u8", "#EXTM3U\n#EXTINF:2,\nfile:///etc/passwd\n#EXT-X-ENDLIST\n", "http"},
    };
    // Each playlist gets its own task and must reach the error status by itself, with a message
    // that names the cause.
    for (const Case& c : cases) {
        addText(c.path, c.playlist);
        const QString id = create(c.path);
        const auto done = engine.waitFinished(id);
        ASSERT_TRUE(done) << c.path;
        EXPECT_EQ(done->status, kError) << c.path;
        EXPECT_TRUE(done->errorMessage.contains(QLatin1StringView(c.error)))
            << c.path << ": " << done->errorMessage.toStdString();
    }
    EXPECT_EQ(engine.posts().allOf<bindings::HlsQualityOptions>().size(), 0u);
    EXPECT_TRUE(QDir(saveDir).entryList(QDir::Files).isEmpty());
    // The refusal must come from reading the playlist, before anything it links to has been
    // requested.
    EXPECT_FALSE(requested("/bad/a.ts") || requested("/bad/k"));
}

// The name promises a playlist, but the content is random bytes. The engine has to notice and save
// them unchanged rather than report a broken playlist.
TEST_F(HlsTest, ALinkNamedLikeAPlaylistThatIsNoneDownloadsAsAFile) {
    const std::string content = TestHttpServer::randomContent(40 * 1024, 3);
    server.addFile("/odd/list.m3u8", content);
    const QString id = create("/odd/list.m3u8");
    const auto done = engine.waitFinished(id);
    ASSERT_TRUE(done);
    ASSERT_EQ(done->status, kCompleted) << done->errorMessage.toStdString();
    EXPECT_EQ(sha256OfFile(pathOf(*done)), sha256Of(content));
}

class HlsQuestionTest : public HlsTest {
protected:
    // A short wait for an answer, so that the tests see the pause without holding up the run.
    HlsQuestionTest() : HlsTest(std::chrono::milliseconds(700)) {}
};

TEST_F(HlsQuestionTest, AnUnansweredQuestionPausesTheTaskAndIsAskedAgainOnResume) {
    // With a single slot, the second task can finish just if the first gives its place up while
    // its question is open.
    configure("max_concurrent_tasks", "1");
    const std::string low = addPlainVariant("/q/low", 300);
    addEncryptedVariant("/q/high", 400);
    addMaster("/q/master.m3u8");
    const std::string other = TestHttpServer::randomContent(64 * 1024, 5);
    server.addFile("/q/other.bin", other);

    const QString id = create("/q/master.m3u8");
    ASSERT_TRUE(waitForQuestion(id));
    // Nobody answers: the task pauses, and the task queued behind it gets the slot.
    const QString next = create("/q/other.bin");
    // The pause must come from the expired question; no message of this test asks for it.
    ASSERT_TRUE(engine.waitForTask(id, [](const TaskProgress& p) { return p.status == kPaused; }));
    const auto otherDone = engine.waitFinished(next);
    ASSERT_TRUE(otherDone);
    EXPECT_EQ(otherDone->status, kCompleted);

    engine.send(bindings::ControlTask{id, 1});
    // The resumed task has kept no choice, so it must ask a second time, with the full list again.
    const auto again = waitForQuestion(id, 2);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->options.size(), 2);
    engine.send(bindings::SelectHlsQuality{id, 0});
    const auto done = engine.waitFinished(id);
    ASSERT_TRUE(done);
    ASSERT_EQ(done->status, kCompleted) << done->errorMessage.toStdString();
    EXPECT_EQ(sha256OfFile(pathOf(*done)), sha256Of(low));
}

TEST_F(HlsQuestionTest, AnAnswerThatComesAfterThePauseResumesTheTask) {
    addPlainVariant("/late/low", 500);
    const std::string high = addPlainVariant("/late/high", 600);
    addMaster("/late/master.m3u8");
    const QString id = create("/late/master.m3u8");
    ASSERT_TRUE(waitForQuestion(id));
    ASSERT_TRUE(engine.waitForTask(id, [](const TaskProgress& p) { return p.status == kPaused; }));
    // No resume message is sent here: the late answer alone has to start the task again.
    engine.send(bindings::SelectHlsQuality{id, 1});
    const auto done = engine.waitFinished(id);
    ASSERT_TRUE(done);
    ASSERT_EQ(done->status, kCompleted) << done->errorMessage.toStdString();
    EXPECT_EQ(sha256OfFile(pathOf(*done)), sha256Of(high));
    // The late answer is used for the download that follows, so the user is not asked twice.
    EXPECT_EQ(engine.posts().allOf<bindings::HlsQualityOptions>().size(), 1u);
}

TEST_F(HlsTest, PauseAndResumeContinueAtTheFirstMissingSegment) {
    std::string playlist = "#EXTM3U\n#EXT-X-TARGETDURATION:1\n";
    std::string expected;
    for (int i = 0; i < kSegments; ++i) {
        const std::string data = TestHttpServer::randomContent(32 * 1024, 900 + i);
        TestHttpServer::Resource r;
        r.content = std::make_shared<const std::string>(data);
        // At this rate a segment of 32 KiB takes a quarter of a second, which leaves time to pause
        // in the middle of the stream.
        r.bytesPerSecond = 128 * 1024;
        server.add("/p/s" + std::to_string(i) + ".ts", r);
        expected += data;
        playlist += "#EXTINF:1,\ns" + std::to_string(i) + ".ts\n";
    }
    addText("/p/index.m3u8", playlist + "#EXT-X-ENDLIST\n");
    const QString id = create("/p/index.m3u8", {}, 2);
    // Six segments' worth of data has arrived, of which at most two segments are unfinished, so at
    // least four are whole. The last check relies on this: after the resume, less than 26 of the
    // 30 segments may be served.
    ASSERT_TRUE(engine.waitForTask(
        id, [](const TaskProgress& p) { return p.downloadedBytes >= 6 * 32 * 1024; }));
    engine.send(bindings::ControlTask{id, 0});
    ASSERT_TRUE(engine.waitForTask(id, [](const TaskProgress& p) { return p.status == kPaused; }));
    // Reset after the pause is confirmed, so that the bytes counted belong to the resumed part.
    server.resetCounters();
    engine.send(bindings::ControlTask{id, 1});
    const auto done = engine.waitFinished(id);
    ASSERT_TRUE(done);
    ASSERT_EQ(done->status, kCompleted) << done->errorMessage.toStdString();
    EXPECT_EQ(sha256OfFile(pathOf(*done)), sha256Of(expected));
    // Only whole segments are kept, so at most the two that were under way come again.
    EXPECT_LT(server.bodyBytesServed(), static_cast<int64_t>(expected.size()) - 4 * 32 * 1024);
}

TEST_F(HlsTest, AStreamSavedAsMp4IsRemuxedIntoAPlayableFile) {
    if (!haveFfmpeg())
        GTEST_SKIP() << "ffmpeg and ffprobe are not installed (scripts/setup installs them)";
    QTemporaryDir work;
    const std::string dir = work.path().toStdString();
    // Four seconds of picture and sound, cut into pieces of about one second. The vod type makes
    // ffmpeg close the playlist, so it is not taken for a live stream.
    ASSERT_TRUE(ffmpegMakes({"-f",
                             "lavfi",
                             "-i",
                             "testsrc=duration=4:size=160x120:rate=10",
                             "-f",
                             "lavfi",
                             "-i",
                             "sine=frequency=440:duration=4",
                             "-c:v",
                             "libx264",
                             "-pix_fmt",
                             "yuv420p",
                             "-c:a",
                             "aac",
                             "-f",
                             "hls",
                             "-hls_time",
                             "1",
                             "-hls_playlist_type",
                             "vod",
                             "-hls_segment_filename",
                             dir + "/seg%d.ts",
                             dir + "/index.m3u8"}));
    serveDirectory(work.path(), "/clip/");
    // The segments are ts; asking for a name ending in .mp4 is what calls for the remux.
    const QString id = create("/clip/index.m3u8", QStringLiteral("clip.mp4"));
    const auto done = engine.waitFinished(id);
    ASSERT_TRUE(done);
    ASSERT_EQ(done->status, kCompleted) << done->errorMessage.toStdString();
    EXPECT_EQ(done->fileName, QStringLiteral("clip.mp4"));
    // The joined stream that the remux reads from must be gone when the task is done.
    EXPECT_EQ(QDir(saveDir).entryList(QDir::Files), QStringList{QStringLiteral("clip.mp4")});
    // ffprobe reports a whole family of names for this container, so the test compares the
    // beginning of the list.
    EXPECT_NE(probe(pathOf(*done), "format=format_name").find("format_name=mov,mp4"),
              std::string::npos);
    EXPECT_NEAR(probedDuration(pathOf(*done)), 4.0, 0.5);
}

// Two video qualities and two audio renditions listed apart (EXT-X-MEDIA), and a subtitle track:
// the question offers each quality with each audio, and the file has the chosen audio muxed in.
TEST_F(HlsTest, TheChosenAudioRenditionIsMuxedInAndSubtitlesLandBeside) {
    if (!haveFfmpeg())
        GTEST_SKIP() << "ffmpeg and ffprobe are not installed (scripts/setup installs them)";
    QTemporaryDir work;
    for (const auto& [name, size] : {std::pair{"low", "160x120"}, std::pair{"high", "320x240"}}) {
        const std::string dir = work.path().toStdString() + "/" + name;
        QDir().mkpath(QString::fromStdString(dir));
        // The video is made without sound (-an), so any audio in the finished file can come just
        // from the chosen rendition.
        ASSERT_TRUE(ffmpegMakes({"-f", "lavfi", "-i",
                                 std::string("testsrc=duration=4:rate=10:size=") + size, "-an",
                                 "-c:v", "libx264", "-pix_fmt", "yuv420p", "-f", "hls", "-hls_time",
                                 "1", "-hls_playlist_type", "vod", "-hls_segment_filename",
                                 dir + "/v%d.ts", dir + "/index.m3u8"}));
        serveDirectory(QString::fromStdString(dir), std::string("/av/") + name + "/");
    }
    for (const auto& [name, tone] : {std::pair{"en", "440"}, std::pair{"fr", "880"}}) {
        const std::string dir = work.path().toStdString() + "/" + name;
        QDir().mkpath(QString::fromStdString(dir));
        ASSERT_TRUE(
            ffmpegMakes({"-f", "lavfi", "-i", std::string("sine=duration=4:frequency=") + tone,
                         "-c:a", "aac", "-f", "hls", "-hls_time", "1", "-hls_playlist_type", "vod",
                         "-hls_segment_filename", dir + "/a%d.ts", dir + "/index.m3u8"}));
        serveDirectory(QString::fromStdString(dir), std::string("/av/") + name + "/");
    }
    addText("/av/subs/en.m3u8",
            "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2,\ns0.vtt\n#EXTINF:2,\ns1.vtt\n"
            "#EXT-X-ENDLIST\n");
    addText("/av/subs/s0.vtt", "WEBVTT\n\n00:00:00.500 --> 00:00:01.500\nHello\n", "text/vtt");
    addText("/av/subs/s1.vtt", "WEBVTT\n\n00:00:02.500 --> 00:00:03.500\nBye\n", "text/vtt");
    // Both qualities name the same audio group, which holds two renditions: 2 x 2 = 4 choices. The
    // subtitle group adds none, as subtitles are saved without being asked about.
    addText("/av/master.m3u8",
            "#EXTM3U\n"
            "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aud\",NAME=\"English\",LANGUAGE=\"en\","
            "DEFAULT=YES,URI=\"en/index.m3u8\"\n"
            "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aud\",NAME=\"Fran\u00e7ais\",LANGUAGE=\"fr\","
            "URI=\"fr/index.m3u8\"\n"
            "#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID=\"subs\",NAME=\"English\",LANGUAGE=\"en\","
            "URI=\"subs/en.m3u8\"\n"
            "#EXT-X-STREAM-INF:BANDWIDTH=300000,RESOLUTION=160x120,AUDIO=\"aud\","
            "SUBTITLES=\"subs\"\nlow/index.m3u8\n"
            "#EXT-X-STREAM-INF:BANDWIDTH=900000,RESOLUTION=320x240,AUDIO=\"aud\","
            "SUBTITLES=\"subs\"\nhigh/index.m3u8\n");

    const QString id = create("/av/master.m3u8", QStringLiteral("clip.mp4"));
    const auto question = waitForQuestion(id);
    ASSERT_TRUE(question);
    QStringList offered;
    // Height and audio together identify an option. The expected order goes through the audios of
    // one quality before moving on to the next.
    for (const auto& o : question->options)
        offered << QStringLiteral("%1:%2").arg(o.height).arg(o.audio);
    EXPECT_EQ(offered, QStringList({"120:English (en)", "120:Fran\u00e7ais (fr)",
                                    "240:English (en)", "240:Fran\u00e7ais (fr)"}));
    // The answer carries the option's own index, not its place in the list. The fourth option is
    // the larger picture with French sound.
    engine.send(bindings::SelectHlsQuality{id, question->options[3].index});
    const auto done = engine.waitFinished(id);
    ASSERT_TRUE(done);
    ASSERT_EQ(done->status, kCompleted) << done->errorMessage.toStdString();

    // The height of 240 tells the chosen picture from the other quality, which has 120.
    const std::string streams = probe(pathOf(*done), "stream=codec_type,height");
    EXPECT_NE(streams.find("codec_type=video\nheight=240"), std::string::npos) << streams;
    EXPECT_NE(streams.find("codec_type=audio"), std::string::npos) << streams;
    EXPECT_NEAR(probedDuration(pathOf(*done)), 4.0, 0.5);
    // Segments of both halves were fetched, not just their playlists; the next line makes sure
    // that nothing of the rejected ones was touched.
    EXPECT_TRUE(requested("/av/fr/a") && requested("/av/high/v"));
    EXPECT_FALSE(requested("/av/en/") || requested("/av/low/"));
    EXPECT_EQ(QDir(saveDir).entryList(QDir::Files),
              QStringList({QStringLiteral("clip.en.vtt"), QStringLiteral("clip.mp4")}));
    QFile subtitles(saveDir + QStringLiteral("/clip.en.vtt"));
    ASSERT_TRUE(subtitles.open(QIODevice::ReadOnly));
    // The two subtitle segments become one file: the second WEBVTT header is dropped, a blank line
    // separates the cues, and their times stay as they were.
    EXPECT_EQ(subtitles.readAll(), QByteArray("WEBVTT\n\n00:00:00.500 --> 00:00:01.500\nHello\n\n"
                                              "00:00:02.500 --> 00:00:03.500\nBye\n"));
}

// Without ffmpeg nothing can mux the chosen audio in: the video keeps its own format, the audio
// is kept beside it as fetched, and the log says why.
TEST_F(HlsTest, WithoutFfmpegTheAudioIsKeptBesideTheVideo) {
    const std::string video = addPlainVariant("/nf/video", 300);
    std::string audioPlaylist = "#EXTM3U\n#EXT-X-TARGETDURATION:2\n";
    std::string audio;
    for (int i = 0; i < kSegments; ++i) {
        // The audio uses seeds 400 to 429 and the video 300 to 329, so one cannot be mistaken for
        // the other.
        const std::string data = TestHttpServer::randomContent(4096 + size_t(i) * 13, 400 + i);
        server.addFile("/nf/audio/a" + std::to_string(i) + ".aac", data);
        audio += data;
        audioPlaylist += "#EXTINF:2.0,\na" + std::to_string(i) + ".aac\n";
    }
    addText("/nf/audio/index.m3u8", audioPlaylist + "#EXT-X-ENDLIST\n");
    addText("/nf/master.m3u8",
            "#EXTM3U\n"
            "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aud\",NAME=\"English\",LANGUAGE=\"en\","
            "DEFAULT=YES,URI=\"audio/index.m3u8\"\n"
            "#EXT-X-STREAM-INF:BANDWIDTH=900000,AUDIO=\"aud\"\nvideo/index.m3u8\n");
    QTemporaryDir emptyPath;
    // Set before the task is created. With an empty folder as the search path the engine finds no
    // ffmpeg, even on a machine that has it.
    const test::ScopedEnv path("PATH", emptyPath.path().toStdString());

    // One quality with one audio: nothing to ask.
    const QString id = create("/nf/master.m3u8", QStringLiteral("clip.mp4"));
    const auto done = engine.waitFinished(id);
    ASSERT_TRUE(done);
    ASSERT_EQ(done->status, kCompleted) << done->errorMessage.toStdString();

    // clip.mp4 was requested, but without a remux the content is still ts, and the name has to say
    // so.
    EXPECT_EQ(done->fileName, QStringLiteral("clip.ts"));
    EXPECT_EQ(QDir(saveDir).entryList(QDir::Files),
              QStringList({QStringLiteral("clip.audio.aac"), QStringLiteral("clip.ts")}));
    // Both tracks must arrive byte for byte, since nothing was there to convert them.
    EXPECT_EQ(sha256OfFile(pathOf(*done)), sha256Of(video));
    EXPECT_EQ(sha256OfFile(saveDir + QStringLiteral("/clip.audio.aac")), sha256Of(audio));
    const QString text = dayLog();
    for (const QString& line :
         {QStringLiteral("task %1: ffmpeg is not installed; the stream keeps its own format and "
                         "its audio track is kept beside it"),
          QStringLiteral("task %1: saved beside the file: clip.audio.aac")})
        EXPECT_TRUE(text.contains(line.arg(id))) << text.toStdString();
}

// A live stream: a generator lists one more one-second segment every half second, in a window of
// four. The recording takes it from the live edge and ends as a playable file when the stream
// ends, and when the user stops it.
TEST_F(HlsTest, ALiveStreamIsRecordedUntilItEndsOrIsStopped) {
    if (!haveFfmpeg())
        GTEST_SKIP() << "ffmpeg and ffprobe are not installed (scripts/setup installs them)";
    // Matches the 12 seconds generated below, at one segment a second.
    constexpr int kLiveSegments = 12;
    QTemporaryDir work;
    const std::string dir = work.path().toStdString();
    // A key frame every 10 pictures at 10 pictures a second lets ffmpeg cut exactly once a second;
    // it can split a stream just at key frames.
    ASSERT_TRUE(ffmpegMakes({"-f", "lavfi", "-i", "testsrc=duration=12:size=160x120:rate=10",
                             "-c:v", "libx264", "-g", "10", "-pix_fmt", "yuv420p", "-f", "hls",
                             "-hls_time", "1", "-hls_list_size", "0", "-hls_segment_filename",
                             dir + "/seg%d.ts", dir + "/all.m3u8"}));
    serveDirectory(work.path(), "/live/");
    // Both rounds use the same segments but have a playlist each, so the second does not find the
    // finished list of the first.
    for (const bool userStops : {false, true}) {
        const std::string path = userStops ? "/live/stopped.m3u8" : "/live/ending.m3u8";
        auto publish = [&](int listed) {
            // The window holds the last four segments: with 4 listed it shows 0 to 3, with 12 it
            // shows 8 to 11. The media sequence moves along with it, which is how a reader tells
            // new segments from those it already has.
            const int first = std::max(0, listed - 4);
            std::string text =
                "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:1\n"
                "#EXT-X-MEDIA-SEQUENCE:" +
                std::to_string(first) + "\n";
            for (int i = first; i < listed; ++i)
                text += "#EXTINF:1.000,\nseg" + std::to_string(i) + ".ts\n";
            // The stopped stream gets no end tag, so its recording can finish only through the
            // user's message.
            if (listed == kLiveSegments && !userStops)
                text += "#EXT-X-ENDLIST\n";
            addText(path, text);
        };
        // The first window must be served before the task asks for it.
        publish(4);
        std::atomic<bool> quit{false};
        std::thread generator([&] {
            // Eight more steps of half a second, from 5 to 12, so the list grows twice as fast as
            // it would play.
            for (int listed = 5; listed <= kLiveSegments && !quit; ++listed) {
                std::this_thread::sleep_for(std::chrono::milliseconds(500));
                publish(listed);
            }
        });
        // A failed ASSERT returns from the test early, and destroying a thread that was not joined
        // ends the whole program. Declared after the thread and the flag, this object is destroyed
        // before them; setting the flag first lets the loop end after at most one more sleep.
        struct Join {
            std::thread& t;
            std::atomic<bool>& quit;
            ~Join() {
                quit = true;
                t.join();
            }
        } join{generator, quit};

        server.resetCounters();
        const QString id = create(path, QStringLiteral("rec.ts"));
        if (userStops) {
            // The recording's time shows while it runs.
            ASSERT_TRUE(engine.waitForTask(id, [](const TaskProgress& p) {
                return p.downloadedBytes > 0 && p.recordedSecs >= 3;
            }));
            // Waiting for a segment that was not in the first window shows that the recording
            // follows the stream as it grows.
            ASSERT_TRUE(engine.posts().waitUntil([&] { return requested("/live/seg6.ts"); }));
            // The message that pauses other downloads ends a live recording: the task must come
            // out as completed, with a usable file.
            engine.send(bindings::ControlTask{id, 0});
        }
        const auto done = engine.waitFinished(id);
        ASSERT_TRUE(done);
        ASSERT_EQ(done->status, kCompleted) << done->errorMessage.toStdString();
        // Taken up at the live edge, not at the start of the window.
        EXPECT_FALSE(requested("/live/seg0.ts"));
        EXPECT_TRUE(userStops || requested("/live/seg11.ts"));
        // Segment 0 is skipped, so at most 11 of the 12 seconds can be in the file; half a second
        // is allowed on top. A stopped recording merely has to hold a reasonable part.
        const double recorded = probedDuration(pathOf(*done));
        EXPECT_GE(recorded, userStops ? 2.5 : 9.5) << path;
        EXPECT_LE(recorded, 11.5) << path;
        EXPECT_NE(probe(pathOf(*done), "stream=codec_type").find("codec_type=video"),
                  std::string::npos);
        // The time shown grew with the recording, up to what the file holds.
        qint64 shown = 0;
        // The posts of both rounds are still recorded, hence the filter by id. In posting order
        // the time may stand still but must not go back.
        for (const auto& p : engine.posts().allOf<TaskProgress>()) {
            if (p.taskId != id)
                continue;
            EXPECT_GE(p.recordedSecs, shown) << path;
            shown = p.recordedSecs;
        }
        EXPECT_GE(shown, userStops ? 3 : 6) << path;
        EXPECT_LE(shown, recorded + 0.5) << path;
        // Both rounds save as rec.ts, so the name has to be free again for the second.
        QFile::remove(pathOf(*done));
    }
}

// SAMPLE-AES, audio only (ADTS AAC packed audio): the segments come as they are and ffmpeg
// decrypts them at the remux; the sound must be the clean stream's.
TEST_F(HlsTest, ASampleAesStreamIsDecryptedByFfmpeg) {
    if (!haveFfmpeg())
        GTEST_SKIP() << "ffmpeg and ffprobe are not installed (scripts/setup installs them)";
    QTemporaryDir work;
    const QString cleanPath = work.path() + QStringLiteral("/clean.aac");
    ASSERT_TRUE(ffmpegMakes({"-f", "lavfi", "-i", "sine=frequency=440:duration=4", "-c:a", "aac",
                             "-f", "adts", cleanPath.toStdString()}));
    QFile cleanFile(cleanPath);
    ASSERT_TRUE(cleanFile.open(QIODevice::ReadOnly));
    const std::string clean = cleanFile.readAll().toStdString();
    const std::vector<size_t> frames = adtsFrames(clean);
    // Makes sure the walk got through the clip rather than stopping at an early frame, which would
    // put the cut in the wrong place.
    ASSERT_GT(frames.size(), 100u);
    const std::string key = "0123456789abcdef";
    // The same value as the IV in the playlist text; the two must change together.
    const auto iv = ivOf(0x5a5a);
    server.addFile("/senc/key", key);
    std::string playlist =
        "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXT-X-KEY:METHOD=SAMPLE-AES,URI=\"key\","
        "IV=0x00000000000000000000000000005a5a\n";
    // The cut falls on the start of a frame. Each part then begins with a header, which the
    // encryption needs to find its way, and no frame is spread over two segments.
    const size_t half = frames[frames.size() / 2];
    for (int i = 0; i < 2; ++i) {
        const std::string part = i == 0 ? clean.substr(0, half) : clean.substr(half);
        std::string timestamp(8, '\0');
        timestamp[6] = i == 0 ? 0 : char(0x02);  // 2 s at 90 kHz is 0x2bf20; near enough
        const std::string tag = id3Tag({{"com.apple.streaming.transportStreamTimestamp", timestamp},
                                        {"com.apple.streaming.audioDescription",
                                         std::string("zaac\0\0\x01\x07", 8) + clean.substr(0, 7)}});
        // The tag stands in front in clear, as the encryption covers just the frames. It is not
        // passed to sampleAesEncrypt, which would stop at once for want of a valid header.
        server.addFile("/senc/a" + std::to_string(i) + ".aac",
                       tag + sampleAesEncrypt(part, key, iv));
        playlist += "#EXTINF:2.0,\na" + std::to_string(i) + ".aac\n";
    }
    addText("/senc/index.m3u8", playlist + "#EXT-X-ENDLIST\n");

    const QString id = create("/senc/index.m3u8", QStringLiteral("sound.ts"));
    const auto done = engine.waitFinished(id);
    ASSERT_TRUE(done);
    ASSERT_EQ(done->status, kCompleted) << done->errorMessage.toStdString();
    EXPECT_EQ(QDir(saveDir).entryList(QDir::Files), QStringList{QStringLiteral("sound.ts")});
    // The decoded sound of the two is the same.
    const auto ffmpeg = engine::findExecutable("ffmpeg");
    // Hashes the decoded audio instead of the file, because the clean sound is in ADTS and the
    // download in ts: their bytes differ even when the sound is identical.
    auto decoded = [&](const QString& path) {
        return engine::runProgram({*ffmpeg, "-nostdin", "-loglevel", "error", "-i",
                                   path.toStdString(), "-map", "0:a", "-f", "md5", "-"},
                                  {}, std::chrono::seconds(60))
            .output;
    };
    const std::string expected = decoded(cleanPath);
    // If ffmpeg failed for both files, two empty outputs would be equal and the comparison would
    // prove nothing.
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(decoded(pathOf(*done)), expected);
}

// The number of whole segments the saved state of the only task vouches for.
int64_t savedSegments(const std::string& dataDir) {
    QFile file(QString::fromStdString(dataDir + "/engine_tasks.json"));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    // The child may be writing when this is read, so parsing must not throw. Text that does not
    // parse gives a discarded value, which is no object and counts as 0 segments.
    const engine::Json root = engine::Json::parse(file.readAll().toStdString(), nullptr, false);
    if (!root.is_object() || !root.contains("tasks") || root["tasks"].empty())
        return 0;
    // A task that has not saved any progress yet lacks these fields; the defaults turn that into 0
    // as well.
    return root["tasks"][0].value("job", engine::Json::object()).value("done", int64_t{0});
}

TEST(HlsCrashTest, KilledEngineResumesAtTheFirstMissingSegment) {
    TestHttpServer server;
    std::string playlist = "#EXTM3U\n#EXT-X-TARGETDURATION:1\n";
    std::string expected;
    for (int i = 0; i < kSegments; ++i) {
        const std::string data = TestHttpServer::randomContent(48 * 1024, 700 + i);
        TestHttpServer::Resource r;
        r.content = std::make_shared<const std::string>(data);
        r.bytesPerSecond = 96 * 1024;  // half a second a segment, four at a time
        server.add("/k/s" + std::to_string(i) + ".ts", r);
        expected += data;
        playlist += "#EXTINF:1,\ns" + std::to_string(i) + ".ts\n";
    }
    TestHttpServer::Resource list;
    list.content = std::make_shared<const std::string>(playlist + "#EXT-X-ENDLIST\n");
    list.contentType = kPlaylistType;
    server.add("/k/index.m3u8", list);

    // State and output lie outside the child, in a folder that outlives it, so the second engine
    // can take over both.
    QTemporaryDir root;
    const std::string dataDir = root.path().toStdString() + "/data";
    const std::string saveDir = root.path().toStdString() + "/out";
    char self[4096] = {};
    // readlink does not end the text with a zero byte. Filling the buffer with zeros and leaving
    // the last byte out makes sure that there is one.
    ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
    // The child is this same test program, started in another mode. A separate process is needed
    // because a kill would take the test down with it.
    std::vector<std::string> args = {self, "--engine-child", dataDir, server.url("/k/index.m3u8"),
                                     saveDir};
    std::vector<char*> argv;
    // argv points into the strings of `args`, so that vector must stay unchanged until the child
    // has been started.
    for (std::string& a : args)
        argv.push_back(a.data());
    // The argument list has to end with a null pointer, or the call would read on past its end.
    argv.push_back(nullptr);
    pid_t child = 0;
    ASSERT_EQ(::posix_spawn(&child, self, nullptr, nullptr, argv.data(), environ), 0);
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    // Polls the file on disk, since that is all the next engine will have. The deadline keeps a
    // child that makes no progress from hanging the test.
    while (savedSegments(dataDir) < 4 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    // Read again once the child is gone: it may have saved more between the last look and the
    // kill, and from here on the number cannot change.
    const int64_t kept = savedSegments(dataDir);
    ASSERT_GE(kept, 4);
    // If everything had been saved already, there would be nothing left to resume and the test
    // would show nothing.
    ASSERT_LT(kept, kSegments);

    server.resetCounters();
    // The requests from here on belong to the second engine; earlier ones are skipped by starting
    // at this position.
    const size_t before = server.received().size();
    EngineHarness engine(dataDir);
    engine.send(bindings::RequestAllTasks{});
    // The id was created in the child and reaches this process just through the saved state, so
    // the engine is asked for its list.
    const auto all = engine.posts().waitFor<bindings::AllTasks>();
    ASSERT_TRUE(all && all->tasks.size() == 1);
    const QString id = all->tasks.first().id;
    engine.send(bindings::ControlTask{id, 1});
    const auto done = engine.waitFinished(id);
    ASSERT_TRUE(done);
    ASSERT_EQ(done->status, kCompleted) << done->errorMessage.toStdString();
    EXPECT_EQ(sha256OfFile(done->saveDir + u'/' + done->fileName), sha256Of(expected));
    // The segments the state vouched for were not fetched again; the first missing one was.
    const auto received = server.received();
    bool firstMissing = false;
    for (size_t i = before; i < received.size(); ++i) {
        // With `kept` at 4, the names s0 to s3 must not appear again. Whole names are compared, so
        // s1 is not confused with s10.
        for (int64_t s = 0; s < kept; ++s)
            EXPECT_NE(received[i].target, "/k/s" + std::to_string(s) + ".ts");
        // Collected over all requests, because several run at once and the first missing segment
        // need not be the first one asked for.
        firstMissing = firstMissing || received[i].target == "/k/s" + std::to_string(kept) + ".ts";
    }
    EXPECT_TRUE(firstMissing);
}

}  // namespace
}  // namespace velmora::test
