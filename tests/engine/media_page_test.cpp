// Web pages with embedded media, resolved by the yt-dlp that scripts/setup installs; and the
// reading of its answer, which is outside input like a server's.
#include "media/media_resolver.h"
#include "support/engine_harness.h"
#include "support/http_server.h"
#include "system/process.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace velmora::test {
namespace {

using bindings::TaskProgress;

class MediaPageTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!engine::findExecutable("yt-dlp"))
            GTEST_SKIP() << "yt-dlp is not installed (scripts/setup installs it)";
        engine.send(bindings::SaveConfig{QStringLiteral("max_auto_retries"), QStringLiteral("0")});
    }

    void addPage(const std::string& path, const std::string& html) {
        TestHttpServer::Resource r;
        r.content = std::make_shared<const std::string>(html);
        r.contentType = "text/html; charset=utf-8";
        server.add(path, r);
    }

    QString create(const std::string& path) {
        bindings::CreateTask create;
        create.url = QString::fromStdString(server.url(path));
        create.saveDir = saveDir;
        return engine.createTask(create);
    }

    TestHttpServer server;
    QTemporaryDir root;
    QString saveDir = root.path() + QStringLiteral("/downloads");
    EngineHarness engine;
};

TEST_F(MediaPageTest, AVideoWithTwoSourcesOffersBothAndTheChosenOneLandsIntact) {
    const std::string mp4 = TestHttpServer::randomContent(300 * 1024, 1);
    const std::string webm = TestHttpServer::randomContent(200 * 1024, 2);
    server.addFile("/media/a.mp4", mp4);
    server.addFile("/media/b.webm", webm);
    addPage("/watch.html",
            "<html><head><title>My clip</title></head><body><video controls>"
            "<source src=\"media/a.mp4\" type=\"video/mp4\">"
            "<source src=\"media/b.webm\" type=\"video/webm\"></video></body></html>");
    const QString id = create("/watch.html");

    const auto request = engine.posts().waitFor<bindings::ResolveVariantSelectionRequest>(
        [&](const auto& r) { return r.taskId == id; }, std::chrono::seconds(90));
    ASSERT_TRUE(request);
    ASSERT_EQ(request->options.size(), 2);
    EXPECT_EQ(request->defaultIndex, request->options[0].index);
    qint64 webmIndex = -1;
    for (const auto& option : request->options) {
        if (option.detail.startsWith(QLatin1StringView("webm")))
            webmIndex = option.index;
    }
    ASSERT_GE(webmIndex, 0);
    engine.send(bindings::SelectResolveVariant{id, webmIndex});

    const auto done = engine.waitFinished(id);
    ASSERT_TRUE(done);
    ASSERT_EQ(done->status, kCompleted) << done->errorMessage.toStdString();
    // Named after the page's title (the generic extractor numbers the videos of a page).
    EXPECT_TRUE(done->fileName.startsWith(QLatin1StringView("My clip")) &&
                done->fileName.endsWith(QLatin1StringView(".webm")))
        << done->fileName.toStdString();
    EXPECT_EQ(sha256OfFile(done->saveDir + u'/' + done->fileName), sha256Of(webm));
}

// Two <video> elements: yt-dlp reads the page as a playlist of two videos.
TEST_F(MediaPageTest, APageWithTwoVideosOffersBothByNameAndEachLandsIntact) {
    const std::string first = TestHttpServer::randomContent(120 * 1024, 4);
    const std::string second = TestHttpServer::randomContent(90 * 1024, 5);
    server.addFile("/media/first.mp4", first);
    server.addFile("/media/second.mp4", second);
    addPage("/two.html",
            "<html><head><title>Two clips</title></head><body>"
            "<video src=\"media/first.mp4\"></video><video src=\"media/second.mp4\"></video>"
            "</body></html>");
    for (const auto& [pick, expected] : {std::pair{0, &first}, std::pair{1, &second}}) {
        const QString id = create("/two.html");
        const auto request = engine.posts().waitFor<bindings::ResolveVariantSelectionRequest>(
            [&](const auto& r) { return r.taskId == id; }, std::chrono::seconds(90));
        ASSERT_TRUE(request);
        ASSERT_EQ(request->options.size(), 2);
        for (const auto& option : request->options) {
            EXPECT_TRUE(option.label.startsWith(QLatin1StringView("Two clips (")))
                << option.label.toStdString();
            EXPECT_FALSE(option.label.contains(QLatin1StringView("Format")));
        }
        EXPECT_NE(request->options[0].label, request->options[1].label);
        engine.send(bindings::SelectResolveVariant{id, request->options[pick].index});
        const auto done = engine.waitFinished(id);
        ASSERT_TRUE(done);
        ASSERT_EQ(done->status, kCompleted) << done->errorMessage.toStdString();
        EXPECT_EQ(done->fileName, request->options[pick].label + QStringLiteral(".mp4"));
        EXPECT_EQ(sha256OfFile(done->saveDir + u'/' + done->fileName), sha256Of(*expected));
    }
}

TEST_F(MediaPageTest, ASingleVideoDownloadsWithoutAQuestion) {
    const std::string only = TestHttpServer::randomContent(64 * 1024, 3);
    server.addFile("/media/only.mp4", only);
    addPage("/one.html", "<html><body><video src=\"media/only.mp4\"></video></body></html>");
    const QString id = create("/one.html");
    const auto done = engine.waitFinished(id);
    ASSERT_TRUE(done);
    ASSERT_EQ(done->status, kCompleted) << done->errorMessage.toStdString();
    EXPECT_EQ(sha256OfFile(done->saveDir + u'/' + done->fileName), sha256Of(only));
    EXPECT_TRUE(engine.posts().allOf<bindings::ResolveVariantSelectionRequest>().empty());
}

// Closing the prompt answers -1: the task pauses, keeps no file, and asks again on resume.
TEST_F(MediaPageTest, ClosingTheVariantQuestionPausesTheTaskAndResumeAsksAgain) {
    const std::string a = TestHttpServer::randomContent(2048, 6);
    server.addFile("/media/a.mp4", a);
    server.addFile("/media/b.mp4", TestHttpServer::randomContent(1024, 7));
    addPage("/pair.html",
            "<html><body><video src=\"media/a.mp4\"></video><video src=\"media/b.mp4\">"
            "</video></body></html>");
    const QString id = create("/pair.html");
    auto asked = [&](size_t n) {
        return engine.posts().waitUntil(
            [&] {
                size_t seen = 0;
                for (const auto& r :
                     engine.posts().allOf<bindings::ResolveVariantSelectionRequest>())
                    seen += r.taskId == id;
                return seen >= n;
            },
            std::chrono::seconds(90));
    };
    ASSERT_TRUE(asked(1));
    engine.send(bindings::SelectResolveVariant{id, -1});
    ASSERT_TRUE(engine.waitForTask(id, [](const TaskProgress& p) { return p.status == kPaused; }));
    EXPECT_TRUE(QDir(saveDir).entryList(QDir::Files).isEmpty());
    engine.send(bindings::ControlTask{id, 1});
    ASSERT_TRUE(asked(2));
    engine.send(bindings::SelectResolveVariant{id, 0});
    const auto done = engine.waitFinished(id);
    ASSERT_TRUE(done);
    ASSERT_EQ(done->status, kCompleted) << done->errorMessage.toStdString();
    EXPECT_EQ(sha256OfFile(done->saveDir + u'/' + done->fileName), sha256Of(a));
}

TEST_F(MediaPageTest, APageWithoutMediaDownloadsAsAFile) {
    const std::string html = "<html><head><title>Text</title></head><body>words</body></html>";
    addPage("/plain.html", html);
    const QString id = create("/plain.html");
    const auto done = engine.waitFinished(id);
    ASSERT_TRUE(done);
    ASSERT_EQ(done->status, kCompleted) << done->errorMessage.toStdString();
    EXPECT_EQ(sha256OfFile(done->saveDir + u'/' + done->fileName), sha256Of(html));
    EXPECT_TRUE(engine.posts().allOf<bindings::ResolveVariantSelectionRequest>().empty());
}

TEST(ResolverJsonTest, FormatsAreCheckedAndListedBestFirst) {
    const std::string json = R"({
        "title": "A/B: clip",
        "formats": [
            {"format_id": "a", "url": "https://cdn.test/audio.m4a", "ext": "m4a",
             "vcodec": "none", "acodec": "mp4a", "tbr": 128.5,
             "http_headers": {"Referer": "https://page.test/"}},
            {"format_id": "low", "url": "https://cdn.test/low.mp4", "ext": "mp4",
             "width": 640, "height": 360, "vcodec": "avc1", "acodec": "mp4a", "filesize": 1000},
            {"format_id": "bad", "url": "file:///etc/passwd", "ext": "mp4"},
            {"format_id": "dash", "url": "https://cdn.test/d", "protocol": "http_dash_segments"},
            {"format_id": "hi", "url": "https://cdn.test/hi.m3u8", "protocol": "m3u8_native",
             "ext": "mp4", "width": 1920, "height": 1080, "vcodec": "avc1", "acodec": "none",
             "tbr": 4500, "http_headers": {"Bad\r\nHeader": "x", "X-Ok": "1\r\nInjected: 1"}}
        ]})";
    std::string error;
    const auto page = engine::parseResolverJson(json, &error);
    ASSERT_TRUE(page) << error;
    EXPECT_EQ(page->title, QStringLiteral("A/B: clip"));
    ASSERT_EQ(page->formats.size(), 2u);
    const engine::MediaFormat& best = page->formats[0];
    EXPECT_EQ(best.url, "https://cdn.test/hi.m3u8");
    EXPECT_TRUE(best.hls);
    EXPECT_EQ(best.label, QStringLiteral("1080p"));
    EXPECT_EQ(best.bandwidth, 4500000);
    EXPECT_TRUE(best.headers.empty());  // both header pairs could smuggle in other headers
    // A video without sound takes the best audio-only format with it.
    EXPECT_EQ(best.audioUrl, "https://cdn.test/audio.m4a");
    EXPECT_EQ(best.audioHeaders, std::vector<std::string>{"Referer: https://page.test/"});
    EXPECT_EQ(page->formats[1].url, "https://cdn.test/low.mp4");
    EXPECT_EQ(page->formats[1].size, 1000);
    EXPECT_TRUE(page->formats[1].audioUrl.empty());

    EXPECT_FALSE(engine::parseResolverJson(R"({"formats": []})", &error));
    EXPECT_FALSE(engine::parseResolverJson("not json", &error));
}

TEST(ResolverJsonTest, TheLinkIsNeverReadAsAnOption) {
    engine::ConnectionOptions connection;
    connection.userAgent = "UA";
    connection.headers = {"X-A: 1"};
    const auto args = engine::resolverArguments("yt-dlp", "--exec=rm -rf ~", connection);
    ASSERT_GE(args.size(), 2u);
    EXPECT_EQ(args[args.size() - 2], "--");
    EXPECT_EQ(args.back(), "--exec=rm -rf ~");
    for (const char* required : {"-J", "--no-playlist", "--ignore-config"})
        EXPECT_NE(std::find(args.begin(), args.end(), required), args.end()) << required;
}

}  // namespace
}  // namespace velmora::test
