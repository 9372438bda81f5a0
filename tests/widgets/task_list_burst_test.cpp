// Progress arrives far faster than frames: a burst of events in one turn of the event loop is
// one model update and one repaint, and the rows then show the last values.
#include "task_list_view_fixture.h"

#include <QSignalSpy>

namespace velmora::test {
namespace {

class PaintCounter : public QObject {
public:
    int paints = 0;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

class TaskListBurstTest : public TaskListViewTest {};

TEST_F(TaskListBurstTest, ThousandEventsInOneTurnAreOneModelUpdateAndOneRepaint) {
    // Fifty downloading among many: too few changes to make the sections again.
    tasks(400, kDownloading);
    clock->advance(100);
    spinEventLoop();
    const quint64 shape = controller->sectionsShapeRevision();
    QSignalSpy changes(controller.get(), &DownloadController::changed);
    PaintCounter counter;
    view->viewport()->installEventFilter(&counter);

    for (int i = 0; i < 1000; ++i) {
        bindings::TaskProgress p;
        p.taskId = QStringLiteral("t%1").arg(i % 50, 3, 10, QLatin1Char('0'));
        p.status = kDownloading;
        p.downloadedBytes = 10 + i;
        p.totalBytes = 5000;
        p.speed = 700;
        ASSERT_TRUE(engine->post(p));
    }
    spinEventLoop(6);

    EXPECT_EQ(changes.count(), 1);
    EXPECT_EQ(counter.paints, 1);
    // Nothing moved: the rows kept their places and show the last values.
    EXPECT_EQ(controller->sectionsShapeRevision(), shape);
    const ListSection& all = view->bodyLayout().sections.first();
    ASSERT_EQ(all.entities.size(), 400);
    for (const ListEntity& row : all.entities) {
        if (row.id() == "t049") {
            EXPECT_EQ(row.downloadedBytes(), 10 + 999);
        }
    }

    // The next burst within the same frame waits for the end of the frame.
    ASSERT_TRUE(engine->post(bindings::TaskProgress{.taskId = "t000", .status = kDownloading}));
    spinEventLoop();
    EXPECT_EQ(changes.count(), 1);
    clock->advance(16);
    spinEventLoop();
    EXPECT_EQ(changes.count(), 2);
}

}  // namespace
}  // namespace velmora::test
