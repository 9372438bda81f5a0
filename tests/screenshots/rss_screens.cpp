// The RSS item list (items, fetching, failing), the manager's three tabs and the wizard's two
// steps, light and dark, in English and Chinese.
#include "i18n/i18n_instance.h"
#include "models/download_controller.h"
#include "models/rss_provider.h"
#include "shots.h"
#include "support/main_window_fixture.h"
#include "widgets/kit/kit_input.h"
#include "widgets/rss/rss_item_list.h"
#include "widgets/rss/rss_manager_dialog.h"
#include "widgets/rss/rss_wizard_dialog.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

using bindings::RssItemEntry;
using bindings::RssSourceEntry;

// Pictures the RSS item list, the source manager and the wizard in the four looks given as test
// parameters. A DownloadController holds the queues and an RssProvider the sources and items; both
// are filled by delivered engine messages, and the widgets get references to them. Times are
// counted back from the fixture's clock, so ages don't depend on the day of the run. Widgets are
// removed before the provider or controller they refer to.
struct Look {
    const char* name;
    bool dark;
    const char* lang;
};

// Each test runs once per Look, with theme and language already set when its body starts.
class RssScreens : public test::MainWindowTest, public ::testing::WithParamInterface<Look> {
protected:
    // Language and theme come before any widget is built. The controller exists before the queues
    // are delivered, and the provider before the tests deliver sources and items.
    void SetUp() override {
        MainWindowTest::SetUp();
        window->setDark(GetParam().dark);
        I18nInstance::main().setCurrent(QString::fromLatin1(GetParam().lang));
        controller = std::make_unique<DownloadController>();
        bindings::QueueInfo main{};
        main.queueId = "main";
        main.name = "Main";
        bindings::QueueInfo later{};
        later.queueId = "later";
        later.name = "Later";
        deliver(bindings::AllQueues{{main, later}});
        rss = std::make_unique<RssProvider>();
    }
    // Overlays go first because the manager and the wizard were given both the provider and the
    // controller by reference. The language is set back because I18nInstance is shared with other
    // tests.
    void TearDown() override {
        if (OverlayLayer* layer = OverlayLayer::find(root()))
            layer->closeAll();
        test::spinEventLoop();
        rss.reset();
        controller.reset();
        I18nInstance::main().setCurrent(QStringLiteral("en"));
        MainWindowTest::TearDown();
    }
    // The look's name keeps the four runs apart, for example rss_list_items_dark_zh.png.
    QString path(const QString& name) const {
        return shots::path(QStringLiteral("rss_%1_%2.png").arg(name, GetParam().name));
    }
    // One source with nearly all options filled in, so the manager's tabs have values to show. An
    // error text turns it into a failing source.
    RssSourceEntry source(const QString& error = {}) const {
        RssSourceEntry s{};
        s.id = "a";
        s.url = "https://feeds.example.org/anime/releases.xml";
        s.name = "Night Harbor releases";
        s.enabled = true;
        s.autoDownload = true;
        s.queueId = "main";
        s.intervalMinutes = 30;
        s.includeKeywords = "1080 web|720";
        s.excludeKeywords = "cam";
        s.smartEpisode = true;
        // In bytes: 200 * 1048576 is 209715200.
        s.minSize = 200 * 1048576LL;
        s.maxPerFetch = 20;
        s.sendReferer = true;
        s.notify = true;
        s.fetchSeq = 4;
        // Ten minutes before the fixture's clock, well inside the interval of 30 minutes.
        s.lastFetchAt = clock->now().toSecsSinceEpoch() - 600;
        s.lastError = error;
        // Kept in step with the error: no text means no failures, any text means three.
        s.failCount = error.isEmpty() ? 0 : 3;
        return s;
    }
    // Six rows that between them use each status from 0 to 5 once. The ages grow from an hour
    // (3600) over 25 hours (90000) to a little more than three days (260000), newest first.
    QList<RssItemEntry> items() const {
        const qint64 now = clock->now().toSecsSinceEpoch();
        const struct {
            const char* title;
            qint64 size;
            qint64 ago;
            qint32 status;
            const char* taskId;
            const char* reason;
        } rows[] = {
            {"Night Harbor - 12 [1080p][WEB-DL]", 1288490188, 3600, 0, "", ""},
            {"Night Harbor - 11 [1080p][WEB-DL]", 1275068416, 90000, 1, "t1", ""},
            {"Night Harbor - 11 [720p]", 734003200, 90500, 4, "", "dup_episode"},
            {"Night Harbor - 10 [CAM]", 524288000, 180000, 3, "", "excluded"},
            {"Night Harbor - 09 [1080p][WEB-DL]", 1266679808, 260000, 2, "", ""},
            {"Night Harbor 第08话 [简中]", 0, 0, 5, "", ""},
        };
        QList<RssItemEntry> out;
        for (const auto& r : rows) {
            RssItemEntry i{};
            i.sourceId = "a";
            // The title doubles as the item id, so no two rows may have the same title; the two
            // for episode 11 differ in their resolution. It is read as UTF-8 because the last one
            // holds Chinese text.
            i.itemId = QString::fromUtf8(r.title);
            i.title = QString::fromUtf8(r.title);
            i.size = r.size;
            // An age of 0 stands for an item without a date and gives 0, not the current time.
            i.publishedAt = r.ago ? now - r.ago : 0;
            i.status = r.status;
            i.taskId = QString::fromLatin1(r.taskId);
            i.reason = QString::fromLatin1(r.reason);
            out.append(i);
        }
        return out;
    }
    // Selects source "a" and puts a list for it on root(). The items are delivered by the caller
    // afterwards. The caller must also delete the list before it replaces the provider, since the
    // list holds a reference to it.
    RssItemList* showList() {
        rss->select("a");
        auto* list = new RssItemList(
            rss_ref(), [](const QString&) {}, [](const QString&) {}, root());
        // No layout places the list, so it gets its size by hand.
        list->setGeometry(0, 0, 900, 560);
        list->show();
        test::spinEventLoop();
        return list;
    }
    // Gives the provider that is current at the time of the call. A reference taken earlier does
    // not follow when rss is replaced.
    RssProvider& rss_ref() { return *rss; }
    std::unique_ptr<DownloadController> controller;
    std::unique_ptr<RssProvider> rss;
};

TEST_P(RssScreens, ItemList) {
    deliver(bindings::AllRssSources{{source()}});
    auto* list = showList();
    deliver(bindings::RssItemsSnapshot{"a", items(), {}});
    EXPECT_TRUE(shots::renderToPng(root(), path("list_items")));
    // Deleted before the next line destroys the provider it was built on.
    delete list;

    // A new provider starts without the items and state of the previous picture, which is why the
    // source is delivered again.
    rss = std::make_unique<RssProvider>();
    deliver(bindings::AllRssSources{{source()}});
    list = showList();
    deliver(bindings::RssItemsSnapshot{"a", {}, {}});
    // The item list has arrived but is empty, and this refresh gets no answer, so the picture
    // shows the fetching state.
    rss->refresh("a");
    test::spinEventLoop();
    EXPECT_TRUE(shots::renderToPng(root(), path("list_fetching")));
    delete list;

    rss = std::make_unique<RssProvider>();
    // The error comes with the source. The snapshot that follows is empty and carries no error of
    // its own.
    deliver(bindings::AllRssSources{{source("HTTP 503 Service Unavailable")}});
    list = showList();
    deliver(bindings::RssItemsSnapshot{"a", {}, {}});
    EXPECT_TRUE(shots::renderToPng(root(), path("list_error")));
    delete list;
}

TEST_P(RssScreens, ManagerTabs) {
    deliver(bindings::AllRssSources{{source()}});
    deliver(bindings::RssItemsSnapshot{"a", items(), {}});
    auto* dialog = showRssManagerDialog(root(), *rss, *controller, "a");
    test::spinEventLoop();
    // In tab order, as the loop uses the tab's index to pick the file name.
    const char* names[] = {"manager_basic", "manager_filter", "manager_advanced"};
    for (int tab = 0; tab < 3; ++tab) {
        dialog->setTab(tab);
        // Moves the clock past the tab change before the picture is taken.
        clock->advance(200);
        test::spinEventLoop();
        EXPECT_TRUE(shots::renderToPng(root(), path(QString::fromLatin1(names[tab]))));
    }
}

TEST_P(RssScreens, WizardSteps) {
    auto* wizard = showRssWizardDialog(root(), *rss, *controller);
    test::spinEventLoop();
    wizard->urlField()->setText("https://feeds.example.org/anime/releases.xml");
    // No result has been delivered when the first picture is taken, so it shows the wizard while
    // it waits.
    wizard->validate();
    test::spinEventLoop();
    EXPECT_TRUE(shots::renderToPng(root(), path("wizard_validating")));
    // The id is read from the wizard after validate(), so the result answers the request just
    // made. A fixed number could miss it.
    deliver(bindings::RssValidateResult{
        wizard->requestId(), source().url, "Night Harbor releases", items(), {}});
    EXPECT_TRUE(shots::renderToPng(root(), path("wizard_step2")));
    // The same wizard goes on from its second step with another address. The new validate() is
    // answered with an error and no items, again under the id the wizard holds at that point.
    wizard->urlField()->setText("https://feeds.example.org/nothing");
    wizard->validate();
    deliver(bindings::RssValidateResult{
        wizard->requestId(), "", "", {}, "The address does not point to an RSS or Atom feed"});
    EXPECT_TRUE(shots::renderToPng(root(), path("wizard_error")));
}

// The last argument names each run after its look, such as ItemList/dark_zh, in place of a bare
// index. GoogleTest needs these names to be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Looks, RssScreens,
                         ::testing::Values(Look{"light", false, "en"}, Look{"dark", true, "en"},
                                           Look{"light_zh", false, "zh"},
                                           Look{"dark_zh", true, "zh"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velmora
