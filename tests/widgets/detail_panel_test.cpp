#include "widgets/detail/detail_panel.h"

#include "models/download_controller.h"
#include "services/desktop_actions.h"
#include "support/main_window_fixture.h"
#include "widgets/detail/detail_parts.h"
#include "widgets/detail/group_detail_panel.h"
#include "widgets/detail/progress_section.h"
#include "widgets/detail/seed_limits_dialog.h"
#include "widgets/kit/kit_button.h"
#include "widgets/kit/kit_input.h"
#include "widgets/kit/kit_overlays.h"

#include <QApplication>
#include <QClipboard>

#include <gtest/gtest.h>

namespace velmora {
namespace {

using bindings::ControlTask;

class DetailPanelTest : public test::MainWindowTest {
protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        controller = std::make_unique<DownloadController>();
        memory = std::make_shared<DetailPanelMemory>();
    }
    void TearDown() override {
        if (OverlayLayer* layer = OverlayLayer::find(root()))
            layer->closeAll();
        delete panel;
        test::spinEventLoop();
        controller.reset();
        MainWindowTest::TearDown();
    }
    DetailPanel* open(bool underList = false) {
        delete panel;
        DetailPanelArgs args;
        args.controller = controller.get();
        args.underList = underList;
        panel = new DetailPanel(args, memory, root());
        panel->setGeometry(0, 0, 380, 760);
        panel->show();
        test::spinEventLoop();
        return panel;
    }
    void tasks(QList<bindings::TaskInfo> list) {
        deliver(bindings::AllTasks{std::move(list)});
        engine->clearSent();
    }
    KitDialog* openDialog() {
        OverlayEntry* top = OverlayLayer::of(root()).topEntry();
        return top ? top->content()->findChild<KitDialog*>() : nullptr;
    }
    std::vector<ControlTask> controls() const { return engine->sentOf<ControlTask>(); }

    std::unique_ptr<DownloadController> controller;
    std::shared_ptr<DetailPanelMemory> memory;
    QPointer<DetailPanel> panel;
};

TEST_F(DetailPanelTest, NoSelectionShowsTheHint) {
    tasks({info("a", 1)});
    open();
    EXPECT_TRUE(panel->showsHint());
    controller->selectTask("a");
    test::spinEventLoop();
    EXPECT_FALSE(panel->showsHint());
    controller->selectTask(std::nullopt);
    test::spinEventLoop();
    EXPECT_TRUE(panel->showsHint());
}

TEST_F(DetailPanelTest, AnotherTaskOpensGeneralAndTheTabSurvivesAMove) {
    tasks({info("a", 1), info("b", 2)});
    controller->selectTask("a");
    open();
    panel->selectTab(kTabLog);
    ASSERT_NE(panel->tabRows(), nullptr);
    open(true);  // moved below the list
    EXPECT_EQ(panel->currentTab(), kTabLog);
    controller->selectTask("b");
    test::spinEventLoop();
    EXPECT_EQ(panel->currentTab(), kTabGeneral);
    EXPECT_NE(panel->progress(), nullptr);
    panel->selectTab(kTabQueue);
    controller->selectTask(std::nullopt);
    test::spinEventLoop();
    controller->selectTask("b");
    test::spinEventLoop();
    EXPECT_EQ(panel->currentTab(), kTabGeneral);
}

TEST_F(DetailPanelTest, PrimaryButtonPausesAndResumesAndCompletedHasNone) {
    tasks({info("a", 1), info("c", 3)});
    controller->selectTask("a");
    open();
    ASSERT_NE(panel->primaryButton(), nullptr);
    click(panel->primaryButton());
    EXPECT_EQ(controls(), (std::vector<ControlTask>{{"a", 0}}));
    test::spinEventLoop();
    EXPECT_EQ(panel->primaryButton()->text(), texts().resume());
    controller->selectTask("c");
    test::spinEventLoop();
    EXPECT_EQ(panel->primaryButton(), nullptr);
    EXPECT_NE(panel->folderButton(), nullptr);
}

TEST_F(DetailPanelTest, DeleteAsksFirstAndOnlyConfirmDeletesTaskAndFiles) {
    tasks({info("a", 2)});
    controller->selectTask("a");
    open();
    click(panel->deleteButton());
    test::spinEventLoop();
    EXPECT_TRUE(controls().empty());
    KitDialog* dialog = openDialog();
    ASSERT_NE(dialog, nullptr);
    auto buttons = dialog->findChildren<KitButton*>();
    ASSERT_EQ(buttons.size(), 2);
    click(buttons[0]);  // cancel
    test::spinEventLoop();
    EXPECT_TRUE(controls().empty());
    EXPECT_TRUE(controller->taskById("a").has_value());

    click(panel->deleteButton());
    test::spinEventLoop();
    click(openDialog()->findChildren<KitButton*>()[1]);
    test::spinEventLoop();
    EXPECT_EQ(controls(), (std::vector<ControlTask>{{"a", 3}}));
    EXPECT_FALSE(controller->taskById("a").has_value());
    EXPECT_TRUE(panel->showsHint());
}

TEST_F(DetailPanelTest, UrlRowMasksAPasswordButCopiesTheWholeLinkAndTheMarkClearsAfterTwoSeconds) {
    tasks({info("a", 1, {.url = "https://bob:hunter2@files.example/a.bin"})});
    controller->selectTask("a");
    open();
    EXPECT_EQ(panel->fields()->valueOf("url"), "https://bob:••••@files.example/a.bin");
    auto* copy = panel->fields()->rowWidget("url")->findChild<CopyValueButton*>();
    ASSERT_NE(copy, nullptr);
    click(copy);
    EXPECT_EQ(QApplication::clipboard()->text(), "https://bob:hunter2@files.example/a.bin");
    EXPECT_TRUE(copy->isCopied());
    // Progress updates keep the row and its mark.
    deliver(bindings::TaskProgress{.taskId = "a", .status = 1, .downloadedBytes = 10});
    EXPECT_EQ(panel->fields()->rowWidget("url")->findChild<CopyValueButton*>(), copy);
    clock->advance(1999);
    EXPECT_TRUE(copy->isCopied());
    clock->advance(1);
    EXPECT_FALSE(copy->isCopied());
}

TEST_F(DetailPanelTest, OnlyAWebSourcePageGetsTheOpenButton) {
    QList<QUrl> opened;
    setUrlOpenerForTests([&](const QUrl& url) { opened << url; });
    struct Case {
        const char* referrer;
        bool opens;
    };
    for (const Case& c : {Case{"https://example.org/page", true},
                          Case{"javascript:alert(1)", false}, Case{"file:///etc/passwd", false}}) {
        tasks({info("a", 1, {.referrer = c.referrer})});
        controller->selectTask("a");
        open();
        QWidget* row = panel->fields()->rowWidget("referrer");
        ASSERT_NE(row, nullptr);
        // The copy button is always there; the open button only for web links.
        const auto buttons = row->findChildren<KitButton*>();
        EXPECT_EQ(buttons.size(), c.opens ? 1 : 0) << c.referrer;
        if (!buttons.isEmpty())
            click(buttons[0]);
    }
    setUrlOpenerForTests({});
    EXPECT_EQ(opened, QList<QUrl>({QUrl("https://example.org/page")}));
}

TEST_F(DetailPanelTest, IgnorePluginFailureOnlyForAFailedTaskWithThePluginPrefix) {
    tasks({info("f", 4, {.errorMessage = "[插件] unzip failed"}),
           info("p", 2, {.errorMessage = "[插件] unzip failed"}),
           info("n", 4, {.errorMessage = "HTTP 500"})});
    controller->selectTask("p");
    open();
    EXPECT_EQ(panel->ignorePluginButton(), nullptr);
    controller->selectTask("n");
    test::spinEventLoop();
    EXPECT_EQ(panel->ignorePluginButton(), nullptr);
    controller->selectTask("f");
    test::spinEventLoop();
    ASSERT_NE(panel->ignorePluginButton(), nullptr);
    click(panel->ignorePluginButton());
    test::spinEventLoop();
    EXPECT_EQ(engine->countOf<bindings::IgnorePluginRetry>(), 0);
    click(openDialog()->findChildren<KitButton*>()[1]);
    const auto sent = engine->sentOf<bindings::IgnorePluginRetry>();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].taskId, "f");
}

TEST_F(DetailPanelTest, TheGroupRowSelectsTheGroupAndAnUnknownGroupHidesIt) {
    deliver(bindings::AllGroups{{{"g", "Pack", "https://x.example", "/d/Pack", "1700000000"}}});
    tasks({info("m", 1, {.groupId = "g"}), info("o", 1, {.groupId = "gone"})});
    controller->selectTask("o");
    open();
    EXPECT_FALSE(panel->fields()->keys().contains("group"));
    controller->selectTask("m");
    test::spinEventLoop();
    EXPECT_EQ(panel->fields()->valueOf("group"), "Pack");
    QWidget* row = panel->fields()->rowWidget("group");
    for (QWidget* child : row->findChildren<QWidget*>())
        click(child);
    EXPECT_EQ(controller->selectedGroupId(), QString("g"));
}

TEST_F(DetailPanelTest, PluginTickerRunsWhileAHookWorksOnACompletedTask) {
    tasks({info("a", 3)});
    controller->selectTask("a");
    open();
    EXPECT_FALSE(panel->pluginTickerActive());
    deliver(bindings::PluginHookActivityEvent{"a", "post.unzip", true});
    EXPECT_TRUE(panel->pluginTickerActive());
    EXPECT_TRUE(panel->progress()->model().pluginTitle.endsWith("0s"));
    clock->advance(61'000);
    EXPECT_TRUE(panel->progress()->model().pluginTitle.endsWith("1m01s"));
    EXPECT_EQ(panel->progress()->model().pluginHooks, "post.unzip");
    deliver(bindings::PluginHookActivityEvent{"a", "post.unzip", false});
    EXPECT_FALSE(panel->pluginTickerActive());
}

TEST_F(DetailPanelTest, SeedTimeCountsUpOnlyWhileSeeding) {
    bindings::TaskInfo bt = info("bt", 3,
                                 {.url = "magnet:?xt=urn:btih:abc",
                                  .downloadedBytes = 100,
                                  .totalBytes = 100,
                                  .seedingStatus = 1,
                                  .seedingTimeSecs = 59});
    tasks({bt});
    controller->selectTask("bt");
    open();
    EXPECT_TRUE(panel->seedTickerActive());
    EXPECT_EQ(panel->fields()->valueOf("seedTime"), "59s");
    clock->advance(1000);
    EXPECT_EQ(panel->fields()->valueOf("seedTime"), "1m00s");
    bt.seedingStatus = 8;  // queued by the engine
    tasks({bt});
    EXPECT_FALSE(panel->seedTickerActive());
    EXPECT_TRUE(panel->fields()->keys().contains("seedTime"));
    EXPECT_TRUE(panel->fields()->keys().contains("seedLimits"));
}

TEST_F(DetailPanelTest, HttpTaskHasNoSeedRowsAndABtDownloadHasNoLimitsRow) {
    tasks({info("h", 3), info("bt", 1, {.url = "magnet:?xt=urn:btih:abc"})});
    controller->selectTask("h");
    open();
    EXPECT_FALSE(panel->fields()->keys().contains("uploaded"));
    controller->selectTask("bt");
    test::spinEventLoop();
    const QStringList keys = panel->fields()->keys();
    EXPECT_TRUE(keys.contains("uploaded"));
    EXPECT_TRUE(keys.contains("ratio"));
    EXPECT_FALSE(keys.contains("seedTime"));
    EXPECT_FALSE(keys.contains("seedLimits"));
}

TEST_F(DetailPanelTest, QueueTapMovesAndToastsButTheCurrentQueueDoesNothing) {
    bindings::QueueInfo main{};
    main.queueId = "main";
    main.name = "main";
    bindings::QueueInfo later{};
    later.queueId = "later";
    later.name = "later";
    later.sortOrder = 1;
    deliver(bindings::AllQueues{{main, later}});
    tasks({info("a", 2, {.queueId = "main"})});
    controller->selectTask("a");
    open();
    panel->selectTab(kTabQueue);
    EXPECT_EQ(panel->queuePauseButton(), nullptr);  // paused: nothing to pause
    ASSERT_EQ(panel->queueRows().size(), 2);
    click(panel->queueRows()[0]);
    EXPECT_EQ(engine->countOf<bindings::MoveTaskToQueue>(), 0);
    EXPECT_TRUE(sonner->entries().empty());
    click(panel->queueRows()[1]);
    const auto moves = engine->sentOf<bindings::MoveTaskToQueue>();
    ASSERT_EQ(moves.size(), 1u);
    EXPECT_EQ(moves[0].taskId, "a");
    EXPECT_EQ(moves[0].queueId, "later");
    ASSERT_EQ(sonner->entries().size(), 1u);
    EXPECT_EQ(sonner->entries()[0].toast.title,
              texts().detailQueueMovedToast(queueDisplayName(texts(), "later", "later")));
}

TEST_F(DetailPanelTest, AdvancedTabMasksTheProxyAndOffersThreadsOnlyWhileUnfinished) {
    tasks({info("a", 1, {.proxyUrl = "http://u:pw@proxy:8080", .configuredSegments = 8}),
           info("c", 3)});
    controller->selectTask("a");
    open();
    panel->selectTab(kTabAdvanced);
    EXPECT_EQ(panel->tabRows()->valueOf("proxy"), "http://u:••••@proxy:8080");
    EXPECT_EQ(panel->tabRows()->valueOf("threads"), texts().infoThreads(8));
    EXPECT_EQ(panel->tabRows()->rowWidget("threads")->findChildren<KitButton*>().size(), 1);
    controller->selectTask("c");
    test::spinEventLoop();
    panel->selectTab(kTabAdvanced);
    EXPECT_TRUE(panel->tabRows()->rowWidget("threads")->findChildren<KitButton*>().isEmpty());
}

TEST_F(DetailPanelTest, AnEd2kTaskNamesItsProtocolOnceAndShowsNoProxy) {
    tasks({info("e", 1,
                {.url = "ed2k://|file|a.bin|10|0123456789ABCDEF0123456789ABCDEF|/",
                 .proxyUrl = "http://proxy:8080"}),
           info("h", 1)});
    controller->selectTask("e");
    open();
    EXPECT_EQ(panel->fields()->valueOf("source"), "ED2K");
    panel->selectTab(kTabAdvanced);
    EXPECT_EQ(panel->tabRows()->rowWidget("proxy"), nullptr);
    controller->selectTask("h");
    test::spinEventLoop();
    EXPECT_EQ(panel->fields()->valueOf("source"), "HTTP · example.com");
    panel->selectTab(kTabAdvanced);
    EXPECT_NE(panel->tabRows()->rowWidget("proxy"), nullptr);
}

TEST_F(DetailPanelTest, TheGridIsDrawnAnewOnlyWhenItsSegmentsChange) {
    tasks({info("a", 1, {.totalBytes = 1000})});
    controller->selectTask("a");
    open();
    const auto segments = [&](qint64 done) {
        deliver(bindings::SegmentProgress{.taskId = "a",
                                          .segments = {{0, 0, 499, done}, {1, 500, 999, done}}});
        clock->advance(50);  // one frame: the controller coalesces its notifications
        panel->progress()->grab();
    };
    segments(100);
    ASSERT_TRUE(panel->progress()->model().segmented);
    ASSERT_GT(panel->progress()->width(), 100);
    const int drawn = panel->progress()->gridPaintCount();
    deliver(bindings::TaskProgress{.taskId = "a", .status = 1, .totalBytes = 1000, .speed = 5000});
    clock->advance(50);
    ASSERT_TRUE(panel->progress()->model().moving);
    panel->progress()->grab();
    EXPECT_EQ(panel->progress()->gridPaintCount(), drawn);
    segments(200);
    EXPECT_EQ(panel->progress()->gridPaintCount(), drawn + 1);
}

TEST_F(DetailPanelTest, SeedDialogRefusesUnreadableTextAndStaysOpenThenSendsOnce) {
    tasks({info("bt", 3,
                {.url = "magnet:?xt=urn:btih:abc",
                 .seedingStatus = 1,
                 .seedRatioLimitMilli = 1500,
                 .seedPostRatioLimitMilli = -1,
                 .seedTimeLimitMinutes = -1,
                 .seedInactiveTimeLimitMinutes = -1})});
    controller->selectTask("bt");
    open();
    QWidget* row = panel->fields()->rowWidget("seedLimits");
    ASSERT_NE(row, nullptr);
    click(row->findChild<KitButton*>());
    test::spinEventLoop();
    auto* dialog = qobject_cast<SeedLimitsDialog*>(openDialog());
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->customRowsShown());
    EXPECT_EQ(dialog->inputOf(SeedLimitsForm::ratio)->text(), "1.5");
    dialog->inputOf(SeedLimitsForm::ratio)->setText("abc");
    click(dialog->findChildren<KitButton*>().last());  // confirm
    test::spinEventLoop();
    EXPECT_EQ(engine->countOf<bindings::SetTaskSeedLimits>(), 0);
    EXPECT_EQ(openDialog(), dialog);
    EXPECT_EQ(dialog->errorOf(SeedLimitsForm::ratio), texts().btSeedLimitInvalidNumber());

    dialog->inputOf(SeedLimitsForm::ratio)->setText("2");
    dialog->setMode(SeedMode::custom);
    click(dialog->findChildren<KitButton*>().last());
    test::spinEventLoop();
    const auto sent = engine->sentOf<bindings::SetTaskSeedLimits>();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].seedRatioLimitMilli, 2000);
    EXPECT_EQ(sent[0].seedTimeLimitMinutes, -1);
    EXPECT_EQ(panel->fields()->valueOf("seedLimits"), texts().btSeedLimitsModeCustom());
}

// ---- group panel --------------------------------------------------------------------------------

class GroupPanelTest : public DetailPanelTest {
protected:
    void group(QList<qint64> statuses) {
        deliver(bindings::AllGroups{{{"g", "Pack", "https://x.example", "/d/Pack", "1700000000"}}});
        QList<bindings::TaskInfo> list;
        for (int i = 0; i < statuses.size(); ++i)
            list.append(info(QStringLiteral("m%1").arg(i), statuses[i],
                             {.saveDir = QStringLiteral("/d/Pack/s%1").arg(i), .groupId = "g"}));
        tasks(list);
    }
};

TEST_F(GroupPanelTest, CountsLineTapRevealsTheFirstFailedMember) {
    group({3, 4, 1, 4});
    controller->selectGroup("g");
    DetailPanelArgs args;
    args.controller = controller.get();
    GroupDetailPanel groupPanel(args, root());
    groupPanel.setGeometry(0, 0, 380, 700);
    groupPanel.show();
    test::spinEventLoop();
    EXPECT_TRUE(groupPanel.countsLine().contains(texts().groupFailedCount(2)));
    ASSERT_NE(groupPanel.retryButton(), nullptr);
    controller->toggleDirCollapsed("g", "s1");
    controller->toggleDirCollapsed("g", "s3");
    groupPanel.tapCountsLine();
    EXPECT_TRUE(controller->isGroupExpanded("g"));
    EXPECT_FALSE(controller->isDirCollapsed("g", "s1"));
    EXPECT_TRUE(controller->isDirCollapsed("g", "s3"));
}

TEST_F(GroupPanelTest, WithoutFailuresTheCountsLineIgnoresTapsAndOffersPauseAll) {
    group({3, 1});
    controller->selectGroup("g");
    DetailPanelArgs args;
    args.controller = controller.get();
    GroupDetailPanel groupPanel(args, root());
    groupPanel.setGeometry(0, 0, 380, 700);
    groupPanel.show();
    test::spinEventLoop();
    groupPanel.tapCountsLine();
    EXPECT_FALSE(controller->isGroupExpanded("g"));
    EXPECT_EQ(groupPanel.retryButton(), nullptr);
    EXPECT_EQ(groupPanel.mainButton()->text(), texts().groupPauseAll());
    click(groupPanel.mainButton());
    EXPECT_GE(engine->sentNames().size(), 1u);
}

// The Members tab draws each member's progress and state as they change, not as they were when
// the tab was built.
TEST_F(GroupPanelTest, MemberRowsFollowTheirMembers) {
    group({1, 1});
    controller->selectGroup("g");
    DetailPanelArgs args;
    args.controller = controller.get();
    GroupDetailPanel groupPanel(args, root());
    groupPanel.setGeometry(0, 0, 380, 700);
    groupPanel.show();
    groupPanel.selectTab(1);
    test::spinEventLoop();
    ASSERT_EQ(groupPanel.memberRows().size(), 2);
    QPointer<QWidget> row = groupPanel.memberRows()[0];
    const QImage before = row->grab().toImage();
    deliver(bindings::TaskProgress{
        .taskId = "m0", .status = 1, .downloadedBytes = 500, .totalBytes = 1000});
    clock->advance(100);  // the controller tells of progress at the frame's end
    test::spinEventLoop();
    ASSERT_TRUE(row);
    EXPECT_EQ(groupPanel.memberRows()[0], row.data());
    const QImage half = row->grab().toImage();
    EXPECT_NE(half, before);
    deliver(bindings::TaskProgress{.taskId = "m0", .status = 4, .errorMessage = "x"});
    test::spinEventLoop();
    EXPECT_NE(row->grab().toImage(), half);
}

TEST_F(GroupPanelTest, AJavascriptSourceLinkIsShownButNotOpened) {
    deliver(bindings::AllGroups{{{"g", "", "javascript:alert(1)", "/d/Pack", "1700000000"}}});
    tasks({info("m0", 1, {.groupId = "g"})});
    controller->selectGroup("g");
    DetailPanelArgs args;
    args.controller = controller.get();
    GroupDetailPanel groupPanel(args, root());
    groupPanel.show();
    test::spinEventLoop();
    EXPECT_EQ(groupPanel.fields()->valueOf("source"), "javascript:alert(1)");
    QList<QUrl> opened;
    setUrlOpenerForTests([&](const QUrl& url) { opened << url; });
    QWidget* row = groupPanel.fields()->rowWidget("source");
    for (QWidget* child : row->findChildren<QWidget*>())
        click(child);
    setUrlOpenerForTests({});
    EXPECT_TRUE(opened.isEmpty());
}

}  // namespace
}  // namespace velmora
