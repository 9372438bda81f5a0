// The detail panels in the home page: a row tap opens the task's panel, a group tap the group's,
// and a member row of the group panel switches to that member's panel.
#include "models/download_controller.h"
#include "pages/home_page.h"
#include "support/main_window_fixture.h"
#include "widgets/detail/detail_panel.h"
#include "widgets/detail/group_detail_panel.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

// Builds a visible page with one single task and a group of two members, so both kinds of panel
// can be opened.
class HomeDetailTest : public test::MainWindowTest {
protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        HomePageEnv env;
        // Must run before env is moved into the page, or the page would be built without the panel
        // links.
        installDetailPanelLinks(env.links);
        page = std::make_unique<HomePage>(std::move(env), root());
        page->setGeometry(root()->rect());
        page->show();
        deliver(bindings::AllGroups{{{"g", "Pack", "https://x.example", "/d/Pack", "1700000000"}}});
        deliver(bindings::AllTasks{
            {info("solo", 1), info("m0", 1, {.groupId = "g"}), info("m1", 3, {.groupId = "g"})}});
    }
    void TearDown() override {
        // The page has root() as its Qt parent, which deletes its children when destroyed. Freeing
        // the page first takes it off that list, so it cannot be deleted twice.
        page.reset();
        MainWindowTest::TearDown();
    }
    std::unique_ptr<HomePage> page;
};

TEST_F(HomeDetailTest, ATaskOpensItsPanelAndAMemberRowSwitchesFromTheGroupPanel) {
    page->toggleDetail("solo");
    test::spinEventLoop();
    EXPECT_NE(qobject_cast<DetailPanel*>(page->detailPanel()), nullptr);

    page->toggleDetailGroup("g");
    test::spinEventLoop();
    auto* groupPanel = qobject_cast<GroupDetailPanel*>(page->detailPanel());
    ASSERT_NE(groupPanel, nullptr);
    // Switches to the member tab before its rows are counted and clicked.
    groupPanel->selectTab(1);
    ASSERT_EQ(groupPanel->memberRows().size(), 2);
    click(groupPanel->memberRows()[1]);
    test::spinEventLoop();
    // The second row belongs to m1, so the click must move the selection from the group to that
    // task.
    EXPECT_EQ(page->controller().selectedTaskId(), QString("m1"));
    auto* taskPanel = qobject_cast<DetailPanel*>(page->detailPanel());
    ASSERT_NE(taskPanel, nullptr);
    EXPECT_FALSE(taskPanel->showsHint());
}

TEST_F(HomeDetailTest, MovingThePanelKeepsItsTab) {
    page->toggleDetail("solo");
    test::spinEventLoop();
    qobject_cast<DetailPanel*>(page->detailPanel())->selectTab(kTabAdvanced);
    page->toggleDetailPosition();
    test::spinEventLoop();
    // Asks the page for its panel again, because the earlier pointer may no longer be the one
    // shown after the move.
    auto* moved = qobject_cast<DetailPanel*>(page->detailPanel());
    ASSERT_NE(moved, nullptr);
    EXPECT_EQ(moved->currentTab(), kTabAdvanced);
}

}  // namespace
}  // namespace velmora
