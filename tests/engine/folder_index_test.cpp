// A web server's folder index resolves into a manifest, and a group made from it lands on disk.
#include "media/folder_index.h"
#include "support/engine_harness.h"
#include "support/http_server.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace velmora::test {
namespace {

using engine::IndexLink;
using engine::parseFolderIndex;

// Turns links into strings, so that one list comparison checks order, address and size together. A
// folder shows its address alone; a file gets its size after a space, and 0 stands for a size that
// was not read. QUrl::toString decodes %20, which is why the expected text has "sub dir/" with a
// plain space.
QStringList describe(const std::vector<IndexLink>& links) {
    QStringList out;
    for (const IndexLink& link : links)
        out << link.url.toString() + (link.folder ? "" : " " + QString::number(link.size));
    return out;
}

// Each anchor that must vanish has its own reason: a sort query, a parent, a deeper path, another
// host, another scheme, or a tag that merely starts with "a". "a.bin#x" is the same address as
// "a.bin" without its fragment, so it adds no second entry. The exact 12345 is taken as a size,
// while the rounded 1.2K reads as 0.
TEST(FolderIndexReader, KeepsDirectChildrenOfTheSameOrigin) {
    const std::string html = R"(<html><head><title>Index of /pub/files</title></head><body>
<h1>Index of /pub/files</h1><pre><a href="?C=N;O=D">Name</a> <a href="?C=S;O=A">Size</a>
<a href="/pub/">Parent Directory</a>
<a href="../">../</a>
<a href="sub%20dir/">sub dir/</a>        01-Jan-2024 10:00       -
<a HREF='a.bin'>a.bin</a>             01-Jan-2024 10:00   12345
<a href="b&amp;c.txt">b&amp;c.txt</a>     2024-01-01 10:00  1.2K
<a href="a.bin#x">again</a>
<a href="/pub/files/c.iso">c.iso</a> 7
<a href="deeper/d.bin">deep</a>
<a href="http://other.example/pub/files/x.bin">elsewhere</a>
<a href="https://h.test/pub/files/y.bin">other scheme</a>
<abbr href="z.bin">no link</abbr>
<a href=plain.bin>plain</a>
</pre></body></html>)";
    const auto page = parseFolderIndex(html, QUrl("http://h.test/pub/files/"));
    EXPECT_TRUE(page.listing);
    EXPECT_EQ(
        describe(page.links),
        QStringList({"http://h.test/pub/files/sub dir/", "http://h.test/pub/files/a.bin 12345",
                     "http://h.test/pub/files/b&c.txt 0", "http://h.test/pub/files/c.iso 7",
                     "http://h.test/pub/files/plain.bin 0"}));
}

TEST(FolderIndexReader, AnOrdinaryPageIsNoListing) {
    const auto page =
        parseFolderIndex("<title>Welcome</title><a href=\"a.zip\">a</a>", QUrl("http://h.test/"));
    EXPECT_FALSE(page.listing);
    // Empty input and an href cut off inside its quote must both come back without links.
    EXPECT_TRUE(parseFolderIndex("", QUrl("http://h.test/")).links.empty());
    EXPECT_TRUE(parseFolderIndex("<a href=\"", QUrl("http://h.test/")).links.empty());
}

// Builds a listing in the second title style, "Directory listing for". It prints no sizes, and
// each href doubles as the link text, so callers pass names already percent-encoded.
std::string listing(const std::string& title, const std::vector<std::string>& hrefs) {
    std::string html = "<html><head><title>Directory listing for " + title + "</title></head><ul>";
    for (const std::string& href : hrefs)
        html += "<li><a href=\"" + href + "\">" + href + "</a></li>\n";
    return html + "</ul></html>";
}

class FolderIndexEngineTest : public ::testing::Test {
protected:
    void serveHtml(const std::string& path, std::string html) {
        TestHttpServer::Resource page;
        page.content = std::make_shared<const std::string>(std::move(html));
        page.contentType = "text/html; charset=utf-8";
        server.add(path, page);
    }
    // The counter gives every call its own id, "pv_1_1" and then "pv_2_1", and the wait matches on
    // it, so an answer to an earlier request cannot be taken for this one. The result is empty
    // when no answer comes.
    std::optional<bindings::ResolvePreviewResult> resolve(const std::string& path) {
        const QString id = QStringLiteral("pv_%1_1").arg(++requests);
        engine.send(bindings::ResolvePreviewRequest{
            id, QString::fromStdString(server.url(path)), {}, {}, {}, {}});
        return engine.posts().waitFor<bindings::ResolvePreviewResult>(
            [id](const bindings::ResolvePreviewResult& r) { return r.requestId == id; });
    }

    // Members are destroyed in reverse order, so the engine goes first, while the server and the
    // folder it writes to still exist.
    TestHttpServer server;
    QTemporaryDir root;
    EngineHarness engine;
    int requests = 0;
};

TEST_F(FolderIndexEngineTest, AListingWithSubfoldersBecomesAGroupOnDisk) {
    const std::string a = TestHttpServer::randomContent(70000);
    const std::string b = TestHttpServer::randomContent(1234);
    serveHtml("/share/", listing("/share/", {"../", "a.bin", "disc%201/", "loop/"}));
    serveHtml("/share/disc%201/", listing("/share/disc 1/", {"b%20c.bin", "../"}));
    // This folder links back to its own parent. Resolving must still end, and must not list a.bin
    // twice.
    serveHtml("/share/loop/", listing("/share/loop/", {"../", "/share/"}));
    server.addFile("/share/a.bin", a);
    server.addFile("/share/disc%201/b%20c.bin", b);

    auto result = resolve("/share/");
    ASSERT_TRUE(result);
    ASSERT_TRUE(result->error.isEmpty()) << result->error.toStdString();
    EXPECT_EQ(result->name, "share");
    // Two files and no entry for the folders themselves: a folder survives just as the path of the
    // items inside it.
    ASSERT_EQ(result->items.size(), 2);
    const bindings::ManifestItemDto& first = result->items[0];
    EXPECT_EQ(first.id, QString::fromStdString(server.url("/share/a.bin")));
    EXPECT_EQ(first.name, "a.bin");
    EXPECT_EQ(first.path, "");
    EXPECT_EQ(first.size, 70000);  // from HEAD: the listing has no sizes
    EXPECT_EQ(result->items[1].name, "b c.bin");
    // The path is relative to the group and decoded: "disc%201/" in the link becomes "disc 1", the
    // name the folder later has on disk.
    EXPECT_EQ(result->items[1].path, "disc 1");

    bindings::CreateTaskGroup group;
    group.sourceUrl = QString::fromStdString(server.url("/share/"));
    group.groupName = result->name;
    group.saveDir = root.path();
    for (const auto& item : result->items)
        group.items.append({item.id, item.name, item.path, item.size});
    engine.send(group);
    // Each item becomes a task of its own, so the wait is for a list of two.
    auto tasks = engine.posts().waitFor<bindings::AllTasks>(
        [](const bindings::AllTasks& all) { return all.tasks.size() == 2; });
    ASSERT_TRUE(tasks);
    for (const bindings::TaskInfo& task : tasks->tasks) {
        auto done = engine.waitFinished(task.id);
        ASSERT_TRUE(done);
        ASSERT_EQ(done->status, kCompleted) << done->errorMessage.toStdString();
    }
    // An unreadable file gives an empty string, which cannot equal the 70000 or 1234 bytes
    // expected, so a missing file fails the comparison too.
    const auto read = [](const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
    };
    EXPECT_EQ(read(root.path() + "/share/a.bin"), a);
    EXPECT_EQ(read(root.path() + "/share/disc 1/b c.bin"), b);
}

// Four ways to have nothing to offer: a plain file, a page without a listing title, a listing that
// holds just its parent link, and a 404. Each must still be answered, with an error and no items,
// so that whoever asked is not left waiting.
TEST_F(FolderIndexEngineTest, AnythingElseAnswersWithAnError) {
    server.addFile("/file.bin", TestHttpServer::randomContent(100));
    serveHtml("/page/", "<title>Hello</title><a href=\"a.bin\">a</a>");
    serveHtml("/empty/", listing("/empty/", {"../"}));
    server.addStatus("/gone/", 404);
    for (const char* path : {"/file.bin", "/page/", "/empty/", "/gone/"}) {
        auto result = resolve(path);
        ASSERT_TRUE(result) << path;
        EXPECT_FALSE(result->error.isEmpty()) << path;
        EXPECT_TRUE(result->items.isEmpty()) << path;
    }
}

}  // namespace
}  // namespace velmora::test
