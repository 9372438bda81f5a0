// The engine bridge under load: encoding and decoding a full task list, and a burst of progress
// events through the real receive port, decoding and stream delivery.
#include "bindings/bridge.h"
#include "bindings/engine_post.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <thread>

namespace {

using namespace velmora::bindings;

// Both numbers are zero-padded hex, so the id keeps the 36 characters of a UUID: i = 1 gives
// 3f2b0001-9c1e-4e7a-b2d4-000000001eef. The same i gives the same id, which lets events share a
// task.
QString uuidLike(int i) {
    return QStringLiteral("3f2b%1-9c1e-4e7a-b2d4-%2")
        .arg(i, 4, 16, QLatin1Char('0'))
        .arg(i * 7919, 12, 16, QLatin1Char('0'));
}

// All values derive from i, so two runs encode the same list. The remainders mix the cases: i = 3
// has status 3 and a completion time, i = 17 has status 5 and an error text. Progress does not
// follow the status.
TaskInfo realisticTask(int i) {
    TaskInfo t;
    t.id = uuidLike(i);
    t.url = QStringLiteral("https://downloads.example.org/releases/v%1/package-%2-x86_64.tar.gz")
                .arg(i % 40)
                .arg(i);
    t.fileName = QStringLiteral("package-%1-x86_64.tar.gz").arg(i);
    t.saveDir = QStringLiteral("/home/user/Downloads/Software");
    t.status = i % 6;
    // Multiplied before dividing, in 64 bits: i = 7 goes through 5138022400, past 32 bits, to
    // 513802240.
    t.downloadedBytes = 734003200LL * (i % 10) / 10;
    t.totalBytes = 734003200LL;
    t.errorMessage = i % 17 == 0 ? QStringLiteral("connection reset by peer") : QString();
    t.createdAt = QString::number(1700000000 + i);
    t.queueId = i % 3 == 0 ? QStringLiteral("later") : QStringLiteral("main");
    t.completedAt = t.status == 3 ? QString::number(1700100000 + i) : QString();
    t.configuredSegments = 8;
    t.queueOrder = i;
    t.seedingStatus = 0;
    t.seedRatioLimitMilli = -2;
    t.seedPostRatioLimitMilli = -2;
    t.seedTimeLimitMinutes = -2;
    t.seedInactiveTimeLimitMinutes = -2;
    t.referrer = QStringLiteral("https://example.org/downloads");
    t.originUrl = t.url;
    t.autoRoute = QStringLiteral("direct");
    return t;
}

AllTasks realisticAllTasks(int count) {
    AllTasks all;
    all.tasks.reserve(count);
    for (int i = 0; i < count; ++i)
        all.tasks.append(realisticTask(i));
    return all;
}

// The events go round 200 ids, so a burst of 100000 holds 500 for each task, with a byte count
// that grows from one to the next.
TaskProgress realisticProgress(int i) {
    TaskProgress p;
    p.taskId = uuidLike(i % 200);
    p.status = 1;
    p.downloadedBytes = 1048576LL * i;
    p.totalBytes = 734003200LL;
    p.speed = 12582912;
    p.fileName = QStringLiteral("ubuntu-24.04-desktop-amd64.iso");
    p.saveDir = QStringLiteral("/home/user/Downloads");
    p.url = QStringLiteral("https://releases.example.org/24.04/ubuntu-24.04-desktop-amd64.iso");
    return p;
}

constexpr int kTasks = 10000;
constexpr int kBurst = 100000;

void BM_AllTasksEncode(benchmark::State& state) {
    const AllTasks all = realisticAllTasks(kTasks);
    qint64 bytes = 0;
    for (auto _ : state) {
        const QByteArray encoded = toBytes(all);
        bytes = encoded.size();
        benchmark::DoNotOptimize(encoded.data());
    }
    state.SetItemsProcessed(state.iterations() * kTasks);
    state.SetBytesProcessed(state.iterations() * bytes);
}
BENCHMARK(BM_AllTasksEncode)->Unit(benchmark::kMillisecond);

void BM_AllTasksDecode(benchmark::State& state) {
    const QByteArray encoded = toBytes(realisticAllTasks(kTasks));
    for (auto _ : state) {
        // On the heap so that reset() can end the list while the clock is paused; a plain local
        // would be destroyed at the end of the loop body, after timing has resumed.
        auto all = std::make_unique<AllTasks>(fromBytes<AllTasks>(encoded));
        benchmark::DoNotOptimize(all->tasks.data());
        // Releasing the list is the receiver's cost, not the decoder's.
        state.PauseTiming();
        all.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kTasks);
    state.SetBytesProcessed(state.iterations() * encoded.size());
}
BENCHMARK(BM_AllTasksDecode)->Unit(benchmark::kMillisecond);

// Stands in for the engine: keeps the post function it is given.
class BenchEngine final : public EngineLibrary {
public:
    void preparePort(VelmPostFn post, int64_t portId) override {
        post_ = post;
        portId_ = portId;
    }
    void start() override {}
    void send(const std::string&, QByteArrayView, QByteArrayView) override {}

    void post(const QByteArray& bytes) const {
        postEngineMessage(post_, portId_, "TaskProgress", bytes);
    }

private:
    VelmPostFn post_ = nullptr;
    int64_t portId_ = 0;
};

// One burst, encoded ahead of the timing, and a listener that counts what arrives. The listener
// captures `this`, so the fixture must stay at one address while subscribed.
struct BurstFixture {
    BenchEngine* engine;
    std::vector<QByteArray> messages;
    qint64 delivered = 0;
    Subscription subscription;

    BurstFixture() {
        resetBridgeForTests();
        auto owned = std::make_unique<BenchEngine>();
        // The pointer is taken before the move because setEngineLibrary receives the ownership;
        // the fixture only borrows the engine to post through it.
        engine = owned.get();
        setEngineLibrary(std::move(owned));
        initializeEngine(signalHandlers());
        messages.reserve(kBurst);
        for (int i = 0; i < kBurst; ++i)
            messages.push_back(toBytes(realisticProgress(i)));
        subscription = signalStream<TaskProgress>().listen([this](const auto& pack) {
            benchmark::DoNotOptimize(pack.message.downloadedBytes);
            ++delivered;
        });
    }
    ~BurstFixture() {
        subscription.cancel();
        resetBridgeForTests();
    }

    // The count is checked between passes of the event loop, and one pass may deliver many
    // messages. A target already reached returns at once; one larger than what gets posted would
    // wait forever.
    void runLoopUntil(qint64 target) {
        // Sleeps while nothing is posted, so CPU time is the event loop's work alone.
        while (delivered < target)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
};

// Decoding and delivering: the event loop's share of each message. Posting is not timed.
void BM_TaskProgressBurstDecodeDeliver(benchmark::State& state) {
    BurstFixture f;
    f.runLoopUntil(0);
    for (auto _ : state) {
        state.PauseTiming();
        // The count runs on across iterations, so the target is relative: the second iteration
        // starts at 100000 and waits for 200000.
        const qint64 target = f.delivered + kBurst;
        for (const QByteArray& bytes : f.messages)
            f.engine->post(bytes);
        state.ResumeTiming();
        f.runLoopUntil(target);
    }
    // The library multiplies by the iterations and divides by the measured time; inverted, the
    // rate becomes seconds per message. A burst in 0.05 s gives 2000000 a second, or 5e-7 s (500
    // ns) each.
    state.counters["msgs/s"] =
        benchmark::Counter(kBurst, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["ns/msg"] = benchmark::Counter(
        kBurst, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_TaskProgressBurstDecodeDeliver)->Unit(benchmark::kMillisecond);

// The whole road: the engine posts from its own thread while the event loop drains.
void BM_TaskProgressBurstFromEngineThread(benchmark::State& state) {
    BurstFixture f;
    f.runLoopUntil(0);
    for (auto _ : state) {
        const qint64 target = f.delivered + kBurst;
        std::thread producer([&f] {
            for (const QByteArray& bytes : f.messages)
                f.engine->post(bytes);
        });
        f.runLoopUntil(target);
        // Destroying a std::thread that is still joinable ends the program, so the join is needed
        // even though every message has arrived.
        producer.join();
    }
    state.counters["msgs/s"] =
        benchmark::Counter(kBurst, benchmark::Counter::kIsIterationInvariantRate);
}
// The event loop's thread may sleep while the producer works, and its CPU time would leave that
// out; wall time covers both.
BENCHMARK(BM_TaskProgressBurstFromEngineThread)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    // Initialize has removed the flags it knows, so an argument still left is unknown and stops
    // the run.
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
