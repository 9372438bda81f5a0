/*
 * Drives an RssProvider against a fake engine and a fake clock: a test calls the provider,
 * inspects the messages it sent, posts engine messages back, and reads the state that results.
 * Much of it concerns temporary state, namely refresh marks, download marks and a pending create,
 * which either an engine message settles or a timer ends. Provider and test share the virtual time
 * of the clock, so the order of post and advance calls decides which of the two ends a mark.
 */
#include "models/rss_provider.h"
#include "support/fake_clock.h"
#include "support/fake_engine.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

using bindings::AllRssSources;
using bindings::CreateRssSource;
using bindings::RefreshRssSource;
using bindings::RequestRssItems;
using bindings::RssItemEntry;
using bindings::RssItemsSnapshot;
using bindings::RssSourceEntry;
using bindings::RssValidateResult;
using bindings::SetRssItemAction;
using bindings::ValidateRssFeed;

// The URL is derived from the id, so a test that needs a match by URL under another id must set
// the URL itself. A lastFetchAt of 0 means no fetch has finished yet.
RssSourceEntry source(const QString& id, qint64 fetchSeq, qint64 lastFetchAt = 0) {
    RssSourceEntry s{};
    s.id = id;
    s.url = "https://feeds.example.org/" + id;
    s.enabled = true;
    s.fetchSeq = fetchSeq;
    s.lastFetchAt = lastFetchAt;
    return s;
}

// Items belong to source "a", so they fit snapshots of that source. Status and task id together
// make the stamp that download marks compare: status 0 without a task gives "0/".
RssItemEntry item(const QString& id, qint32 status = 0, const QString& taskId = {}) {
    RssItemEntry i{};
    i.sourceId = "a";
    i.itemId = id;
    i.title = "Item " + id;
    i.status = status;
    i.taskId = taskId;
    return i;
}

class RssProviderTest : public test::BridgeTest {
protected:
    // Spins the event loop after posting, so an expectation on the next line sees the effect of a
    // queued delivery.
    void post(const auto& message) {
        engine->post(message);
        test::spinEventLoop();
    }
    // As a fixture member it exists before a test body builds its provider and outlives it, so the
    // provider's timers run on virtual time throughout.
    test::FakeClock clock;
};

TEST_F(RssProviderTest, RefreshMarkSettlesWhenTheFetchSequenceMoves) {
    RssProvider rss;
    post(AllRssSources{{source("a", 7, 100)}});
    rss.refresh("a");
    rss.refresh("a");  // already refreshing: nothing more is sent
    EXPECT_EQ(engine->countOf<RefreshRssSource>(), 1);
    EXPECT_TRUE(rss.isRefreshing("a"));
    // Sequence 7 was already known when refresh was called, so a list repeating it says nothing
    // about the requested fetch. The step from 7 to 8 does.
    post(AllRssSources{{source("a", 7, 100)}});
    EXPECT_TRUE(rss.isRefreshing("a"));
    post(AllRssSources{{source("a", 8, 200)}});
    EXPECT_FALSE(rss.isRefreshing("a"));

    rss.refresh("gone");  // stamp 0; the next list settles it since the source is not there
    post(AllRssSources{{source("a", 8, 200)}});
    EXPECT_FALSE(rss.isRefreshing("gone"));
}

// No source list is posted, so the timer alone can end the mark. The limit is inclusive: at 44999
// ms the mark stands, at 45000 ms it is gone.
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
    // Unlike a second refresh, a second request for items is sent again, so two snapshots are now
    // owed as answers.
    rss.requestItems("a");
    EXPECT_EQ(engine->countOf<RequestRssItems>(), 2);
    rss.refresh("a");
    post(RssItemsSnapshot{"a", {}, {}});
    post(RssItemsSnapshot{"a", {}, {}});
    EXPECT_TRUE(rss.isRefreshing("a"));
    // Both requests are answered by now, so this third snapshot counts as a push and ends the
    // mark. The notice sequence stands at 1 because one snapshot of the three carried a title.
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
    // The first list may notify too, so the count restarts here and covers just the calls that
    // follow.
    notes = 0;
    rss.select("a");
    rss.select("a");
    EXPECT_EQ(notes, 1);
    EXPECT_EQ(engine->countOf<RequestRssItems>(), 1);
    rss.remove("b");  // not the selected one: no notification
    EXPECT_EQ(notes, 1);
    // The selected "a" has left the list; the selection falls back to empty and does not jump to
    // the remaining "b".
    post(AllRssSources{{source("b", 1)}});
    EXPECT_EQ(rss.selectedId(), "");
}

// Two timers overlap: the first refresh at 0 ms is due at 45000, the second at 30000 is due at
// 75000. At 50000 the first has fired and must find that its mark is no longer the current one; at
// 75000 the second ends its own.
TEST_F(RssProviderTest, AnOldTimerLeavesANewerRefreshMarkAlone) {
    RssProvider rss;
    post(AllRssSources{{source("a", 1, 10)}});
    rss.refresh("a");
    clock.advance(30000);
    post(AllRssSources{{source("a", 2, 20)}});  // settled
    ASSERT_FALSE(rss.isRefreshing("a"));
    rss.refresh("a");
    clock.advance(20000);  // the first timer fires here
    EXPECT_TRUE(rss.isRefreshing("a"));
    clock.advance(25000);
    EXPECT_FALSE(rss.isRefreshing("a"));
}

TEST_F(RssProviderTest, SnapshotsForTwoSelectionsAreAnswersAndALaterOneIsAPush) {
    RssProvider rss;
    post(AllRssSources{{source("a", 1, 10), source("b", 1, 10)}});
    rss.select("a");
    rss.select("b");
    rss.refresh("a");
    rss.refresh("b");
    // Each select requested items once, so one answer per source is owed. Had the provider
    // remembered just the latest request, the snapshot for "a" would pass as a push and end its
    // mark too early.
    post(RssItemsSnapshot{"a", {}, {}});
    post(RssItemsSnapshot{"b", {}, {}});
    EXPECT_TRUE(rss.isRefreshing("a"));
    EXPECT_TRUE(rss.isRefreshing("b"));
    post(RssItemsSnapshot{"a", {}, {}});
    EXPECT_FALSE(rss.isRefreshing("a"));
    EXPECT_TRUE(rss.isRefreshing("b"));
}

TEST_F(RssProviderTest, DownloadMarkEndsWhenTheItemStampChanges) {
    RssProvider rss;
    post(AllRssSources{{source("a", 1, 10)}});
    rss.select("a");
    post(RssItemsSnapshot{"a", {item("1"), item("2")}, {}});  // stamps "0/"
    rss.downloadItem("a", "1");
    rss.downloadItem("a", "1");  // marked already: nothing more is sent
    const auto sent = engine->sentOf<SetRssItemAction>();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].itemId, "1");
    EXPECT_EQ(sent[0].action, 0);
    EXPECT_TRUE(rss.isItemDownloading("a", "1"));

    post(RssItemsSnapshot{"a", {item("2")}, {}});  // lacks the item: the mark stays
    EXPECT_TRUE(rss.isItemDownloading("a", "1"));
    post(RssItemsSnapshot{"a", {item("1")}, {}});  // same stamp
    EXPECT_TRUE(rss.isItemDownloading("a", "1"));
    // Status 1 with task "t1" no longer matches the "0/" remembered at the click, which shows that
    // the engine acted on the item.
    post(RssItemsSnapshot{"a", {item("1", 1, "t1")}, {}});
    EXPECT_FALSE(rss.isItemDownloading("a", "1"));
}

// The first mark starts at 0 ms and ends by snapshot at 30000; the second starts there and is due
// at 75000. The first timer fires at 45000, so the check at 50000 proves that it spares the newer
// mark.
TEST_F(RssProviderTest, DownloadMarksExpireByTheirOwnGeneration) {
    RssProvider rss;
    rss.downloadItem("a", "x");  // not stored: stamp ""
    clock.advance(30000);
    post(RssItemsSnapshot{"a", {item("x")}, {}});  // "0/" differs from "": ends
    ASSERT_FALSE(rss.isItemDownloading("a", "x"));
    rss.downloadItem("a", "x");
    clock.advance(20000);
    EXPECT_TRUE(rss.isItemDownloading("a", "x"));
    clock.advance(25000);
    EXPECT_FALSE(rss.isItemDownloading("a", "x"));
}

TEST_F(RssProviderTest, ItemActionsSendTheirCodes) {
    RssProvider rss;
    rss.markAllRead("a");
    rss.ignoreItem("a", "7");
    const auto sent = engine->sentOf<SetRssItemAction>();
    ASSERT_EQ(sent.size(), 2u);
    // Marking all as read addresses the source as a whole, hence the empty item id.
    EXPECT_EQ(sent[0].itemId, "");
    EXPECT_EQ(sent[0].action, 2);
    EXPECT_EQ(sent[1].itemId, "7");
    EXPECT_EQ(sent[1].action, 1);
}

TEST_F(RssProviderTest, ACreatedSourceIsSelectedAndFetchingUntilItsFirstFetch) {
    RssProvider rss;
    RssSourceEntry fresh = source("", 0);
    fresh.url = "https://feeds.example.org/new";
    rss.create(fresh);
    ASSERT_EQ(engine->countOf<CreateRssSource>(), 1);
    // The engine assigns the id, so there is nothing to select until a list brings a source with
    // the URL of the pending create.
    EXPECT_EQ(rss.selectedId(), "");

    RssSourceEntry listed = fresh;
    listed.id = "n";
    post(AllRssSources{{source("a", 3, 10), listed}});
    EXPECT_EQ(rss.selectedId(), "n");
    EXPECT_EQ(engine->sentOf<RequestRssItems>().back().sourceId, "n");
    EXPECT_TRUE(rss.isRefreshing("n"));
    listed.fetchSeq = 1;  // still no fetch time and no error: stamp 0 stays in progress
    post(AllRssSources{{listed}});
    EXPECT_TRUE(rss.isRefreshing("n"));
    // A failed first fetch is a finished one: the error ends the mark although lastFetchAt is
    // still 0.
    listed.lastError = "HTTP 404";
    post(AllRssSources{{listed}});
    EXPECT_FALSE(rss.isRefreshing("n"));
}

TEST_F(RssProviderTest, APendingCreateLapsesAfterTwentySeconds) {
    RssProvider rss;
    RssSourceEntry fresh = source("", 0);
    rss.create(fresh);
    // Exactly 20000 ms is already too late, so the source listed next is treated like any other:
    // neither selected nor marked.
    clock.advance(20000);
    RssSourceEntry listed = fresh;
    listed.id = "n";
    post(AllRssSources{{listed}});
    EXPECT_EQ(rss.selectedId(), "");
    EXPECT_FALSE(rss.isRefreshing("n"));
}

TEST_F(RssProviderTest, AnOldCreateTimerKeepsANewerPendingCreate) {
    RssProvider rss;
    RssSourceEntry fresh = source("", 0);
    rss.create(fresh);
    clock.advance(15000);
    // The second create starts at 15000 ms and lapses at 35000, while the first timer fires at
    // 20000. With equal URLs, the URL cannot tell the two apart, so the old timer must recognise
    // its own create by other means.
    rss.create(fresh);     // the same URL again
    clock.advance(10000);  // the first timer has fired
    RssSourceEntry listed = fresh;
    listed.id = "n";
    post(AllRssSources{{listed}});
    EXPECT_EQ(rss.selectedId(), "n");
}

TEST_F(RssProviderTest, ClaimedSourceAlreadyFetchedGetsNoMark) {
    RssProvider rss;
    RssSourceEntry fresh = source("", 0);
    rss.create(fresh);
    RssSourceEntry listed = source("n", 1, 500);
    // Without this the URL would end in "n" and not match the pending create.
    listed.url = fresh.url;
    post(AllRssSources{{listed}});
    EXPECT_EQ(rss.selectedId(), "n");
    EXPECT_FALSE(rss.isRefreshing("n"));
}

TEST_F(RssProviderTest, ValidationAnswersAreCountedWhateverTheirId) {
    RssProvider rss;
    rss.validate("r1", "https://feeds.example.org/x");
    const auto sent = engine->sentOf<ValidateRssFeed>();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].requestId, "r1");
    EXPECT_EQ(sent[0].url, "https://feeds.example.org/x");
    // An answer to a foreign id raises the sequence as well, so the sequence alone does not tell a
    // caller that its own request was answered.
    post(RssValidateResult{"other", "u", "T", {}, {}});
    post(RssValidateResult{"r1", "u", "T", {}, "bad"});
    EXPECT_EQ(rss.validateSeq(), 2);
    ASSERT_TRUE(rss.lastValidateResult());
    EXPECT_EQ(rss.lastValidateResult()->error, "bad");
}

TEST_F(RssProviderTest, NothingIsNotifiedAfterDispose) {
    RssProvider rss;
    int notes = 0;
    QObject::connect(&rss, &RssProvider::changed, [&] { ++notes; });
    rss.refresh("a");
    notes = 0;
    rss.dispose();
    // Passes the moment when the refresh timer would be due; neither that nor the list posted next
    // may reach the listener.
    clock.advance(45000);
    post(AllRssSources{{source("a", 1)}});
    EXPECT_EQ(notes, 0);
    EXPECT_FALSE(rss.isRefreshing("a"));
}

TEST(RssDisplayName, NameElseHostElseUrl) {
    RssSourceEntry s{};
    s.url = "https://feeds.example.org/x.xml";
    EXPECT_EQ(rssDisplayName(s), "feeds.example.org");
    s.name = "Shows";
    EXPECT_EQ(rssDisplayName(s), "Shows");
    s.name.clear();
    // This text yields no host, so the last fallback shows the URL as it stands.
    s.url = "not a url";
    EXPECT_EQ(rssDisplayName(s), "not a url");
}

}  // namespace
}  // namespace velmora
