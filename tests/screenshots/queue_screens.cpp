// The queue manager's three tabs and its time panel, the move-to-queue dialog and the category
// editor in both match modes, light and dark.
#include "models/download_controller.h"
#include "shots.h"
#include "support/main_window_fixture.h"
#include "widgets/categories/category_edit_dialog.h"
#include "widgets/common/choice_chip.h"
#include "widgets/kit/kit_input.h"
#include "widgets/kit/kit_toggles.h"
#include "widgets/queues/move_to_queue_dialog.h"
#include "widgets/queues/queue_manager_dialog.h"
#include "widgets/queues/queue_schedule_tab.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

// Pictures the queue manager, the move-to-queue dialog and the category editor, with the bool
// parameter choosing the dark theme. SetUp fills a DownloadController through delivered engine
// messages, and the queue dialogs read from that controller. The tests then drive the dialogs by
// clicks and field edits and move the fixture's clock past fades before drawing. TearDown takes
// the dialogs away before the controller they refer to.
class QueueScreens : public test::MainWindowTest, public ::testing::WithParamInterface<bool> {
protected:
    // The base class goes first because it provides the window. The controller is created before
    // the queues and tasks are delivered, so it is there to receive them.
    void SetUp() override {
        MainWindowTest::SetUp();
        window->setDark(GetParam());
        controller = std::make_unique<DownloadController>();
        bindings::QueueInfo main{};
        main.queueId = "main";
        main.name = "Main";
        main.running = true;
        bindings::QueueInfo later{};
        later.queueId = "later";
        later.name = "Later";
        later.sortOrder = 1;
        bindings::QueueInfo night{};
        night.queueId = "q7";
        night.name = "Night downloads";
        night.sortOrder = 2;
        night.speedLimit = 2048;
        night.maxConcurrent = 2;
        night.defaultSegments = 16;
        night.scheduleEnabled = true;
        // The window runs over midnight, from 23:30 to 7:00 the next morning, and the stop time
        // has no leading zero.
        night.startTime = "23:30";
        night.stopTime = "7:00";
        // Five separate bits, 31 in all.
        night.days = 1 | 2 | 4 | 8 | 16;
        deliver(bindings::AllQueues{{main, later, night}});
        // All four tasks sit in q7, in the order 1 to 4 and each with a different status, so the
        // tasks tab has varied rows.
        deliver(bindings::AllTasks{{
            info("a", 1,
                 {.fileName = "ubuntu-24.04-desktop-amd64.iso", .queueId = "q7", .queueOrder = 1}),
            info("b", 2, {.fileName = "lecture-07.mp4", .queueId = "q7", .queueOrder = 2}),
            info("c", 0, {.fileName = "dataset-part-3.tar.zst", .queueId = "q7", .queueOrder = 3}),
            info("d", 4, {.fileName = "broken-link.zip", .queueId = "q7", .queueOrder = 4}),
        }});
    }
    // The order matters: the dialogs were given a reference to the controller, so they are closed
    // and the event loop has run before it is destroyed.
    void TearDown() override {
        if (OverlayLayer* layer = OverlayLayer::find(root()))
            layer->closeAll();
        test::spinEventLoop();
        controller.reset();
        MainWindowTest::TearDown();
    }
    // Puts the theme into the file name, so the two runs don't overwrite each other:
    // "move_to_queue" gives queue_move_to_queue_dark.png or queue_move_to_queue_light.png.
    QString path(const QString& name) const {
        return shots::path(
            QStringLiteral("queue_%1_%2.png")
                .arg(name, GetParam() ? QStringLiteral("dark") : QStringLiteral("light")));
    }
    std::unique_ptr<DownloadController> controller;
};

TEST_P(QueueScreens, ManagerTabsAndTimePanel) {
    auto* dialog = showQueueManagerDialog(root(), *controller, "q7");
    test::spinEventLoop();
    EXPECT_TRUE(shots::renderToPng(root(), path("manager_settings")));
    // The settings tab is already showing when the dialog opens, so the clicks start at index 1.
    click(dialog->tabButtons()[1]);
    clock->advance(200);  // the tab's fade
    EXPECT_TRUE(shots::renderToPng(root(), path("manager_schedule")));
    click(dialog->scheduleTab()->startField());
    EXPECT_TRUE(shots::renderToPng(root(), path("manager_time_panel")));
    // Closes just the topmost entry, the time panel. The manager below must stay open, as its
    // third tab is clicked next.
    OverlayLayer::of(root()).topEntry()->close();
    test::spinEventLoop();
    click(dialog->tabButtons()[2]);
    clock->advance(200);
    EXPECT_TRUE(shots::renderToPng(root(), path("manager_tasks")));
}

TEST_P(QueueScreens, MoveToQueue) {
    // The result of taskById() is dereferenced unchecked, which relies on SetUp having delivered
    // task "b".
    showMoveToQueueDialog(root(), *controller, *controller->taskById("b"));
    test::spinEventLoop();
    EXPECT_TRUE(shots::renderToPng(root(), path("move_to_queue")));
}

TEST_P(QueueScreens, CategoryEditorInBothModes) {
    CustomCategory books;
    books.id = "books";
    books.name = "Books";
    books.icon = CategoryIcon::library;
    books.extensions = {"epub", "mobi", "azw3", "pdf"};
    // Matches names such as "vol-12" or "book7": one of the two words at the start, at most one
    // separator, then digits. The match mode is left at its default, so this pattern is set but
    // the first picture shows the extension mode.
    books.regexPattern = "^(?:vol|book)[-_ ]?\\d+";
    books.saveDir = "/home/ada/Downloads/Books";
    auto* dialog = showCategoryEditDialog(
        root(), books, [] {}, [](const CustomCategory&) {});
    test::spinEventLoop();
    EXPECT_TRUE(shots::renderToPng(root(), path("category_extension")));
    dialog->close();
    test::spinEventLoop();
    auto* again = showCategoryEditDialog(root(), std::nullopt, {}, [](const CustomCategory&) {});
    again->setMatchMode(MatchMode::regex);
    // An unclosed group is not a valid regular expression. With the name filled in, the pattern is
    // what save() has to object to, and the picture is taken after that.
    again->regexField()->setText("(");
    again->nameField()->setText("Numbered");
    again->save();
    clock->advance(200);
    test::spinEventLoop();
    EXPECT_TRUE(shots::renderToPng(root(), path("category_regex")));
}

// Bool() yields false and true, so the three tests run six times and write seven pictures for each
// theme.
INSTANTIATE_TEST_SUITE_P(Themes, QueueScreens, ::testing::Bool());

}  // namespace
}  // namespace velmora
