// One frame of the floating ball while downloads run: the picture drawn at ratio 2, its bytes
// taken, and the host's image swapped. And a still look from the service's cache, pushed to the
// host's window.
#include "base/kv_store.h"
#include "bench_ball_host.h"
#include "models/download_controller.h"
#include "models/settings_provider.h"

#include <QApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace velmora {
namespace {

BallLook activeLook(double phase) {
    BallLook look;
    look.variant = BallVariant::active;
    look.ratio = 2.0;
    look.wavePhase = phase;
    look.waveLevel = 0.4;
    look.spec = BallActiveSpec{"1.5 MB/s", 3, 0.4};
    return look;
}

void BM_ActiveFrameRenderAndSwap(benchmark::State& state) {
    const auto tokens = VelmThemeTokens::defaultDark();
    host::FloatingBallPanel panel(host::BallPanelEnv{
        .schedule = [](int, std::function<void()>) {},
        .screens = [] { return QList<host::BallScreen>{}; },
        .pointer = [] { return QPoint(); },
        .notifyClient = [](const QString&, const QVariant&) {},
    });
    panel.handle("showBall", {}, [](const MethodResult&) {});
    double phase = 0;
    for (auto _ : state) {
        const BallImage image = renderBallImage(tokens, activeLook(phase += 0.3), {});
        panel.view()->setBitmap(image.bytes, image.width, image.height, 2.0);
        benchmark::DoNotOptimize(panel.view()->image().constBits());
    }
}
BENCHMARK(BM_ActiveFrameRenderAndSwap)->Unit(benchmark::kMicrosecond);

void BM_ActiveFrameRenderOnly(benchmark::State& state) {
    const auto tokens = VelmThemeTokens::defaultDark();
    double phase = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(
            renderBallImage(tokens, activeLook(phase += 0.3), {}).bytes.data());
}
BENCHMARK(BM_ActiveFrameRenderOnly)->Unit(benchmark::kMicrosecond);

// A drag entering and leaving the ball: two cached looks (drop, idle) go to the host per round.
void BM_CachedLookPushAndSwap(benchmark::State& state) {
    QTemporaryDir data;
    qputenv("VELMORA_DATA_DIR", data.path().toUtf8());
    KvStore::instance().init();
    SettingsProvider settings(false);
    DownloadController downloads;
    bench::BallHost host;
    FloatingBallService ball(host.ports(), &settings);
    ball.setEnabled(true);
    QCoreApplication::processEvents();
    if (!host.window.floatingBall()->view()) {
        state.SkipWithError("the ball did not come up");
        return;
    }
    const MethodReply ignore = [](const MethodResult&) {};
    for (auto _ : state) {
        ball.handleHostCall(QStringLiteral("onDragEnter"), {}, ignore);
        ball.handleHostCall(QStringLiteral("onDragLeave"), {}, ignore);
        QCoreApplication::processEvents();
    }
    state.SetItemsProcessed(state.iterations() * 2);
    ball.destroy();
}
BENCHMARK(BM_CachedLookPushAndSwap)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace velmora

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
