// The resolved-page browser's model over a manifest of 100,000 files in nested folders: the
// rows of the root and of a deep folder, a search, the breadcrumb, a folder toggle and the
// chips, each rebuilt from the item list as every change of the browser does.
#include "models/manifest_model.h"

#include <benchmark/benchmark.h>

using namespace velmora;

namespace {

// Built once, on the first call, and then shared read-only by the benchmarks.
const ManifestItems& items() {
    static const ManifestItems list = [] {
        ManifestItems out;
        const char* exts[] = {"mp4", "mkv", "srt", "jpg", "txt", "iso", "flac", "zip", "nfo"};
        out.reserve(100000);
        for (int i = 0; i < 100000; ++i) {
            // The three parts repeat together every 40 * 25 * 4 = 4,000 files, which gives 4,000
            // leaf folders of 25 files each. File 1283 has 1283 % 40 = 3, 32 % 25 = 7 and 1 % 4 =
            // 1, so it lies in "show 3/season 7/disc 1".
            const QString path = QStringLiteral("show %1/season %2/disc %3")
                                     .arg(i % 40)
                                     .arg(i / 40 % 25)
                                     .arg(i / 1000 % 4);
            out.append({QStringLiteral("https://h/%1").arg(i),
                        QStringLiteral("file %1.%2").arg(i).arg(exts[i % 9]),
                        path,
                        i % 7 == 0 ? 0 : qint64(i) * 1000,
                        {}});
        }
        return out;
    }();
    return list;
}

void rowsAt(benchmark::State& state, const QString& dir, const QString& search) {
    // Taken before the loop, so neither the selection nor a first build of the item list is timed.
    const ManifestIdSet selected = manifestSelectAllVisible(items(), {"MP4"}, {});
    for (auto _ : state) {
        auto rows = manifestRowsAt(dir, {}, items(), search, selected, ManifestSortKey::size);
        benchmark::DoNotOptimize(rows);
    }
}

void BM_RowsOfTheRoot(benchmark::State& state) {
    rowsAt(state, {}, {});
}
void BM_RowsOfADeepFolder(benchmark::State& state) {
    // This folder exists in the list: it holds files 1283, 5283, 9283 and so on, 25 in all. The
    // path must keep matching the pattern in items().
    rowsAt(state, QStringLiteral("show 3/season 7/disc 1"), {});
}
void BM_Search(benchmark::State& state) {
    // The digits 99 occur in 3,691 of the numbers from 0 to 99,999, so the term fits a small part
    // of the file names.
    rowsAt(state, {}, QStringLiteral("99"));
}
void BM_BreadcrumbAndChips(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            buildManifestBreadcrumb(QStringLiteral("show 3/season 7"), {}, items(), {}));
        benchmark::DoNotOptimize(manifestTopExtensions(items()));
    }
}
// The result is not fed back, so each iteration toggles from the same starting state.
void BM_ToggleAFolder(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(
            manifestToggleDirSubtree(QStringLiteral("show 3"), {}, items(), {}, {}));
}

}  // namespace

BENCHMARK(BM_RowsOfTheRoot)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RowsOfADeepFolder)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Search)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BreadcrumbAndChips)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ToggleAFolder)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
