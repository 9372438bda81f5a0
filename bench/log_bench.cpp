// The file log's cost per entry, masking the text that leaves the application, and exporting a
// full log folder (the default 10 MiB cap) into the ZIP archive.
#include "base/log.h"
#include "base/log_sanitize.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

using velmora::LogService;

// A day of typical lines, with the things the masking rules look for now and then.
QString sampleLog(qsizetype bytes) {
    QString text;
    // The text ends with the first round that reaches the wanted size, so it overshoots by at most
    // one round's lines. The lines are plain ASCII, so the character count is also the UTF-8 byte
    // count.
    for (int i = 0; text.size() < bytes; ++i) {
        // Round 26 gives the time 14:03:27.026, task=3f2b001a and downloaded=1703936. The product
        // is int arithmetic, so it stays in range only while i is below 32768.
        text += QStringLiteral("14:03:27.%1 [DownloadCtrl] progress task=3f2b%2 downloaded=%3\n")
                    .arg(i % 1000, 3, 10, QLatin1Char('0'))
                    .arg(i, 4, 16, QLatin1Char('0'))
                    .arg(i * 65536);
        if (i % 50 == 0) {
            text += QStringLiteral(
                "14:03:28.000 [Net] GET https://cdn.example.org/file.bin?"
                "expires=1700000000&signature=abcdef0123456789abcdef0123"
                "456789 Cookie: sid=1; theme=dark\n");
        }
        if (i % 70 == 0) {
            text += QStringLiteral("14:03:29.000 [Task] saved to /home/alice/Downloads/a.iso\n");
        }
    }
    return text;
}

// Points the application's data folder at a temporary one for the life of the object. The member
// dir is built before the constructor body reads its path, and the variable is unset before dir is
// destroyed.
class TempData {
public:
    TempData() { qputenv("VELMORA_DATA_DIR", dir.path().toUtf8()); }
    ~TempData() { qunsetenv("VELMORA_DATA_DIR"); }
    QTemporaryDir dir;
};

void BM_LogEntry(benchmark::State& state) {
    TempData data;
    // TempData must come first, so that the variable is set before init runs.
    LogService::resetForTests();
    LogService::instance().init();
    const QString message =
        QStringLiteral("progress task=3f2b0001 downloaded=123456789 speed=4.2MB/s");
    for (auto _ : state)
        velmora::logInfo(QStringLiteral("DownloadCtrl"), message);
    // Runs while data is still alive, so the service is reset before its folder goes away.
    LogService::resetForTests();
}
BENCHMARK(BM_LogEntry)->Unit(benchmark::kMicrosecond);

void BM_SanitizeOneMiB(benchmark::State& state) {
    const QString text = sampleLog(1024 * 1024);
    for (auto _ : state)
        benchmark::DoNotOptimize(velmora::sanitizeLogContent(text));
    // Counting characters as bytes holds because the sample is ASCII.
    state.SetBytesProcessed(state.iterations() * text.size());
}
BENCHMARK(BM_SanitizeOneMiB)->Unit(benchmark::kMillisecond);

void BM_ExportTenMiB(benchmark::State& state) {
    TempData data;
    const QString logs = data.dir.path() + QStringLiteral("/logs");
    QDir().mkpath(logs);
    // The 4096 spare bytes absorb the overshoot of sampleLog, so each file stays under 2 MiB and
    // the five together under 10 MiB.
    const QByteArray part = sampleLog(2 * 1024 * 1024 - 4096).toUtf8();
    // Days 10 to 14 make five files and need no zero padding in the name. The factor 5 in the byte
    // count below must follow this range.
    for (int day = 10; day < 15; ++day) {
        QFile f(logs + QStringLiteral("/velmora_2026-01-%1.log").arg(day));
        f.open(QIODevice::WriteOnly);
        f.write(part);
    }
    LogService::resetForTests();
    // The archive lies beside the logs folder, not in it, and each iteration exports to the same
    // path.
    const QString target = data.dir.path() + QStringLiteral("/export.zip");
    for (auto _ : state)
        benchmark::DoNotOptimize(LogService::instance().exportLogs(target));
    state.SetBytesProcessed(state.iterations() * part.size() * 5);
}
BENCHMARK(BM_ExportTenMiB)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
