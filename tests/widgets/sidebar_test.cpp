#include "widgets/sidebar/sidebar.h"
#include "models/download_controller.h"
#include "models/rss_provider.h"
#include "models/screen_links.h"
#include "models/settings_provider.h"
#include "support/main_window_fixture.h"
#include "widgets/kit/kit_button.h"
#include "widgets/kit/kit_overlays.h"

#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>

#include <gtest/gtest.h>

namespace velmora {
namespace {

using bindings::SaveConfig;

bindings::QueueInfo queue(const QString& id, const QString& name, bool running, qint64 order) {
    bindings::QueueInfo q{};
    q.queueId = id;
    q.name = name;
    q.running = running;
    q.sortOrder = order;
    return q;
}

class SidebarTest : public test::MainWindowTest {
protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        controller = std::make_unique<DownloadController>();
        settings = std::make_unique<SettingsProvider>();
        rss = std::make_unique<RssProvider>();
        deliver(bindings::ConfigLoaded{{}});
        deliver(
            bindings::AllQueues{{queue("main", "Main", true, 0), queue("later", "Later", false, 1),
                                 queue("q7", "Nightly", false, 2)}});
        deliver(
            bindings::AllTasks{{info("a", 1, {.queueId = "main"}), info("b", 2, {.queueId = "q7"}),
                                info("c", 3, {.fileName = "clip.mp4", .queueId = "main"})}});
        sidebar = new Sidebar(*controller, *settings, *rss, links, root());
        sidebar->setGeometry(0, 0, 224, 772);
        sidebar->show();
        test::spinEventLoop();
        engine->clearSent();
    }
    void TearDown() override {
        delete sidebar;
        rss.reset();
        settings.reset();
        controller.reset();
        MainWindowTest::TearDown();
    }
    SidebarRow* row(const QString& key) {
        SidebarRow* r = sidebar->row(key);
        EXPECT_TRUE(r) << key.toStdString();
        return r;
    }
    void rightClick(const QString& key) {
        QTest::mouseClick(row(key), Qt::RightButton, {}, QPoint(20, 10));
    }
    std::vector<SaveConfig> saved(const QString& key) const {
        std::vector<SaveConfig> out;
        for (const SaveConfig& s : engine->sentOf<SaveConfig>()) {
            if (s.key == key)
                out.push_back(s);
        }
        return out;
    }
    // Clicks the action glyph `index` of a hovered row.
    void clickAction(const QString& key, int index) {
        SidebarRow* r = row(key);
        QEnterEvent enter(QPointF(10, 10), QPointF(10, 10), r->mapToGlobal(QPointF(10, 10)));
        QApplication::sendEvent(r, &enter);
        QList<QWidget*> shown;
        for (QWidget* child : r->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            if (child->isVisible())
                shown << child;
        }
        ASSERT_LT(index, shown.size());
        click(shown[index]);
    }

    std::unique_ptr<DownloadController> controller;
    std::unique_ptr<SettingsProvider> settings;
    std::unique_ptr<RssProvider> rss;
    HomeLinks links;
    Sidebar* sidebar = nullptr;
};

TEST_F(SidebarTest, FilterSyncChoosesTheDefaultQueueAndTheAllCategory) {
    EXPECT_EQ(controller->queueFilter(), "main");
    ASSERT_TRUE(controller->customCategoryFilter());
    EXPECT_EQ(controller->customCategoryFilter()->builtinType, "all");
    // Switching the queue section off clears the queue filter.
    settings->setShowSidebarQueues(false);
    test::spinEventLoop();
    EXPECT_FALSE(controller->queueFilter());
    EXPECT_FALSE(sidebar->row("queue:main"));
}

// A second click on the selected queue shows every queue's tasks, and the frame's filter sync
// leaves it so; "All" then counts what the status bar counts.
TEST_F(SidebarTest, ASecondClickOnTheSelectedQueueShowsEveryQueue) {
    ASSERT_EQ(controller->queueFilter(), "main");
    EXPECT_EQ(controller->countForStatus(StatusTab::all), 2);
    click(row("queue:main"));
    test::spinEventLoop();
    EXPECT_FALSE(controller->queueFilter());
    EXPECT_EQ(controller->filteredTasks().size(), 3);
    EXPECT_EQ(controller->countForStatus(StatusTab::all), controller->localTasks().size());
    // Still cleared after more changes of the controller and the settings.
    settings->setShowSidebarRss(false);
    controller->setStatusTab(StatusTab::paused);
    test::spinEventLoop();
    EXPECT_FALSE(controller->queueFilter());
    // Another queue is chosen with one click; a click on it again clears it.
    click(row("queue:q7"));
    EXPECT_EQ(controller->queueFilter(), "q7");
    click(row("queue:q7"));
    EXPECT_FALSE(controller->queueFilter());
    // Hiding and showing the queue section chooses the default queue again.
    settings->setShowSidebarQueues(false);
    test::spinEventLoop();
    settings->setShowSidebarQueues(true);
    test::spinEventLoop();
    EXPECT_EQ(controller->queueFilter(), "main");
}

TEST_F(SidebarTest, RowsFitBesideTheThinBarAfterAShrinkAndAGrow) {
    auto* area = sidebar->findChild<QScrollArea*>();
    ASSERT_TRUE(area);
    QScrollBar* bar = area->verticalScrollBar();
    auto rowsFit = [&] {
        const int room = area->viewport()->width();
        for (const char* key : {"status:all", "queue:main"}) {
            SidebarRow* r = row(key);
            if (!r)
                return;
            const QRect inViewport(r->mapTo(area->viewport(), QPoint(0, 0)), r->size());
            EXPECT_LE(inViewport.right(), room) << key << " reaches under the bar";
            EXPECT_GE(inViewport.width(), room - 40) << key << " kept a narrow width";
        }
    };
    // Too low for every section: the bar shows, thin and without arrows.
    sidebar->setGeometry(0, 0, 224, 240);
    test::spinEventLoop();
    ASSERT_TRUE(bar->isVisible());
    EXPECT_LE(bar->width(), 6) << bar->styleSheet().toStdString();
    rowsFit();
    // Tall again: no bar, and the rows take the whole width back.
    sidebar->setGeometry(0, 0, 224, 772);
    test::spinEventLoop();
    EXPECT_FALSE(bar->isVisible());
    rowsFit();
}

TEST_F(SidebarTest, SectionsOnAFreshConfiguration) {
    const QStringList keys = sidebar->rowKeys();
    EXPECT_TRUE(keys.contains("header:status"));
    EXPECT_TRUE(keys.contains("status:paused"));
    EXPECT_TRUE(keys.contains("queue:q7"));
    EXPECT_TRUE(keys.contains("header:rss"));
    EXPECT_TRUE(keys.contains("header:category"));
    EXPECT_FALSE(keys.contains("category:_all"));  // the category section starts closed
    EXPECT_FALSE(keys.contains("header:device"));  // no other devices
    EXPECT_FALSE(keys.contains("queue:"));         // every task has a queue
    deliver(bindings::AllTasks{{info("x", 2)}});
    EXPECT_TRUE(sidebar->rowKeys().contains("queue:"));
}

TEST_F(SidebarTest, StatusEntryLeavesTheRssViewInOneClick) {
    RssProvider& r = *rss;
    deliver(bindings::AllRssSources{{bindings::RssSourceEntry{.id = "s1", .url = "https://f/x"}}});
    r.select("s1");
    click(row("status:paused"));
    EXPECT_EQ(r.selectedId(), "");
    EXPECT_EQ(controller->statusTab(), StatusTab::paused);
}

TEST_F(SidebarTest, QueueActionsStartStopAndAskBeforeDeleting) {
    clickAction("queue:later", 0);  // stopped: start
    ASSERT_EQ(engine->countOf<bindings::StartQueue>(), 1);
    clickAction("queue:main", 0);  // running: stop
    ASSERT_EQ(engine->countOf<bindings::StopQueue>(), 1);

    // Built-in queues offer no delete; the own queue asks first.
    rightClick("queue:main");
    EXPECT_TRUE(openContextMenu(root()));
    OverlayLayer::of(root()).closeAll();
    clickAction("queue:q7", 1);
    EXPECT_EQ(engine->countOf<bindings::DeleteQueue>(), 0);
    auto* dialog = OverlayLayer::of(root()).topEntry();
    ASSERT_TRUE(dialog);
    click(dialog->content()->findChildren<KitButton*>().last());
    ASSERT_EQ(engine->countOf<bindings::DeleteQueue>(), 1);
    EXPECT_EQ(engine->sentOf<bindings::DeleteQueue>()[0].queueId, "q7");
}

TEST_F(SidebarTest, HideSectionSwitchesItOff) {
    rightClick("header:rss");
    clickMenuRow(0);
    ASSERT_EQ(saved("show_sidebar_rss").size(), 1u);
    EXPECT_EQ(saved("show_sidebar_rss")[0].value, "false");
    EXPECT_FALSE(sidebar->rowKeys().contains("header:rss"));
}

TEST_F(SidebarTest, CategoryMenuDeletesAtOnceAndAllOnlyHides) {
    click(row("header:category"));
    ASSERT_TRUE(settings->sidebarCategoryExpanded());
    EXPECT_TRUE(sidebar->rowKeys().contains("category:_video"));
    rightClick("category:_video");
    clickMenuRow(2, 1);  // hide, divider, reset, delete: delete is the third row
    EXPECT_FALSE(sidebar->rowKeys().contains("category:_video"));
    EXPECT_EQ(saved("custom_categories").size(), 1u);

    rightClick("category:_all");
    clickMenuRow(0);  // its only item: hide
    EXPECT_FALSE(sidebar->rowKeys().contains("category:_all"));
}

TEST_F(SidebarTest, DeviceSectionFollowsItsSetting) {
    settings->setShowSidebarDevice(true);
    test::spinEventLoop();
    EXPECT_TRUE(sidebar->rowKeys().contains("device:*"));
    click(row("device:"));
    EXPECT_EQ(controller->deviceFilter(), "");
    click(row("device:"));  // a second tap returns to all devices
    EXPECT_FALSE(controller->deviceFilter());
}

TEST_F(SidebarTest, CreateQueueSendsTheDialogsValues) {
    QWidget* header = row("header:queues");
    QWidget* add = header->findChildren<QWidget*>(Qt::FindDirectChildrenOnly).first();
    click(add);
    auto* entry = OverlayLayer::of(root()).topEntry();
    ASSERT_TRUE(entry);
    auto inputs = entry->content()->findChildren<QLineEdit*>();
    inputs[0]->setText("Night");
    inputs[1]->setText("2048");
    QTest::keyClick(inputs[0], Qt::Key_Return);
    const auto sent = engine->sentOf<bindings::CreateQueue>();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].name, "Night");
    EXPECT_EQ(sent[0].speedLimit, 2048);
    EXPECT_EQ(sent[0].defaultSaveDir, "");
}

}  // namespace
}  // namespace velmora
