// The task list and grid in both themes and densities, the view options panel, and a larger
// interface scale.
#include "shots.h"
#include "widgets/task_list/task_list_header.h"
#include "widgets/task_list/view_options_panel.h"
#include "widgets/task_list_view_fixture.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

using test::spinEventLoop;
using test::TaskListViewTest;

// The scene is delivered once and then only restyled. Each theme gives three view renders and one
// of the options panel, and the scaled list comes last: 2 x 4 + 1 = 9 files.
TEST_F(TaskListViewTest, Screens) {
    view->setGeometry(0, 0, 1280, 800);
    const QString now = QString::number(QDateTime::currentSecsSinceEpoch());
    // Creation times are text in whole seconds, so 86400 * 3 puts the two finished downloads three
    // days before the rest.
    const QString old = QString::number(QDateTime::currentSecsSinceEpoch() - 86400 * 3);
    // The IMG tasks below name this group by its id, so "g1" has to match in both places.
    deliver(bindings::AllGroups{
        {{"g1", "Holiday photos", "https://example.com/album", "/downloads/Holiday photos", now}}});
    QList<bindings::TaskInfo> list = {
        info("ubuntu", kDownloading,
             {.fileName = "ubuntu-24.04-desktop-amd64.iso",
              .totalBytes = 6'000'000'000,
              .createdAt = now}),
        info("video", kDownloading, {.fileName = "lecture-recording.mp4", .createdAt = now}),
        info("paused", kPaused,
             {.fileName = "dataset-2025.tar.gz",
              .downloadedBytes = 300'000'000,
              .totalBytes = 900'000'000,
              .createdAt = now}),
        info("failed", kError,
             {.fileName = "driver-setup.exe", .errorMessage = "HTTP 404", .createdAt = now}),
        info("doc", kCompleted,
             {.fileName = "annual-report.pdf",
              .downloadedBytes = 2'400'000,
              .totalBytes = 2'400'000,
              .createdAt = old}),
        info("song", kCompleted,
             {.fileName = "a-very-long-file-name-that-will-not-fit-in-the-row-at-all.mp3",
              .downloadedBytes = 8'100'000,
              .totalBytes = 8'100'000,
              .createdAt = old}),
    };
    // Members IMG_4100 to IMG_4103: the first is completed, the next two are downloading and the
    // last has failed. The first two lie in the group's own folder, the other two in its "day 2"
    // subfolder.
    for (int i = 0; i < 4; ++i)
        list.append(info(
            QStringLiteral("m%1").arg(i),
            i == 3   ? kError
            : i == 0 ? kCompleted
                     : kDownloading,
            {.fileName = QStringLiteral("IMG_%1.jpg").arg(4100 + i),
             .saveDir = i < 2 ? "/downloads/Holiday photos" : "/downloads/Holiday photos/day 2",
             .downloadedBytes = 1'000'000 * i,
             .totalBytes = 4'000'000,
             .createdAt = now,
             .groupId = "g1"}));
    deliver(bindings::AllTasks{list});
    // Progress names its task by id, so it follows the list that brings the tasks in. Here 2.5 of
    // 6 billion bytes are done, about 42 %; the remaining 3.5 billion at 12.4 million a second
    // take some 282 seconds.
    deliver(bindings::TaskProgress{.taskId = "ubuntu",
                                   .status = 1,
                                   .downloadedBytes = 2'500'000'000,
                                   .totalBytes = 6'000'000'000,
                                   .speed = 12'400'000});
    // No total here or in the task itself, so this row shows a running download of unknown size.
    deliver(bindings::TaskProgress{
        .taskId = "video", .status = 1, .downloadedBytes = 40'000'000, .speed = 900'000});
    deliver(bindings::TaskProgress{.taskId = "m1",
                                   .status = 1,
                                   .downloadedBytes = 1'000'000,
                                   .totalBytes = 4'000'000,
                                   .speed = 300'000});
    // This flips the state, so it is called once, ahead of the loops; a call in each pass would
    // close the group again every other time.
    controller->toggleGroupExpanded("g1");
    controller->selectTask("paused");
    prefs->reset("all");
    for (bool dark : {false, true}) {
        window->setDark(dark);
        for (ViewForm form : {ViewForm::list, ViewForm::grid}) {
            for (ViewDensity density : {ViewDensity::comfortable, ViewDensity::compact}) {
                // The grid is rendered in the comfortable density alone.
                if (form == ViewForm::grid && density == ViewDensity::compact)
                    continue;
                prefs->update("all", [&](const ViewPrefs& p) {
                    // Only form and density are replaced; the other preferences carry over from
                    // the pass before.
                    return p.copyWith({.form = form, .density = density});
                });
                spinEventLoop();
                clock->advance(200);  // chevron turns
                // Hover the first row so its action cluster shows.
                QMouseEvent move(QEvent::MouseMove, centreOf("ubuntu"), QPoint(), Qt::NoButton,
                                 Qt::NoButton, {});
                // sendEvent delivers at once, so the hover is in place before the render. The
                // position is worked out anew in each pass because form and density move the row.
                QApplication::sendEvent(view->viewport(), &move);
                // The list in compact density and dark theme becomes task_list_compact_dark.png.
                const QString name = shots::path(
                    QStringLiteral("task_%1_%2_%3.png")
                        .arg(form == ViewForm::list ? "list" : "grid",
                             density == ViewDensity::compact ? "compact" : "comfortable",
                             dark ? "dark" : "light"));
                EXPECT_TRUE(shots::renderToPng(root(), name));
            }
        }
        // The inner loops end on the comfortable grid, so that is what lies behind the panel.
        view->header()->viewOptionsButton()->togglePanel();
        spinEventLoop();
        EXPECT_TRUE(shots::renderToPng(
            root(),
            shots::path(QStringLiteral("task_view_options_%1.png").arg(dark ? "dark" : "light"))));
        // The second toggle closes the panel, which would otherwise cover the next theme's
        // renders.
        view->header()->viewOptionsButton()->togglePanel();
        spinEventLoop();
    }
    // The interface scale applies to every size.
    window->setDark(false);
    window->setScale(1.5);
    // The loops left the grid set, so the form goes back to the list; the density stays
    // comfortable.
    prefs->update("all", [](const ViewPrefs& p) { return p.copyWith({.form = ViewForm::list}); });
    spinEventLoop();
    EXPECT_TRUE(
        shots::renderToPng(root(), shots::path(QStringLiteral("task_list_scaled_light.png"))));
}

}  // namespace
}  // namespace velmora
