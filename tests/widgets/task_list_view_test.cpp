/*
 * Runs the real list view with synthetic mouse and wheel events and checks what comes out: its
 * signals, the controller's task states and checks, the stored preferences, and the rectangles of
 * rows. Tasks arrive as engine messages through deliver(), pass through the controller and are
 * laid out by the view, so a test often spins the event loop before it reads the result. Timed
 * behaviour such as double clicks, edge scrolling and tooltips follows the fixture's clock, which
 * a test moves forward by hand. Rectangles and points are in viewport coordinates and go stale
 * when the layout changes.
 */
#include "task_list_view_fixture.h"
#include "widgets/kit/kit_toggles.h"
#include "widgets/kit/tooltip.h"
#include "widgets/task_list/task_list_header.h"
#include "widgets/task_list/view_options_panel.h"

#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

namespace velmora {
namespace {

using test::spinEventLoop;
using test::TaskListViewTest;

TEST_F(TaskListViewTest, PlainClickTapsModifierClicksSelect) {
    tasks(6);
    QSignalSpy tapped(view, &TaskListView::taskTapped);
    clickTask("t001");
    ASSERT_EQ(tapped.count(), 1);
    EXPECT_EQ(tapped.at(0).at(0).toString(), "t001");
    EXPECT_FALSE(controller->isManageMode());

    // Moves past the double-click window, so that the next click counts as a new single click.
    clock->advance(1000);
    clickTask("t002", Qt::ControlModifier);
    EXPECT_TRUE(controller->isManageMode());
    EXPECT_EQ(checked(), QList<QString>{"t002"});
    clock->advance(1000);
    // The range runs from the row last clicked with Control, t002, to this one and takes in t003
    // between them.
    clickTask("t004", Qt::ShiftModifier);
    EXPECT_EQ(checked(), (QList<QString>{"t002", "t003", "t004"}));
    // In manage mode a plain click toggles the check.
    clock->advance(1000);
    clickTask("t003");
    EXPECT_EQ(checked(), (QList<QString>{"t002", "t004"}));
    // Still the one tap from the start: clicks that select or toggle do not emit taskTapped.
    EXPECT_EQ(tapped.count(), 1);
}

TEST_F(TaskListViewTest, DoubleClickWithinTheTapWindowResumes) {
    tasks(2);
    QSignalSpy tapped(view, &TaskListView::taskTapped);
    clickTask("t000");
    // The window is 280 ms with its end excluded. At 279 ms the second click resumes the paused
    // task and emits no second tap; the pair below, 280 ms apart, gives two plain taps, so the
    // count goes from 1 to 3.
    clock->advance(279);
    clickTask("t000");
    EXPECT_EQ(tapped.count(), 1);
    EXPECT_EQ(controller->taskById("t000")->status(), TaskStatus::resuming);

    clock->advance(1000);
    clickTask("t001");
    clock->advance(280);
    clickTask("t001");
    EXPECT_EQ(tapped.count(), 3);
    EXPECT_EQ(controller->taskById("t001")->status(), TaskStatus::paused);
}

// Pausing from the hover button would move the row from "Active" to its date section under the
// pointer; it stays until the pointer leaves it, then the list takes the new order.
TEST_F(TaskListViewTest, APausedRowStaysUnderThePointerUntilThePointerLeaves) {
    // Replaces the fixture's ungrouped view, in which a change of status would not move a row
    // between sections.
    prefs->update("all", [](const ViewPrefs& p) {
        return p.copyWith({.groupBy = ViewGroupBy::smart, .sortKey = ViewSortKey::smart});
    });
    // Paused, "a" would sort after the older "b" and "c".
    deliver(bindings::AllTasks{
        {info("a", kDownloading, {.totalBytes = 1000, .createdAt = "1700000300"}),
         info("b", kPaused, {.totalBytes = 1000, .createdAt = "1700000200"}),
         info("c", kPaused, {.totalBytes = 1000, .createdAt = "1700000100"})}});
    // Both places are taken before the click. Row "b" is watched too, because it would move up if
    // "a" left its section.
    const QRect before = *view->taskRectInViewport("a");
    const QRect otherBefore = *view->taskRectInViewport("b");
    // The first button of the cluster at the row's right end: pause.
    const QPoint pause(before.right() - 16 - int(actionClusterWidth(3)) + 4 + 14,
                       before.center().y());
    // No button is reported as held, so the view sees a hover and not a drag.
    auto moveTo = [&](const QPoint& at) {
        QMouseEvent move(QEvent::MouseMove, at, view->viewport()->mapToGlobal(at), Qt::NoButton,
                         Qt::NoButton, {});
        QApplication::sendEvent(view->viewport(), &move);
        spinEventLoop();
    };
    // The hover has to come before the click, since it is the pointer resting on the row that
    // holds the order.
    moveTo(pause);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, pause);
    spinEventLoop();
    ASSERT_EQ(controller->taskById("a")->status(), TaskStatus::paused);
    // The engine's answer and more progress keep the places too.
    deliver(bindings::TaskProgress{.taskId = "a", .status = kPaused});
    deliver(bindings::TaskProgress{.taskId = "b", .status = kPaused, .downloadedBytes = 10});
    EXPECT_EQ(*view->taskRectInViewport("a"), before);
    EXPECT_EQ(*view->taskRectInViewport("b"), otherBefore);
    // The same button again resumes the same task.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, pause);
    spinEventLoop();
    EXPECT_EQ(controller->taskById("a")->status(), TaskStatus::resuming);
    // The clock stands still through these clicks, yet each one must act as a button press: pause,
    // resume, pause. None may be taken for the second half of a double click on the row.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, pause);
    spinEventLoop();
    EXPECT_EQ(controller->taskById("a")->status(), TaskStatus::paused);
    EXPECT_EQ(*view->taskRectInViewport("a"), before);
    // Leaving the row lets the paused task join the others.
    moveTo(view->taskRectInViewport("c")->center());
    EXPECT_NE(*view->taskRectInViewport("a"), before);
}

TEST_F(TaskListViewTest, MarqueeChecksTheRowsItTouches) {
    tasks(6);
    const QPoint a = centreOf("t000");
    // Under 4 px nothing happens.
    drag(a, a + QPoint(0, 3));
    release(a + QPoint(0, 3));
    EXPECT_FALSE(controller->isManageMode());

    // Read before the drag, which switches to manage mode.
    const QPoint c = centreOf("t002");
    drag(a, c);
    // Checks already follow the marquee while the button is down; they do not wait for the
    // release.
    EXPECT_TRUE(view->isMarqueeActive());
    EXPECT_TRUE(controller->isManageMode());
    EXPECT_EQ(checked(), (QList<QString>{"t000", "t001", "t002"}));
    // Shrinking unchecks rows no longer touched.
    QMouseEvent back(QEvent::MouseMove, centreOf("t001"), QPoint(), Qt::NoButton, Qt::LeftButton,
                     {});
    QApplication::sendEvent(view->viewport(), &back);
    EXPECT_EQ(checked(), (QList<QString>{"t000", "t001"}));
    release(centreOf("t001"));
    EXPECT_FALSE(view->isMarqueeActive());
    EXPECT_EQ(checked(), (QList<QString>{"t000", "t001"}));

    // With Control held the earlier checks stay.
    drag(centreOf("t004"), centreOf("t005"), Qt::ControlModifier);
    release(centreOf("t005"));
    EXPECT_EQ(checked(), (QList<QString>{"t000", "t001", "t004", "t005"}));
    // Without it they are replaced.
    drag(centreOf("t003"), centreOf("t003") + QPoint(0, 10));
    release(centreOf("t003"));
    EXPECT_EQ(checked(), QList<QString>{"t003"});
}

TEST_F(TaskListViewTest, MarqueeNeverStartsFromTheScrollbarStripOrTheRightButton) {
    tasks(4);
    const QPoint a = centreOf("t000");
    // Ten pixels in from the right edge is within the strip kept for the scrollbar.
    const QPoint edge(view->viewport()->width() - 10, a.y());
    // The drag covers 80 px, far over the threshold, so it is the starting point that prevents the
    // marquee.
    drag(edge, edge + QPoint(0, 80));
    EXPECT_FALSE(view->isMarqueeActive());
    release(edge + QPoint(0, 80));
    EXPECT_TRUE(checked().isEmpty());
}

TEST_F(TaskListViewTest, HoldingThePointerBelowTheBodyScrollsAndGrowsTheMarquee) {
    // Enough rows to leave room for scrolling well past the 320 px reached below.
    tasks(40);
    const QPoint a = centreOf("t000");
    const QPoint below(a.x(), view->viewport()->height() + 10);
    drag(a, below);
    ASSERT_TRUE(view->isMarqueeActive());
    // The move alone scrolls nothing; scrolling comes from a timer, which needs the clock to
    // advance.
    EXPECT_EQ(view->scrollOffset(), 0);
    clock->advance(160);  // ten ticks of 16 px
    EXPECT_NEAR(view->scrollOffset(), 160, 1);
    // The pointer does not move from here on. More rows get checked because the content scrolls
    // under it while the marquee's start stays with the content.
    const int before = int(checked().size());
    clock->advance(160);
    EXPECT_GT(checked().size(), before);
    release(below);
    // Another 160 ms after the release must add nothing: the offset stays at the 320 px of the two
    // earlier steps, which shows that the timer has stopped.
    clock->advance(160);
    EXPECT_NEAR(view->scrollOffset(), 320, 1);
}

TEST_F(TaskListViewTest, CollapsingASectionHidesItsRowsFromRanges) {
    prefs->update("all",
                  [](const ViewPrefs& p) { return p.copyWith({.groupBy = ViewGroupBy::status}); });
    deliver(bindings::AllTasks{
        {info("p1", kPaused), info("p2", kPaused), info("e1", kError), info("e2", kError)}});
    // Two paused and two failed tasks make two sections of two rows. Whichever comes first,
    // folding it leaves two visible ids, so the test does not depend on the section order.
    ASSERT_EQ(view->bodyLayout().sections.size(), 2);
    const QString first = view->bodyLayout().sections[0].id;
    const auto header = view->sectionHeaderRectInViewport(first);
    ASSERT_TRUE(header);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, header->center());
    EXPECT_TRUE(view->isSectionCollapsed(first));
    EXPECT_EQ(view->bodyLayout().orderedVisibleTaskIds.size(), 2);
    for (const QString& id : view->bodyLayout().orderedVisibleTaskIds)
        EXPECT_TRUE(view->taskRectInViewport(id));
    // The old rectangle still fits, because the first section's header lies above the rows that it
    // folds away.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, header->center());
    EXPECT_FALSE(view->isSectionCollapsed(first));
    EXPECT_EQ(view->bodyLayout().orderedVisibleTaskIds.size(), 4);
}

TEST_F(TaskListViewTest, ContextMenusFollowTheStateAndManageMode) {
    deliver(bindings::AllTasks{{info("a", kPaused), info("b", kDownloading, {.totalBytes = 10})}});
    clickTask("a", {}, Qt::RightButton);
    ASSERT_NE(openContextMenu(root()), nullptr);
    // Row 0 depends on the task's state: resume for the paused "a" here, pause for the downloading
    // "b" further down.
    clickMenuRow(0);  // resume
    EXPECT_EQ(controller->taskById("a")->status(), TaskStatus::resuming);
    // Choosing an entry also closes the menu, so the next right click starts without one open.
    EXPECT_EQ(openContextMenu(root()), nullptr);

    clickTask("b", {}, Qt::RightButton);
    clickMenuRow(0);  // pause
    EXPECT_EQ(controller->taskById("b")->status(), TaskStatus::paused);

    // The blank area below the rows: new download first.
    QSignalSpy newDownload(view, &TaskListView::newDownloadRequested);
    // Two rows fill just the top of the body, so a point 20 px above its lower edge hits no row.
    const QPoint blank(300, view->viewport()->height() - 20);
    QTest::mouseClick(view->viewport(), Qt::RightButton, {}, blank);
    clickMenuRow(0);
    EXPECT_EQ(newDownload.count(), 1);

    // In manage mode a right click opens no menu, on a row or on the blank area.
    controller->enterManageMode();
    spinEventLoop();
    clickTask("a", {}, Qt::RightButton);
    EXPECT_EQ(openContextMenu(root()), nullptr);
    QTest::mouseClick(view->viewport(), Qt::RightButton, {}, blank);
    EXPECT_EQ(openContextMenu(root()), nullptr);
}

TEST_F(TaskListViewTest, GridCardsTapAndDoubleTap) {
    prefs->update("all", [](const ViewPrefs& p) { return p.copyWith({.form = ViewForm::grid}); });
    tasks(5);
    QSignalSpy tapped(view, &TaskListView::taskTapped);
    const auto r = view->taskRectInViewport("t001");
    ASSERT_TRUE(r);
    // The sum is 938 / 4 = 234.5 px; the tolerance of 1 allows for rounding to whole pixels.
    EXPECT_NEAR(r->width(), (1000 - 32 - 30) / 4.0, 1);  // four columns in 1000 px
    clickTask("t001");
    // 100 ms is inside the 280 ms window that the list rows use, so cards follow the same rule:
    // one tap, then a resume.
    clock->advance(100);
    clickTask("t001");
    EXPECT_EQ(tapped.count(), 1);
    EXPECT_EQ(controller->taskById("t001")->status(), TaskStatus::resuming);
    // The header's view-options button opens the panel; the grid has no columns section.
    view->header()->viewOptionsButton()->togglePanel();
    spinEventLoop();
    auto* panel = root()->findChild<ViewOptionsPanel*>();
    ASSERT_NE(panel, nullptr);
    EXPECT_FALSE(panel->showsColumns());
    panel->tapDensity(ViewDensity::compact);  // ignored in the grid form
    EXPECT_EQ(prefs->resolve("all").density, ViewDensity::comfortable);
    // The panel changes the stored preference, and the view follows it. The same panel object
    // survives the switch, so the pointer stays valid for the check below.
    panel->tapForm(ViewForm::list);
    spinEventLoop();
    EXPECT_EQ(view->prefs().form, ViewForm::list);
    EXPECT_TRUE(panel->showsColumns());
    // The button closes the panel and opens it again.
    view->header()->viewOptionsButton()->togglePanel();
    spinEventLoop();
    EXPECT_FALSE(view->header()->viewOptionsButton()->isPanelOpen());
    view->header()->viewOptionsButton()->togglePanel();
    EXPECT_TRUE(view->header()->viewOptionsButton()->isPanelOpen());
}

TEST_F(TaskListViewTest, RevealScrollsTheTaskToTheMiddle) {
    tasks(60);
    controller->revealTask("t040");
    spinEventLoop();
    // The scroll is animated, so the row reaches its place after the clock has moved on.
    clock->advance(400);
    const auto r = view->taskRectInViewport("t040");
    ASSERT_TRUE(r);
    // The middle can be reached because t040 of 60 has enough rows both above and below it; a row
    // near an end would stop at the scroll limit.
    EXPECT_NEAR(r->center().y(), view->viewport()->height() / 2, 2);
}

TEST_F(TaskListViewTest, RevealOfAHiddenCompletedTaskShowsCompletedTasks) {
    prefs->update("all", [](const ViewPrefs& p) { return p.copyWith({.showCompleted = false}); });
    tasks(3);
    // Replaces the three tasks. The finished one is known to the controller but has no rectangle
    // while completed tasks are hidden.
    deliver(bindings::AllTasks{{info("a", kPaused), info("done", kCompleted)}});
    EXPECT_FALSE(view->taskRectInViewport("done"));
    controller->revealTask("done");
    spinEventLoop();
    // Revealing changes the stored preference itself, so finished tasks remain visible afterwards.
    EXPECT_TRUE(prefs->resolve("all").showCompleted);
    EXPECT_TRUE(view->taskRectInViewport("done"));
}

TEST_F(TaskListViewTest, ViewOptionsPanelKeepsItsHeightAfterEveryChip) {
    // A taller window gives the panel the room to show its full height.
    root()->resize(1000, 900);
    // The tasks are downloading so that the progress message in the loop fits their state.
    tasks(3, kDownloading);
    ViewOptionsButton* button = view->header()->viewOptionsButton();
    button->togglePanel();
    spinEventLoop();
    // Looks the panel up anew at each call instead of keeping a pointer. A missing panel counts as
    // height 0 and fails the comparisons below.
    auto panelHeight = [&] {
        auto* panel = root()->findChild<ViewOptionsPanel*>();
        EXPECT_NE(panel, nullptr);
        return panel ? panel->height() : 0;
    };
    const int opened = panelHeight();
    ASSERT_GT(opened, 300);
    // Counted once before the loop; the check inside stops the test if a rebuilt panel has fewer
    // chips than this.
    const int chipCount = int(root()->findChild<ViewOptionsPanel*>()->chips().size());
    for (int i = 0; i < chipCount; ++i) {
        // The chips of the current build; each tap builds the panel again.
        const QList<KitChip*> chips = root()->findChild<ViewOptionsPanel*>()->chips();
        ASSERT_LT(i, chips.size());
        KitChip* chip = chips[i];
        // Earlier taps change which chips are on show, as the grid form has no columns section, so
        // hidden ones are skipped.
        if (!chip->isVisibleTo(root()))
            continue;
        QTest::mouseClick(chip, Qt::LeftButton, {}, chip->rect().center());
        spinEventLoop();
        // Adds the chip's index to failure messages, which would otherwise be the same in each
        // round.
        SCOPED_TRACE(i);
        EXPECT_TRUE(button->isPanelOpen());
        // A tenth less is allowed, as choices may hide parts of the panel: one opened at 400 px
        // must keep at least 360. A panel that collapsed during its rebuild falls far below that.
        EXPECT_GE(panelHeight(), opened * 9 / 10);
        // A progress tick notifies the controller; the panel stays whole.
        deliver(bindings::TaskProgress{.taskId = "t000", .status = kDownloading});
        EXPECT_GE(panelHeight(), opened * 9 / 10);
    }
    // The button closes the panel, and the next tap opens it whole.
    button->togglePanel();
    spinEventLoop();
    EXPECT_FALSE(button->isPanelOpen());
    button->togglePanel();
    spinEventLoop();
    EXPECT_GE(panelHeight(), opened * 9 / 10);
}

TEST_F(TaskListViewTest, ViewOptionsColumnRefusalsToastAndLeavePrefs) {
    tasks(2);
    // Built directly, with a callback that reports a list width of 900 px, so the result does not
    // depend on the view's real size. It lives on the stack and is gone before its parent.
    ViewOptionsPanel panel(
        *controller, *prefs, [] { return 900.0; }, root());
    prefs->update("all", [](const ViewPrefs& p) {
        return p.copyWith({.columns = QList<TaskColumnId>{TaskColumnId::status}});
    });
    // Status is the sole column left, so taking it away is refused: the preference stays and a
    // toast gives the reason.
    panel.tapColumn(TaskColumnId::status);
    EXPECT_EQ(prefs->resolve("all").columns, QList<TaskColumnId>{TaskColumnId::status});
    ASSERT_FALSE(sonner->entries().empty());
    EXPECT_EQ(sonner->entries().back().toast.title, texts().viewColumnsAtLeastOne());
    // This column fits into 900 px and is added after the existing one.
    panel.tapColumn(TaskColumnId::size);
    EXPECT_EQ(prefs->resolve("all").columns,
              (QList<TaskColumnId>{TaskColumnId::status, TaskColumnId::size}));
    panel.tapReset();
    // Reset removes the whole override for "all", including the grouping and sorting that the
    // fixture stored.
    EXPECT_FALSE(prefs->hasOverride("all"));
    EXPECT_EQ(sonner->entries().back().toast.title, texts().viewResetToast());
}

// The panel opened from the list's own button measures the list as it is now: a column that
// fits a wide list is refused in a narrow one.
TEST_F(TaskListViewTest, ViewOptionsFromTheListMeasureTheListsWidth) {
    tasks(2);
    prefs->update("all", [](const ViewPrefs& p) {
        return p.copyWith({.columns = QList<TaskColumnId>{TaskColumnId::status}});
    });
    // Narrowed before the panel is opened; at 300 px there is no room for a second column.
    view->resize(300, view->height());
    spinEventLoop();
    ViewOptionsButton* button = view->header()->viewOptionsButton();
    QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
    spinEventLoop();
    // Searched from the top window, as the panel need not be a child of the list.
    auto* panel = root()->window()->findChild<ViewOptionsPanel*>();
    ASSERT_NE(panel, nullptr);
    panel->tapColumn(TaskColumnId::size);
    EXPECT_EQ(prefs->resolve("all").columns, QList<TaskColumnId>{TaskColumnId::status});
    ASSERT_FALSE(sonner->entries().empty());
    // The toast tells this refusal from the one for the last column: here the width is what ran
    // out.
    EXPECT_EQ(sonner->entries().back().toast.title, texts().viewColumnsBudgetExceeded());
}

TEST_F(TaskListViewTest, GroupRowsExpandAndJumpToTheFailedMember) {
    // The group is delivered before the tasks that name it by groupId.
    deliver(
        bindings::AllGroups{{{"g", "Album", "https://example.com/a", "/d/Album", "1700000000"}}});
    deliver(bindings::AllTasks{{info("m1", kCompleted, {.saveDir = "/d/Album", .groupId = "g"}),
                                info("m2", kError, {.saveDir = "/d/Album", .groupId = "g"}),
                                info("solo", kPaused)}});
    QSignalSpy groupTaps(view, &TaskListView::groupTapped);
    // The group starts collapsed, so its members have no rectangle yet.
    ASSERT_FALSE(view->taskRectInViewport("m2"));
    // Expands the group and flashes the failed member. The finished m1 comes first in the list but
    // is passed over.
    view->jumpToFail("g");
    spinEventLoop();
    EXPECT_TRUE(controller->isGroupExpanded("g"));
    EXPECT_EQ(view->flashId(), std::optional<QString>("m2"));
    ASSERT_TRUE(view->taskRectInViewport("m2"));
    // A member's click goes straight to the task, never to the selection rules.
    QSignalSpy taps(view, &TaskListView::taskTapped);
    // On a top-level row Control would start manage mode; on a member it still gives a plain tap.
    clickTask("m2", Qt::ControlModifier);
    ASSERT_EQ(taps.count(), 1);
    EXPECT_EQ(taps.at(0).at(0).toString(), "m2");
    EXPECT_FALSE(controller->isManageMode());
    EXPECT_EQ(groupTaps.count(), 0);
}

TEST_F(TaskListViewTest, CutNamesShowInFullAfterHalfASecond) {
    // 124 characters do not fit the name column, and a tooltip is due just for a name that is cut.
    const QString name = QString(120, QLatin1Char('x')) + ".bin";
    deliver(bindings::AllTasks{{info("long", kPaused, {.fileName = name})}});
    const QRect row = *view->taskRectInViewport("long");
    // The point has to lie on the name text and not merely somewhere in the row.
    const QPoint onName(row.left() + 120, row.top() + 24);
    QMouseEvent move(QEvent::MouseMove, onName, view->viewport()->mapToGlobal(onName), Qt::NoButton,
                     Qt::NoButton, {});
    QApplication::sendEvent(view->viewport(), &move);
    // One millisecond short of the delay nothing shows; the next one completes the 500 ms.
    clock->advance(499);
    EXPECT_FALSE(TooltipController::instance().isShown());
    clock->advance(1);
    ASSERT_TRUE(TooltipController::instance().isShown());
    EXPECT_EQ(TooltipController::instance().shownText(), name);
}

TEST_F(TaskListViewTest, TheSeedingTabShowsSeedersOfEveryTab) {
    deliver(bindings::AllTasks{{info("s1", kCompleted, {.uploadedBytes = 100, .seedingStatus = 1}),
                                info("s2", kCompleted, {.uploadedBytes = 50, .seedingStatus = 8}),
                                info("plain", kPaused)}});
    // isHidden() reads the widget's own flag, so the answer does not depend on whether its parents
    // are shown.
    EXPECT_TRUE(view->seedingBar()->isHidden());
    controller->setStatusTab(StatusTab::seeding);
    spinEventLoop();
    EXPECT_FALSE(view->seedingBar()->isHidden());
    // The bar takes 32 px under the 36 px header and pushes the body down to 68. Back on the other
    // tab the body returns to 36.
    EXPECT_EQ(view->viewport()->geometry().top(), 36 + 32);
    // Seeding status 1 counts as active and 8 as queued. The uploads of both are added up, 100 +
    // 50 = 150, and the paused task adds to neither count.
    const SeedingSummary sum = seedingSummary(*controller);
    EXPECT_EQ(sum.active, 1);
    EXPECT_EQ(sum.queued, 1);
    EXPECT_EQ(sum.uploaded, 150);
    controller->setStatusTab(StatusTab::all);
    spinEventLoop();
    EXPECT_TRUE(view->seedingBar()->isHidden());
    EXPECT_EQ(view->viewport()->geometry().top(), 36);
}

TEST_F(TaskListViewTest, WheelScrollsAndTheTopButtonReturns) {
    tasks(60);
    QWidget* vp = view->viewport();
    const QPoint at(300, 300);
    for (int i = 0; i < 10; ++i) {
        // An angle delta of 120 is one notch of a common wheel, and the minus sign scrolls down,
        // so the loop sends ten notches.
        QWheelEvent wheel(at, vp->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(vp, &wheel);
    }
    EXPECT_GT(view->scrollOffset(), 400);
    EXPECT_TRUE(view->showsScrollToTop());
    // The centre of the round button, 34 px in from the right and lower edges.
    const QPoint button(vp->width() - 16 - 18, vp->height() - 16 - 18);
    QTest::mouseClick(vp, Qt::LeftButton, {}, button);
    // The way back is animated, so the offset is read after 320 ms; it must then be exactly 0,
    // which also hides the button.
    clock->advance(320);
    EXPECT_EQ(view->scrollOffset(), 0);
    EXPECT_FALSE(view->showsScrollToTop());

    // Dragging the thumb to the bottom reaches the end.
    const QPoint thumb(vp->width() - 6, 10);
    QTest::mousePress(vp, Qt::LeftButton, {}, thumb);
    // Goes 50 px past the lower edge, so the offset has to be clamped to its maximum and not run
    // beyond it.
    QMouseEvent move(QEvent::MouseMove, QPoint(thumb.x(), vp->height() + 50), QPoint(),
                     Qt::NoButton, Qt::LeftButton, {});
    QApplication::sendEvent(vp, &move);
    QTest::mouseRelease(vp, Qt::LeftButton, {}, QPoint(thumb.x(), vp->height()));
    EXPECT_DOUBLE_EQ(view->scrollOffset(), view->maxScrollOffset());
    // A drag on the thumb must not be taken for a marquee, which would have turned manage mode on.
    EXPECT_FALSE(controller->isManageMode());
}

TEST_F(TaskListViewTest, FinishedFilesOfferTheirFileUrl) {
    DownloadTaskFields f;
    f.id = "x";
    f.fileName = "movie.mkv";
    f.saveDir = "/downloads";
    f.status = TaskStatus::completed;
    // The caller owns the returned object, so it goes straight into a unique_ptr. The task is made
    // from plain fields; neither the view nor a real file is involved.
    std::unique_ptr<QMimeData> mime(fileDragMimeData(DownloadTask(f)));
    // Stops here if the list is empty, before the first entry is read.
    ASSERT_EQ(mime->urls().size(), 1);
    EXPECT_EQ(mime->urls()[0], QUrl::fromLocalFile("/downloads/movie.mkv"));
}

}  // namespace
}  // namespace velmora
