// One frame of the floating ball while downloads run: the picture drawn at ratio 2, its bytes
// taken, and the host's image swapped.
#include "widgets/floating_ball/ball_render.h"
#include "floating_ball_panel.h"

#include <QApplication>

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
