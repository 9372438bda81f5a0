// What a shown ball costs while nothing downloads: CPU time of the process over an idle stretch,
// ball on against ball off, scaled to a minute. Only the heartbeat may run.
#include "floating_ball_panel.h"
#include "host_main_window.h"
#include "models/download_controller.h"
#include "models/settings_provider.h"
#include "services/floating_ball/floating_ball_service.h"
#include "services/kv_store.h"
#include "widgets/floating_ball/ball_render.h"

#include <QApplication>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <sys/resource.h>

#include <cstdio>

namespace velmora {
namespace {

class NoLoginItem final : public host::LoginItemBackend {
public:
    bool isEnabled() const override { return false; }
    bool setEnabled(bool) override { return false; }
};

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
    BinaryMessenger messenger;
    host::HostMainWindow window(&messenger, nullptr, std::make_shared<NoLoginItem>());
    window.openChannels();

    const MethodChannel channel(channels::kFloatingBall, &messenger, ChannelEnd::client);
    FloatingBallPorts ports;
    ports.callHost = [channel](const QString& m, const QVariant& a, MethodReply r) {
        channel.invokeMethod(m, a, std::move(r));
    };
    ports.render = [](const BallLook& look) {
        return renderBallImage(VelmThemeTokens::defaultDark(), look, {});
    };
    ports.pixelRatio = [] { return 2.0; };
    FloatingBallService ball(ports, &settings);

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
