/*
 * Drives the bar of manage mode with clicks, on top of a real DownloadController and the fixture's
 * engine. Task lists delivered as engine messages fill the controller, a click on the bar changes
 * the controller's state, and the tests read the result from the controller, the bar or the
 * messages recorded by the engine. Deleting and cleaning go through a dialog first, which
 * confirmDialog() answers.
 */
#include "widgets/task_list/task_tab_bar.h"
#include "models/download_controller.h"
#include "support/main_window_fixture.h"
#include "widgets/kit/kit_button.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

class TaskTabBarTest : public test::MainWindowTest {
protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        controller = std::make_unique<DownloadController>();
        // Delivered after the controller exists, so that it receives the list; the two tasks are
        // the ones the tests count.
        deliver(bindings::AllTasks{{info("a", 1), info("b", 2)}});
        bar = new TaskTabBar(*controller, root());
        bar->setGeometry(0, 40, 900, 40);
    }
    void TearDown() override {
        // The bar works on the controller it was given by reference, so it has to go first.
        delete bar;
        controller.reset();
        MainWindowTest::TearDown();
    }
    // Confirms the dialog on top with its last button.
    void confirmDialog() {
        OverlayEntry* entry = OverlayLayer::of(root()).topEntry();
        ASSERT_TRUE(entry);
        click(entry->content()->findChildren<KitButton*>().last());
    }
    std::unique_ptr<DownloadController> controller;
    TaskTabBar* bar = nullptr;
};

TEST_F(TaskTabBarTest, TakesNoRoomOutsideManageMode) {
    EXPECT_EQ(bar->sizeHint().height(), 0);
    EXPECT_FALSE(bar->isVisible());
    controller->enterManageMode();
    EXPECT_EQ(bar->sizeHint().height(), 40);
    EXPECT_TRUE(bar->isVisible());
}

TEST_F(TaskTabBarTest, NothingCheckedDisablesTheDeleteButtons) {
    controller->enterManageMode();
    EXPECT_FALSE(bar->deleteButton()->isEnabled());
    EXPECT_FALSE(bar->deleteWithFilesButton()->isEnabled());
    EXPECT_FALSE(bar->cleanStaleButton()->isEnabled());
    EXPECT_EQ(bar->countText(), texts().selectedCount(0));
    click(bar->cancelButton());
    EXPECT_FALSE(controller->isManageMode());
}

TEST_F(TaskTabBarTest, ToggleChecksEveryFilteredTaskThenClears) {
    controller->enterManageMode();
    EXPECT_EQ(bar->selectToggle()->label(), texts().selectAll());
    click(bar->selectToggle());
    EXPECT_EQ(controller->checkedCount(), 2);
    EXPECT_EQ(bar->selectToggle()->label(), texts().deselectAll());
    controller->toggleTaskChecked("a");
    // One of two tasks is still checked here: the label offers to deselect only when the whole
    // filtered list is checked.
    EXPECT_EQ(bar->selectToggle()->label(), texts().selectAll());
}

TEST_F(TaskTabBarTest, DeleteWithFilesAsksThenSendsOneBatch) {
    controller->enterManageMode();
    controller->selectAllFiltered();
    click(bar->deleteWithFilesButton());
    // Nothing may reach the engine before the dialog is confirmed. Afterwards both tasks travel in
    // one message, and manage mode ends.
    EXPECT_EQ(engine->countOf<bindings::BatchControlTask>(), 0);
    confirmDialog();
    const auto sent = engine->sentOf<bindings::BatchControlTask>();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].action, 3);
    EXPECT_FALSE(controller->isManageMode());
}

TEST_F(TaskTabBarTest, CleanStaleTurnsOnWithAFailedTask) {
    deliver(bindings::AllTasks{{info("a", 1), info("bad", 4, {.errorMessage = "boom"})}});
    controller->enterManageMode();
    ASSERT_TRUE(bar->cleanStaleButton()->isEnabled());
    click(bar->cleanStaleButton());
    confirmDialog();
    // No new list is delivered after the dialog, so the controller must have dropped the task by
    // itself.
    EXPECT_FALSE(controller->taskById("bad"));
}

}  // namespace
}  // namespace velmora
