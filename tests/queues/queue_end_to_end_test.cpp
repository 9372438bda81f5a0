// A queue's whole road: made in the engine, opened from the sidebar, reordered and scheduled in
// the queue manager, and a task moved to another queue from its menu, with the engine library
// loaded as the application loads it.
#include "bindings/bridge.h"
#include "bindings/signal_stream.h"
#include "i18n/locale_scope.h"
#include "models/download_controller.h"
#include "models/settings_provider.h"
#include "models/system_proxy_status_service.h"
#include "pages/home_page.h"
#include "support/engine_library_session.h"
#include "support/temp_data_dir.h"
#include "support/themed_window.h"
#include "support/wait_until.h"
#include "widgets/common/choice_chip.h"
#include "widgets/common/context_menu.h"
#include "widgets/common/velm_sonner.h"
#include "widgets/kit/kit_button.h"
#include "widgets/kit/kit_surface.h"
#include "widgets/kit/kit_toggles.h"
#include "widgets/queues/move_to_queue_dialog.h"
#include "widgets/queues/queue_manager_dialog.h"
#include "widgets/queues/queue_schedule_tab.h"
#include "widgets/sidebar/sidebar.h"
#include "widgets/task_list/task_list_item.h"
#include "widgets/task_list/task_list_view.h"

#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace velmora::test {
namespace {

// A null point means the centre of the widget. QPoint(0, 0) is null as well, so the very corner
// cannot be asked for. Spinning the loop afterwards lets queued work finish before the next step
// looks at the result.
void click(QWidget* widget, Qt::MouseButton button = Qt::LeftButton, QPoint at = {}) {
    QTest::mouseClick(widget, button, {}, at.isNull() ? widget->rect().center() : at);
    spinEventLoop();
}

// Row `index` of the open context menu, with `dividers` dividers above it.
void clickMenuRow(QWidget* root, int index, int dividers) {
    QWidget* menu = openContextMenu(root);
    ASSERT_NE(menu, nullptr);
    QWidget* rows = menu->findChildren<QWidget*>().first();
    // A row is 36 pixels high, a divider 9, and 18 reaches the middle of the row. Index 1 without
    // dividers gives y = 54. These numbers have to follow the menu's layout.
    click(rows, Qt::LeftButton, QPoint(rows->width() / 2, index * 36 + dividers * 9 + 18));
}

// Looks only inside the topmost overlay entry, so the result is null when nothing is open or when
// something of another type lies on top.
template <class T>
T* topDialog(QWidget* root) {
    OverlayEntry* top = OverlayLayer::of(root).topEntry();
    return top ? top->content()->findChild<T*>() : nullptr;
}

// The names of one queue's tasks in the engine's own order. The snapshot's order is not relied on:
// the tasks are sorted by queueOrder.
QList<QString> engineOrder(const QList<bindings::TaskInfo>& tasks, const QString& queueId) {
    QList<bindings::TaskInfo> in;
    for (const auto& t : tasks) {
        if (t.queueId == queueId)
            in.append(t);
    }
    std::sort(in.begin(), in.end(),
              [](const auto& a, const auto& b) { return a.queueOrder < b.queueOrder; });
    QList<QString> names;
    for (const auto& t : in)
        names.append(t.fileName);
    return names;
}

TEST(QueueEndToEnd, ReorderScheduleAndMoveReachTheEngine) {
    TempDataDir data;
    QTemporaryDir target;
    startEngineLibrary();
    {
        ThemedWindow window(false, 1.0, QSize(1280, 820));
        QWidget* root = window.root();
        new VelmSonner(root);
        root->show();
        HomePageEnv env;
        // The links must be installed before env is moved into the page.
        installQueueAndCategoryLinks(env.links);
        auto* page = new HomePage(std::move(env), root);
        page->setGeometry(root->rect());
        page->show();
        DownloadController& controller = page->controller();
        // The engine reports its queues in its own time, so the page is not used until at least
        // two have arrived.
        ASSERT_TRUE(waitUntil([&] { return controller.queues().size() >= 2; }, 30000));

        // The engine chooses the new queue's id, so the test waits for the name to be reported and
        // takes the id from there.
        controller.createQueue(QStringLiteral("Night"), 0, 0, 0, QString(), 0, QString());
        QString queueId;
        ASSERT_TRUE(waitUntil(
            [&] {
                for (const DownloadQueue& q : controller.queues()) {
                    if (q.name == u"Night")
                        queueId = q.queueId;
                }
                return !queueId.isEmpty();
            },
            10000));
        for (const char* name : {"first.bin", "second.bin"}) {
            bindings::CreateTask create;
            create.url = QStringLiteral("http://127.0.0.1:9/") + QLatin1String(name);
            create.saveDir = target.path();
            create.fileName = QLatin1String(name);
            create.queueId = queueId;
            // The tasks stay paused, so the test needs no server behind the links.
            create.startPaused = true;
            bindings::sendToEngine(create);
            // One at a time, so that the creation order is the queue order.
            ASSERT_TRUE(waitUntil(
                [&] {
                    for (const DownloadTask& t : controller.tasks()) {
                        if (t.fileName() == QLatin1String(name))
                            return true;
                    }
                    return false;
                },
                10000));
        }

        // Open the queue from its sidebar menu: start/stop, manage, delete.
        SidebarRow* row = page->sidebar()->row(QStringLiteral("queue:") + queueId);
        ASSERT_TRUE(row);
        click(row, Qt::RightButton, QPoint(20, 10));
        // The second entry of the menu, manage, with no divider above it.
        clickMenuRow(root, 1, 0);
        auto* dialog = topDialog<QueueManagerDialog>(root);
        ASSERT_TRUE(dialog);
        EXPECT_EQ(dialog->titleText(), "Night");

        // Tasks tab: the second task goes first.
        click(dialog->tabButtons()[2]);
        ASSERT_EQ(dialog->taskRows().size(), 2);
        // Row 1 moves up by one place, which puts second.bin before first.bin.
        click(dialog->moveButton(1, -1));

        // Schedule tab: on, start at 09:00 from the panel, Sunday only.
        click(dialog->tabButtons()[1]);
        QueueScheduleTab* schedule = dialog->scheduleTab();
        click(schedule->scheduleSwitch());
        click(schedule->startField());
        ASSERT_TRUE(schedule->startField()->panelEntry());
        // The panel sits inside a surface, which is the content of the overlay entry. static_cast
        // checks nothing at run time, so both casts must be changed together with that nesting.
        auto* panel = static_cast<TimeGridPanel*>(
            static_cast<KitSurface*>(schedule->startField()->panelEntry()->content())->content());
        // The hour cells come first, so cell 9 is nine o'clock. The cell at kHourCells is the
        // first minute cell, 00, and together they give 09:00.
        click(panel->cells()[9]);
        click(panel->cells()[kHourCells]);
        click(panel->confirmButton());
        EXPECT_EQ(schedule->startField()->value(), "09:00");
        // All seven days start switched on. Clicking days 0 to 5 switches them off and leaves day
        // 6.
        for (int day = 0; day < 6; ++day)
            click(schedule->dayChips()[day]);
        click(dialog->confirmButton());

        // The engine's own reports follow: the schedule and the order.
        EXPECT_TRUE(waitUntil(
            [&] {
                const auto q = controller.queueById(queueId);
                // The days are a bit mask: day 6 alone is 1 << 6 = 64.
                return q && q->scheduleEnabled && q->startTime == u"09:00" && q->days == 64;
            },
            10000));
        std::optional<bindings::AllTasks> snapshot;
        // Listening starts before the request goes out, so the reply cannot be missed.
        auto sub = bindings::signalStream<bindings::AllTasks>().listen(
            [&](const bindings::SignalPack<bindings::AllTasks>& p) { snapshot = p.message; });
        bindings::sendToEngine(bindings::RequestAllTasks{});
        ASSERT_TRUE(waitUntil([&] { return snapshot.has_value(); }, 10000));
        EXPECT_EQ(engineOrder(snapshot->tasks, queueId),
                  (QList<QString>{"second.bin", "first.bin"}));

        // The task's own menu moves the first task to "later": the queue is selected in the
        // sidebar (only its tasks are listed), then the row is right-clicked.
        auto* list = page->findChild<TaskListView*>();
        ASSERT_TRUE(list);
        QString firstId;
        for (const DownloadTask& t : controller.tasks()) {
            if (t.fileName() == u"first.bin")
                firstId = t.id();
        }
        click(page->sidebar()->row(QStringLiteral("queue:") + queueId), Qt::LeftButton,
              QPoint(20, 10));
        ASSERT_EQ(controller.queueFilter(), queueId);
        std::optional<QRect> rowRect;
        // The row may appear only after some turns of the loop. The condition also stores the
        // rectangle, which the right click below uses.
        ASSERT_TRUE(waitUntil(
            [&] { return (rowRect = list->taskRectInViewport(firstId)).has_value(); }, 5000));
        click(list->viewport(), Qt::RightButton, rowRect->center());
        // Builds the same menu model again to work out where the entry is, rather than fixing its
        // row number. The facts must lead to the same entries as in the menu on screen, or the
        // click lands on the wrong row.
        TaskMenuFacts facts;
        facts.canMoveToQueue = true;
        const TaskMenuModel menu =
            buildTaskContextMenu(*controller.taskById(firstId), LocaleScope::of(root), facts);
        int item = 0;
        while (item < menu.entries.size() &&
               menu.entries[item].action != TaskMenuAction::moveToQueue)
            ++item;
        ASSERT_LT(item, menu.entries.size());
        int dividers = 0;
        // A divider lies above the entry only if it follows an earlier one. For item 3 and
        // dividers after 0 and 3, one counts.
        for (int d : menu.dividerAfter)
            dividers += d < item ? 1 : 0;
        clickMenuRow(root, item, dividers);
        spinEventLoop();
        auto* move = topDialog<MoveToQueueDialog>(root);
        ASSERT_TRUE(move);
        // The row is recognised by its queueId property, which does not depend on the shown text.
        // The click is the whole choice: no confirm button follows.
        for (KitControl* target : move->rows()) {
            if (target->property("queueId").toString() == u"later")
                click(target);
        }
        EXPECT_TRUE(waitUntil(
            [&] {
                const auto t = controller.taskById(firstId);
                return t && t->queueId() == u"later";
            },
            10000));

        // The page goes while its root still exists, and the controller reference dies with it.
        // The window follows at the end of the block, before the client state is reset.
        delete page;
    }
    resetClientState();
}

}  // namespace
}  // namespace velmora::test
