// Many small files through the engine: the per-task costs (state saves with their syncs, the
// part file's record and the finishing journal) rather than the transfer speed.
//
// Usage: bench_engine_small_files [files, default 1000] [KiB each, default 100] [rounds, default 3]
// The engine's data folder and the downloads live in VELMORA_BENCH_DIR, else in /dev/shm; put it
// on a real disk to see the syncs. Links go over in 4 batches. Each round runs in a child
// process; the median and best times to all files completed are shown.
#include "bench_child.h"
#include "engine.h"
#include "store/credentials.h"
#include "support/http_server.h"

#include <QByteArray>
#include <QSet>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>

namespace {

using Clock = std::chrono::steady_clock;

std::mutex gMutex;
std::condition_variable gChanged;
QSet<QString> gDone;
int gFailed = 0;

int8_t onPost(int64_t, VelmObject* message) {
    const auto p = velmora::bench::taskProgressOf(message);
    if (p && (p->status == 3 || p->status == 4)) {
        std::lock_guard lock(gMutex);
        if (p->status == 3)
            gDone.insert(p->taskId);
        else
            ++gFailed;
        gChanged.notify_all();
    }
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace velmora;
    const int files = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1000;
    const int kib = argc > 2 ? std::max(1, std::atoi(argv[2])) : 100;
    const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
    const std::string dir = bench::makeBenchDir("velmora-small");
    std::printf("%d files of %d KiB in %s, %d rounds\n", files, kib, dir.c_str(), rounds);

    test::TestHttpServer http;
    const std::string content =
        test::TestHttpServer::randomContent(static_cast<size_t>(kib) * 1024);
    for (int i = 0; i < files; ++i)
        http.addFile("/f" + std::to_string(i) + ".bin", content);

    std::vector<double> times;
    for (int round = 0; round < rounds; ++round) {
        const std::string roundDir = dir + "/round" + std::to_string(round);
        const auto started = Clock::now();
        const bench::ChildUsage usage = bench::inChild([&] {
            engine::EngineOptions options;
            options.dataDir = roundDir + "/data";
            options.credentials = std::make_shared<engine::MemoryCredentialStore>();
            options.nativeListener = false;
            options.link = false;
            engine::Engine engine(options);
            engine.preparePort(&onPost, 1);
            engine.start();
            constexpr int kBatches = 4;
            for (int b = 0; b < kBatches; ++b) {
                bindings::BatchCreateTask batch;
                batch.saveDir = QString::fromStdString(roundDir + "/out");
                batch.queueId = QStringLiteral("main");
                for (int i = b * files / kBatches; i < (b + 1) * files / kBatches; ++i) {
                    batch.entries.append(
                        {QString::fromStdString(http.url("/f" + std::to_string(i) + ".bin")),
                         {},
                         {},
                         {}});
                }
                engine.receive("BatchCreateTask", bindings::toBytes(batch));
            }
            std::unique_lock lock(gMutex);
            gChanged.wait_for(lock, std::chrono::minutes(10),
                              [&] { return gDone.size() + gFailed >= files; });
            return gFailed == 0 && gDone.size() == static_cast<qsizetype>(files) ? 0 : 1;
        });
        const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
        std::printf("round %d: %.2f s, CPU %.2f s, RSS %ld MiB%s\n", round + 1, seconds,
                    usage.cpuSeconds, usage.peakRssKiB / 1024, usage.ok ? "" : " (failed)");
        std::fflush(stdout);
        if (usage.ok)
            times.push_back(seconds);
        std::filesystem::remove_all(roundDir);
    }
    std::filesystem::remove_all(dir);
    if (times.empty())
        return 1;
    std::printf("all on disk: median %.2f s, best %.2f s\n", bench::median(times),
                *std::min_element(times.begin(), times.end()));
    return 0;
}
