// Downloads one HLS stream of 300 segments of 2 MiB (600 MiB) from a local HTTP server through
// the engine, with its automatic connection count and with 8 connections (the fixed count it
// had), through `ffmpeg -i URL -c copy` (which fetches the segments one after another) and
// through `yt-dlp -N 8` and `-N 16` (its own fetch of 8 or 16 segments at once), in the same run.
//
// Usage: bench_engine_hls [rounds, default 3] [MB/s per connection, default 0: no limit]
// The stream is made by ffmpeg first (about 20 s). Files live in VELMORA_BENCH_DIR, else in
// /dev/shm. yt-dlp is left out when it is not installed.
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

// The -1 for a missing file matters to the callers: it ends the count of the segments, and it can
// never equal the expected size of a download.
int64_t sizeOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    // Zero, a negative number or text that is not a number all end up as 0, which means no limit.
    const double perConnection = argc > 2 ? std::max(0.0, std::atof(argv[2])) : 0;
    // Both are looked up before anything is created. ffmpeg is required because it makes the
    // stream as well as competing; without yt-dlp its two runs are simply left out.
    const auto ffmpeg = velmora::engine::findExecutable("ffmpeg");
    const auto ytdlp = velmora::engine::findExecutable("yt-dlp");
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
    // Counts up from s0.ts until a file is missing, so the number of segments is found and not
    // assumed. If ffmpeg failed, the body never runs and `names` stays empty, so the check below
    // covers both cases.
    for (int i = 0; made.exitCode == 0; ++i) {
        const std::string name = "s" + std::to_string(i) + ".ts";
        const int64_t size = sizeOf(dir + "/" + name);
        if (size < 0)
            break;
        names.push_back(name);
        // The sum of the segment sizes is the yardstick for the downloads: segments joined
        // unchanged give exactly this many bytes.
        total += size;
    }
    if (names.empty()) {
        std::fprintf(stderr, "ffmpeg could not make the stream\n");
        return 1;
    }
    std::ifstream listFile(dir + "/index.m3u8");
    // Read before the fork, so the server process inherits the text and serves it from memory,
    // while the segments are served from disk.
    const std::string playlist((std::istreambuf_iterator<char>(listFile)), {});
    std::printf("HLS stream: %zu segments, %.0f MiB, %d rounds, in %s", names.size(),
                static_cast<double>(total) / (1 << 20), rounds, dir.c_str());
    if (perConnection > 0)
        std::printf(", %.1f MB/s per connection", perConnection);
    std::printf("\n");

    int portPipe[2];
    int stopPipe[2];
    if (::pipe(portPipe) != 0 || ::pipe(stopPipe) != 0)
        return 1;
    // The server gets its own copy of `names`, `playlist` and `perConnection` through the fork, so
    // nothing but the port has to be passed between the two processes.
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
            // From MB/s to bytes per second: 2.5 becomes 2,500,000.
            r.bytesPerSecond = static_cast<int64_t>(perConnection * 1e6);
            // Segments and playlist sit side by side at the root, so a plain name such as s0.ts in
            // the playlist resolves to /s0.ts.
            http.add("/" + name, r);
        }
        velmora::test::TestHttpServer::Resource list;
        list.content = std::make_shared<const std::string>(playlist);
        list.contentType = "application/vnd.apple.mpegurl";
        http.add("/index.m3u8", list);
        // Sent only after every resource was added, so the first client finds the whole stream.
        const int port = http.port();
        if (::write(portPipe[1], &port, sizeof port) != sizeof port)
            ::_exit(1);
        char c;
        // Repeats only when a signal interrupts the read. The end of the pipe, reached when the
        // parent closes its write end, gives 0 and lets the process exit.
        while (::read(stopPipe[0], &c, 1) < 0 && errno == EINTR) {
        }
        ::_exit(0);
    }
    int port = 0;
    if (::read(portPipe[0], &port, sizeof port) != sizeof port)
        return 1;
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/index.m3u8";

    // One competitor. `run` does a complete download, checks it and clears its output away;
    // `seconds` gains one entry per round for the median.
    struct Peer {
        std::string name;
        std::function<bool()> run;  // true when it fetched the whole stream
        std::vector<double> seconds;
    };
    // Builds the run function for one connection count. `connections` is captured by value because
    // this parameter is gone by the time the returned function is called; the rest are locals of
    // main that live until the end.
    auto engineRun = [&](int connections) {
        return [&, connections] {
            const std::string out = dir + "/out/engine.ts";
            // The engine's data folder lies inside this one, so a single removal clears the
            // download and the engine's saved state, and no round can build on an earlier one.
            std::filesystem::remove_all(dir + "/out");
            // A child of its own for each run, because `runEngineTask` can handle only one task
            // per process.
            const bool done =
                velmora::bench::inChild([&] {
                    velmora::bindings::CreateTask create;
                    create.url = QString::fromStdString(url);
                    create.saveDir = QString::fromStdString(dir + "/out");
                    create.fileName = QStringLiteral("engine.ts");
                    create.segments = connections;
                    return velmora::bench::runEngineTask(dir + "/out/engine-data", create);
                }).ok;
            // Exit status 0 alone is not enough: the joined file must also be exactly as long as
            // all the segments together.
            const bool ok = done && sizeOf(out) == total;
            std::filesystem::remove_all(dir + "/out");
            return ok;
        };
    };
    std::vector<Peer> peers;
    // Must stay first: the summary takes the peer at index 0 as the engine's time and compares all
    // the others with it. The argument 0 selects the automatic connection count.
    peers.push_back({"engine (automatic)", engineRun(0), {}});
    peers.push_back({"engine (8 connections)", engineRun(8), {}});
    peers.push_back({"ffmpeg -c copy",
                     [&] {
                         const std::string out = dir + "/ffmpeg.ts";
                         // Started directly and not through `inChild`, since this benchmark
                         // reports only times, not CPU or memory.
                         const auto r = velmora::engine::runProgram(
                             {*ffmpeg, "-nostdin", "-loglevel", "error", "-y", "-i", url, "-c",
                              "copy", "-f", "mpegts", out},
                             {}, std::chrono::minutes(30));
                         // ffmpeg rewrites the transport stream: about the same size will do.
                         const bool ok = r.exitCode == 0 && sizeOf(out) > total * 9 / 10;
                         std::filesystem::remove(out);
                         return ok;
                     },
                     {}});
    for (const int n : {8, 16}) {
        if (!ytdlp)
            break;
        // `n` is captured by value because the loop variable no longer exists when the rounds run.
        peers.push_back({"yt-dlp -N " + std::to_string(n),
                         [&, n] {
                             const std::string out = dir + "/ytdlp.ts";
                             // `--ignore-config` keeps the user's own settings out of the result.
                             // The native downloader is the one that `-N` applies to, and `--fixup
                             // never` leaves the joined segments as they were fetched, which the
                             // exact size check relies on.
                             const auto r = velmora::engine::runProgram(
                                 {*ytdlp, "--ignore-config", "--no-cache-dir", "--quiet",
                                  "--no-part", "--fixup", "never", "--downloader", "m3u8:native",
                                  "-N", std::to_string(n), "-o", out, url},
                                 {}, std::chrono::minutes(30));
                             const bool ok = r.exitCode == 0 && sizeOf(out) == total;
                             std::filesystem::remove(out);
                             return ok;
                         },
                         {}});
    }

    // One failed run turns this false for good and makes the program exit with 1, but the
    // remaining runs still go ahead.
    bool allOk = true;
    for (int round = 1; round <= rounds; ++round) {
        std::printf("round %d:", round);
        // Each round goes through all peers in turn, so that a change in the machine's load
        // affects them alike.
        for (Peer& peer : peers) {
            const auto started = Clock::now();
            // The clock surrounds the whole call, so starting the program, checking the size and
            // deleting the output count for every peer.
            const bool ok = peer.run();
            const double s = std::chrono::duration<double>(Clock::now() - started).count();
            // The rate is in MiB per second: 600 MiB in 4 s are shown as 150 MiB/s.
            std::printf(" %s %.2f s (%.0f MiB/s)%s;", peer.name.c_str(), s,
                        static_cast<double>(total) / (1 << 20) / s, ok ? "" : " FAILED");
            // The line has no newline yet, so without this the result could stay in the buffer
            // until the round ends. It also leaves the buffer empty before the next peer forks.
            std::fflush(stdout);
            allOk = allOk && ok;
            peer.seconds.push_back(s);
        }
        std::printf("\n");
    }
    const double engine = velmora::bench::median(peers[0].seconds);
    std::printf("median: engine (automatic) %.2f s", engine);
    for (size_t i = 1; i < peers.size(); ++i) {
        const double s = velmora::bench::median(peers[i].seconds);
        // The peer's time divided by the engine's: 6 s against 4 s gives 1.50x, and a figure below
        // 1 means that the engine was slower.
        std::printf("; %s %.2f s, the engine %.2fx as fast", peers[i].name.c_str(), s, s / engine);
    }
    std::printf("\n");

    ::close(stopPipe[1]);
    ::waitpid(server, nullptr, 0);
    // The server reads the segments from this folder, so it is removed only after that process has
    // ended.
    std::filesystem::remove_all(dir);
    return allOk ? 0 : 1;
}
