// A task list view over a fresh controller and view preferences in the main-window ground, with
// the clicks and drags its tests and renders need.
#pragma once

#include "models/download_controller.h"
#include "models/view_prefs.h"
#include "support/main_window_fixture.h"
#include "widgets/task_list/task_list_view.h"

#include <QMouseEvent>
#include <QTest>

namespace velmora::test {

class TaskListViewTest : public MainWindowTest {
protected:
    static constexpr qint64 kDownloading = 1;
    static constexpr qint64 kPaused = 2;
    static constexpr qint64 kCompleted = 3;
    static constexpr qint64 kError = 4;

    void SetUp() override {
        MainWindowTest::SetUp();
        controller = std::make_unique<DownloadController>();
        prefs = std::make_unique<ViewPrefsStore>();
        // One untitled section in creation order unless a test says otherwise.
        prefs->update("all", [](const ViewPrefs& p) {
            return p.copyWith({.groupBy = ViewGroupBy::none,
                               .sortKey = ViewSortKey::name,
                               .sortDir = SortDir::asc});
        });
        // The view gets the controller, the preferences and the hooks by reference and has root()
        // as its parent.
        view = new TaskListView(*controller, *prefs, hooks, root());
        // Tests calculate from this size, such as the card width of the grid in 1000 px.
        view->setGeometry(0, 0, 1000, 700);
        view->show();
        spinEventLoop();
    }
    void TearDown() override {
        // Deleted by hand before the stores it refers to; waiting for the parent widget to delete
        // it would leave it alive after them.
        delete view;
        prefs.reset();
        controller.reset();
        MainWindowTest::TearDown();
    }

    // Replaces the whole task list. Ids are padded to three digits, so 4 becomes "t004" and text
    // order equals number order.
    void tasks(int count, qint64 status = kPaused) {
        QList<bindings::TaskInfo> list;
        for (int i = 0; i < count; ++i)
            list.append(info(QStringLiteral("t%1").arg(i, 3, 10, QLatin1Char('0')), status,
                             {.totalBytes = 1000}));
        deliver(bindings::AllTasks{list});
    }
    // A row without a rectangle is reported as a failure, and the point (0, 0) is returned so that
    // the test goes on instead of crashing.
    QPoint centreOf(const QString& id) const {
        const auto r = view->taskRectInViewport(id);
        EXPECT_TRUE(r) << id.toStdString();
        return r ? r->center() : QPoint();
    }
    void clickTask(const QString& id, Qt::KeyboardModifiers mods = {},
                   Qt::MouseButton button = Qt::LeftButton) {
        QTest::mouseClick(view->viewport(), button, mods, centreOf(id));
        spinEventLoop();
    }
    // Leaves the button down, so a test can look at the drag midway and must call release()
    // itself. The pointer jumps in one move, built by hand to report the left button as held.
    void drag(const QPoint& from, const QPoint& to, Qt::KeyboardModifiers mods = {}) {
        QWidget* vp = view->viewport();
        QTest::mousePress(vp, Qt::LeftButton, mods, from);
        QMouseEvent move(QEvent::MouseMove, to, vp->mapToGlobal(to), Qt::NoButton, Qt::LeftButton,
                         mods);
        QApplication::sendEvent(vp, &move);
    }
    // Sends no modifiers, even when the drag began with Control.
    void release(const QPoint& at) {
        QTest::mouseRelease(view->viewport(), Qt::LeftButton, {}, at);
        spinEventLoop();
    }
    QList<QString> checked() const { return controller->checkedIds().values(); }

    TaskListHooks hooks;
    std::unique_ptr<DownloadController> controller;
    std::unique_ptr<ViewPrefsStore> prefs;
    TaskListView* view = nullptr;
};

}  // namespace velmora::test
