// The download forms parse their whole entry box on every edit: the new-download dialog's box of
// pasted links with option lines (strict), a text file with links inside running text (loose, as
// imported), and the quick form's box.
#include "models/entry_parser.h"
#include "models/quick_download_entry.h"

#include <QString>

#include <benchmark/benchmark.h>

namespace {

QString entryBox(int links) {
    QString text;
    for (int i = 0; i < links; ++i) {
        text += QStringLiteral("https://mirror%1.example.org/releases/v%2/package-%2.tar.gz\n")
                    .arg(i % 7)
                    .arg(i);
        if (i % 3 == 0)
            text += QStringLiteral("  out=package-%1.tgz\n  checksum=sha-256=%2\n")
                        .arg(i)
                        .arg(QString(64, QLatin1Char('a')));
        if (i % 10 == 0)
            text += QStringLiteral("# batch %1\n\n").arg(i);
    }
    return text;
}

QString runningText(int links) {
    QString text;
    for (int i = 0; i < links; ++i)
        text += QStringLiteral("Item %1 is at (https://files.example.com/a/%1.iso), mirror ok.\n")
                    .arg(i);
    return text;
}

void BM_StrictEntryBox(benchmark::State& state) {
    const QString text = entryBox(int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(velmora::parseEntries(text));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_StrictEntryBox)->Arg(10)->Arg(1000)->Arg(10000);

void BM_LooseImportedText(benchmark::State& state) {
    const QString text = runningText(int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(velmora::parseEntries(text, true));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_LooseImportedText)->Arg(1000)->Arg(10000);

void BM_QuickEntryBox(benchmark::State& state) {
    const QString text = entryBox(int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(velmora::parseQuickDownloadEntries(text));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_QuickEntryBox)->Arg(10)->Arg(1000)->Arg(10000);

}  // namespace

BENCHMARK_MAIN();
