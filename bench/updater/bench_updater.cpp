// Extracts a 200 MiB zip (deflate) and a 200 MiB tar.gz with the updater's readers and with
// unzip and tar xzf, and prints MB/s side by side. The archives are built once (with zip and
// tar) and kept in the build folder; set VELMORA_BENCH_DATA_DIR to put them elsewhere.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>

#include "bundle_update.h"
#include "portable_update.h"
#include "process.h"

namespace {

namespace fs = std::filesystem;
using velmora::updater::runProgram;

// 209,715,200 bytes. The rates below divide by 1e6, so one pass counts as 209.7 MB, not 200.
constexpr uint64_t kTotalBytes = 200ull << 20;

std::string dataDir() {
    // A variable that is set but empty counts as unset and falls back to the folder compiled in.
    const char* over = std::getenv("VELMORA_BENCH_DATA_DIR");
    return over && *over ? over : VELMORA_BENCH_DATA_DIR;
}

// Compressible like a program folder: code-like text, random stretches, repeats from far back.
std::string fileContent(size_t size, std::mt19937& rng) {
    static const char* const kWords[] = {"mov ",    "call ",    "ret\n",  "push ", "velmora::",
                                         "0x7f3a ", "QString ", "update", "{ }\n", "segment "};
    std::string out;
    out.reserve(size + 4096);
    while (out.size() < size) {
        switch (rng() % 3) {
            case 0:
                // 200 to 1,699 random bytes, which deflate can hardly shrink.
                for (int i = 0, n = 200 + rng() % 1500; i < n; ++i)
                    out += static_cast<char>(rng());
                break;
            case 1:
                for (int i = 0, n = 100 + rng() % 600; i < n; ++i)
                    out += kWords[rng() % 10];
                break;
            default:
                // The farthest copy starts 30,999 bytes back, so `from` cannot drop below zero
                // past this size; with less text nothing is added and the loop draws again. That
                // distance also stays inside deflate's window of 32,768 bytes, so the repeats can
                // be found.
                if (out.size() > 40000) {
                    const size_t from = out.size() - 1000 - rng() % 30000;
                    // substr stops at the end of the text: a start 1,000 bytes back yields at most
                    // 1,000 bytes, whatever length was drawn.
                    out += out.substr(from, 200 + rng() % 3000);
                }
        }
    }
    // The last stretch usually runs past the wanted size; cutting it makes the file exact.
    out.resize(size);
    return out;
}

// A tree of 200 MiB: a few large files, a few hundred middle-sized ones and many small ones.
void makeTree(const std::string& root) {
    // The fixed seed and the plain remainders, used in place of library distributions, make a
    // rebuilt tree hold the same data.
    std::mt19937 rng(42);
    uint64_t left = kTotalBytes;
    int index = 0;
    // Writes one file, cut to the bytes still left, so `left` cannot wrap and the tree ends at the
    // exact total. Files are dealt over 23 folders in turn: number 25 becomes app/dir2/file25.bin.
    auto add = [&](size_t size) {
        size = static_cast<size_t>(std::min<uint64_t>(size, left));
        const std::string path = root + "/app/dir" + std::to_string(index % 23) + "/file" +
                                 std::to_string(index) + ".bin";
        ++index;
        fs::create_directories(fs::path(path).parent_path());
        std::ofstream(path, std::ios::binary) << fileContent(size, rng);
        left -= size;
    };
    // Four files of 24 MiB take 96 MiB and leave 104 MiB for the rest.
    for (int i = 0; i < 4; ++i)
        add(24u << 20);
    // Sizes run from 100,000 to 399,999 bytes. At the top of that range 300 files would exceed
    // what is left, hence the second condition, which also prevents empty files.
    for (int i = 0; i < 300 && left > 0; ++i)
        add(100000 + rng() % 300000);
    while (left > 0)
        add(1000 + rng() % 40000);
}

struct Archives {
    std::string zip;
    std::string tarGz;
};

const Archives& archives() {
    // The static's initialiser runs on the first call only; later calls return the same two paths.
    static const Archives built = [] {
        const std::string dir = dataDir();
        Archives a{dir + "/bench.zip", dir + "/bench.tar.gz"};
        // Both archives must be there to be reused; if one is missing, both are built again.
        if (fs::exists(a.zip) && fs::exists(a.tarGz))
            return a;
        std::fprintf(stderr, "building the 200 MiB archives in %s ...\n", dir.c_str());
        const std::string tree = dir + "/tree";
        fs::remove_all(tree);
        makeTree(tree);
        // zip adds to an archive that already exists, so an old one has to go first. tar with `c`
        // simply overwrites.
        fs::remove(a.zip);
        // Both commands start from inside the tree, so the two archives hold the same `app` folder
        // at their top. tar runs only if zip succeeded.
        if (std::system(("cd '" + tree + "' && zip -q -r -6 '" + a.zip + "' app").c_str()) != 0 ||
            std::system(("tar czf '" + a.tarGz + "' -C '" + tree + "' app").c_str()) != 0) {
            std::fprintf(stderr, "could not build the archives\n");
            std::exit(1);
        }
        fs::remove_all(tree);
        return a;
    }();
    return built;
}

// Filled by measure() and read by main() after the run; the names used as keys are the link
// between the two.
std::map<std::string, double>& results() {
    static std::map<std::string, double> r;
    return r;
}

// Times "extract" into a fresh folder per iteration; the clean-up is not timed.
template <class Extract>
void measure(benchmark::State& state, const std::string& name, Extract extract) {
    const std::string out = dataDir() + "/out";
    double seconds = 0;
    for (auto _ : state) {
        // Two clocks run here: the library's, paused around the clean-up, and `seconds`, which
        // covers the extraction alone and feeds the closing table.
        state.PauseTiming();
        fs::remove_all(out);
        fs::create_directories(out);
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        extract(out);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    fs::remove_all(out);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTotalBytes));
    // The unpacked size is the measure for every reader, which makes the rates comparable. Five
    // passes in 4 s give 1,048.6 MB / 4 = 262.1 MB/s. A second run under the same name replaces
    // the first.
    results()[name] = static_cast<double>(state.iterations() * kTotalBytes) / 1e6 / seconds;
}

void BM_ZipUpdater(benchmark::State& state) {
    const std::string zip = archives().zip;
    measure(state, "zip updater",
            [&](const std::string& out) { velmora::updater::extractZipArchive(zip, out); });
}

void BM_ZipUnzip(benchmark::State& state) {
    const std::string zip = archives().zip;
    measure(state, "zip unzip", [&](const std::string& out) {
        // Starting the process is part of the reference time. `-o` keeps unzip from stopping to
        // ask about existing files.
        if (runProgram("/usr/bin/unzip", {"-q", "-o", zip, "-d", out}) != 0)
            state.SkipWithError("unzip failed");
    });
}

void BM_TarGzUpdater(benchmark::State& state) {
    const std::string tarGz = archives().tarGz;
    measure(state, "tar.gz updater",
            [&](const std::string& out) { velmora::updater::unpackTarGz(tarGz, out); });
}

void BM_TarGzTar(benchmark::State& state) {
    const std::string tarGz = archives().tarGz;
    measure(state, "tar.gz tar", [&](const std::string& out) {
        // tar does not create the folder given to `-C`; measure() has made it before the call.
        if (runProgram("/usr/bin/tar", {"xzf", tarGz, "-C", out}) != 0)
            state.SkipWithError("tar failed");
    });
}

// Wall time is needed because the work of unzip and tar happens in child processes, which the
// library's default CPU time would not count.
BENCHMARK(BM_ZipUpdater)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_ZipUnzip)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_TarGzUpdater)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_TarGzTar)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Built up front, so no benchmark pays for making the archives.
    archives();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    auto& r = results();
    std::printf("\n%-8s %16s %16s %18s\n", "archive", "updater MB/s", "reference MB/s",
                "time vs reference");
    // These strings must match the names given to measure(): the kind plus " updater", and the
    // reference's full name.
    for (const auto& [kind, reference] :
         {std::pair{"zip", "zip unzip"}, std::pair{"tar.gz", "tar.gz tar"}}) {
        // Looking up a missing name inserts 0, so a benchmark that a filter left out drops its row
        // below instead of dividing by zero.
        const double ours = r[std::string(kind) + " updater"];
        const double theirs = r[reference];
        if (ours > 0 && theirs > 0) {
            // Both rates cover the same bytes, so their inverse ratio is the ratio of times: 400
            // MB/s against 200 prints 0.50x, half the reference's time.
            std::printf("%-8s %16.1f %16.1f %17.2fx\n", kind, ours, theirs, theirs / ours);
        }
    }
    return 0;
}
