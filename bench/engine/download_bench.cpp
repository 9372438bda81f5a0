// Downloads one large file from a local HTTP server through the engine (with 1 and with 8
// segments), through curl, and through aria2c -x8 when it is installed. Each download runs in a
// child process of its own, so that its peak resident memory can be read from the kernel.
//
// Usage: bench_engine_download [size in MiB, default 1024] [rounds, default 5]
// The files live in VELMORA_BENCH_DIR, else in /dev/shm, so that the disk's write-back speed
// does not decide the result. Each tool's best and median rounds are shown, its median speed
// relative to curl in the same round, its CPU time per GB and its peak resident memory.
// VELMORA_BENCH_ONLY, a comma list, keeps only the tools whose names contain one of its words (for
// profiling one of them).
#include "bench_child.h"
#include "support/http_server.h"
#include "system/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Result {
    std::string tool;
    double seconds = 0;
    double cpuSeconds = 0;  // user and system time of the downloading process
    long peakRssKiB = 0;
    bool ok = false;
};

bool sizeIs(const std::string& path, int64_t size) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && st.st_size == size;
}

Result measure(const std::string& tool, const std::string& output, int64_t size,
               const std::function<int()>& work) {
    std::filesystem::remove(output);
    const auto started = Clock::now();
    const velmora::bench::ChildUsage usage = velmora::bench::inChild(work);
    Result r;
    r.tool = tool;
    r.seconds = std::chrono::duration<double>(Clock::now() - started).count();
    r.cpuSeconds = usage.cpuSeconds;
    r.peakRssKiB = usage.peakRssKiB;
    r.ok = usage.ok && sizeIs(output, size);
    std::filesystem::remove(output);
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    const int64_t mib = argc > 1 ? std::atoll(argv[1]) : 1024;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    const int64_t size = mib * 1024 * 1024;
    const std::string dir = velmora::bench::makeBenchDir("velmora-bench");
    const std::string source = dir + "/source.bin";
    std::printf("preparing %lld MiB in %s, %d rounds\n", static_cast<long long>(mib), dir.c_str(),
                rounds);
    velmora::bench::makeSource(source, size);

    // The server runs in a process of its own, so its memory is nobody's measurement.
    int portPipe[2];
    int stopPipe[2];
    if (::pipe(portPipe) != 0 || ::pipe(stopPipe) != 0)
        return 1;
    const pid_t server = ::fork();
    if (server == 0) {
        ::close(stopPipe[1]);
        // Clients that hang up early must not end the server (sendfile raises SIGPIPE).
        ::signal(SIGPIPE, SIG_IGN);
        velmora::test::TestHttpServer http;
        velmora::test::TestHttpServer::Resource file;
        file.diskPath = source;
        file.diskSize = size;
        http.add("/big.bin", file);
        const int port = http.port();
        if (::write(portPipe[1], &port, sizeof port) != sizeof port)
            ::_exit(1);
        char byte;
        while (::read(stopPipe[0], &byte, 1) > 0) {
        }
        ::_exit(0);
    }
    ::close(stopPipe[0]);
    int port = 0;
    if (::read(portPipe[0], &port, sizeof port) != sizeof port)
        return 1;
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/big.bin";

    struct Tool {
        std::string name;
        std::string output;
        std::function<int()> work;
    };
    std::vector<Tool> tools;
    for (int segments : {1, 8}) {
        const std::string name = "engine-" + std::to_string(segments) + ".bin";
        tools.push_back(
            {"engine, " + std::to_string(segments) + " segment" + (segments > 1 ? "s" : ""),
             dir + "/" + name, [&, segments, name] {
                 velmora::bindings::CreateTask create;
                 create.url = QString::fromStdString(url);
                 create.saveDir = QString::fromStdString(dir);
                 create.fileName = QString::fromStdString(name);
                 create.segments = segments;
                 return velmora::bench::runEngineTask(
                     dir + "/engine-data-" + std::to_string(segments), create);
             }});
    }
    tools.push_back(
        {"curl", dir + "/curl.bin", [&] {
             return velmora::bench::execQuietly({"curl", "-s", "-f", "-o", dir + "/curl.bin", url});
         }});
    if (velmora::engine::findExecutable("aria2c")) {
        tools.push_back({"aria2c -x8", dir + "/aria2.bin", [&] {
                             return velmora::bench::execQuietly(
                                 {"aria2c", "-q", "-x8", "-s8", "-k1M", "--file-allocation=none",
                                  "--allow-overwrite=true", "-d", dir, "-o", "aria2.bin", url});
                         }});
    }
    if (const char* only = std::getenv("VELMORA_BENCH_ONLY"); only && *only) {
        std::vector<std::string> words;
        for (std::string rest = only; !rest.empty();) {
            const auto comma = rest.find(',');
            words.push_back(rest.substr(0, comma));
            rest = comma == std::string::npos ? "" : rest.substr(comma + 1);
        }
        std::erase_if(tools, [&](const Tool& t) {
            return std::none_of(words.begin(), words.end(), [&](const std::string& w) {
                return !w.empty() && t.name.find(w) != std::string::npos;
            });
        });
    }
    // Rounds interleave the tools, so that a busy moment of the machine hits them alike; the
    // ratio to curl in the same round is steadier than any absolute figure.
    std::vector<std::vector<Result>> results(tools.size());
    const auto curl =
        std::find_if(tools.begin(), tools.end(), [](const Tool& t) { return t.name == "curl"; });
    std::vector<std::vector<double>> ratios(tools.size());
    for (int round = 0; round < rounds; ++round) {
        std::vector<Result> thisRound;
        for (size_t i = 0; i < tools.size(); ++i) {
            const Result r = measure(tools[i].name, tools[i].output, size, tools[i].work);
            std::fprintf(stderr, "round %d: %-20s %6.2f s, CPU %5.2f s%s\n", round + 1,
                         r.tool.c_str(), r.seconds, r.cpuSeconds, r.ok ? "" : " (failed)");
            results[i].push_back(r);
            thisRound.push_back(r);
        }
        if (curl != tools.end()) {
            const Result& base = thisRound[static_cast<size_t>(curl - tools.begin())];
            for (size_t i = 0; i < tools.size(); ++i) {
                if (base.ok && thisRound[i].ok)
                    ratios[i].push_back(base.seconds / thisRound[i].seconds);
            }
        }
    }

    ::close(stopPipe[1]);
    ::waitpid(server, nullptr, 0);
    std::filesystem::remove_all(dir);

    const double mb = static_cast<double>(size) / 1e6;
    std::printf("\n%-20s %9s %9s %9s %9s %9s\n", "tool", "best MB/s", "med MB/s", "vs curl",
                "CPU s/GB", "RSS MiB");
    for (size_t i = 0; i < tools.size(); ++i) {
        std::vector<double> times;
        std::vector<double> cpu;
        long rss = 0;
        bool failed = false;
        for (const Result& r : results[i]) {
            failed = failed || !r.ok;
            rss = std::max(rss, r.peakRssKiB);
            if (r.ok) {
                times.push_back(r.seconds);
                cpu.push_back(r.cpuSeconds);
            }
        }
        const double best = times.empty() ? 0 : *std::min_element(times.begin(), times.end());
        std::printf("%-20s %9.0f %9.0f %8.2fx %9.2f %9.1f%s\n", tools[i].name.c_str(),
                    best > 0 ? mb / best : 0,
                    times.empty() ? 0 : mb / velmora::bench::median(times),
                    velmora::bench::median(ratios[i]), velmora::bench::median(cpu) * 1000 / mb,
                    rss / 1024.0, failed ? "  (FAILED)" : "");
    }
    return 0;
}
