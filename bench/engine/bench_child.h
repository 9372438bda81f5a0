// Shared pieces of the engine benchmarks: each download runs in a child process of its own, so
// that its peak resident memory and CPU time can be read from the kernel.
#pragma once

#include "bindings/messages.h"

#include "bindings/engine_abi.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace velmora::engine {
class Engine;
}

namespace velmora::bench {

struct ChildUsage {
    bool ok = false;  // exited with 0
    double cpuSeconds = 0;
    long peakRssKiB = 0;
};

// The progress a post function received, when the message is one.
std::optional<bindings::TaskProgress> taskProgressOf(const VelmObject* message);

// Runs `work` in a forked child and waits for it.
ChildUsage inChild(const std::function<int()>& work);

// A fresh folder under VELMORA_BENCH_DIR, else /dev/shm, else /tmp, so that the disk's write-back
// speed does not decide the result.
std::string makeBenchDir(const std::string& prefix);

// Starts an engine on `dataDir`, lets `configure` set it up, sends `create` and waits until that
// task completes (0) or fails (1). Meant for the child of `inChild`: the status it waits for is
// process-wide, so one task per process.
int runEngineTask(const std::string& dataDir, const bindings::CreateTask& create,
                  const std::function<void(engine::Engine&)>& configure = {});

// Replaces this (child) process with the program, its output thrown away.
int execQuietly(std::vector<std::string> argv);

double median(std::vector<double> values);

// A download of the benchmarks: its name, the file it writes and the work run in a child.
struct DownloadRun {
    std::string name;
    std::string output;
    std::function<int()> work;
};

// Runs every download `rounds` times in turn, each in a child of its own; the seconds of the
// rounds that wrote `size` bytes, per download. Each round's line goes to stderr.
std::vector<std::vector<double>> timeRounds(const std::vector<DownloadRun>& runs, int rounds,
                                            int64_t size);

// Writes `size` bytes of pseudo-random content (every MiB differs) to `path` and reads it once,
// so that every run starts from the page cache alike.
void makeSource(const std::string& path, int64_t size);

}  // namespace velmora::bench
