/*
 * Drives the dialog that moves a download to another queue, with a real controller over the fake
 * engine. A test delivers queues and a task, opens the dialog for that task and clicks a row, then
 * reads the commands the engine received. Queues and tasks must arrive before the dialog opens,
 * since the task is taken from the controller's list.
 */
#include "widgets/queues/move_to_queue_dialog.h"

#include "models/download_controller.h"
#include "support/main_window_fixture.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

// Overlays delete their content later; runs those deletions.
template <class T>
bool gone(const QPointer<T>& widget) {
    // Posted deletions otherwise wait for a suitable turn of the event loop. Once the widget is
    // destroyed, its QPointer reads null.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return widget.isNull();
}

class MoveToQueueDialogTest : public test::MainWindowTest {
protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        controller = std::make_unique<DownloadController>();
    }
    // The dialog was given a reference to the controller, so overlays close and the loop runs
    // before the controller goes. The base fixture is taken down last.
    void TearDown() override {
        if (OverlayLayer* layer = OverlayLayer::find(root()))
            layer->closeAll();
        test::spinEventLoop();
        controller.reset();
        MainWindowTest::TearDown();
    }
    // Sets up one task, t1, in the queue "main". Clearing the sent commands afterwards means a
    // later count covers only what the dialog itself sends.
    void withQueues(QList<bindings::QueueInfo> queues) {
        deliver(bindings::AllQueues{queues});
        deliver(bindings::AllTasks{{info("t1", 2, {.fileName = "movie.mkv", .queueId = "main"})}});
        engine->clearSent();
    }
    void open(const DownloadTask& task) {
        dialog = showMoveToQueueDialog(root(), *controller, task);
        test::spinEventLoop();
    }
    static bindings::QueueInfo q(const QString& id, qint64 order) {
        return {.queueId = id, .name = id.toUpper(), .sortOrder = static_cast<int>(order)};
    }
    QStringList rowIds() const {
        QStringList ids;
        for (KitControl* row : dialog->rows())
            ids << row->property("queueId").toString();
        return ids;
    }
    std::unique_ptr<DownloadController> controller;
    QPointer<MoveToQueueDialog> dialog;
};

TEST_F(MoveToQueueDialogTest, RowsFollowTheControllersOrderAndMarkTheCurrentQueue) {
    // Delivered out of order on purpose: the sort orders 0, 1 and 5 must give main, later, q9.
    withQueues({q("q9", 5), q("later", 1), q("main", 0)});
    open(controller->tasks().first());
    EXPECT_EQ(rowIds(), QStringList({"main", "later", "q9"}));
    EXPECT_TRUE(dialog->rows()[0]->property("current").toBool());
    EXPECT_FALSE(dialog->rows()[1]->property("current").toBool());
}

// Both clicks close the dialog, but only a different queue produces a command. Picking the current
// one is a plain close.
TEST_F(MoveToQueueDialogTest, TheCurrentQueueSendsNothingAndAnotherMovesTheTask) {
    withQueues({q("main", 0), q("later", 1)});
    open(controller->tasks().first());
    click(dialog->rows()[0]);
    test::spinEventLoop();
    EXPECT_TRUE(gone(dialog));
    EXPECT_TRUE(engine->sent.empty());

    open(controller->tasks().first());
    click(dialog->rows()[1]);
    test::spinEventLoop();
    EXPECT_TRUE(gone(dialog));
    ASSERT_EQ(engine->countOf<bindings::MoveTaskToQueue>(), 1);
    const auto sent = engine->sentOf<bindings::MoveTaskToQueue>()[0];
    EXPECT_EQ(sent.taskId, "t1");
    EXPECT_EQ(sent.queueId, "later");
}

TEST_F(MoveToQueueDialogTest, ATaskOfAnUnknownQueueCanGoAnywhere) {
    withQueues({q("later", 1)});
    // The task names a queue that is not in the list, so no row is marked as current and even the
    // first row sends a move.
    deliver(bindings::AllTasks{{info("t2", 2, {.queueId = "gone"})}});
    engine->clearSent();
    open(controller->tasks().first());
    EXPECT_FALSE(dialog->rows()[0]->property("current").toBool());
    click(dialog->rows()[0]);
    EXPECT_EQ(engine->countOf<bindings::MoveTaskToQueue>(), 1);
}

TEST_F(MoveToQueueDialogTest, WithoutQueuesOnlyCancelShows) {
    withQueues({});
    open(controller->tasks().first());
    EXPECT_TRUE(dialog->rows().isEmpty());
    QList<KitButton*> buttons = dialog->findChildren<KitButton*>();
    // With no rows, the single remaining button must be the one that closes the dialog.
    ASSERT_EQ(buttons.size(), 1);
    click(buttons[0]);
    test::spinEventLoop();
    EXPECT_TRUE(gone(dialog));
}

}  // namespace
}  // namespace velmora
