// Task list building and progress folding at the sizes a heavy user reaches.
#include "bench_tasks.h"
#include "bindings/bridge.h"
#include "models/download_controller.h"
#include "models/list_entity.h"
#include "models/list_sections.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <chrono>

using namespace velmora;
using namespace velmora::bindings;

namespace {

// The stored context carries no callbacks; a benchmark copies it and sets those it needs, reading
// `expanded` through a reference.
struct Fixture {
    QList<DownloadTask> tasks;
    ListBuildContext context;
    QSet<QString> expanded;
};

// The benchmark library may call one benchmark several times while it settles the iteration count,
// and the cache spares the repeated building. Map nodes do not move, so a returned reference stays
// valid when another count is added later.
const Fixture& fixture(int count) {
    static std::map<int, Fixture> cache;
    auto it = cache.find(count);
    if (it != cache.end())
        return it->second;
    Fixture f;
    for (const TaskInfo& info : bench::makeTaskInfos(count))
        f.tasks.append(DownloadTask::fromTaskInfo(info));
    // One group for each 500 tasks, rounded up: 10,000 tasks give g0 to g19, 100,000 give g0 to
    // g199, and a count of 0 gives none.
    for (int g = 0; g * 500 < count; ++g) {
        const QString id = QStringLiteral("g%1").arg(g);
        f.context.groups.insert(id, DownloadGroup{id, id, "https://src.example.org/p",
                                                  "/downloads/g", QDateTime::currentDateTime()});
        // Even-numbered groups are open and odd ones closed, which puts both states into one
        // build.
        if (g % 2 == 0)
            f.expanded.insert(id);
    }
    for (int q = 0; q < 5; ++q) {
        f.context.queues.append(DownloadQueue{.queueId = QStringLiteral("q%1").arg(q),
                                              .name = QStringLiteral("Queue %1").arg(q),
                                              .sortOrder = q});
    }
    // `f` has been moved from here, so the reference must come from the map's own element.
    return cache.emplace(count, std::move(f)).first->second;
}

void BM_BuildSections(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    const auto groupBy = static_cast<ViewGroupBy>(state.range(1));
    const Fixture& f = fixture(count);
    // The fixture is shared and const, so the callbacks go into a copy. The lambda's reference to
    // `f` holds because the cache lives until the program ends.
    ListBuildContext context = f.context;
    context.isGroupExpanded = [&f](const QString& id) { return f.expanded.contains(id); };
    context.isDirCollapsed = [](const QString&, const QString&) { return false; };
    const ViewPrefs prefs = ViewPrefs{}.copyWith({.groupBy = groupBy});
    // One builder for all the builds, as the controller keeps one; a screen holds the sections
    // of the last build while the next one is made.
    SectionBuilder builder;
    QList<ListSection> shown;
    for (auto _ : state) {
        builder.build(f.tasks, {}, prefs, context);
        // Assigning inside the timed loop means that letting go of the previous build's sections
        // counts as part of the cost.
        shown = builder.sections();
        benchmark::DoNotOptimize(shown);
    }
    state.SetLabel(enumName(groupBy).toStdString());
}

void sectionArgs(benchmark::internal::Benchmark* b) {
    for (int count : {10000, 100000}) {
        // The grouping travels as a plain integer and is cast back in BM_BuildSections, which
        // relies on the enum's values running from 0 without gaps.
        for (int g = 0; g < static_cast<int>(enumCount<ViewGroupBy>()); ++g)
            b->Args({count, g});
    }
}
BENCHMARK(BM_BuildSections)->Apply(sectionArgs)->Unit(benchmark::kMillisecond);

// A sort key other than smart also orders the sections.
void BM_BuildSectionsByName(benchmark::State& state) {
    const Fixture& f = fixture(static_cast<int>(state.range(0)));
    ListBuildContext context = f.context;
    const ViewPrefs prefs =
        ViewPrefs{}.copyWith({.groupBy = ViewGroupBy::date, .sortKey = ViewSortKey::name});
    for (auto _ : state) {
        benchmark::DoNotOptimize(buildListSections(f.tasks, prefs, context));
    }
}
BENCHMARK(BM_BuildSectionsByName)->Arg(10000)->Unit(benchmark::kMillisecond);

// 100,000 progress events through the real stream into a controller holding 10,000 tasks, with
// one listener attached as a screen would be.
void BM_ApplyProgress(benchmark::State& state) {
    // Installed before the controller exists, so whatever the controller asks of the engine from
    // its start meets the null one.
    setEngineLibrary(std::make_unique<bench::NullEngine>());
    DownloadController controller;
    int notified = 0;
    QObject::connect(&controller, &DownloadController::changed, [&] { ++notified; });
    // The task list is sent and flushed ahead of the timed part; otherwise the first progress
    // event would also pay for loading 10,000 tasks.
    signalStream<AllTasks>().add(SignalPack<AllTasks>{AllTasks{bench::makeTaskInfos(10000)}});
    Microtasks::flush();

    constexpr int kEvents = 100000;
    QList<SignalPack<TaskProgress>> events;
    events.reserve(kEvents);
    for (int i = 0; i < kEvents; ++i) {
        TaskProgress p;
        // 7919 shares no factor with 10,000, so the ids jump about (0, 7919, 5838, ...) and each
        // comes up once before any repeats: ten events per task in all. The largest product,
        // 99,999 * 7919 = 791,892,081, still fits an int.
        p.taskId = QStringLiteral("task-%1").arg((i * 7919) % 10000);
        p.status = 1;
        // Repeated events for one task differ: task-0 gets 0, 10,000, 20,000 and so on. Every pass
        // replays the same list, so the values drop back when a new pass starts.
        p.downloadedBytes = i;
        p.totalBytes = 1 << 30;
        p.speed = 1000 + i;
        events.append(SignalPack<TaskProgress>{std::move(p)});
    }
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        for (const auto& event : events) {
            signalStream<TaskProgress>().add(event);
            // Flushing after each event puts its delivery inside the measured time, one event at a
            // time, and leaves no backlog for the end of the loop.
            Microtasks::flush();
        }
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    state.SetItemsProcessed(state.iterations() * kEvents);
    // A plain number in microseconds; the reporter adds no unit of its own to it.
    state.counters["us_per_event"] = seconds * 1e6 / (double(state.iterations()) * kEvents);
    // The controller is disposed before the bridge it listens through is reset.
    controller.dispose();
    resetBridgeForTests();
    benchmark::DoNotOptimize(notified);
}
// A fixed count keeps the library from calling the function again to find one, so the costly setup
// is not repeated for that.
BENCHMARK(BM_ApplyProgress)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
