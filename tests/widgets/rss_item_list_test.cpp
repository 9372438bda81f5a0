/*
 * Covers the item list of one RSS source: the plain functions that order, search and label items,
 * then the widget built on them. The function tests pass in a fixed "now" and English texts, which
 * makes their results exact. The widget tests deliver engine messages to an RssProvider with
 * source "a" selected; the list follows the provider and rebuilds its rows, and clicks end either
 * in an engine command or in one of two callbacks that the fixture records. A rebuild can replace
 * the rows, so row pointers have to be fetched again after it.
 */
#include "widgets/rss/rss_item_list.h"

#include "i18n/locale_scope.h"
#include "models/rss_provider.h"
#include "support/main_window_fixture.h"
#include "widgets/kit/kit_button.h"
#include "widgets/kit/kit_input.h"

#include <QTest>

#include <gtest/gtest.h>

namespace velmora {
namespace {

using bindings::AllRssSources;
using bindings::RssItemEntry;
using bindings::RssItemsSnapshot;
using bindings::RssSourceEntry;
using bindings::SetRssItemAction;

// A publishing time of 0 stands for an undated item. The title is derived from the id, so a search
// for "show" matches each item made here, and "show y" only the one with id "y".
RssItemEntry item(const QString& id, qint64 publishedAt, qint32 status = 0,
                  const QString& taskId = {}) {
    RssItemEntry i{};
    i.sourceId = "a";
    i.itemId = id;
    i.title = "Show " + id;
    i.publishedAt = publishedAt;
    i.status = status;
    i.taskId = taskId;
    return i;
}

QStringList ids(const QList<RssItemEntry>& items) {
    QStringList out;
    for (const auto& i : items)
        out.append(i.itemId);
    return out;
}

// Turning the order around is not the same as reversing the list. Undated items stay last both
// ways, and t200 stays before t200b both ways because equal times keep their incoming order. The
// sort therefore has to be stable, with the undated items held apart from the comparison by time.
TEST(RssItemListRules, DatedItemsByTimeUndatedLastInIncomingOrder) {
    const QList<RssItemEntry> items{item("t300", 300), item("u1", 0),     item("t100", 100),
                                    item("u2", 0),     item("t200", 200), item("t200b", 200)};
    EXPECT_EQ(ids(rssVisibleItems(items, {}, false)),
              (QStringList{"t300", "t200", "t200b", "t100", "u1", "u2"}));
    EXPECT_EQ(ids(rssVisibleItems(items, {}, true)),
              (QStringList{"t100", "t200", "t200b", "t300", "u1", "u2"}));
}

TEST(RssItemListRules, TheQueryIsTrimmedLowerCasedAndMatchesAnyCase) {
    QList<RssItemEntry> items{item("1", 0), item("2", 0)};
    items[0].title = "The SHOW one";
    items[1].title = "Other";
    // The query is prepared once and then handed over in lower case; the match has to ignore the
    // case of the title, so "show" finds "The SHOW one".
    const QString query = rssSearchQuery("  Show  ");
    EXPECT_EQ(query, "show");
    EXPECT_EQ(ids(rssVisibleItems(items, query, false)), QStringList{"1"});
}

TEST(RssItemListRules, RelativeTimeEdges) {
    const S s = test::englishTexts();
    const qint64 now = 1'000'000;
    // Each pair is an age in seconds and its text, placed on both sides of a unit change. Units
    // are rounded down: 3599 / 60 gives 59 minutes and 86399 / 3600 gives 23 hours. An age of -30
    // is a time in the future, as with clocks that disagree, and reads as just now instead of a
    // negative count.
    const std::pair<qint64, QString> cases[] = {
        {0, s.rssJustNow()},        {59, s.rssJustNow()},        {-30, s.rssJustNow()},
        {60, s.rssMinutesAgo(1)},   {3599, s.rssMinutesAgo(59)}, {3600, s.rssHoursAgo(1)},
        {86399, s.rssHoursAgo(23)}, {86400, s.rssDaysAgo(1)},
    };
    for (const auto& [ago, text] : cases)
        EXPECT_EQ(rssRelativeTime(s, now - ago, now), text) << ago;
}

TEST(RssItemListRules, StatusLine) {
    const S s = test::englishTexts();
    const qint64 now = 1'000'000;
    RssSourceEntry src{};
    src.intervalMinutes = 90;
    src.autoDownload = true;
    const QString sep = " · ";
    // The line has a fixed order: interval, fetch state, download mode. Only the middle part
    // depends on several fields, and a last fetch time of 0 makes it "never fetched".
    EXPECT_EQ(rssStatusLine(s, src, false, now),
              s.rssEveryMinutes(90) + sep + s.rssNeverFetched() + sep + s.rssAutoDownloadOn());
    // 120 seconds before now gives "2 minutes ago" inside the last-fetch text.
    src.lastFetchAt = now - 120;
    src.autoDownload = false;
    EXPECT_EQ(rssStatusLine(s, src, false, now), s.rssEveryMinutes(90) + sep +
                                                     s.rssLastFetch(s.rssMinutesAgo(2)) + sep +
                                                     s.rssCollectMode());
    // An error takes the place of the last fetch time, although that is still set, and adds two
    // parts: the failure count and the message.
    src.lastError = "HTTP 500";
    src.failCount = 3;
    EXPECT_EQ(rssStatusLine(s, src, false, now), s.rssEveryMinutes(90) + sep + s.rssFailedTimes(3) +
                                                     sep + "HTTP 500" + sep + s.rssCollectMode());
    // A running refresh outranks the error, which is still set on the source. The order of
    // precedence is refreshing, then error, then last fetch, then never fetched.
    EXPECT_EQ(rssStatusLine(s, src, true, now),
              s.rssEveryMinutes(90) + sep + s.rssRefreshing() + sep + s.rssCollectMode());
}

TEST(RssItemListRules, ReasonLabels) {
    const S s = test::englishTexts();
    EXPECT_EQ(rssReasonLabel(s, "dup_episode"), s.rssReasonDupEpisode());
    EXPECT_EQ(rssReasonLabel(s, "too_small"), s.rssReasonTooSmall());
    EXPECT_EQ(rssReasonLabel(s, ""), "");
    // A reason code without a label gives an empty text, the same as no reason at all, so the raw
    // code does not reach the user.
    EXPECT_EQ(rssReasonLabel(s, "whatever"), "");
    EXPECT_EQ(rssStatusText(s, 3), s.rssStatusFiltered());
    EXPECT_EQ(rssStatusText(s, 4), s.rssStatusDuplicate());
}

class RssItemListTest : public test::MainWindowTest {
protected:
    // The source is delivered and selected before the list is built, so the list starts out with a
    // source to show. The two callbacks only record the ids they get, which lets tests tell a
    // reveal from an edit.
    void SetUp() override {
        MainWindowTest::SetUp();
        rss = std::make_unique<RssProvider>();
        deliver(AllRssSources{{source()}});
        rss->select("a");
        list = new RssItemList(
            *rss, [this](const QString& id) { revealed.append(id); },
            [this](const QString& id) { edited.append(id); }, root());
        list->resize(800, 600);
        list->show();
        test::spinEventLoop();
    }
    // The list was given a reference to the provider, so it goes first. Deleting it by hand also
    // takes it out of root(), which therefore does not delete it a second time.
    void TearDown() override {
        delete list;
        rss.reset();
        MainWindowTest::TearDown();
    }
    // The default is a source that has been fetched once without trouble. Passing an error text
    // also sets the failure count to 2, so that the two fields agree.
    static RssSourceEntry source(const QString& error = {}) {
        RssSourceEntry s{};
        s.id = "a";
        s.url = "https://feeds.example.org/a.xml";
        s.intervalMinutes = 30;
        s.lastFetchAt = 1;
        s.fetchSeq = 1;
        s.lastError = error;
        s.failCount = error.isEmpty() ? 0 : 2;
        return s;
    }
    // Returns the first match, or null if no button has the text. Where two buttons share a text,
    // the second one can only be reached by looping over buttons().
    KitButton* buttonTexted(const QString& text) const {
        for (KitButton* b : list->buttons()) {
            if (b->text() == text)
                return b;
        }
        return nullptr;
    }

    std::unique_ptr<RssProvider> rss;
    RssItemList* list = nullptr;
    QStringList revealed;
    QStringList edited;
};

TEST_F(RssItemListTest, EmptyStatesFollowTheSource) {
    const S s = texts();
    EXPECT_EQ(list->placeholderTitle(), s.rssEmptyTitle());
    // The fetching state shows at once, before the engine has answered anything.
    rss->refresh("a");
    EXPECT_EQ(list->placeholderTitle(), s.rssEmptyFetching());
    EXPECT_TRUE(list->statusLineText().contains(s.rssRefreshing()));
    deliver(AllRssSources{{[] {
        auto failed = source("HTTP 404");
        // The answer to the refresh carries a fetch sequence raised from 1 to 2. After it the
        // placeholder leaves the fetching state and shows the failure.
        failed.fetchSeq = 2;
        return failed;
    }()}});
    EXPECT_EQ(list->placeholderTitle(), s.rssEmptyError());
    ASSERT_TRUE(buttonTexted(s.rssEmptyRetry()));
    ASSERT_TRUE(buttonTexted(s.rssCheckConfig()));
    // Header's and empty state's check buttons both edit the source.
    for (KitButton* b : list->buttons()) {
        if (b->text() == s.rssCheckConfig())
            click(b);
    }
    EXPECT_EQ(edited, (QStringList{"a", "a"}));
    // Drops the commands sent so far, so that the count below covers the retry click alone.
    engine->clearSent();
    click(buttonTexted(s.rssEmptyRetry()));
    EXPECT_EQ(engine->countOf<bindings::RefreshRssSource>(), 1);
    EXPECT_EQ(list->placeholderTitle(), s.rssEmptyFetching());
}

TEST_F(RssItemListTest, RowsChipsAndActions) {
    const S s = texts();
    // The items come in display order already: newest first, and the undated one last. "done" and
    // "lost" share status 1 and differ only in the task id.
    deliver(RssItemsSnapshot{"a",
                             {item("new", 300), item("done", 200, 1, "task-9"),
                              item("lost", 100, 1, ""), item("skipped", 0, 3)},
                             {}});
    auto rows = list->rows();
    ASSERT_EQ(rows.size(), 4);
    EXPECT_EQ(rows[0]->chip()->text(), s.rssStatusNew());
    EXPECT_FALSE(rows[0]->chip()->reveals());
    // A chip can lead to a download only when the item has a task id. "lost" has the same status
    // as "done" but an empty id, so its chip does nothing and the row offers downloading again
    // instead.
    EXPECT_TRUE(rows[1]->chip()->reveals());
    EXPECT_FALSE(rows[2]->chip()->reveals());
    EXPECT_EQ(rows[3]->chip()->text(), s.rssStatusFiltered());
    click(rows[1]->chip());
    EXPECT_EQ(revealed, QStringList{"task-9"});

    ASSERT_EQ(rows[0]->actions().size(), 2);
    EXPECT_EQ(rows[0]->actions()[0]->text(), s.rssActionDownload());
    EXPECT_EQ(rows[0]->actions()[1]->text(), s.rssActionIgnore());
    ASSERT_EQ(rows[2]->actions().size(), 1);
    EXPECT_EQ(rows[2]->actions()[0]->text(), s.rssActionRedownload());
    EXPECT_FALSE(rows[0]->actionsShown());

    // The actions are hidden until the pointer enters the row. Sending the enter event directly
    // avoids depending on a real pointer position.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(rows[0], &enter);
    EXPECT_TRUE(rows[0]->actionsShown());
    click(rows[0]->actions()[0]);
    ASSERT_EQ(engine->countOf<SetRssItemAction>(), 1);
    test::spinEventLoop();
    // The click marks the item and the list may have rebuilt its rows in the meantime, so the old
    // pointers must not be used any more. No engine answer was delivered: the preparing state
    // comes from the click itself, and its disabled button keeps the command from being sent
    // twice.
    rows = list->rows();
    // Marked: the preparing button shows without the pointer over the row.
    EXPECT_TRUE(rows[0]->actionsShown());
    ASSERT_EQ(rows[0]->actions().size(), 1);
    EXPECT_EQ(rows[0]->actions()[0]->text(), s.rssActionPreparing());
    EXPECT_FALSE(rows[0]->actions()[0]->isEnabled());
}

TEST_F(RssItemListTest, SearchAndOrderSurviveRebuilds) {
    const S s = texts();
    deliver(RssItemsSnapshot{"a", {item("x", 100), item("y", 200)}, {}});
    ASSERT_EQ(list->rows().size(), 2);
    // Newest first is the starting order, so y (200) comes before x (100) until the order is
    // toggled.
    EXPECT_EQ(list->rows()[0]->item().itemId, "y");
    list->toggleOrder();
    EXPECT_EQ(list->rows()[0]->item().itemId, "x");
    // The typed text becomes "show y", which matches the title "Show y" but not "Show x".
    QTest::keyClicks(list->searchField(), "  SHOW Y ");
    ASSERT_EQ(list->rows().size(), 1);
    // A new snapshot with the same two items rebuilds the list; two rows here would mean that the
    // search was lost.
    deliver(RssItemsSnapshot{"a", {item("x", 100), item("y", 200)}, {}});
    EXPECT_EQ(list->rows().size(), 1);
    list->searchField()->setText("zzz");
    EXPECT_TRUE(list->rows().isEmpty());
    EXPECT_EQ(list->placeholderTitle(), s.rssNoMatch("zzz"));
}

}  // namespace
}  // namespace velmora
