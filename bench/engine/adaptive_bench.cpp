// Transfers that adapt, next to aria2c on the same local server (each download in a child process
// of its own):
// - every connection limited to 20 MB/s by the server: the engine with its default settings
//   against aria2c -x16 -s16;
// - the same server with the connection that starts at one eighth of the file slowed to a tenth:
//   the engine with 8 connections against aria2c -x8 -s8, and against the engine on the server
//   without the slow connection.
//
// Usage: bench_engine_adaptive [size in MiB, default 1024] [rounds, default 3]
// The files live in VELMORA_BENCH_DIR, else in /dev/shm.
#include "bench_child.h"
#include "support/http_server.h"
#include "system/process.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int64_t kConnectionLimit = 20 * 1000 * 1000;

using Tool = velmora::bench::DownloadRun;

}  // namespace

int main(int argc, char** argv) {
    const int64_t mib = argc > 1 ? std::atoll(argv[1]) : 1024;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    const int64_t size = mib * 1024 * 1024;
    const std::string dir = velmora::bench::makeBenchDir("velmora-adaptive");
    const std::string source = dir + "/source.bin";
    velmora::bench::makeSource(source, size);

    // Clients that hang up early must not end the server (sendfile raises SIGPIPE).
    ::signal(SIGPIPE, SIG_IGN);
    velmora::test::TestHttpServer server;
    velmora::test::TestHttpServer::Resource limited;
    limited.diskPath = source;
    limited.diskSize = size;
    limited.bytesPerSecond = kConnectionLimit;
    server.add("/limited.bin", limited);
    velmora::test::TestHttpServer::Resource slow = limited;
    slow.slowFrom = size / 8;
    slow.slowBytesPerSecond = kConnectionLimit / 10;
    server.add("/slow.bin", slow);

    auto engine = [&](const std::string& name, const std::string& path, int segments) {
        return Tool{name, dir + "/" + name + ".bin", [&, name, path, segments] {
                        velmora::bindings::CreateTask create;
                        create.url = QString::fromStdString(server.url(path));
                        create.saveDir = QString::fromStdString(dir);
                        create.fileName = QString::fromStdString(name + ".bin");
                        create.segments = segments;
                        return velmora::bench::runEngineTask(dir + "/data-" + name, create);
                    }};
    };
    auto aria = [&](const std::string& name, const std::string& path, int connections) {
        const std::string n = std::to_string(connections);
        return Tool{name, dir + "/" + name + ".bin", [&, name, path, n] {
                        return velmora::bench::execQuietly({"aria2c", "-q", "-x" + n, "-s" + n,
                                                            "-k1M", "--file-allocation=none",
                                                            "--allow-overwrite=true", "-d", dir,
                                                            "-o", name + ".bin", server.url(path)});
                    }};
    };
    std::vector<Tool> tools{engine("engine-default", "/limited.bin", 0),
                            engine("engine-8", "/limited.bin", 8),
                            engine("engine-8-slow", "/slow.bin", 8)};
    const bool haveAria = velmora::engine::findExecutable("aria2c").has_value();
    if (haveAria) {
        tools.push_back(aria("aria2c-16", "/limited.bin", 16));
        tools.push_back(aria("aria2c-8-slow", "/slow.bin", 8));
    }

    const std::vector<std::vector<double>> seconds =
        velmora::bench::timeRounds(tools, rounds, size);
    std::filesystem::remove_all(dir);

    auto speed = [&](size_t i) {
        const double m = velmora::bench::median(seconds[i]);
        return m > 0 ? static_cast<double>(size) / 1e6 / m : 0;
    };
    std::printf("\n%-16s %10s\n", "tool", "med MB/s");
    for (size_t i = 0; i < tools.size(); ++i)
        std::printf("%-16s %10.1f\n", tools[i].name.c_str(), speed(i));
    std::printf("\nslow connection: engine %.2fx of the engine without it (aim: within 1.3x)\n",
                speed(1) > 0 ? speed(1) / std::max(1e-9, speed(2)) : 0);
    if (haveAria) {
        std::printf("20 MB/s per connection, defaults: %.2fx aria2c -x16 -s16 (aim: 1.0x)\n",
                    speed(0) / std::max(1e-9, speed(3)));
        std::printf("slow connection: %.2fx aria2c -x8 -s8 (aim: 1.0x)\n",
                    speed(2) / std::max(1e-9, speed(4)));
    }
    return 0;
}
