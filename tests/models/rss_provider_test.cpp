#include "models/rss_provider.h"
#include "support/fake_clock.h"
#include "support/fake_engine.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

using bindings::AllRssSources;
using bindings::RefreshRssSource;
using bindings::RequestRssItems;
using bindings::RssItemsSnapshot;
using bindings::RssSourceEntry;

RssSourceEntry source(const QString& id, qint64 fetchSeq, qint64 lastFetchAt = 0) {
    RssSourceEntry s{};
    s.id = id;
    s.url = "https://feeds.example.org/" + id;
    s.enabled = true;
    s.fetchSeq = fetchSeq;
    s.lastFetchAt = lastFetchAt;
    return s;
}

class RssProviderTest : public test::BridgeTest {
protected:
    void post(const auto& message) {
        engine->post(message);
        test::spinEventLoop();
    }
    test::FakeClock clock;
};

TEST_F(RssProviderTest, RefreshMarkSettlesWhenTheFetchSequenceMoves) {
    RssProvider rss;
    post(AllRssSources{{source("a", 7, 100)}});
    rss.refresh("a");
    rss.refresh("a");  // already refreshing: nothing more is sent
    EXPECT_EQ(engine->countOf<RefreshRssSource>(), 1);
    EXPECT_TRUE(rss.isRefreshing("a"));
    post(AllRssSources{{source("a", 7, 100)}});
    EXPECT_TRUE(rss.isRefreshing("a"));
    post(AllRssSources{{source("a", 8, 200)}});
    EXPECT_FALSE(rss.isRefreshing("a"));

    rss.refresh("gone");  // stamp 0; the next list settles it since the source is not there
    post(AllRssSources{{source("a", 8, 200)}});
    EXPECT_FALSE(rss.isRefreshing("gone"));
}

TEST_F(RssProviderTest, RefreshMarkEndsAfterFortyFiveSeconds) {
    RssProvider rss;
    rss.refresh("a");
    clock.advance(44999);
    EXPECT_TRUE(rss.isRefreshing("a"));
    clock.advance(1);
    EXPECT_FALSE(rss.isRefreshing("a"));
}

TEST_F(RssProviderTest, AnsweredSnapshotsKeepTheMarkAndPushesEndIt) {
    RssProvider rss;
    post(AllRssSources{{source("a", 1, 10)}});
    rss.requestItems("a");
    rss.requestItems("a");
    EXPECT_EQ(engine->countOf<RequestRssItems>(), 2);
    rss.refresh("a");
    post(RssItemsSnapshot{"a", {}, {}});
    post(RssItemsSnapshot{"a", {}, {}});
    EXPECT_TRUE(rss.isRefreshing("a"));
    post(RssItemsSnapshot{"a", {}, {"Episode 3"}});  // a push after a fetch
    EXPECT_FALSE(rss.isRefreshing("a"));
    EXPECT_EQ(rss.downloadNoticeSeq(), 1);
    EXPECT_EQ(rss.downloadNoticeTitles(), QStringList{"Episode 3"});
}

TEST_F(RssProviderTest, SelectionFollowsTheSourceList) {
    RssProvider rss;
    int notes = 0;
    QObject::connect(&rss, &RssProvider::changed, [&] { ++notes; });
    post(AllRssSources{{source("a", 1), source("b", 1)}});
    notes = 0;
    rss.select("a");
    rss.select("a");
    EXPECT_EQ(notes, 1);
    EXPECT_EQ(engine->countOf<RequestRssItems>(), 1);
    rss.remove("b");  // not the selected one: no notification
    EXPECT_EQ(notes, 1);
    post(AllRssSources{{source("b", 1)}});
    EXPECT_EQ(rss.selectedId(), "");
}

TEST(RssDisplayName, NameElseHostElseUrl) {
    RssSourceEntry s{};
    s.url = "https://feeds.example.org/x.xml";
    EXPECT_EQ(rssDisplayName(s), "feeds.example.org");
    s.name = "Shows";
    EXPECT_EQ(rssDisplayName(s), "Shows");
    s.name.clear();
    s.url = "not a url";
    EXPECT_EQ(rssDisplayName(s), "not a url");
}

}  // namespace
}  // namespace velmora
