/*
 * Times downloads that each run in a forked child and checks the size of the file they leave.
 * timeRounds hands each run's work to inChild, and that work can be runEngineTask, which drives an
 * engine inside the child, or execQuietly, which turns the child into another program. An engine
 * reports through onPost, which stores the final status in process-wide variables that
 * runEngineTask waits on. That status is not reset, so a process can run one engine task, and the
 * parent should run none before forking.
 */
#include "bench_child.h"

#include "engine.h"
#include "store/credentials.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <random>

namespace velmora::bench {
namespace {

std::mutex gMutex;
std::condition_variable gChanged;
// Guarded by gMutex. It stays -1 until a task ends, then holds 3 for success or 4 for failure.
int gFinalStatus = -1;

int8_t onPost(int64_t, VelmObject* message) {
    const auto progress = taskProgressOf(message);
    if (progress && (progress->status == 3 || progress->status == 4)) {
        std::lock_guard lock(gMutex);
        gFinalStatus = static_cast<int>(progress->status);
        if (progress->status == 4)
            std::fprintf(stderr, "engine: %s\n", qPrintable(progress->errorMessage));
        gChanged.notify_all();
    }
    return 1;
}

double seconds(const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

}  // namespace

// The message must be an array with the signal's name first and its encoded bytes second. The
// bytes are copied, so the result does not depend on the message's lifetime.
std::optional<bindings::TaskProgress> taskProgressOf(const VelmObject* message) {
    VelmObject** items = message->value.as_array.values;
    if (std::strcmp(items[0]->value.as_string, "TaskProgress") != 0)
        return std::nullopt;
    const QByteArray bytes(reinterpret_cast<const char*>(items[1]->value.as_bytes.values),
                           static_cast<qsizetype>(items[1]->value.as_bytes.length));
    return bindings::fromBytes<bindings::TaskProgress>(bytes);
}

ChildUsage inChild(const std::function<int()>& work) {
    const pid_t pid = ::fork();
    // _exit skips the exit handlers and stdio buffers inherited from the parent, whose pending
    // output would otherwise be written twice.
    if (pid == 0)
        ::_exit(work());
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    ChildUsage r;
    r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    r.cpuSeconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    r.peakRssKiB = usage.ru_maxrss;
    return r;
}

std::string makeBenchDir(const std::string& prefix) {
    const char* base = std::getenv("VELMORA_BENCH_DIR");
    std::string tmpl = std::string(base && *base                               ? base
                                   : std::filesystem::is_directory("/dev/shm") ? "/dev/shm"
                                                                               : "/tmp") +
                       "/" + prefix + "-XXXXXX";
    // mkdtemp fills in the XXXXXX in place, so it needs a writable buffer; the returned string is
    // a copy of it.
    return ::mkdtemp(tmpl.data());
}

int runEngineTask(const std::string& dataDir, const bindings::CreateTask& create,
                  const std::function<void(engine::Engine&)>& configure) {
    engine::EngineOptions options;
    options.dataDir = dataDir;
    options.credentials = std::make_shared<engine::MemoryCredentialStore>();
    options.nativeListener = false;
    engine::Engine engine(options);
    engine.preparePort(&onPost, 1);
    engine.start();
    if (configure)
        configure(engine);
    engine.receive("CreateTask", bindings::toBytes(create));
    // Declared after the engine, so the lock is released before the engine is destroyed, and a
    // post during shutdown can still take gMutex.
    std::unique_lock lock(gMutex);
    // The predicate also catches a status that came before the wait began. A timeout leaves -1,
    // which returns 1 like a failure.
    gChanged.wait_for(lock, std::chrono::minutes(10), [] { return gFinalStatus >= 0; });
    return gFinalStatus == 3 ? 0 : 1;
}

// Returns only when the program could not be started, so call it in a child: on success it
// replaces the whole process.
int execQuietly(std::vector<std::string> argv) {
    std::vector<char*> args;
    for (std::string& a : argv)
        args.push_back(a.data());
    args.push_back(nullptr);
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, STDOUT_FILENO);
    ::dup2(null, STDERR_FILENO);
    ::execvp(args[0], args.data());
    return 127;
}

// Sorts its own copy: {1, 2, 4, 9} gives 3, and no values give 0.
double median(std::vector<double> values) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

void makeSource(const std::string& path, int64_t size) {
    std::vector<char> block(1 << 20);
    // The fixed seed gives the same contents on every run.
    std::mt19937 gen(7);
    for (size_t i = 0; i < block.size(); i += 4) {
        const uint32_t v = gen();
        std::memcpy(block.data() + i, &v, 4);
    }
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    for (int64_t done = 0, index = 0; done < size;
         done += static_cast<int64_t>(block.size()), ++index) {
        std::memcpy(block.data(), &index, sizeof index);  // every block differs
        // The last block may be short: 2.5 MiB is written as 1, 1 and 0.5 MiB.
        const size_t n =
            static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(block.size()), size - done));
        if (::write(fd, block.data(), n) != static_cast<ssize_t>(n))
            std::abort();
    }
    ::close(fd);
    // Reading the file through once brings it into the page cache, so the first timed download
    // does not pay for the disk.
    const int in = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    while (::read(in, block.data(), block.size()) > 0) {
    }
    ::close(in);
}

std::vector<std::vector<double>> timeRounds(const std::vector<DownloadRun>& runs, int rounds,
                                            int64_t size) {
    using Clock = std::chrono::steady_clock;
    // Indexed like `runs`. Failed rounds are left out, so an entry can hold fewer than `rounds`
    // times or none.
    std::vector<std::vector<double>> seconds(runs.size());
    for (int round = 0; round < rounds; ++round) {
        for (size_t i = 0; i < runs.size(); ++i) {
            // A file left from before could otherwise pass the size check below.
            std::filesystem::remove(runs[i].output);
            const auto started = Clock::now();
            const ChildUsage usage = inChild(runs[i].work);
            const double s = std::chrono::duration<double>(Clock::now() - started).count();
            std::error_code ec;
            // With `ec`, a missing file yields the largest uintmax_t instead of throwing, so it
            // counts as failed.
            const bool ok = usage.ok && std::filesystem::file_size(runs[i].output, ec) ==
                                            static_cast<uintmax_t>(size);
            std::fprintf(stderr, "round %d: %-20s %7.2f s%s\n", round + 1, runs[i].name.c_str(), s,
                         ok ? "" : " (failed)");
            if (ok)
                seconds[i].push_back(s);
            std::filesystem::remove(runs[i].output);
        }
    }
    return seconds;
}

}  // namespace velmora::bench
