// What a shown ball costs while nothing downloads: CPU time of the process over an idle stretch,
// ball on against ball off, scaled to a minute. Only the heartbeat may run.
#include "base/kv_store.h"
#include "bench_ball_host.h"
#include "models/download_controller.h"
#include "models/settings_provider.h"

#include <QApplication>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <sys/resource.h>

#include <cstdio>

namespace velmora {
namespace {

double cpuMs() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
}

double idleCpuMs(int seconds) {
    QEventLoop loop;
    QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
    const double start = cpuMs();
    loop.exec();
    return cpuMs() - start;
}

}  // namespace
}  // namespace velmora

int main(int argc, char** argv) {
    using namespace velmora;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir data;
    qputenv("VELMORA_DATA_DIR", data.path().toUtf8());
    QApplication app(argc, argv);
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 20;

    KvStore::instance().init();
    SettingsProvider settings(false);
    DownloadController downloads;
    bench::BallHost host;
    FloatingBallService ball(host.ports(), &settings);

    const double off = idleCpuMs(seconds);
    ball.setEnabled(true);
    idleCpuMs(2);  // showing and the first picture are not idle cost
    const double on = idleCpuMs(seconds);
    const double perMinute = (on - off) * 60.0 / seconds;
    std::printf(
        "idle over %d s: ball off %.1f ms CPU, ball on %.1f ms CPU -> %.1f ms per minute "
        "added; shown=%d heartbeat=%d wave=%d\n",
        seconds, off, on, perMinute, ball.isVisible(), ball.heartbeatRunning(),
        ball.waveTickerRunning());
    ball.destroy();
    return 0;
}
