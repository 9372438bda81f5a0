// The local HTTP server with 10,000 tasks in the engine (50 of them downloading from a slow
// server on 127.0.0.1): the time of aria2.tellActive and of GET /api/v1/tasks, the rate of
// aria2.getGlobalStat four polling clients sustain, and the task list's frames in the same process
// with and without 1,000 getGlobalStat calls a second going on. Aims: both reads under 50 ms, 1,000
// calls a second, and the frame median within 10 % (or 1 ms) of the run without load.
#include "../bench_task_list.h"
#include "bindings/bridge.h"
#include "engine.h"
#include "server/local_server.h"
#include "store/credentials.h"
#include "store/state_file.h"
#include "support/http_client.h"
#include "support/http_server.h"
#include "support/loopback_listener.h"
#include "tasks/model.h"

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

using namespace velmora;
using namespace velmora::bindings;
using namespace std::chrono_literals;

namespace {

constexpr const char* kToken = "bench-token-0123456789abcdef";
constexpr int kTasks = 10000;

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

std::string rpcRequest(int port, const char* method) {
    const std::string body = std::string(R"({"jsonrpc":"2.0","id":1,"method":")") + method +
                             R"(","params":["token:)" + kToken + R"("]})";
    return test::requestText(port, "POST", "/jsonrpc", {{"Content-Type", "application/json"}},
                             body);
}

// The median milliseconds of `rounds` requests on one kept-alive connection.
double timed(int port, const std::string& request, int rounds, size_t* bytes) {
    test::HttpConnection c(port);
    std::vector<double> ms;
    QElapsedTimer t;
    for (int i = 0; i < rounds; ++i) {
        t.start();
        c.send(request);
        const auto reply = c.read(30s);
        if (!reply || reply->status != 200) {
            std::fprintf(stderr, "request failed\n");
            std::exit(1);
        }
        *bytes = reply->body.size();
        ms.push_back(t.nsecsElapsed() / 1e6);
    }
    return median(ms);
}

// getGlobalStat at `perSecond` calls a second on one connection until stopped (a front end
// polling the statistics).
class Load {
public:
    Load(int port, int perSecond) : port_(port), perSecond_(perSecond) {}
    void start() {
        thread_ = std::thread([this] { run(); });
    }
    // The calls a second it sustained.
    double stop() {
        stop_ = true;
        thread_.join();
        return calls_ / seconds_;
    }

private:
    void run() {
        test::HttpConnection c(port_);
        const std::string request = rpcRequest(port_, "aria2.getGlobalStat");
        const auto began = std::chrono::steady_clock::now();
        auto next = began;
        while (!stop_) {
            c.send(request);
            if (!c.read(10s))
                break;
            ++calls_;
            next += std::chrono::microseconds(1000000 / perSecond_);
            std::this_thread::sleep_until(next);
        }
        seconds_ = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    }
    int port_;
    int perSecond_;
    std::atomic<bool> stop_{false};
    long calls_ = 0;
    double seconds_ = 1;
    std::thread thread_;
};

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // VELMORA_BENCH_DOWNLOADING: how many of the tasks download meanwhile (default 50).
    const int kDownloading = qEnvironmentVariableIsSet("VELMORA_BENCH_DOWNLOADING")
                                 ? qEnvironmentVariableIntValue("VELMORA_BENCH_DOWNLOADING")
                                 : 50;
    QApplication app(argc, argv);
    bench::prepareTaskListBench();

    // The engine's data folder with 10,000 saved tasks, the last ones waiting to download.
    test::TestHttpServer files;
    test::TestHttpServer::Resource slow;
    slow.content = std::make_shared<const std::string>(std::string(64 << 20, 'x'));
    slow.bytesPerSecond = 16 * 1024;
    files.add("/slow.bin", slow);
    QTemporaryDir dir;
    const std::string data = dir.path().toStdString() + "/data";
    const int port = test::freeLoopbackPort();
    engine::ensurePrivateDir(data);
    engine::Json tasks = engine::Json::array();
    for (int i = 0; i < kTasks; ++i) {
        engine::Task t;
        t.id = QStringLiteral("%1").arg(i + 1, 16, 16, QLatin1Char('0'));
        const bool downloading = i >= kTasks - kDownloading;
        t.url = downloading ? QString::fromStdString(files.url("/slow.bin?") + std::to_string(i))
                            : QStringLiteral("http://example.invalid/file-%1.zip").arg(i);
        t.originUrl = t.url;
        t.fileName = QStringLiteral("file-%1.zip").arg(i);
        t.saveDir = dir.path() + "/downloads";
        t.status = downloading ? engine::Status::pending
                               : (i % 3 ? engine::Status::completed : engine::Status::paused);
        t.downloaded = t.status == engine::Status::completed ? 1 << 20 : 0;
        t.total = 1 << 20;
        t.queueId = QStringLiteral("main");
        t.queueOrder = i;
        t.createdAt = 1700000000 + i;
        tasks.push_back(engine::toJson(t));
    }
    engine::writeFileAtomically(data + "/engine_tasks.json",
                                engine::Json{{"version", 1}, {"tasks", tasks}}.dump());
    engine::writeFileAtomically(
        data + "/engine_config.json",
        engine::Json{{"version", 1},
                     {"config",
                      {{"local_server_port", std::to_string(port)},
                       {"local_server_token", kToken},
                       {"local_server_api_enabled", "true"},
                       {"max_concurrent_tasks", std::to_string(kDownloading)},
                       {"default_save_dir", dir.path().toStdString() + "/downloads"}}}}
            .dump());
    engine::EngineOptions options;
    options.dataDir = data;
    options.credentials = std::make_shared<engine::MemoryCredentialStore>();
    options.nativeListener = false;
    options.link = false;
    engine::Engine engine(options);
    engine.start();
    while (engine.server().port().port() != port)
        std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(2s);  // the downloads get going

    size_t activeBytes = 0, listBytes = 0;
    const double tellActive = timed(port, rpcRequest(port, "aria2.tellActive"), 30, &activeBytes);
    const double list =
        timed(port,
              test::requestText(port, "GET", "/api/v1/tasks",
                                {{"Authorization", std::string("Bearer ") + kToken}}),
              30, &listBytes);
    size_t statBytes = 0;
    const double stat = timed(port, rpcRequest(port, "aria2.getGlobalStat"), 500, &statBytes);

    // The task list's frames, without and then with the load.
    DownloadController controller;
    ViewPrefsStore prefs;
    bindings::signalStream<bindings::AllTasks>().add(
        bindings::SignalPack<bindings::AllTasks>{bindings::AllTasks{bench::makeTaskInfos(kTasks)}});
    Microtasks::flush();
    bench::ShownTaskList shown(controller, prefs, true);
    TaskListView* view = shown.view();
    QApplication::processEvents();
    QImage frame(1280, 800, QImage::Format_ARGB32_Premultiplied);
    // Frames painted for 3 s, the same scroll walk each time.
    auto frames = [&] {
        std::vector<double> ms;
        QElapsedTimer t, total;
        total.start();
        for (int i = 0; total.elapsed() < 3000; ++i) {
            view->setScrollOffset((i * 37) % 20000);
            t.start();
            view->render(&frame, QPoint(), QRegion(), QWidget::DrawChildren);
            ms.push_back(t.nsecsElapsed() / 1e6);
            QCoreApplication::processEvents();
        }
        return median(ms);
    };
    frames();  // warm-up
    const double quiet = frames();
    // Four front ends polling at 250 calls a second each.
    std::vector<std::unique_ptr<Load>> loads;
    for (int i = 0; i < 4; ++i) {
        loads.push_back(std::make_unique<Load>(port, 250));
        loads.back()->start();
    }
    const double loaded = frames();
    double rate = 0;
    for (auto& l : loads)
        rate += l->stop();

    std::printf("local server, %d tasks (%d downloading)\n", kTasks, kDownloading);
    std::printf("aria2.tellActive        median %7.2f ms  (%zu bytes)\n", tellActive, activeBytes);
    std::printf("GET /api/v1/tasks       median %7.2f ms  (%zu bytes)\n", list, listBytes);
    std::printf("aria2.getGlobalStat     median %7.2f ms, %.0f calls/s sustained under load\n",
                stat, rate);
    std::printf("task list frame median  %7.2f ms quiet, %7.2f ms with RPC load (%+.1f %%)\n",
                quiet, loaded, (loaded - quiet) / quiet * 100);
    delete view;
    controller.dispose();
    resetBridgeForTests();
    engine.stop();
    return 0;
}
