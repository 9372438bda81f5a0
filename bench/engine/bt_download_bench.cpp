// Downloads one large torrent from a local seed through the engine and through aria2c, in the
// same run and from the same seed. The seed and its tracker run in a process of their own (on
// 127.0.0.2, with a static tracker on 127.0.0.1); each download runs in a child process of its
// own, so that its peak resident memory can be read from the kernel. Nothing leaves loopback.
//
// Usage: bench_engine_bt [size in MiB, default 1024] [rounds, default 2]
// The files live in VELMORA_BENCH_DIR, else in /dev/shm.
#include "bench_child.h"
#include "bt/bt_tasks.h"
#include "engine.h"
#include "support/http_server.h"
#include "support/torrent_seed.h"
#include "system/process.h"
#include "tasks/tasks.h"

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
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// One download in one round. `seconds` is wall time taken around the whole child, so it includes
// process start-up, while the CPU time and peak memory are those `inChild` reports for that child.
struct Result {
    double seconds = 0;
    double cpuSeconds = 0;
    long peakRssKiB = 0;
    bool ok = false;
};

// Compares block by block, 1 MiB at a time, so that memory use does not grow with the file. Two
// equal files of 2.5 MiB give reads of 1, 1 and 0.5 MiB; the short last read puts both streams in
// the failed state and ends the loop. If only one file can be opened, the loop is never entered
// and the result is false.
bool sameBytes(const std::string& a, const std::string& b) {
    std::ifstream x(a, std::ios::binary);
    std::ifstream y(b, std::ios::binary);
    std::vector<char> bx(1 << 20);
    std::vector<char> by(1 << 20);
    while (x && y) {
        x.read(bx.data(), static_cast<std::streamsize>(bx.size()));
        y.read(by.data(), static_cast<std::streamsize>(by.size()));
        // Different lengths show up here as different counts. When a file ends exactly on a block
        // boundary, one more read gives 0 bytes, which matches only if the other file ended there
        // too.
        if (x.gcount() != y.gcount() ||
            std::memcmp(bx.data(), by.data(), static_cast<size_t>(x.gcount())) != 0) {
            return false;
        }
    }
    return !x && !y;
}

// Runs inside the child of `inChild`, and its result becomes that child's exit status. `dataDir`
// holds the engine's own state, apart from the downloaded files in `saveDir`.
int engineDownload(const QByteArray& torrent, const std::string& saveDir,
                   const std::string& dataDir) {
    velmora::bindings::CreateTask create;
    create.torrentBytes = torrent;
    create.saveDir = QString::fromStdString(saveDir);
    // The torrent holds a single file, so index 0 selects all of it.
    create.selectedFileIndices = {0};
    return velmora::bench::runEngineTask(dataDir, create, [](velmora::engine::Engine& engine) {
        // The lambda uses `ready` by reference, so this function has to wait for it before the
        // promise goes out of scope. The wait also ensures that the listen host is set before the
        // task is created.
        std::promise<void> ready;
        engine.runOnEngineThread([&] {
            engine.tasks().bt().session().setListenHost("127.0.0.1");
            ready.set_value();
        });
        ready.get_future().wait();
        // The same port is used as start and end, which leaves the engine a range of exactly one
        // port, free when it was picked.
        const std::string port = std::to_string(velmora::test::freeLoopbackPort());
        // With DHT and UPnP off, the engine looks for peers through the torrent's tracker and asks
        // no router for a port mapping.
        for (const auto& [key, value] :
             std::vector<std::pair<std::string, std::string>>{{"bt_enable_dht", "false"},
                                                              {"bt_enable_upnp", "false"},
                                                              {"bt_seed_enabled", "0"},
                                                              {"bt_port_start", port},
                                                              {"bt_port_end", port}}) {
            engine.receive("SaveConfig",
                           velmora::bindings::toBytes(velmora::bindings::SaveConfig{
                               QString::fromStdString(key), QString::fromStdString(value)}));
        }
    });
}

}  // namespace

int main(int argc, char** argv) {
    const int64_t mib = argc > 1 ? std::atoll(argv[1]) : 1024;
    // Text that is not a number gives 0 from atoi, which is raised to 1, so at least one round
    // runs and every tool has a result.
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 2;
    const std::string dir = velmora::bench::makeBenchDir("velmora-bt-bench");
    const std::string seedDir = dir + "/seed";
    std::printf("preparing a torrent of %lld MiB in %s, %d rounds\n", static_cast<long long>(mib),
                dir.c_str(), rounds);

    // The seed and the tracker live in a process of their own; it makes the torrent, says so
    // and serves until told to stop.
    int portPipe[2];
    // No byte is ever sent through this pipe: closing its write end is the signal to stop.
    int stopPipe[2];
    if (::pipe(portPipe) != 0 || ::pipe(stopPipe) != 0)
        return 1;
    const std::string torrentPath = dir + "/big.torrent";
    // The child ends with `_exit`, so text still waiting in its copy of the stdout buffer is not
    // printed a second time.
    const pid_t seeder = ::fork();
    if (seeder == 0) {
        ::close(stopPipe[1]);
        ::signal(SIGPIPE, SIG_IGN);
        // The order is forced by what each step needs: the tracker's URL goes into the torrent,
        // the seed needs the torrent, and the tracker can name the seed only once its address and
        // port are known.
        velmora::test::TestHttpServer tracker;
        const std::string url = tracker.url("/announce");
        const QByteArray torrent = velmora::test::makeTorrent(
            seedDir, {{"big/data.bin", mib * 1024 * 1024, 7}}, url, 1024 * 1024);
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, well before the parent is told to read it.
        std::ofstream(torrentPath, std::ios::binary)
            .write(torrent.constData(), static_cast<std::streamsize>(torrent.size()));
        velmora::test::LocalSeed seed(torrent, seedDir, "127.0.0.2", 0, true);
        velmora::test::addTracker(tracker, seed.address(), seed.port());
        // The value itself means nothing; the parent checks only that a whole int arrived. It is
        // written last, when the seed is already registered with the tracker.
        const int done = 1;
        if (::write(portPipe[1], &done, sizeof done) != sizeof done)
            ::_exit(1);
        char byte;
        // Blocks until every write end of the pipe is closed, then read returns 0. That is why
        // this process closed its own copy of the write end first.
        while (::read(stopPipe[0], &byte, 1) > 0) {
        }
        ::_exit(0);
    }
    ::close(stopPipe[0]);
    int done = 0;
    // Waits until the seed is ready, so that making the content and the torrent counts in no
    // round.
    if (::read(portPipe[0], &done, sizeof done) != sizeof done)
        return 1;
    QByteArray torrent;
    {
        // The torrent was built in the other process's memory, so the parent takes it from the
        // file, the same one that aria2c is given.
        std::ifstream in(torrentPath, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
        torrent = QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size()));
    }
    const std::string source = seedDir + "/big/data.bin";

    struct Tool {
        std::string name;
        std::function<int(const std::string& out)> work;
    };
    // `torrent` is captured by reference and must outlive the runs. The data folder lies beside
    // `out`, not in it, so it has to be removed separately.
    std::vector<Tool> tools = {{"engine", [&](const std::string& out) {
                                    return engineDownload(torrent, out, out + "-data");
                                }}};
    if (velmora::engine::findExecutable("aria2c")) {
        tools.push_back(
            {"aria2c", [&](const std::string& out) {
                 const std::string port = std::to_string(velmora::test::freeLoopbackPort());
                 // The child becomes aria2c itself, so the measured CPU time and memory are its
                 // own. `--seed-time=0` makes it exit when the download completes; otherwise it
                 // would go on seeding and the round would not end there.
                 return velmora::bench::execQuietly(
                     {"aria2c", "-q", "--enable-dht=false", "--enable-dht6=false",
                      "--bt-enable-lpd=false", "--enable-peer-exchange=false", "--seed-time=0",
                      "--file-allocation=none", "--bt-hash-check-seed=false",
                      "--listen-port=" + port, "--interface=127.0.0.1", "-d", out, torrentPath});
             }});
    }

    std::vector<std::vector<Result>> results(tools.size());
    for (int round = 0; round < rounds; ++round) {
        // Every tool runs once per round, so a slow spell of the machine is shared among them.
        for (size_t i = 0; i < tools.size(); ++i) {
            const std::string out = dir + "/out-" + tools[i].name;
            // Leftovers would let a tool resume or skip work. They are removed before the clock
            // starts.
            std::filesystem::remove_all(out);
            std::filesystem::remove_all(out + "-data");
            const auto started = Clock::now();
            const velmora::bench::ChildUsage usage =
                velmora::bench::inChild([&] { return tools[i].work(out); });
            Result r;
            r.seconds = std::chrono::duration<double>(Clock::now() - started).count();
            r.cpuSeconds = usage.cpuSeconds;
            r.peakRssKiB = usage.peakRssKiB;
            // The comparison comes after the time was taken, so reading both files does not count
            // against the tool. It is skipped when the child failed.
            r.ok = usage.ok && sameBytes(out + "/big/data.bin", source);
            std::fprintf(stderr, "round %d: %-8s %6.2f s, CPU %5.2f s, RSS %6.1f MiB%s\n",
                         round + 1, tools[i].name.c_str(), r.seconds, r.cpuSeconds,
                         r.peakRssKiB / 1024.0, r.ok ? "" : " (failed)");
            results[i].push_back(r);
            // In /dev/shm the files take up memory, so only the source and one download exist at a
            // time.
            std::filesystem::remove_all(out);
            std::filesystem::remove_all(out + "-data");
        }
    }

    ::close(stopPipe[1]);
    ::waitpid(seeder, nullptr, 0);
    // Only after the seeder has ended, since it serves its content from this folder.
    std::filesystem::remove_all(dir);

    // MiB turned into decimal megabytes: 1024 MiB are about 1073.7 MB, so a best time of 2 s is
    // shown as 537 MB/s.
    const double mb = static_cast<double>(mib) * 1024 * 1024 / 1e6;
    std::printf("\n%-8s %9s %9s %9s %9s\n", "tool", "best s", "best MB/s", "CPU s", "RSS MiB");
    for (size_t i = 0; i < tools.size(); ++i) {
        double best = 0;
        double cpu = 0;
        long rss = 0;
        bool failed = false;
        // Best time and CPU time come from the same round, the fastest good one; the memory is the
        // highest of all rounds. With 2.1 s, 1.9 s and a failed 1.5 s, the best is 1.9 s and the
        // row is marked as failed. A best of 0 means that no round succeeded.
        for (const Result& r : results[i]) {
            failed = failed || !r.ok;
            rss = std::max(rss, r.peakRssKiB);
            if (r.ok && (best == 0 || r.seconds < best)) {
                best = r.seconds;
                cpu = r.cpuSeconds;
            }
        }
        std::printf("%-8s %9.2f %9.0f %9.2f %9.1f%s\n", tools[i].name.c_str(), best,
                    best > 0 ? mb / best : 0, cpu, rss / 1024.0, failed ? "  (FAILED)" : "");
    }
    return 0;
}
