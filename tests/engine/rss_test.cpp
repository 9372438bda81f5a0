// Feeds from a local server: a new subscription files what it finds as history, later items go
// through the rules, and the ones that pass become tasks.
#include "rss/rss_feed.h"
#include "rss_rule_case.h"
#include "support/engine_harness.h"
#include "support/feed_samples.h"
#include "support/http_server.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace velmora::test {
namespace {

using namespace bindings;

// Each title is also the file name under /files/, so an item's link leads to the file that a test
// has added under that title.
std::string feedXml(const TestHttpServer& server, const std::vector<std::string>& titles) {
    return rssFeedXml(server.url("/files/"), titles);
}

// Returns a pointer into the snapshot's own list, valid only while that snapshot lives unchanged.
// Callers must check for nullptr, which means no item has that title.
const RssItemEntry* itemTitled(const RssItemsSnapshot& snap, const QString& title) {
    for (const auto& item : snap.items) {
        if (item.title == title)
            return &item;
    }
    return nullptr;
}

TEST(RssTest, NewItemsPassTheRulesAndBecomeTasks) {
    TestHttpServer server;
    // Each file contains its own name, so the hash at the end also proves that the right item was
    // downloaded.
    for (const char* name : {"old", "keep-1", "skip-1"})
        server.addFile(std::string("/files/") + name, name);
    // Subscribing starts with one known item, so that the later ones can be told apart as new.
    server.addFile("/feed.xml", feedXml(server, {"old"}));
    QTemporaryDir root;
    EngineHarness engine;

    RssSourceEntry source;
    source.url = QString::fromStdString(server.url("/feed.xml"));
    source.enabled = true;
    source.autoDownload = true;
    source.notify = true;
    source.intervalMinutes = 30;
    source.maxPerFetch = 20;
    source.saveDir = root.path();
    source.includeKeywords = QStringLiteral("keep");
    engine.send(CreateRssSource{source});

    // Snapshots without items are passed over, since the first fetch may not have filled the list
    // yet.
    auto first = engine.posts().waitFor<RssItemsSnapshot>(
        [](const RssItemsSnapshot& s) { return !s.items.isEmpty(); });
    ASSERT_TRUE(first);
    const QString sourceId = first->sourceId;
    ASSERT_EQ(first->items.size(), 1);
    EXPECT_EQ(first->items.first().status, 5);  // history

    // The old item stays in the feed. The snapshot must then hold three items and not four, so an
    // item already known is not added a second time.
    server.addFile("/feed.xml", feedXml(server, {"keep-1", "skip-1", "old"}));
    // Taken before the refresh is sent, so the wait below looks only at posts from this point on
    // and cannot miss a quick answer.
    const size_t from = engine.posts().count();
    engine.send(RefreshRssSource{sourceId});
    auto second = engine.posts().waitFor<RssItemsSnapshot>(
        [](const RssItemsSnapshot& s) { return s.items.size() == 3; }, kWait, from);
    ASSERT_TRUE(second);
    const RssItemEntry* kept = itemTitled(*second, QStringLiteral("keep-1"));
    const RssItemEntry* skipped = itemTitled(*second, QStringLiteral("skip-1"));
    ASSERT_TRUE(kept && skipped);
    // Contains "keep", so it passes the include rule and must carry the id of the task made for
    // it.
    EXPECT_EQ(kept->status, 1);
    EXPECT_FALSE(kept->taskId.isEmpty());
    // Lacks the include keyword, so it is listed with a reason instead of becoming a task.
    EXPECT_EQ(skipped->status, 3);
    EXPECT_EQ(skipped->reason, QStringLiteral("not_included"));
    EXPECT_EQ(second->autoDownloaded, QList<QString>{QStringLiteral("keep-1")});

    auto done =
        engine.waitForTask(kept->taskId, [](const TaskProgress& p) { return p.status == 3; });
    ASSERT_TRUE(done);
    EXPECT_EQ(sha256OfFile(done->saveDir + u'/' + done->fileName), sha256Of("keep-1"));
    // Two fetches are expected in the sequence: the one after creating the source and the
    // requested refresh.
    auto sources = engine.posts().waitFor<AllRssSources>([](const AllRssSources& all) {
        return all.sources.size() == 1 && all.sources.first().lastFetchAt > 0 &&
               all.sources.first().fetchSeq == 2;
    });
    EXPECT_TRUE(sources);
}

TEST(RssTest, ValidationReportsTitleItemsOrAReadableError) {
    TestHttpServer server;
    server.addFile("/feed.xml", feedXml(server, {"a", "b"}));
    server.addFile("/page.html", "<html><body>hello</body></html>");
    EngineHarness engine;
    // The three requests are sent without waiting in between. Their answers are told apart by
    // requestId, so the order in which they arrive does not matter.
    engine.send(ValidateRssFeed{
        QStringLiteral("1"), QString::fromStdString(server.url("/feed.xml")), {}, {}, {}});
    engine.send(ValidateRssFeed{
        QStringLiteral("2"), QString::fromStdString(server.url("/page.html")), {}, {}, {}});
    engine.send(ValidateRssFeed{
        QStringLiteral("3"), QString::fromStdString(server.url("/gone")), {}, {}, {}});
    auto ok = engine.posts().waitFor<RssValidateResult>(
        [](const auto& r) { return r.requestId == QStringLiteral("1"); });
    auto html = engine.posts().waitFor<RssValidateResult>(
        [](const auto& r) { return r.requestId == QStringLiteral("2"); });
    auto gone = engine.posts().waitFor<RssValidateResult>(
        [](const auto& r) { return r.requestId == QStringLiteral("3"); });
    ASSERT_TRUE(ok && html && gone);
    EXPECT_TRUE(ok->error.isEmpty());
    EXPECT_EQ(ok->title, QStringLiteral("Shows"));
    EXPECT_EQ(ok->items.size(), 2);
    EXPECT_EQ(ok->items.first().publishedAt, 1700000000);
    // The page loads but is not a feed. Only the presence of an error is required here, while the
    // missing address below must give the exact HTTP message.
    EXPECT_FALSE(html->error.isEmpty());
    EXPECT_EQ(gone->error, QStringLiteral("The server answered HTTP 404 (Not Found)"));
}

TEST(RssFeedTest, ReadsRssAndAtomAlike) {
    // Both formats are built from the same link base and titles, so one set of expectations must
    // hold for either of them.
    for (const std::string& xml :
         {rssFeedXml("http://h/", {"a", "b"}), atomFeedXml("http://h/", {"a", "b"})}) {
        SCOPED_TRACE(xml);
        const engine::Feed feed = engine::parseFeed(QByteArray::fromStdString(xml));
        EXPECT_EQ(feed.error, QString());
        EXPECT_EQ(feed.title, QStringLiteral("Shows"));
        // Has to be an assertion because the next line reads index 1.
        ASSERT_EQ(feed.items.size(), 2);
        // Checks the second item, so a parser that repeats the first one for every entry would be
        // noticed.
        const engine::FeedItem& item = feed.items[1];
        EXPECT_EQ(item.title, QStringLiteral("b"));
        EXPECT_EQ(item.downloadUrl, QStringLiteral("http://h/b"));
        EXPECT_EQ(item.size, 1000);
        EXPECT_EQ(item.publishedAt, 1700000000);
        // Only required to be present, as the two formats need not produce the same id.
        EXPECT_FALSE(item.id.isEmpty());
    }
}

// The engine's fetch gives the same verdicts as the client's preview of the same rule.
TEST(RssTest, FetchedItemsGetTheSharedRuleVerdicts) {
    TestHttpServer server;
    // Items found by the first fetch are filed as history, so the feed starts with "old" alone.
    // The shared cases are added later and thereby count as new items that go through the rules.
    server.addFile("/feed.xml", feedXml(server, {"old"}));
    EngineHarness engine;

    // The linked files are not served in this test, because it looks at the reasons alone and not
    // at any download.
    RssSourceEntry source;
    source.url = QString::fromStdString(server.url("/feed.xml"));
    source.enabled = true;
    source.intervalMinutes = 30;
    source.maxPerFetch = 20;
    source.includeKeywords = QString::fromLatin1(kRssCaseInclude);
    source.excludeKeywords = QString::fromLatin1(kRssCaseExclude);
    source.smartEpisode = true;
    engine.send(CreateRssSource{source});
    auto first = engine.posts().waitFor<RssItemsSnapshot>(
        [](const RssItemsSnapshot& s) { return !s.items.isEmpty(); });
    ASSERT_TRUE(first);

    // The case titles keep their table order and "old" comes last, so the refreshed feed has one
    // entry more than the table.
    std::vector<std::string> titles;
    for (const auto& item : kRssCaseItems)
        titles.emplace_back(item.title);
    titles.emplace_back("old");
    server.addFile("/feed.xml", feedXml(server, titles));
    const size_t from = engine.posts().count();
    engine.send(RefreshRssSource{first->sourceId});
    // The list is complete when it holds every title sent, the old one included. The cast avoids
    // comparing a signed size with an unsigned one.
    auto second = engine.posts().waitFor<RssItemsSnapshot>(
        [&](const RssItemsSnapshot& s) { return s.items.size() == qsizetype(titles.size()); },
        kWait, from);
    ASSERT_TRUE(second);
    for (const auto& c : kRssCaseItems) {
        const RssItemEntry* item = itemTitled(*second, QString::fromUtf8(c.title));
        // A missing title ends the test with its name before the null pointer could be read.
        ASSERT_TRUE(item) << c.title;
        // The expected reason comes from the shared table, so a rule change in the engine alone
        // makes this comparison fail.
        EXPECT_EQ(item->reason, QString::fromLatin1(c.reason)) << c.title;
    }
}

}  // namespace
}  // namespace velmora::test
