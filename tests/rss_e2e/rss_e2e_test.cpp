// Subscribing, watching, filtering and downloading a feed through the screens, with the real
// engine stand-in fetching a feed from a local server.
#include "bindings/bridge.h"
#include "i18n/i18n_instance.h"
#include "models/download_controller.h"
#include "models/rss_provider.h"
#include "support/engine_library_session.h"
#include "support/fake_http_server.h"
#include "support/temp_data_dir.h"
#include "support/themed_window.h"
#include "support/wait_until.h"
#include "widgets/common/velm_sonner.h"
#include "widgets/kit/kit_button.h"
#include "widgets/kit/kit_input.h"
#include "widgets/kit/kit_toggles.h"
#include "widgets/kit/overlay_layer.h"
#include "widgets/rss/rss_item_list.h"
#include "widgets/rss/rss_manager_dialog.h"
#include "widgets/rss/rss_wizard_dialog.h"

#include <QApplication>
#include <QTest>

#include <memory>

#include <gtest/gtest.h>

namespace velmora {
namespace {

constexpr int kWaitMs = 30000;

QByteArray feedXml(const QString& base, const QStringList& titles) {
    QString xml = "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>Shows</title>";
    for (const QString& title : titles) {
        xml += "<item><title>" + title + "</title><guid>" + title + "</guid><enclosure url=\"" +
               base + "/files/" + title +
               "\" length=\"1000\" type=\"application/x-test\"/>"
               "<pubDate>Tue, 14 Nov 2023 22:13:20 GMT</pubDate></item>";
    }
    return (xml + "</channel></rss>").toUtf8();
}

void click(QWidget* widget) {
    QTest::mouseClick(widget, Qt::LeftButton, Qt::NoModifier, widget->rect().center());
}

const bindings::RssItemEntry* itemTitled(const QList<bindings::RssItemEntry>& items,
                                         const QString& title) {
    for (const auto& item : items) {
        if (item.title == title)
            return &item;
    }
    return nullptr;
}

// A feed served on 127.0.0.1 and the RSS state over the engine library.
class RssEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        test::useEnglishTexts();
        test::startEngineLibrary();
        window = std::make_unique<test::ThemedWindow>(false, 1.0, QSize(1280, 800));
        new VelmSonner(window->root());
        controller = std::make_unique<DownloadController>();
        rss = std::make_unique<RssProvider>();
        rss->requestSources();
    }
    void serveFeed(const QStringList& titles) {
        server.route("/feed.xml",
                     {.body = feedXml(base, titles), .contentType = "application/rss+xml"});
        for (const QString& title : titles)
            server.route("/files/" + title, {.body = QByteArray(1000, 'x'),
                                             .contentType = "application/octet-stream"});
    }

    test::TempDataDir data;
    test::FakeHttpServer server;
    const QString base = server.baseUrl();
    QTemporaryDir saveDir;
    std::unique_ptr<test::ThemedWindow> window;
    std::unique_ptr<DownloadController> controller;
    std::unique_ptr<RssProvider> rss;
};

TEST_F(RssEndToEnd, SubscribeWatchFilterAndDownload) {
    const QStringList first{"show-01", "show-02"};
    const QStringList later{"show-03 web", "show-04 cam", "movie-05", "show-01", "show-02"};
    serveFeed(first);
    DownloadController& controller = *this->controller;
    RssProvider& rss = *this->rss;
    QWidget* root = window->root();

    // Validate and subscribe in the wizard.
    QPointer<RssWizardDialog> wizard = showRssWizardDialog(root, rss, controller);
    test::spinEventLoop();
    wizard->urlField()->setText(base + "/feed.xml");
    click(wizard->primaryButton());
    ASSERT_TRUE(test::waitUntil([&] { return wizard->isValidated(); }, kWaitMs));
    wizard->saveDirField()->setText(saveDir.path());
    click(wizard->autoDownloadSwitch());  // collect only
    click(wizard->primaryButton());

    // The new source is selected and its first items listed.
    RssItemList list(
        rss, [](const QString&) {}, [](const QString&) {}, root);
    list.resize(900, 600);
    list.show();
    ASSERT_TRUE(test::waitUntil(
        [&] { return !rss.selectedId().isEmpty() && list.rows().size() == 2; }, kWaitMs));
    const QString sourceId = rss.selectedId();
    ASSERT_TRUE(test::waitUntil([&] { return !rss.isRefreshing(sourceId); }, kWaitMs));

    // Edit the include and exclude filters and save.
    QPointer<RssManagerDialog> manager = showRssManagerDialog(root, rss, controller, sourceId);
    ASSERT_TRUE(test::waitUntil([&] { return manager && manager->isLoaded(); }, kWaitMs));
    manager->setTab(1);
    QTest::keyClicks(manager->includeField(), "show|movie");
    QTest::keyClicks(manager->excludeField(), "cam");
    click(manager->confirmButton());
    ASSERT_TRUE(test::waitUntil([&] { return !manager; }, kWaitMs));

    // New items: the engine judges them by the saved rules.
    serveFeed(later);
    rss.refresh(sourceId);
    ASSERT_TRUE(test::waitUntil([&] { return rss.itemsOf(sourceId).size() == 5; }, kWaitMs));
    const auto items = rss.itemsOf(sourceId);

    // The preview, opened on the same items, gives the engine's verdicts for the new ones.
    manager = showRssManagerDialog(root, rss, controller, sourceId);
    ASSERT_TRUE(test::waitUntil([&] { return manager && manager->isLoaded(); }, kWaitMs));
    manager->setTab(1);
    const S s = I18nInstance::main().currentS();
    const QStringList rows = manager->previewRows();
    ASSERT_EQ(rows.size(), items.size());
    int judged = 0;
    for (qsizetype i = 0; i < items.size(); ++i) {
        if (items[i].status == 5)
            continue;  // history of the first fetch: never judged
        ++judged;
        const QStringList parts = rows[i].split(u'|');
        ASSERT_EQ(parts[1], items[i].title);
        const bool previewPasses = parts[0] == s.rssPreviewWillDownload();
        EXPECT_EQ(previewPasses, items[i].reason.isEmpty()) << items[i].title.toStdString();
        if (!previewPasses) {
            EXPECT_EQ(parts[2], rssReasonLabel(s, items[i].reason)) << items[i].title.toStdString();
        }
    }
    EXPECT_EQ(judged, 3);
    ASSERT_TRUE(itemTitled(items, "show-04 cam"));
    EXPECT_EQ(itemTitled(items, "show-04 cam")->reason, "excluded");
    if (OverlayLayer* layer = OverlayLayer::find(root))
        layer->closeAll();

    // Download one item from the list and see its task.
    ASSERT_TRUE(test::waitUntil([&] { return list.rows().size() == 5; }, kWaitMs));
    RssItemRow* row = nullptr;
    for (RssItemRow* r : list.rows()) {
        if (r->item().title == "show-03 web")
            row = r;
    }
    ASSERT_TRUE(row);
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(row, &enter);
    click(row->actions().first());
    ASSERT_TRUE(test::waitUntil(
        [&] {
            const auto* item = itemTitled(rss.itemsOf(sourceId), "show-03 web");
            return item && item->status == 1 && !item->taskId.isEmpty() &&
                   controller.taskById(item->taskId).has_value();
        },
        kWaitMs));
}

// What the manager's preview says will download is what downloads once the rules are saved:
// an item filtered by the old rules downloads, and the items a new subscription found stay seen.
TEST_F(RssEndToEnd, ThePreviewSaysWhatSavingTheRulesDownloads) {
    const QStringList first{"show-01", "show-02"};
    const QStringList later{"show-03 cam", "show-01", "show-02"};
    serveFeed(first);
    DownloadController& controller = *this->controller;
    RssProvider& rss = *this->rss;
    QWidget* root = window->root();

    bindings::RssSourceEntry source{};
    source.url = base + "/feed.xml";
    source.enabled = true;
    source.autoDownload = true;
    source.intervalMinutes = 30;
    source.maxPerFetch = 20;
    source.queueId = "main";
    source.saveDir = saveDir.path();
    source.excludeKeywords = "cam";
    rss.create(source);
    ASSERT_TRUE(test::waitUntil(
        [&] { return !rss.selectedId().isEmpty() && rss.selectedItems().size() == 2; }, kWaitMs));
    const QString sourceId = rss.selectedId();
    serveFeed(later);
    ASSERT_TRUE(test::waitUntil([&] { return !rss.isRefreshing(sourceId); }, kWaitMs));
    rss.refresh(sourceId);
    ASSERT_TRUE(test::waitUntil([&] { return rss.itemsOf(sourceId).size() == 3; }, kWaitMs));
    ASSERT_EQ(itemTitled(rss.itemsOf(sourceId), "show-03 cam")->reason, "excluded");

    QPointer<RssManagerDialog> manager = showRssManagerDialog(root, rss, controller, sourceId);
    ASSERT_TRUE(test::waitUntil([&] { return manager && manager->isLoaded(); }, kWaitMs));
    manager->setTab(1);
    manager->excludeField()->clear();
    const S s = I18nInstance::main().currentS();
    EXPECT_EQ(manager->previewSummary(), s.rssPreviewSummary(1, 2));
    QStringList tags;
    for (const QString& row : manager->previewRows())
        tags.append(row.section(u'|', 0, 1));
    EXPECT_EQ(tags,
              (QStringList{s.rssPreviewWillDownload() + "|show-03 cam",
                           s.rssStatusHistory() + "|show-01", s.rssStatusHistory() + "|show-02"}));
    click(manager->confirmButton());

    ASSERT_TRUE(test::waitUntil(
        [&] {
            const auto* item = itemTitled(rss.itemsOf(sourceId), "show-03 cam");
            return item && item->status == 1 && controller.taskById(item->taskId).has_value();
        },
        kWaitMs));
    for (const QString& title : first)
        EXPECT_EQ(itemTitled(rss.itemsOf(sourceId), title)->status, 5) << title.toStdString();
    const auto tasks = controller.tasks();
    EXPECT_EQ(std::ranges::count_if(
                  tasks, [&](const DownloadTask& t) { return t.saveDir() == saveDir.path(); }),
              1);
}

}  // namespace
}  // namespace velmora
