// Progress at scale, as a user sees it: 10,000 tasks of which 50 download, each reporting in turn
// so that 100 progress events arrive every second for 10 s, with the task list shown at
// 1280 x 800 on the real event loop. Every event reaches the controller through the engine's
// stream, as in the application. Prints the work per frame (thread CPU time of all event
// handling between two paints of the list, the paint included), the share of the main thread
// that was busy, how often the controller notified, and the growth of resident memory.
// VELMORA_BENCH_TASKS, VELMORA_BENCH_DOWNLOADING, VELMORA_BENCH_RATE and VELMORA_BENCH_SECONDS
// change the figures.
#include "bench_task_list.h"
#include "bindings/bridge.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace velmora;
using namespace velmora::bindings;

namespace {

using bench::residentMiB;
using bench::threadCpuMs;

int envInt(const char* name, int fallback) {
    const int v = qEnvironmentVariableIntValue(name);
    return v > 0 ? v : fallback;
}

// Times every top-level event delivery; a paint of the watched widget closes a frame.
class BenchApp final : public QApplication {
public:
    using QApplication::QApplication;

    QWidget* watched = nullptr;
    bool recording = false;
    double busyMs = 0;
    double frameWorkMs = 0;
    std::vector<double> frames;

    bool notify(QObject* receiver, QEvent* event) override {
        if (depth_ > 0 || !recording)
            return QApplication::notify(receiver, event);
        ++depth_;
        const double start = threadCpuMs();
        const bool result = QApplication::notify(receiver, event);
        const double spent = threadCpuMs() - start;
        --depth_;
        busyMs += spent;
        frameWorkMs += spent;
        if (event->type() == QEvent::UpdateRequest || event->type() == QEvent::Paint) {
            // Widgets paint inside their window's update request.
            if (receiver == watched || receiver == watched->window()) {
                frames.push_back(frameWorkMs);
                frameWorkMs = 0;
            }
        }
        return result;
    }

private:
    int depth_ = 0;
};

double percentile(std::vector<double> v, double q) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(q * double(v.size())))];
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    BenchApp app(argc, argv);
    bench::prepareTaskListBench();

    const int count = envInt("VELMORA_BENCH_TASKS", 10000);
    const int downloading = envInt("VELMORA_BENCH_DOWNLOADING", 50);
    const int rate = envInt("VELMORA_BENCH_RATE", 100);
    const int seconds = envInt("VELMORA_BENCH_SECONDS", 10);

    const double rssStart = residentMiB();
    DownloadController controller;
    int notifications = 0;
    QObject::connect(&controller, &DownloadController::changed, [&] { ++notifications; });
    ViewPrefsStore prefs;
    signalStream<AllTasks>().add(
        SignalPack<AllTasks>{AllTasks{bench::makeTaskInfos(count, downloading)}});
    Microtasks::flush();
    const QList<QString> active = bench::downloadingTaskIds(count, downloading);

    bench::ShownTaskList shown(controller, prefs, false);
    TaskListView* view = shown.view();
    app.watched = view->viewport();
    QApplication::processEvents();
    const double rssShown = residentMiB();

    // Events go out on a steady clock: each tick sends the ones that are due, so a late tick
    // catches up instead of lowering the rate.
    QElapsedTimer wall;
    int sent = 0;
    const int total = rate * seconds;
    QTimer source;
    source.setTimerType(Qt::PreciseTimer);
    source.setInterval(std::max(1, 1000 / rate / 2));
    QObject::connect(&source, &QTimer::timeout, [&] {
        const qint64 due = std::min<qint64>(total, wall.elapsed() * rate / 1000);
        for (; sent < due; ++sent) {
            const int round = sent / int(active.size());
            TaskProgress p;
            p.taskId = active[sent % active.size()];
            p.status = 1;
            p.totalBytes = qint64(1) << 32;
            p.downloadedBytes = qint64(round + 1) * 1'000'000 + sent % 977;
            p.speed = 2'000'000 + (sent * 7919) % 1'000'000;
            signalStream<TaskProgress>().add(SignalPack<TaskProgress>{std::move(p)});
        }
        if (sent >= total && wall.elapsed() >= seconds * 1000LL)
            app.quit();
    });

    notifications = 0;
    const double cpu0 = threadCpuMs();
    app.recording = true;
    wall.start();
    source.start();
    app.exec();
    app.recording = false;
    const double wallMs = double(wall.elapsed());
    const double cpuMs = threadCpuMs() - cpu0;
    const double rssEnd = residentMiB();

    std::printf(
        "progress at scale: %lld tasks, %lld downloading, %d events/s for %d s, "
        "1280x800\n",
        static_cast<long long>(controller.tasks().size()), static_cast<long long>(active.size()),
        rate, seconds);
    std::printf("events sent           %d (controller notified %d times)\n", sent, notifications);
    std::printf("frames painted        %zu\n", app.frames.size());
    std::printf("work per frame (cpu)  median %6.2f ms  p95 %6.2f ms  worst %6.2f ms\n",
                percentile(app.frames, 0.5), percentile(app.frames, 0.95),
                app.frames.empty() ? 0.0 : *std::max_element(app.frames.begin(), app.frames.end()));
    std::printf(
        "main thread busy      %5.1f %% (event handling %.0f ms, thread cpu %.0f ms, wall "
        "%.0f ms)\n",
        100.0 * cpuMs / wallMs, app.busyMs, cpuMs, wallMs);
    std::printf("resident memory       start %.1f MiB, shown %.1f MiB, end %.1f MiB\n", rssStart,
                rssShown, rssEnd);
    delete view;
    controller.dispose();
    resetBridgeForTests();
    return 0;
}
