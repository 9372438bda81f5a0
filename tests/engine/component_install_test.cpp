// Managed copies of yt-dlp and FFmpeg from a signed component feed on 127.0.0.1: a real yt-dlp
// (a zipapp of Debian's own yt_dlp module) installed, reported, used by the page resolver and
// removed; an FFmpeg archive whose copy the stream remux runs; and the packages and feeds that
// must be refused.
#include "archive_writer.h"
#include "components/components.h"
#include "feed_signer.h"
#include "scoped_env.h"
#include "support/engine_harness.h"
#include "support/http_server.h"
#include "support/text_files.h"
#include "system/process.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace velmora::test {
namespace {

using namespace bindings;
using Json = nlohmann::ordered_json;

// Given in full because SetUp cuts PATH down to one private folder. It builds the zipapp and is
// the target of the python3 link there.
constexpr auto kDebianPython = "/usr/bin/python3";

// A single-file yt-dlp as its releases are made: a zipapp of the yt_dlp package, here Debian's
// own, with `version` as its version.
std::string buildYtdlpZipapp(const QString& path, const std::string& version) {
    // With -c, argv[0] is "-c", so the output path is argv[1] and the version argv[2]. The shebang
    // goes in before the zip starts on the same handle; zip readers locate the directory from the
    // end of the file, so the result is both an executable script and an importable archive.
    // Assigning to dirs[:] prunes os.walk in place, which rebinding dirs would not do.
    static const char* const script = R"PY(
import os, re, sys, zipfile, yt_dlp
out, version = sys.argv[1], sys.argv[2]
src = os.path.dirname(yt_dlp.__file__)
with open(out, 'wb') as f:
    f.write(b'#!/usr/bin/env python3\n')
    with zipfile.ZipFile(f, 'w', zipfile.ZIP_DEFLATED) as z:
        for root, dirs, files in os.walk(src):
            dirs[:] = [d for d in dirs if d != '__pycache__']
            for name in files:
                if not name.endswith('.py'):
                    continue
                full = os.path.join(root, name)
                arc = os.path.relpath(full, os.path.dirname(src))
                data = open(full, 'rb').read()
                if arc == 'yt_dlp/version.py':
                    data = re.sub(rb"__version__ = '[^']*'",
                                  ("__version__ = '%s'" % version).encode(), data)
                z.writestr(arc, data)
        z.writestr('__main__.py', 'import yt_dlp\nyt_dlp.main()\n')
os.chmod(out, 0o755)
)PY";
    const engine::ProgramResult r = engine::runProgram(
        {kDebianPython, "-c", script, path.toStdString(), version}, {}, std::chrono::seconds(120));
    // An empty string stands for failure here and below; the caller asserts on it, so a missing
    // yt_dlp module fails with a clear message instead of serving an empty package.
    if (r.exitCode != 0)
        return {};
    // The bytes are read back because the feed entry and the progress check need the exact content
    // and size, not just the file.
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
}

// Each test gets a fresh engine, server, signing key and pair of folders. Members are destroyed in
// reverse order of declaration, so the engine goes first, while the server, PATH override and
// folders it may still be using exist.
class ComponentInstall : public ::testing::Test {
protected:
    void SetUp() override {
        // Neither tool on the search path: only a managed copy can serve.
        QDir().mkpath(bin.path());
        // The zipapp starts through "/usr/bin/env python3", which searches PATH; without this link
        // the installed yt-dlp could not run. The first argument is the target, the second the
        // link.
        QFile::link(QString::fromLatin1(kDebianPython), bin.path() + "/python3");
        // PATH is replaced before the engine is made, so the engine never sees the machine's own
        // tools.
        path = std::make_unique<ScopedEnv>("PATH", bin.path().toStdString());
        engine = std::make_unique<EngineHarness>(data.path().toStdString());
        // The public key belongs to this fixture's signer, so only documents signed by it can
        // pass. An ASSERT that fails in SetUp also keeps the test body from running.
        ASSERT_TRUE(writeTextFile(data.path() + "/endpoints.json",
                                  Json{{"component_feed", server.url("/components.json")},
                                       {"feed_public_key", signer.publicKey()}}
                                      .dump()));
        // With no retries, a failing download ends in its first error instead of using up the
        // test's waiting time.
        engine->send(SaveConfig{QStringLiteral("max_auto_retries"), QStringLiteral("0")});
    }

    // Tools is an object from tool name to an array of builds, such as {"yt-dlp": [build, build]}.
    void serveFeed(const Json& tools) {
        serveDocument(signer.document(Json{{"feed", "components"}, {"tools", tools}}));
    }
    // Takes the finished text unsigned and unchecked, so a test can serve a malformed envelope.
    // Repeated calls use the same path, and the refusal test relies on the newest document being
    // the one served.
    void serveDocument(const std::string& document) {
        TestHttpServer::Resource r;
        r.content = std::make_shared<const std::string>(document);
        r.contentType = "application/json";
        server.add("/components.json", r);
    }
    // Publishes the content and returns the feed entry for it, so the two can't drift apart:
    // feedFile derives the file's fields from the same bytes, and update merges them beside
    // version and format.
    Json build(const std::string& version, const std::string& format, const std::string& path,
               const std::string& content) {
        server.addFile(path, content);
        Json entry{{"version", version}, {"format", format}};
        entry.update(feedFile(server.url(path), content));
        return entry;
    }

    // Pass the post count taken before the send: the search starts there, so an earlier result of
    // the same type isn't mistaken for the answer. The long limit leaves room for a download and
    // unpacking; nothing comes back if it runs out.
    template <class Result>
    std::optional<Result> result(size_t from) {
        return engine->posts().waitFor<Result>({}, std::chrono::seconds(90), from);
    }

    // Holds what the tests make themselves: the search path folder, the built zipapp and the
    // downloads. The engine's own files go in data, where the install paths are checked.
    QTemporaryDir root;
    QTemporaryDir data;
    // Initialised from root, so it must stay declared after it.
    QDir bin{root.path() + "/bin"};
    std::unique_ptr<ScopedEnv> path;
    TestHttpServer server;
    FeedSigner signer;
    std::unique_ptr<EngineHarness> engine;
};

TEST_F(ComponentInstall, ARealYtdlpIsInstalledReportedUsedByThePageResolverAndRemoved) {
    if (!QFile::exists(QString::fromLatin1(kDebianPython)))
        GTEST_SKIP() << "Debian's python3 and yt-dlp are needed (scripts/setup installs them)";
    const std::string zipapp = buildYtdlpZipapp(root.path() + "/yt-dlp", "2099.01.15");
    ASSERT_FALSE(zipapp.empty()) << "Debian's yt-dlp module is needed (scripts/setup installs it)";
    // The older build is listed first, so the newest-first order expected below can't come from
    // merely copying the feed. The old package is a stub because it is only listed, never
    // installed.
    serveFeed({{"yt-dlp", Json::array({build("2098.12.01", "file", "/old/yt-dlp", "#!/bin/sh\n"),
                                       build("2099.01.15", "file", "/new/yt-dlp", zipapp)})}});

    size_t from = engine->posts().count();
    engine->send(RequestYtdlpStatus{});
    auto status = engine->posts().waitFor<YtdlpStatusReport>({}, kWait, from);
    ASSERT_TRUE(status);
    // The search path folder holds nothing but python3 and no copy has been installed yet.
    EXPECT_EQ(status->source, QStringLiteral("none"));
    EXPECT_TRUE(status->managedSupported);

    engine->send(RequestYtdlpVersions{});
    const auto versions = engine->posts().waitFor<YtdlpVersionList>({}, kWait, from);
    ASSERT_TRUE(versions);
    ASSERT_TRUE(versions->ok) << versions->message.toStdString();
    EXPECT_EQ(versions->versions,
              (QList<QString>{QStringLiteral("2099.01.15"), QStringLiteral("2098.12.01")}));
    EXPECT_EQ(versions->latest, QStringLiteral("2099.01.15"));

    from = engine->posts().count();
    // An empty version asks for the latest, here 2099.01.15.
    engine->send(InstallYtdlp{QString()});
    const auto installed = result<YtdlpInstallResult>(from);
    ASSERT_TRUE(installed);
    ASSERT_TRUE(installed->ok) << installed->message.toStdString();
    const auto progress = engine->posts().allOf<YtdlpInstallProgress>();
    ASSERT_FALSE(progress.empty());
    // The last progress post must reach the full size, so a final partial count would fail. The
    // cast matches the signed fields of the message.
    EXPECT_EQ(progress.back().downloaded, qint64(zipapp.size()));
    EXPECT_EQ(progress.back().total, qint64(zipapp.size()));
    // No status was requested since the count was taken: the install itself must post the new one.
    status = engine->posts().waitFor<YtdlpStatusReport>({}, kWait, from);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->source, QStringLiteral("managed"));
    EXPECT_EQ(status->version, QStringLiteral("2099.01.15"));
    EXPECT_EQ(status->managedVersion, QStringLiteral("2099.01.15"));
    // A build of format "file" is stored under the tool's own name, inside a folder of that name.
    EXPECT_EQ(status->path, data.path() + "/components/yt-dlp/yt-dlp");
    EXPECT_TRUE(status->systemPath.isEmpty());

    // A page with a video, resolved by the managed copy (there is no other).
    const std::string clip = TestHttpServer::randomContent(200 * 1024, 7);
    server.addFile("/media/clip.mp4", clip);
    // The source is relative on purpose: "media/clip.mp4" against /watch.html gives
    // /media/clip.mp4, where the clip is served.
    TestHttpServer::Resource page;
    page.content = std::make_shared<const std::string>(
        "<html><head><title>Clip</title></head><body><video controls>"
        "<source src=\"media/clip.mp4\" type=\"video/mp4\"></video></body></html>");
    page.contentType = "text/html; charset=utf-8";
    server.add("/watch.html", page);
    // No file name is given, so the one checked below has to come from resolving the page.
    CreateTask create;
    create.url = QString::fromStdString(server.url("/watch.html"));
    create.saveDir = root.path() + "/downloads";
    const QString id = engine->createTask(create);
    // One video: downloaded without a question, named after the page's title. A zipapp's
    // modules are compiled on every run: on a busy machine yt-dlp takes a while.
    const auto done = engine->waitForTask(
        id,
        [](const bindings::TaskProgress& p) {
            // Stopping on an error as well lets the assertion print the engine's message rather
            // than run into the time limit.
            return p.status == kCompleted || p.status == kError;
        },
        std::chrono::seconds(120));
    ASSERT_TRUE(done);
    ASSERT_EQ(done->status, kCompleted) << done->errorMessage.toStdString();
    EXPECT_TRUE(done->fileName.startsWith(QLatin1StringView("Clip")) &&
                done->fileName.endsWith(QLatin1StringView(".mp4")))
        << "yt-dlp did not resolve the page: " << done->fileName.toStdString();
    // The name alone would also fit a saved HTML page; the hash proves that the video's bytes
    // arrived.
    EXPECT_EQ(sha256OfFile(done->saveDir + u'/' + done->fileName), sha256Of(clip));

    // Counted anew because removal answers with the same type as the install, whose result is
    // already among the posts.
    from = engine->posts().count();
    engine->send(UninstallYtdlp{});
    const auto removed = result<YtdlpInstallResult>(from);
    ASSERT_TRUE(removed);
    EXPECT_TRUE(removed->ok) << removed->message.toStdString();
    status = engine->posts().waitFor<YtdlpStatusReport>({}, kWait, from);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->source, QStringLiteral("none"));
    EXPECT_TRUE(status->managedVersion.isEmpty());
    // The whole folder has to go, not just the program in it.
    EXPECT_FALSE(QFileInfo::exists(data.path() + "/components/yt-dlp"));
}

TEST_F(ComponentInstall, TheStreamRemuxRunsAnFfmpegInstalledFromAnArchive) {
    // Looked up by full path, since PATH no longer leads to it.
    const auto ffmpeg = engine::findExecutable("/usr/bin/ffmpeg");
    if (!ffmpeg)
        GTEST_SKIP() << "ffmpeg is not installed (scripts/setup installs it)";
    // The archive's ffmpeg records each run and hands it to the real one.
    const QString calls = root.path() + "/ffmpeg-calls.txt";
    // "$*" logs one run per line, while "$@" passes the arguments on with their boundaries intact.
    // Through exec the real program takes over the process, so its output and exit code reach the
    // engine unchanged.
    const std::string wrapper =
        "#!/bin/sh\necho \"$*\" >> '" + calls.toStdString() + "'\nexec /usr/bin/ffmpeg \"$@\"\n";
    // The program sits in a versioned top folder with mode 0755. The path expected below keeps
    // that folder, and the wrapper must stay executable after unpacking.
    const std::string archive =
        updater::testing::gzip(updater::testing::TarBuilder()
                                   .folder("ffmpeg-7.1-test")
                                   .file("ffmpeg-7.1-test/ffmpeg", wrapper, 0755)
                                   .file("ffmpeg-7.1-test/README.txt", "test build\n")
                                   .finish());
    serveFeed({{"ffmpeg", Json::array({build("7.1", "tar.gz", "/ffmpeg.tar.gz", archive)})}});
    size_t from = engine->posts().count();
    engine->send(InstallFfmpeg{QStringLiteral("7.1")});
    const auto installed = result<FfmpegInstallResult>(from);
    ASSERT_TRUE(installed);
    ASSERT_TRUE(installed->ok) << installed->message.toStdString();
    const auto status = engine->posts().waitFor<FfmpegStatusReport>({}, kWait, from);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->source, QStringLiteral("managed"));
    EXPECT_EQ(status->path, data.path() + "/components/ffmpeg/ffmpeg-7.1-test/ffmpeg");
    EXPECT_FALSE(status->version.isEmpty());  // the real one's, through the wrapper
    EXPECT_EQ(status->managedVersion, QStringLiteral("7.1"));

    // A two-second stream saved as .mp4 is remuxed by that copy.
    QTemporaryDir stream;
    // Made with the real program, not the managed copy, so this run leaves no line in the call
    // log. Two seconds at 10 frames a second give 20 frames.
    ASSERT_EQ(engine::runProgram({*ffmpeg,
                                  "-nostdin",
                                  "-loglevel",
                                  "error",
                                  "-f",
                                  "lavfi",
                                  "-i",
                                  "testsrc=duration=2:size=64x48:rate=10",
                                  "-c:v",
                                  "libx264",
                                  "-pix_fmt",
                                  "yuv420p",
                                  "-f",
                                  "hls",
                                  "-hls_time",
                                  "1",
                                  "-hls_playlist_type",
                                  "vod",
                                  "-hls_segment_filename",
                                  (stream.path() + "/seg%d.ts").toStdString(),
                                  (stream.path() + "/index.m3u8").toStdString()},
                                 {}, std::chrono::seconds(60))
                  .exitCode,
              0);
    // Serves whatever segments were written, as their number depends on where keyframes fall.
    // Playlist and segments share /clip/, so relative names in the playlist resolve.
    for (const QString& name : QDir(stream.path()).entryList(QDir::Files)) {
        TestHttpServer::Resource r;
        r.content = std::make_shared<const std::string>(readTextFile(stream.path() + u'/' + name));
        r.contentType = name.endsWith(QLatin1StringView(".m3u8")) ? "application/vnd.apple.mpegurl"
                                                                  : "video/mp2t";
        server.add("/clip/" + name.toStdString(), r);
    }
    CreateTask create;
    create.url = QString::fromStdString(server.url("/clip/index.m3u8"));
    create.saveDir = root.path() + "/downloads";
    create.fileName = QStringLiteral("clip.mp4");
    const auto done = engine->waitFinished(engine->createTask(create));
    ASSERT_TRUE(done);
    ASSERT_EQ(done->status, kCompleted) << done->errorMessage.toStdString();
    // A non-empty log would prove little, since reading the version also goes through the wrapper.
    // Only a run on the download carries "clip" in its arguments.
    EXPECT_NE(readTextFile(calls).find("clip"), std::string::npos) << readTextFile(calls);
}

TEST_F(ComponentInstall, PackagesAndFeedsThatDoNotCheckOutAreRefusedAndNothingIsInstalled) {
    const std::string program = "#!/bin/sh\necho 2099.01.15\n";
    // A script that would run and print the listed version, so a refusal can only come from the
    // checks on the feed and package.
    server.addFile("/yt-dlp", program);
    const Json good = feedFile(server.url("/yt-dlp"), program);
    auto entry = [&](const Json& file) {
        Json e{{"version", "2099.01.15"}, {"format", "file"}};
        e.update(file);
        return e;
    };
    // Size and address stay true and only the hash is off, so the size check passes and the hash
    // check must catch it.
    Json tampered = good;
    tampered["sha256"] = sha256Hex(program + "x");
    // The reverse: the hash is right, but the feed says 31 bytes where the script has 26.
    Json wrongSize = good;
    wrongSize["size"] = program.size() + 5;
    // Kept as text because a signature covers exact bytes. The content is acceptable, which leaves
    // the missing or foreign signature as the sole reason to refuse.
    const std::string payload =
        Json{{"feed", "components"}, {"tools", {{"yt-dlp", Json::array({entry(good)})}}}}.dump();
    const FeedSigner stranger;

    // Each error is a fragment looked for in the message, which ties a case to its own check; a
    // refusal for another reason fails. The update feed is properly signed, so only its kind can
    // rule it out.
    const struct {
        const char* name;
        std::string document;
        const char* error;
    } cases[] = {
        {"tampered package",
         signer.document(
             {{"feed", "components"}, {"tools", {{"yt-dlp", Json::array({entry(tampered)})}}}}),
         "SHA-256"},
        {"wrong size",
         signer.document(
             {{"feed", "components"}, {"tools", {{"yt-dlp", Json::array({entry(wrongSize)})}}}}),
         "the feed says"},
        {"no signature", Json{{"payload", payload}}.dump(), "not signed"},
        {"another key's signature",
         Json{{"payload", payload}, {"signature", stranger.signature(payload)}}.dump(),
         "does not match"},
        {"an update feed",
         signer.document({{"feed", "update"}, {"channel", "stable"}, {"releases", Json::array()}}),
         "not a component feed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        serveDocument(c.document);
        // Taken inside the loop, or a later case would be satisfied by the refusal of an earlier
        // one.
        const size_t from = engine->posts().count();
        engine->send(InstallYtdlp{QString()});
        const auto refused = result<YtdlpInstallResult>(from);
        ASSERT_TRUE(refused);
        EXPECT_FALSE(refused->ok);
        EXPECT_TRUE(refused->message.contains(QLatin1StringView(c.error)))
            << refused->message.toStdString();
        // Checked after every case, so leftovers are pinned on the package that caused them.
        EXPECT_FALSE(QFileInfo::exists(data.path() + "/components/yt-dlp"));
    }
    engine->send(RequestYtdlpStatus{});
    const size_t from = engine->posts().count();
    engine->send(RequestYtdlpStatus{});
    const auto status = engine->posts().waitFor<YtdlpStatusReport>({}, kWait, from);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->source, QStringLiteral("none"));
}

// Stands outside the fixture, whose SetUp would write endpoints.json. PATH is untouched here, so
// the test says nothing about which source is found.
TEST(ComponentFeedless, WithoutAComponentFeedManagedInstallsAreOffAndSayWhy) {
    QTemporaryDir data;
    EngineHarness engine(data.path().toStdString());
    engine.send(RequestFfmpegStatus{});
    // A new engine has no earlier report to confuse with this one, so no starting count is needed.
    const auto status = engine.posts().waitFor<FfmpegStatusReport>();
    ASSERT_TRUE(status);
    EXPECT_FALSE(status->managedSupported);
    engine.send(InstallFfmpeg{QString()});
    // Even with installs off, a request gets an answer, so whoever sent it isn't left waiting.
    const auto refused = engine.posts().waitFor<FfmpegInstallResult>();
    ASSERT_TRUE(refused);
    EXPECT_FALSE(refused->ok);
    EXPECT_EQ(refused->message, QStringLiteral("No component source is configured"));
}

}  // namespace
}  // namespace velmora::test
