// Downloads one HLS stream of 300 segments of 2 MiB (600 MiB) from a local HTTP server through
// the engine with 8 connections, and through `ffmpeg -i URL -c copy` (which fetches the segments
// one after another), in the same run.
//
// Usage: bench_engine_hls [rounds, default 3]
// The stream is made by ffmpeg first (about 20 s). Files live in VELMORA_BENCH_DIR, else in
// /dev/shm.
#include "bench_child.h"
#include "support/http_server.h"
#include "system/process.h"

#include <fcntl.h>
#include <signal.h>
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
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

int64_t sizeOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const auto ffmpeg = velmora::engine::findExecutable("ffmpeg");
    if (!ffmpeg) {
        std::fprintf(stderr, "ffmpeg is not installed (scripts/setup installs it)\n");
        return 1;
    }
    const std::string dir = velmora::bench::makeBenchDir("velmora-hls-bench");
    // A real stream made by ffmpeg at a constant 8.4 Mbit/s: 300 segments of 2 s, about 2 MiB
    // each, with rising timestamps so that ffmpeg's own fetch keeps every packet.
    const auto made = velmora::engine::runProgram({*ffmpeg,
                                                   "-nostdin",
                                                   "-loglevel",
                                                   "error",
                                                   "-y",
                                                   "-f",
                                                   "lavfi",
                                                   "-i",
                                                   "testsrc=duration=600:size=640x360:rate=25",
                                                   "-c:v",
                                                   "mpeg2video",
                                                   "-g",
                                                   "50",
                                                   "-b:v",
                                                   "8400k",
                                                   "-minrate",
                                                   "8400k",
                                                   "-maxrate",
                                                   "8400k",
                                                   "-bufsize",
                                                   "2M",
                                                   "-f",
                                                   "hls",
                                                   "-hls_time",
                                                   "2",
                                                   "-hls_playlist_type",
                                                   "vod",
                                                   "-hls_segment_filename",
                                                   dir + "/s%d.ts",
                                                   dir + "/index.m3u8"},
                                                  {}, std::chrono::minutes(5));
    std::vector<std::string> names;
    int64_t total = 0;
    for (int i = 0; made.exitCode == 0; ++i) {
        const std::string name = "s" + std::to_string(i) + ".ts";
        const int64_t size = sizeOf(dir + "/" + name);
        if (size < 0)
            break;
        names.push_back(name);
        total += size;
    }
    if (names.empty()) {
        std::fprintf(stderr, "ffmpeg could not make the stream\n");
        return 1;
    }
    std::ifstream listFile(dir + "/index.m3u8");
    const std::string playlist((std::istreambuf_iterator<char>(listFile)), {});
    std::printf("HLS stream: %zu segments, %.0f MiB, %d rounds, in %s\n", names.size(),
                static_cast<double>(total) / (1 << 20), rounds, dir.c_str());

    int portPipe[2];
    int stopPipe[2];
    if (::pipe(portPipe) != 0 || ::pipe(stopPipe) != 0)
        return 1;
    const pid_t server = ::fork();
    if (server == 0) {
        ::close(stopPipe[1]);
        ::signal(SIGPIPE, SIG_IGN);
        velmora::test::TestHttpServer http;
        for (const std::string& name : names) {
            velmora::test::TestHttpServer::Resource r;
            r.diskPath = dir + "/" + name;
            r.diskSize = sizeOf(r.diskPath);
            r.contentType = "video/mp2t";
            http.add("/" + name, r);
        }
        velmora::test::TestHttpServer::Resource list;
        list.content = std::make_shared<const std::string>(playlist);
        list.contentType = "application/vnd.apple.mpegurl";
        http.add("/index.m3u8", list);
        const int port = http.port();
        if (::write(portPipe[1], &port, sizeof port) != sizeof port)
            ::_exit(1);
        char c;
        while (::read(stopPipe[0], &c, 1) < 0 && errno == EINTR) {
        }
        ::_exit(0);
    }
    int port = 0;
    if (::read(portPipe[0], &port, sizeof port) != sizeof port)
        return 1;
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/index.m3u8";

    std::vector<double> engineSeconds;
    std::vector<double> ffmpegSeconds;
    bool allOk = true;
    for (int round = 1; round <= rounds; ++round) {
        const std::string engineOut = dir + "/out/engine.ts";
        std::filesystem::remove(engineOut);
        std::filesystem::remove_all(dir + "/out");
        auto started = Clock::now();
        const bool engineDone =
            velmora::bench::inChild([&] {
                velmora::bindings::CreateTask create;
                create.url = QString::fromStdString(url);
                create.saveDir = QString::fromStdString(dir + "/out");
                create.fileName = QStringLiteral("engine.ts");
                create.segments = 8;
                return velmora::bench::runEngineTask(dir + "/out/engine-data", create);
            }).ok;
        const int64_t engineSize = sizeOf(engineOut);
        const bool engineOk = engineDone && engineSize == total;
        const double e = std::chrono::duration<double>(Clock::now() - started).count();
        std::filesystem::remove(engineOut);

        const std::string ffmpegOut = dir + "/ffmpeg.ts";
        std::filesystem::remove(ffmpegOut);
        started = Clock::now();
        const auto r =
            velmora::engine::runProgram({*ffmpeg, "-nostdin", "-loglevel", "error", "-y", "-i", url,
                                         "-c", "copy", "-f", "mpegts", ffmpegOut},
                                        {}, std::chrono::minutes(10));
        const double f = std::chrono::duration<double>(Clock::now() - started).count();
        const int64_t ffmpegSize = sizeOf(ffmpegOut);
        // ffmpeg rewrites the transport stream, so only about the same size can be asked of it.
        const bool ffmpegOk = r.exitCode == 0 && ffmpegSize > total * 9 / 10;
        if (std::getenv("VELMORA_BENCH_VERBOSE"))
            std::printf("ffmpeg wrote %lld bytes\n", static_cast<long long>(ffmpegSize));
        std::filesystem::remove(ffmpegOut);

        if (!engineOk) {
            std::printf("engine: %s, %lld of %lld bytes\n", engineDone ? "done" : "failed",
                        static_cast<long long>(engineSize), static_cast<long long>(total));
        }
        std::printf(
            "round %d: engine (8 connections) %.2f s (%.0f MiB/s)%s, ffmpeg -c copy %.2f s "
            "(%.0f MiB/s)%s\n",
            round, e, static_cast<double>(total) / (1 << 20) / e, engineOk ? "" : " FAILED", f,
            static_cast<double>(total) / (1 << 20) / f, ffmpegOk ? "" : " FAILED");
        allOk = allOk && engineOk && ffmpegOk;
        engineSeconds.push_back(e);
        ffmpegSeconds.push_back(f);
    }
    const double e = velmora::bench::median(engineSeconds);
    const double f = velmora::bench::median(ffmpegSeconds);
    std::printf("median: engine %.2f s, ffmpeg %.2f s: the engine is %.2fx as fast\n", e, f, f / e);

    ::close(stopPipe[1]);
    ::waitpid(server, nullptr, 0);
    std::filesystem::remove_all(dir);
    return allOk ? 0 : 1;
}
