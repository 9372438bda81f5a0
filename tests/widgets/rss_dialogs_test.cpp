/*
 * Covers the RSS source manager and the subscribe wizard, from the plain field conversions up to
 * the open dialogs. Each dialog test delivers engine messages to the real provider and controller,
 * works the dialog through its fields and buttons, then reads what the dialog shows and which
 * commands the fake engine recorded. The messages can come before or after a dialog opens, and
 * both orders are tested for the manager. Dialogs close through deferred deletion, so a test holds
 * them in a QPointer and asks gone() whether they went away.
 */
#include "i18n/locale_scope.h"
#include "models/download_controller.h"
#include "models/rss_provider.h"
#include "support/main_window_fixture.h"
#include "widgets/kit/kit_button.h"
#include "widgets/kit/kit_input.h"
#include "widgets/kit/kit_select.h"
#include "widgets/kit/kit_toggles.h"
#include "widgets/rss/rss_manager_dialog.h"
#include "widgets/rss/rss_wizard_dialog.h"

#include <QTest>

#include <gtest/gtest.h>

namespace velmora {
namespace {

using bindings::AllRssSources;
using bindings::RssItemEntry;
using bindings::RssItemsSnapshot;
using bindings::RssSourceEntry;
using bindings::RssValidateResult;

// Deferred deletes normally wait for control to return to the event loop, so a closed dialog would
// still look alive here. Sending them by hand first makes the answer definite: a null QPointer
// means the dialog was destroyed, and a live one means no deletion was pending for it either.
template <class T>
bool gone(const QPointer<T>& widget) {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return widget.isNull();
}

// Several values are picked to be awkward: 45 minutes is not an offered interval, "q-gone" is not
// among the queues the fixture delivers, and most switches are off where a new subscription has
// them on. A dialog that fell back to defaults instead of the source's own rules would therefore
// be noticed.
RssSourceEntry listedSource() {
    RssSourceEntry s{};
    s.id = "a";
    s.url = "https://feeds.example.org/a.xml";
    s.name = "Shows";
    s.enabled = false;
    s.autoDownload = false;
    s.startPaused = true;
    s.queueId = "q-gone";
    s.saveDir = "/data/shows";
    s.intervalMinutes = 45;
    s.includeKeywords = "1080";
    s.excludeKeywords = "cam";
    s.useRegex = false;
    s.smartEpisode = true;
    s.minSize = 209715200;
    s.maxSize = 1610612736;
    s.sendReferer = false;
    s.notify = false;
    s.maxPerFetch = 5;
    s.cookies = "sid=1";
    s.userAgent = "UA";
    s.proxyUrl = "socks5://127.0.0.1:1080";
    s.fetchSeq = 11;
    s.lastFetchAt = 1700000000;
    s.lastError = "";
    s.failCount = 1;
    s.flag26 = true;
    s.number27 = 3;
    s.unreadCount = 4;
    return s;
}

TEST(RssManagerFieldsTest, LoadAndSaveTable) {
    RssSourceEntry src = listedSource();
    // Sizes turn into text with a binary unit: 209715200 / 1048576 = 200, hence "200M", and
    // 1610612736 / 1048576 = 1536, hence "1536M". An unknown queue id is kept as it is, while an
    // empty one becomes "main".
    RssManagerFields f = rssManagerFieldsOf(src);
    EXPECT_EQ(f.intervalMinutes, 30);  // 45 is not a choice
    EXPECT_EQ(f.queueId, "q-gone");
    EXPECT_EQ(f.minSize, "200M");
    EXPECT_EQ(f.maxSize, "1536M");
    EXPECT_EQ(f.maxPerFetch, "5");
    src.queueId.clear();
    EXPECT_EQ(rssManagerFieldsOf(src).queueId, "main");

    // Text that is not a number falls back per field instead of blocking the save: a size becomes
    // 0 and the per-fetch maximum becomes 20. "1.5G" is 1.5 * 1073741824 = 1610612736, the same
    // bytes that loading wrote as "1536M".
    f.maxSize = "1.5G";
    f.minSize = "lots";
    f.maxPerFetch = "many";
    f.name = "  Renamed ";
    // The fetch sequence and unread count move on while the form is open. Saving merges the form
    // into this newer entry, so writing back the entry from load time would reset 12 to 11 and 9
    // to 4.
    RssSourceEntry later = listedSource();
    later.fetchSeq = 12;
    later.unreadCount = 9;
    const RssSourceEntry saved = rssManagerEntryOf(f, later);
    EXPECT_EQ(saved.id, "a");
    EXPECT_EQ(saved.name, "Renamed");
    EXPECT_EQ(saved.intervalMinutes, 30);
    EXPECT_EQ(saved.maxSize, 1610612736);
    EXPECT_EQ(saved.minSize, 0);
    EXPECT_EQ(saved.maxPerFetch, 20);
    // Engine-kept fields as listed at the time of saving.
    EXPECT_EQ(saved.fetchSeq, 12);
    EXPECT_EQ(saved.unreadCount, 9);
    // These two have no form field in this test, so they have to pass through from the listed
    // entry unchanged.
    EXPECT_TRUE(saved.flag26);
    EXPECT_EQ(saved.number27, 3);
}

class RssDialogTest : public test::MainWindowTest {
protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        controller = std::make_unique<DownloadController>();
        // Only "main" and "later" exist as queues, which leaves the "q-gone" of listedSource()
        // without a match.
        deliver(bindings::AllQueues{{queue("main", "Main"), queue("later", "Later")}});
        rss = std::make_unique<RssProvider>();
    }
    // Open dialogs were given references to the provider and the controller, so they have to be
    // gone before either is reset. Closing the overlays only starts that; the event loop run after
    // it lets the pending deletions happen.
    void TearDown() override {
        if (OverlayLayer* layer = OverlayLayer::find(root()))
            layer->closeAll();
        test::spinEventLoop();
        rss.reset();
        controller.reset();
        MainWindowTest::TearDown();
    }
    static bindings::QueueInfo queue(const QString& id, const QString& name) {
        bindings::QueueInfo q{};
        q.queueId = id;
        q.name = name;
        return q;
    }
    // The title doubles as the item id, so items in one snapshot need different titles. The source
    // id matches that of listedSource().
    static RssItemEntry item(const QString& title, qint64 size = 0) {
        RssItemEntry i{};
        i.sourceId = "a";
        i.itemId = title;
        i.title = title;
        i.size = size;
        return i;
    }
    std::unique_ptr<DownloadController> controller;
    std::unique_ptr<RssProvider> rss;
};

TEST_F(RssDialogTest, ManagerSavesTheSourcesOwnRulesEvenWhenListedLate) {
    // No source list has been delivered yet, so the dialog knows only the id "a". It asks for the
    // items at once but must not save, because its fields do not hold the source's rules yet and
    // an update would overwrite them.
    QPointer<RssManagerDialog> dialog = showRssManagerDialog(root(), *rss, *controller, "a");
    test::spinEventLoop();
    EXPECT_EQ(engine->sentOf<bindings::RequestRssItems>().back().sourceId, "a");
    EXPECT_FALSE(dialog->isLoaded());
    EXPECT_FALSE(dialog->confirmButton()->isEnabled());
    click(dialog->confirmButton());
    EXPECT_EQ(engine->countOf<bindings::UpdateRssSource>(), 0);

    deliver(AllRssSources{{listedSource()}});
    ASSERT_TRUE(dialog->isLoaded());
    EXPECT_TRUE(dialog->confirmButton()->isEnabled());
    EXPECT_EQ(dialog->nameField()->text(), "Shows");
    // The select keeps a queue id that is not in the queue list. Falling back to "main" here would
    // move the source to another queue on the next save, without the user having touched the
    // field.
    EXPECT_EQ(dialog->queueSelect()->value().toString(), "q-gone");
    // Later lists keep the user's edits.
    dialog->nameField()->setText("Edited");
    deliver(AllRssSources{{listedSource()}});
    EXPECT_EQ(dialog->nameField()->text(), "Edited");

    click(dialog->confirmButton());
    const auto sent = engine->sentOf<bindings::UpdateRssSource>();
    ASSERT_EQ(sent.size(), 1u);
    // The whole entry is compared, so a rule lost on the way through the form fails the test even
    // without a line of its own. Only two fields may differ: the edited name, and the interval,
    // which went from 45 to 30 on loading.
    RssSourceEntry expected = listedSource();
    expected.name = "Edited";
    expected.intervalMinutes = 30;
    EXPECT_EQ(sent[0].source, expected);
    EXPECT_TRUE(gone(dialog));
}

TEST_F(RssDialogTest, ManagerClosesWithANoticeWhenTheSourceIsDeleted) {
    deliver(AllRssSources{{listedSource()}});
    QPointer<RssManagerDialog> dialog = showRssManagerDialog(root(), *rss, *controller, "a");
    test::spinEventLoop();
    // An empty list no longer contains "a". The dialog has nothing left to edit, so it closes
    // without sending an update and leaves one toast as the explanation.
    deliver(AllRssSources{{}});
    EXPECT_TRUE(gone(dialog));
    EXPECT_EQ(engine->countOf<bindings::UpdateRssSource>(), 0);
    const auto toasts = sonner->entries();
    ASSERT_EQ(toasts.size(), 1u);
    EXPECT_EQ(toasts[0].toast.title, texts().rssManageSourceGone());
}

TEST_F(RssDialogTest, ManagerRefusesAnEmptyUrlAndRefreshDropsEdits) {
    deliver(AllRssSources{{listedSource()}});
    QPointer<RssManagerDialog> dialog = showRssManagerDialog(root(), *rss, *controller, "a");
    test::spinEventLoop();
    dialog->urlField()->setText("   ");
    // Moving to another tab first makes the refusal visible: the dialog has to jump back to tab 0,
    // where the URL field is, and stay open.
    dialog->setTab(1);
    click(dialog->confirmButton());
    EXPECT_EQ(dialog->tab(), 0);
    EXPECT_EQ(engine->countOf<bindings::UpdateRssSource>(), 0);
    EXPECT_FALSE(gone(dialog));

    // The URL field still holds only spaces at this point, yet refresh goes through, because it
    // sends the refresh command alone and leaves the form's contents unsaved.
    click(dialog->refreshButton());
    EXPECT_EQ(engine->countOf<bindings::RefreshRssSource>(), 1);
    EXPECT_EQ(engine->countOf<bindings::UpdateRssSource>(), 0);
    EXPECT_TRUE(gone(dialog));
}

TEST_F(RssDialogTest, ManagerPreviewFollowsEveryEdit) {
    const S s = texts();
    RssSourceEntry src = listedSource();
    // With keywords and size limits cleared, only the episode rule is left to filter items, so
    // each later change in the preview has one cause.
    src.includeKeywords.clear();
    src.excludeKeywords.clear();
    src.minSize = 0;
    src.maxSize = 0;
    deliver(AllRssSources{{src}});
    QPointer<RssManagerDialog> dialog = showRssManagerDialog(root(), *rss, *controller, "a");
    test::spinEventLoop();
    EXPECT_EQ(dialog->previewSummary(), s.rssPreviewSummary(0, 0));
    EXPECT_TRUE(dialog->previewRows().isEmpty());

    deliver(RssItemsSnapshot{
        "a", {item("Show - 05 [720p]", 2048), item("Show - 05 [1080p]"), item("Movie")}, {}});
    EXPECT_EQ(dialog->previewHeader(), s.rssPreviewHeader(3));
    // Both "Show - 05" items are the same episode in different quality. The first one is taken,
    // the second is a duplicate and "Movie" passes, which gives 2 to download and 1 filtered.
    EXPECT_EQ(dialog->previewSummary(), s.rssPreviewSummary(2, 1));
    // Typing "show" also filters "Movie", leaving 1 to download. Rows that pass end with their
    // size (2048 bytes as "2.0 KB"), filtered rows with the reason.
    QTest::keyClicks(dialog->includeField(), "show");
    EXPECT_EQ(dialog->previewRows(),
              (QStringList{s.rssPreviewWillDownload() + "|Show - 05 [720p]|2.0 KB",
                           s.rssPreviewFiltered() + "|Show - 05 [1080p]|" + s.rssReasonDupEpisode(),
                           s.rssPreviewFiltered() + "|Movie|" + s.rssReasonNotIncluded()}));
    // The numbers equal the first summary but come about differently: without the episode rule
    // both "Show - 05" items pass, and "Movie" is now the filtered one because of the keyword.
    click(dialog->smartEpisodeSwitch());
    EXPECT_EQ(dialog->previewSummary(), s.rssPreviewSummary(2, 1));
}

TEST_F(RssDialogTest, WizardValidatesWithFreshIdsAndSubscribesWithDefaults) {
    QPointer<RssWizardDialog> wizard = showRssWizardDialog(root(), *rss, *controller);
    test::spinEventLoop();
    // A URL of spaces counts as empty, and both ways to start, the button and the Return key, have
    // to refuse it.
    wizard->urlField()->setText("   ");
    click(wizard->primaryButton());
    QTest::keyClick(wizard->urlField(), Qt::Key_Return);
    EXPECT_EQ(engine->countOf<bindings::ValidateRssFeed>(), 0);

    wizard->urlField()->setText(" https://feeds.example.org/a.xml ");
    click(wizard->primaryButton());
    EXPECT_TRUE(wizard->isValidating());
    EXPECT_FALSE(wizard->primaryButton()->isEnabled());
    EXPECT_FALSE(wizard->urlField()->isEnabled());
    // The id ties an answer to its request. It is kept here so that an answer to this first
    // attempt can be delivered after the second has begun.
    const QString first = wizard->requestId();
    clock->advance(41000);  // no answer
    EXPECT_FALSE(wizard->isValidating());
    EXPECT_EQ(wizard->errorText(), texts().rssWizardTimedOut());
    EXPECT_TRUE(wizard->urlField()->isEnabled());

    click(wizard->primaryButton());
    const QString second = wizard->requestId();
    EXPECT_NE(first, second);
    EXPECT_EQ(wizard->errorText(), "");
    const auto sent = engine->sentOf<bindings::ValidateRssFeed>();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].requestId, second);
    EXPECT_EQ(sent[1].url, "https://feeds.example.org/a.xml");

    // A late answer to the first validation, and one of another dialog: both ignored.
    deliver(RssValidateResult{first, "u", "Old", {}, {}});
    deliver(RssValidateResult{"other", "u", "Other", {}, {}});
    EXPECT_TRUE(wizard->isValidating());
    // This answer has the current id and an empty error, so it ends the validation successfully.
    // Its empty title is accepted too, and the entry created below goes out with an empty name.
    deliver(RssValidateResult{second,
                              "https://feeds.example.org/a.xml",
                              "",
                              {item("a", 1024), item("b"), item("c"), item("d")},
                              {}});
    EXPECT_TRUE(wizard->isValidated());
    EXPECT_EQ(wizard->primaryButton()->text(), texts().rssWizardSubscribe());
    // The timer of the answered validation ends nothing.
    clock->advance(41000);
    EXPECT_EQ(wizard->errorText(), "");

    click(wizard->primaryButton());
    const auto created = engine->sentOf<bindings::CreateRssSource>();
    ASSERT_EQ(created.size(), 1u);
    // The created entry carries the trimmed URL, an empty id and the defaults of a new
    // subscription. They differ from listedSource() in most switches, so values of an existing
    // source cannot pass for them.
    const RssSourceEntry& c = created[0].source;
    EXPECT_EQ(c.id, "");
    EXPECT_EQ(c.url, "https://feeds.example.org/a.xml");
    EXPECT_EQ(c.name, "");
    EXPECT_TRUE(c.enabled);
    EXPECT_TRUE(c.autoDownload);
    EXPECT_EQ(c.queueId, "main");
    EXPECT_EQ(c.intervalMinutes, 30);
    EXPECT_EQ(c.maxPerFetch, 20);
    EXPECT_TRUE(c.sendReferer);
    EXPECT_TRUE(c.notify);
    EXPECT_TRUE(gone(wizard));
}

TEST_F(RssDialogTest, WizardErrorsShowAndAnEditReturnsToStepOne) {
    QPointer<RssWizardDialog> wizard = showRssWizardDialog(root(), *rss, *controller);
    test::spinEventLoop();
    wizard->urlField()->setText("https://bad.example.org/");
    QTest::keyClick(wizard->urlField(), Qt::Key_Return);
    // A non-empty error is shown word for word, and the wizard stays on its first step.
    deliver(RssValidateResult{wizard->requestId(), "u", "", {}, "Not a feed"});
    EXPECT_FALSE(wizard->isValidated());
    EXPECT_EQ(wizard->errorText(), "Not a feed");
    QTest::keyClicks(wizard->urlField(), "x");
    EXPECT_EQ(wizard->errorText(), "");

    click(wizard->primaryButton());
    // An empty item list is no error: the feed still counts as validated.
    deliver(RssValidateResult{wizard->requestId(), "u", "Feed", {}, {}});
    ASSERT_TRUE(wizard->isValidated());
    // One more character makes the validated result belong to a different URL. The button goes
    // back to validating, so the changed address cannot be subscribed to unchecked.
    QTest::keyClicks(wizard->urlField(), "y");
    EXPECT_FALSE(wizard->isValidated());
    EXPECT_EQ(wizard->primaryButton()->text(), texts().rssWizardValidate());
}

}  // namespace
}  // namespace velmora
