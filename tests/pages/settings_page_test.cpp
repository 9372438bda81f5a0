// The settings page offscreen: its sidebar search, its categories and its highlight requests.
#include "pages/settings_page.h"

#include "models/settings_provider.h"
#include "support/main_window_fixture.h"
#include "widgets/kit/kit_button.h"
#include "widgets/kit/kit_input.h"
#include "widgets/kit/kit_toggles.h"
#include "widgets/settings/bt_sections.h"
#include "widgets/settings/components_section.h"
#include "widgets/settings/notify_section.h"
#include "widgets/settings/settings_blocks.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

// Builds a real settings page on the fixture's root and works it through the sidebar's search box.
// A test calls open() before type() or press(), because both reach through the page pointer.
class SettingsPageTest : public test::MainWindowTest {
protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        settings = std::make_unique<SettingsProvider>(false);
    }
    void TearDown() override {
        // The page holds a raw pointer to the settings provider, so it must be deleted first.
        // Deleting is harmless if a test left the pointer null.
        delete page;
        settings.reset();
        MainWindowTest::TearDown();
    }
    // Callers choose the starting category; the provider and the back callback are overwritten
    // here. The old page pointer is replaced without being freed, so a test that opens twice must
    // delete the first page itself.
    void open(SettingsPageArgs args = {}) {
        args.settings = settings.get();
        args.onBack = [this] { ++backs; };
        page = new SettingsPage(args, links, root());
        page->setGeometry(root()->rect());
        page->show();
        test::spinEventLoop();
    }
    void type(const QString& text) {
        KitInput* input = page->sidebar()->searchInput();
        input->setFocus();
        // Sets the whole text in one go rather than key by key, replacing any earlier query.
        input->setText(text);
        test::spinEventLoop();
    }
    void press(Qt::Key key) {
        QTest::keyClick(page->sidebar()->searchInput(), key);
        test::spinEventLoop();
    }

    // Handed to the page in open() and changed later by the webhook test. As a fixture member it
    // outlives the page, which TearDown deletes.
    HomeLinks links;
    std::unique_ptr<SettingsProvider> settings;
    SettingsPage* page = nullptr;
    int backs = 0;
};

TEST_F(SettingsPageTest, SearchShowsOnlyListedCategoriesReturnPicksFirstEscapeClears) {
    open();
    // A query of spaces counts as no query: there are no results, but no "no results" state
    // either.
    type("   ");
    EXPECT_TRUE(page->sidebar()->results().isEmpty());
    EXPECT_FALSE(page->sidebar()->showsNoResults());

    // "retry" only finds the webhook log, which waits for the webhooks part.
    type("retry");
    EXPECT_TRUE(page->sidebar()->showsNoResults());
    // Return with nothing found must change neither the category nor the highlight.
    press(Qt::Key_Return);
    EXPECT_EQ(page->selected(), SettingsCategory::general);
    EXPECT_FALSE(page->highlight().has_value());

    // Leaves the general category first, so that Escape can be seen to keep the selection and
    // Return to change it.
    page->selectCategory(SettingsCategory::doctor);
    type("TRAY");
    ASSERT_FALSE(page->sidebar()->results().isEmpty());
    for (const SettingsSearchItem& item : page->sidebar()->results())
        EXPECT_TRUE(shownSettingsCategories().contains(item.category)) << item.key.toStdString();
    press(Qt::Key_Escape);
    EXPECT_TRUE(page->sidebar()->searchInput()->text().isEmpty());
    EXPECT_EQ(page->selected(), SettingsCategory::doctor);

    type("tray");
    // Read before Return is pressed, because choosing a result clears the search and its list.
    const QString first = page->sidebar()->results().first().title;
    press(Qt::Key_Return);
    EXPECT_EQ(page->selected(), SettingsCategory::general);
    EXPECT_EQ(page->content()->bodyKey(), "general:");
    EXPECT_TRUE(page->sidebar()->searchInput()->text().isEmpty());
    // The row acts on the request after layout and flashes.
    ASSERT_TRUE(test::waitUntil([&] { return !page->highlight().has_value(); }));
    // The request has been used up by now, so the proof that it reached the right row is a
    // flashing host with the title of the chosen result.
    bool flashing = false;
    for (HighlightHost* host : page->content()->body()->findChildren<HighlightHost*>())
        flashing |= host->highlightTitle() == first && host->isFlashing();
    EXPECT_TRUE(flashing);
}

TEST_F(SettingsPageTest, EachChoiceIsANewRequestAndAnOldSerialNeverClearsANewerOne) {
    open();
    const SettingsSearchItem item =
        *settingsSearchItemByKey(texts(), QStringLiteral("startMinimizedToTray"));
    // Choosing the same item twice must give two requests with rising serials, otherwise a second
    // choice of the same setting could not be told from the first.
    page->onSearchSelect(item);
    const qint64 first = page->highlight()->serial;
    page->onSearchSelect(item);
    ASSERT_TRUE(page->highlight().has_value());
    const qint64 second = page->highlight()->serial;
    EXPECT_GT(second, first);
    // Plays a row that reports late: the first request has been replaced, so consuming its serial
    // must leave the second in place. Consuming the current serial clears it.
    page->content()->scope().consume(first);
    ASSERT_TRUE(page->highlight().has_value());
    EXPECT_EQ(page->highlight()->serial, second);
    page->content()->scope().consume(second);
    EXPECT_FALSE(page->highlight().has_value());
}

TEST_F(SettingsPageTest, StartsOnTheEntrysCategoryFallsBackToGeneralAndSidebarDragIsClamped) {
    SettingsPageArgs args;
    args.category = QStringLiteral("nowhere");  // no such category
    open(args);
    EXPECT_EQ(page->selected(), SettingsCategory::general);
    delete page;
    args.category = QStringLiteral("doctor");
    open(args);
    EXPECT_EQ(page->selected(), SettingsCategory::doctor);
    EXPECT_EQ(page->content()->bodyKey(), "doctor:");
    // The width is held between 160 and 320. From 160, a drag of 1000 would give 1160 and ends at
    // 320. The widget's own width is checked as well as the stored number.
    page->dragSidebar(-500);
    EXPECT_EQ(page->sidebarWidth(), 160);
    EXPECT_EQ(page->sidebar()->width(), 160);
    page->dragSidebar(1000);
    EXPECT_EQ(page->sidebarWidth(), 320);
    QTest::mouseClick(page->backButton(), Qt::LeftButton, {}, page->backButton()->rect().center());
    EXPECT_EQ(backs, 1);
}

TEST_F(SettingsPageTest, TabsRouteToTheirSectionsAndAFoundSettingOpensItsTab) {
    open();
    page->selectCategory(SettingsCategory::bt);
    // The body key is the category, a colon and the tab. Categories without tabs end at the colon,
    // as in "doctor:".
    EXPECT_EQ(page->content()->bodyKey(), "bt:basic");
    EXPECT_NE(qobject_cast<BtBasicContent*>(page->content()->body()), nullptr);
    page->content()->selectTab("seeding");
    EXPECT_EQ(page->content()->bodyKey(), "bt:seeding");
    EXPECT_NE(qobject_cast<BtSeedingContent*>(page->content()->body()), nullptr);
    // The tab is kept while the page is open.
    page->selectCategory(SettingsCategory::ed2k);
    EXPECT_EQ(page->content()->bodyKey(), "ed2k:basic");
    page->content()->selectTab("servers");
    EXPECT_NE(qobject_cast<Ed2kServersContent*>(page->content()->body()), nullptr);
    page->selectCategory(SettingsCategory::bt);
    // Coming back from another category restores seeding, not the first tab.
    EXPECT_EQ(page->content()->bodyKey(), "bt:seeding");

    // A found tracker card opens the tracker tab before the section is built.
    page->onSearchSelect(*settingsSearchItemByKey(texts(), QStringLiteral("btTrackerSub")));
    test::spinEventLoop();
    // Seeding was the tab last kept for this category, so the found setting has to override it.
    EXPECT_EQ(page->content()->bodyKey(), "bt:tracker");
    EXPECT_NE(qobject_cast<BtTrackerContent*>(page->content()->body()), nullptr);

    // The components tab holds the FFmpeg card, then the yt-dlp card; each asks for its status.
    page->selectCategory(SettingsCategory::extensions);
    page->content()->selectTab("components");
    EXPECT_EQ(page->content()->bodyKey(), "extensions:components");
    const auto cards = page->content()->body()->findChildren<ComponentsContent*>();
    // Stops the test on a wrong count, since the two cards are indexed next.
    ASSERT_EQ(cards.size(), 2);
    EXPECT_EQ(cards[0]->controller().kind(), ComponentKind::Ffmpeg);
    EXPECT_EQ(cards[1]->controller().kind(), ComponentKind::Ytdlp);
    // Exactly one request of each kind: the categories opened earlier in this test must not have
    // asked, and a card must not ask twice.
    EXPECT_EQ(engine->countOf<bindings::RequestFfmpegStatus>(), 1);
    EXPECT_EQ(engine->countOf<bindings::RequestYtdlpStatus>(), 1);
}

// The completion notice writes its key; the webhook card and its search entries wait for the
// webhooks part of the application.
TEST_F(SettingsPageTest, NotificationsSwitchAndTheWebhookCardFollowItsLink) {
    SettingsPageArgs args;
    args.category = QStringLiteral("notify");
    open(args);
    auto* notify = qobject_cast<NotifyContent*>(page->content()->body());
    ASSERT_NE(notify, nullptr);
    EXPECT_EQ(notify->webhooks(), nullptr);
    // The switch has to start on for the click to turn it off and for "false" to be the value
    // saved.
    ASSERT_TRUE(settings->notifyOnComplete());
    click(notify->completeSwitch());
    EXPECT_FALSE(settings->notifyOnComplete());
    ASSERT_EQ(engine->sentOf<bindings::SaveConfig>().size(), 1u);
    EXPECT_EQ(engine->sentOf<bindings::SaveConfig>()[0].key, "notify_on_complete");
    EXPECT_EQ(engine->sentOf<bindings::SaveConfig>()[0].value, "false");

    installSettingsLinks(links);
    // Reads the links anew at each call, so the same helper shows the entries before and after the
    // webhook factory is set. Only the title is lowercased, so queries should be in lower case.
    auto keysFor = [this](const QString& query) {
        QStringList keys;
        for (const SettingsSearchEntry& e : links.settingsSearchItems())
            if (e.keywords.join(' ').contains(query) || e.title.toLower().contains(query))
                keys << e.key;
        return keys;
    };
    type("webhook");
    EXPECT_FALSE(keysFor("webhook").contains("notifyGroupWebhook"));
    for (const SettingsSearchItem& item : page->sidebar()->results())
        EXPECT_NE(item.key, "notifyGroupWebhook");
    delete page;
    // Cleared so that TearDown cannot delete the page a second time if the test ends before the
    // next open().
    page = nullptr;

    // A bare widget is enough, because the test checks that the card is there and not what it
    // holds. The parent passed in takes ownership.
    links.makeWebhookSettings = [](SettingsProvider&, DownloadController*, QWidget* parent) {
        return new QWidget(parent);
    };
    // The factory was set after the first page was built, so a new page is opened to look for the
    // card. The args still carry the notify category.
    open(args);
    notify = qobject_cast<NotifyContent*>(page->content()->body());
    ASSERT_NE(notify, nullptr);
    EXPECT_NE(notify->webhooks(), nullptr);
    EXPECT_TRUE(keysFor("webhook").contains("notifyGroupWebhook"));
    type("webhook");
    bool found = false;
    for (const SettingsSearchItem& item : page->sidebar()->results())
        found |= item.key == "notifyGroupWebhook";
    EXPECT_TRUE(found);
}

}  // namespace
}  // namespace velmora
