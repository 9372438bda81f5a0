// What a speed limit costs: the engine downloads from a local HTTP server with 8 connections,
// without a limit and under global limits of 1, 5 and 10 MB/s, each in a child process of its
// own. Shown per case: the speed reached, the CPU share of one core over the download and the CPU
// time per MiB. A throttled download waits for its bytes and must not spend more per MiB than an
// unlimited one.
//
// Usage: bench_engine_throttle [seconds per limited case, default 4] [rounds, default 3]
#include "bench_child.h"
#include "engine.h"
#include "support/http_server.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    using Clock = std::chrono::steady_clock;
    const double seconds = argc > 1 ? std::max(1.0, std::atof(argv[1])) : 4;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    const std::string dir = velmora::bench::makeBenchDir("velmora-throttle");

    velmora::test::TestHttpServer server;
    struct Case {
        std::string name;
        int64_t limit;  // bytes per second, 0: none
        int64_t size;
    };
    // A file of one byte: what starting and stopping the engine costs, subtracted from the others
    // so that their figures are the transfer's own.
    std::vector<Case> cases{{"start only", -1, 1}, {"no limit", 0, int64_t(256) << 20}};
    for (int64_t mb : {1, 5, 10}) {
        cases.push_back({std::to_string(mb) + " MB/s", mb * 1000 * 1000,
                         static_cast<int64_t>(static_cast<double>(mb * 1000 * 1000) * seconds)});
    }
    for (const Case& c : cases) {
        server.add(
            "/" + std::to_string(c.limit) + ".bin",
            {.content = std::make_shared<const std::string>(
                 velmora::test::TestHttpServer::randomContent(static_cast<size_t>(c.size)))});
    }

    std::printf("%-10s %10s %10s %12s %12s\n", "case", "MB/s", "CPU %", "CPU ms/MiB", "less start");
    double startCpu = 0;
    for (const Case& c : cases) {
        std::vector<double> speed;
        std::vector<double> share;
        std::vector<double> perMib;
        std::vector<double> ownPerMib;
        std::vector<double> cpu;
        bool failed = false;
        for (int round = 0; round < rounds; ++round) {
            const std::string name = "out-" + std::to_string(c.limit) + ".bin";
            std::filesystem::remove(dir + "/" + name);
            const auto started = Clock::now();
            const velmora::bench::ChildUsage usage = velmora::bench::inChild([&] {
                velmora::bindings::CreateTask create;
                create.url =
                    QString::fromStdString(server.url("/" + std::to_string(c.limit) + ".bin"));
                create.saveDir = QString::fromStdString(dir);
                create.fileName = QString::fromStdString(name);
                create.segments = 8;
                return velmora::bench::runEngineTask(
                    dir + "/data-" + std::to_string(round) + "-" + std::to_string(c.limit), create,
                    [&](velmora::engine::Engine& engine) {
                        engine.receive("SaveConfig",
                                       velmora::bindings::toBytes(velmora::bindings::SaveConfig{
                                           QStringLiteral("speed_limit_bytes"),
                                           QString::number(std::max<int64_t>(0, c.limit))}));
                    });
            });
            const double wall = std::chrono::duration<double>(Clock::now() - started).count();
            failed = failed || !usage.ok ||
                     std::filesystem::file_size(dir + "/" + name) != static_cast<uintmax_t>(c.size);
            speed.push_back(static_cast<double>(c.size) / 1e6 / wall);
            share.push_back(100 * usage.cpuSeconds / wall);
            const double mib = static_cast<double>(c.size) / (1 << 20);
            perMib.push_back(1000 * usage.cpuSeconds / mib);
            ownPerMib.push_back(1000 * std::max(0.0, usage.cpuSeconds - startCpu) / mib);
            cpu.push_back(usage.cpuSeconds);
        }
        if (c.limit < 0) {
            startCpu = velmora::bench::median(cpu);
            std::printf("%-10s %10s %10s %12s %12s  (%.0f ms CPU)%s\n", c.name.c_str(), "-", "-",
                        "-", "-", 1000 * startCpu, failed ? "  (FAILED)" : "");
            continue;
        }
        std::printf("%-10s %10.2f %10.2f %12.3f %12.3f%s\n", c.name.c_str(),
                    velmora::bench::median(speed), velmora::bench::median(share),
                    velmora::bench::median(perMib), velmora::bench::median(ownPerMib),
                    failed ? "  (FAILED)" : "");
    }
    std::filesystem::remove_all(dir);
    return 0;
}
