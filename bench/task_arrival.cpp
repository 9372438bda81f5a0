// What a task list costs from the moment it arrives: the values made from the engine's records,
// and the first build grouped by site over values that have never been grouped before.
#include "bench_tasks.h"
#include "models/list_entity.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

using namespace velmora;
using namespace velmora::bindings;

namespace {

const QList<TaskInfo>& infos(int count) {
    static std::map<int, QList<TaskInfo>> cache;
    auto it = cache.find(count);
    if (it == cache.end())
        it = cache.emplace(count, bench::makeTaskInfos(count)).first;
    return it->second;
}

QList<DownloadTask> arrived(const QList<TaskInfo>& list) {
    QList<DownloadTask> tasks;
    tasks.reserve(list.size());
    for (const TaskInfo& info : list)
        tasks.append(DownloadTask::fromTaskInfo(info));
    return tasks;
}

// The values of a whole snapshot, as the controller makes them on arrival.
void BM_TasksFromSnapshot(benchmark::State& state) {
    const QList<TaskInfo>& list = infos(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        QList<DownloadTask> tasks = arrived(list);
        benchmark::DoNotOptimize(tasks.data());
        state.PauseTiming();
        tasks.clear();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * list.size());
}
BENCHMARK(BM_TasksFromSnapshot)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// The first grouping by site of values fresh from a snapshot (made outside the timing).
void BM_FirstBuildBySite(benchmark::State& state) {
    const QList<TaskInfo>& list = infos(static_cast<int>(state.range(0)));
    const ViewPrefs prefs = ViewPrefs{}.copyWith({.groupBy = ViewGroupBy::site});
    const ListBuildContext context;
    for (auto _ : state) {
        state.PauseTiming();
        QList<DownloadTask> tasks = arrived(list);
        state.ResumeTiming();
        QList<ListSection> sections = buildListSections(tasks, prefs, context);
        benchmark::DoNotOptimize(sections.data());
        state.PauseTiming();
        sections.clear();
        tasks.clear();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_FirstBuildBySite)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
