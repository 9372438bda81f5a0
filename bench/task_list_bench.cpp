// The task list with 10,000 tasks at 1280 x 800, painted offscreen: one full frame, 200 frames
// scrolling down, and collapsing then opening a section. Prints the median and worst frame
// time and the growth of resident memory. VELMORA_BENCH_TASKS sets another task count.
#include "bench_task_list.h"
#include "bindings/bridge.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace velmora;
using namespace velmora::bindings;

namespace {

using bench::residentMiB;
using bench::threadCpuMs;

struct Frames {
    std::vector<double> ms;
    void add(double v) { ms.push_back(v); }
    double median() const {
        std::vector<double> s = ms;
        std::sort(s.begin(), s.end());
        return s[s.size() / 2];
    }
    double worst() const { return *std::max_element(ms.begin(), ms.end()); }
};

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    bench::prepareTaskListBench();

    const double rssStart = residentMiB();
    const double anonStart = bench::privateResidentMiB();
    DownloadController controller;
    ViewPrefsStore prefs;
    const int requested = qEnvironmentVariableIntValue("VELMORA_BENCH_TASKS");
    signalStream<AllTasks>().add(
        SignalPack<AllTasks>{AllTasks{bench::makeTaskInfos(requested > 0 ? requested : 10000)}});
    Microtasks::flush();
    const double rssTasks = residentMiB();
    const double anonTasks = bench::privateResidentMiB();

    bench::ShownTaskList shown(controller, prefs, true);
    TaskListView* view = shown.view();
    QApplication::processEvents();

    QImage frame(1280, 800, QImage::Format_ARGB32_Premultiplied);
    QElapsedTimer timer;
    // Thread CPU time next to the wall clock: on a busy machine the wall clock also counts the
    // time other processes held the core.
    Frames cpu;
    auto paint = [&] {
        timer.start();
        const double cpu0 = threadCpuMs();
        // The view paints its whole area itself; no window background under it.
        view->render(&frame, QPoint(), QRegion(), QWidget::DrawChildren);
        cpu.add(threadCpuMs() - cpu0);
        return timer.nsecsElapsed() / 1e6;
    };

    const double first = paint();
    Frames scroll;
    for (int i = 0; i < 200; ++i) {
        view->setScrollOffset(view->scrollOffset() + 37);
        scroll.add(paint());
    }
    Frames toggle;
    const QString section = view->bodyLayout().sections.first().id;
    for (int i = 0; i < 2; ++i) {
        timer.start();
        view->toggleSection(section);
        const double relayout = timer.nsecsElapsed() / 1e6;
        toggle.add(relayout + paint());
    }
    // A progress notification: the controller rebuilds its sections and the view its layout.
    Frames progress;
    for (int i = 0; i < 20; ++i) {
        TaskProgress p;
        p.taskId = QStringLiteral("task-%1").arg(i * 7);
        p.status = 1;
        p.downloadedBytes = 1000 + i;
        p.totalBytes = 1 << 30;
        p.speed = 5000;
        timer.start();
        signalStream<TaskProgress>().add(SignalPack<TaskProgress>{p});
        Microtasks::flush();
        const double rebuild = timer.nsecsElapsed() / 1e6;
        progress.add(rebuild + paint());
    }
    const double rssEnd = residentMiB();
    const double anonEnd = bench::privateResidentMiB();

    Frames all = scroll;
    for (double v : toggle.ms)
        all.add(v);
    // The count the controller holds, whatever was asked for.
    std::printf("task list, %zu tasks, 1280x800, %zu sections\n", size_t(controller.tasks().size()),
                size_t(view->bodyLayout().sections.size()));
    std::printf("first frame           %8.2f ms\n", first);
    std::printf("scroll (200 frames)   median %6.2f ms  worst %6.2f ms\n", scroll.median(),
                scroll.worst());
    std::printf("section toggle        median %6.2f ms  worst %6.2f ms\n", toggle.median(),
                toggle.worst());
    std::printf("progress event+frame  median %6.2f ms  worst %6.2f ms\n", progress.median(),
                progress.worst());
    std::printf("all frames            median %6.2f ms  worst %6.2f ms\n", all.median(),
                all.worst());
    std::printf("paint cpu time        median %6.2f ms  worst %6.2f ms (%zu frames)\n",
                cpu.median(), cpu.worst(), cpu.ms.size());
    std::printf("resident memory       start %.1f MiB, tasks %.1f MiB, end %.1f MiB\n", rssStart,
                rssTasks, rssEnd);
    std::printf("growth                tasks %.1f MiB, view and frames %.1f MiB, total %.1f MiB\n",
                rssTasks - rssStart, rssEnd - rssTasks, rssEnd - rssStart);
    std::printf("private (anonymous)   tasks %.1f MiB, view and frames %.1f MiB, total %.1f MiB\n",
                anonTasks - anonStart, anonEnd - anonTasks, anonEnd - anonStart);
    delete view;
    controller.dispose();
    resetBridgeForTests();
    return 0;
}
