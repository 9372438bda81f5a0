// The manager dialog judges a source's whole item list on every keystroke in a filter field:
// 10,000 items under a rule of 20 include and 20 exclude alternatives, smart episodes on, in
// keyword and in expression mode. Target: under 20 ms per run.
#include "models/rss_filter.h"

#include <QStringList>

#include <benchmark/benchmark.h>

namespace {

using velmora::RssFilterRule;

QList<velmora::bindings::RssItemEntry> feedItems(int count) {
    static const char* const shows[] = {"Night Harbor", "某剧", "The Long Road", "Orbit Crew"};
    static const char* const tags[] = {"[1080p]", "[720p][WEB-DL]", "BluRay x264", "[字幕组] HEVC"};
    QList<velmora::bindings::RssItemEntry> items;
    items.reserve(count);
    for (int i = 0; i < count; ++i) {
        velmora::bindings::RssItemEntry item{};
        // The same remainder picks the title form and the show, so each show keeps one form. Item
        // 5 becomes "某剧 - 05 [720p][WEB-DL]" with a size of 250 MiB.
        const int form = i % 4;
        const QString show = QString::fromUtf8(shows[i % 4]);
        // Numbers repeat every 300 items. As 300 is a multiple of 4, the same show gets the same
        // episode again, but with another tag, since i / 4 has moved on by 75. The extras use i
        // itself and stay unique.
        const int ep = i % 300;
        if (form == 0)
            item.title = QStringLiteral("%1.S01E%2.%3").arg(show).arg(ep, 2, 10, QChar('0'));
        else if (form == 1)
            item.title = QStringLiteral("%1 - %2 ").arg(show).arg(ep, 2, 10, QChar('0'));
        else if (form == 2)
            item.title = QStringLiteral("%1 第%2话 ").arg(show).arg(ep);
        else
            item.title = QStringLiteral("%1 extras %2 ").arg(show).arg(i);
        item.title += QString::fromUtf8(tags[(i / 4) % 4]);
        // The qint64 comes first because the largest size, 49 * 50 MiB, does not fit in a 32-bit
        // int. Every 50th item has size 0.
        item.size = qint64(i % 50) * 50 * 1024 * 1024;
        items.append(item);
    }
    return items;
}

// Joins 20 numbered alternatives with "|". For the stem "cam" and number 3 the keyword form is
// "cam 3" and the expression form is "cam\s*3\b", where \b keeps 1 from matching the start of 10.
QString alternatives(const char* stem, bool regex) {
    QStringList parts;
    for (int i = 0; i < 20; ++i)
        parts.append(regex ? QStringLiteral("%1\\s*%2\\b").arg(QLatin1String(stem)).arg(i)
                           : QStringLiteral("%1 %2").arg(QLatin1String(stem)).arg(i));
    return parts.join(u'|');
}

void run(benchmark::State& state, bool regex) {
    const auto items = feedItems(10000);
    RssFilterRule rule;
    // The joined list has no trailing bar, so the extra words bring their own. They hold no
    // special characters and read the same in both modes.
    rule.includeKeywords = alternatives("s01e", regex) + QStringLiteral("|harbor|road|某剧");
    rule.excludeKeywords = alternatives("cam", regex);
    // Must agree with the flag given to alternatives(), which wrote the patterns for that mode.
    rule.useRegex = regex;
    rule.smartEpisode = true;
    rule.minSize = 1;
    for (auto _ : state)
        benchmark::DoNotOptimize(velmora::evaluateRssBatch(items, rule));
    state.SetItemsProcessed(state.iterations() * items.size());
}

void BM_KeywordRule(benchmark::State& state) {
    run(state, false);
}
void BM_RegexRule(benchmark::State& state) {
    run(state, true);
}

BENCHMARK(BM_KeywordRule)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RegexRule)->Unit(benchmark::kMillisecond);

}  // namespace

// Defines main, so it has to stand outside the unnamed namespace.
BENCHMARK_MAIN();
