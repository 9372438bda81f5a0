// Memory of the task list at 10,000 and 100,000 tasks: the growth of resident memory (all of it,
// and the private part without mapped library and font pages). The list is first shown empty at
// 1280 x 800 on the real event loop (what any window costs: libraries and fonts mapped by the
// first frame, the backing store); then the tasks arrive and the list shows them, is scrolled
// through and takes progress. The growth with the tasks is counted from the empty list. Each
// count runs in a process of its own, so that one count's freed memory does not hide the next
// one's growth. VELMORA_BENCH_TASKS measures one count.
#include "bench_task_list.h"
#include "bindings/bridge.h"

#include <QApplication>
#include <QProcess>

#include <cstdio>

using namespace velmora;
using namespace velmora::bindings;

namespace {

struct Memory {
    double resident = bench::residentMiB();
    double priv = bench::privateResidentMiB();
};

void printGrowth(const char* what, const Memory& from, const Memory& to) {
    std::printf("  %-22s resident %+7.1f MiB   private %+7.1f MiB\n", what,
                to.resident - from.resident, to.priv - from.priv);
}

int measure(int argc, char** argv, int count) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    bench::prepareTaskListBench();
    const Memory start;

    DownloadController controller;
    ViewPrefsStore prefs;
    Memory empty;
    Memory loaded;
    Memory end;
    {
        bench::ShownTaskList shown(controller, prefs, false);
        TaskListView* view = shown.view();
        QApplication::processEvents();
        empty = Memory();
        signalStream<AllTasks>().add(
            SignalPack<AllTasks>{AllTasks{bench::makeTaskInfos(count, 50)}});
        QApplication::processEvents();
        loaded = Memory();
        for (int i = 0; i < 300; ++i) {
            view->setScrollOffset(view->scrollOffset() + 97);
            QApplication::processEvents();
        }
        const QList<QString> active = bench::downloadingTaskIds(count, 50);
        for (int i = 0; i < 500; ++i) {
            TaskProgress p;
            p.taskId = active[i % active.size()];
            p.status = 1;
            p.totalBytes = qint64(1) << 32;
            p.downloadedBytes = qint64(i + 1) * 1'000'000;
            p.speed = 2'000'000 + i;
            signalStream<TaskProgress>().add(SignalPack<TaskProgress>{std::move(p)});
            QApplication::processEvents();
        }
        end = Memory();
        delete view;
    }
    std::printf("%lld tasks, 1280x800\n", static_cast<long long>(controller.tasks().size()));
    printGrowth("list shown, no tasks", start, empty);
    printGrowth("tasks arrive, shown", empty, loaded);
    printGrowth("scrolled, progress", loaded, end);
    printGrowth("growth with the tasks", empty, end);
    printGrowth("total", start, end);
    controller.dispose();
    resetBridgeForTests();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const int requested = qEnvironmentVariableIntValue("VELMORA_BENCH_TASKS");
    if (requested > 0)
        return measure(argc, argv, requested);
    QCoreApplication app(argc, argv);
    for (const char* count : {"10000", "100000"}) {
        QProcess run;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("VELMORA_BENCH_TASKS"), QString::fromLatin1(count));
        run.setProcessEnvironment(env);
        run.setProcessChannelMode(QProcess::ForwardedOutputChannel);
        run.start(QCoreApplication::applicationFilePath(), {});
        run.waitForFinished(-1);
        std::fflush(stdout);
    }
    return 0;
}
