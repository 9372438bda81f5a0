// The settings and theme paths that run often: applying a whole configuration (new and repeated),
// building the kit theme (cached and not) and generating the segment colours.
#include "models/settings_provider.h"
#include "theme/app_theme.h"
#include "theme/segment_palette.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

namespace {

using namespace velmora;

// Every key of the table with a plausible value, plus as many keys of other subsystems.
QList<bindings::ConfigEntry> fullConfiguration(int variant) {
    QList<bindings::ConfigEntry> entries;
    for (const ConfigKeySpec& spec : configKeySpecs()) {
        const QString key = QString::fromUtf8(spec.key.data(), spec.key.size());
        QString value = QString::fromUtf8(spec.defaultText.data(), spec.defaultText.size());
        if (spec.form == ConfigForm::Whole)
            value = QString::number(variant + 7);
        if (spec.form == ConfigForm::CategoryList)
            value = CustomCategory::encodeList(CustomCategory::defaultCategories());
        entries.append({key, value});
    }
    for (int i = 0; i < static_cast<int>(kConfigKeyCount); ++i) {
        entries.append({QStringLiteral("component.other_%1").arg(i), QString(200, u'x')});
    }
    return entries;
}

void BM_ApplyNewConfiguration(benchmark::State& state) {
    SettingsProvider settings(false);
    // Two configurations that differ in every whole number, taken in turn: each apply changes.
    const QList<bindings::ConfigEntry> configurations[2] = {fullConfiguration(1),
                                                            fullConfiguration(2)};
    size_t turn = 0;
    for (auto _ : state) {
        settings.applyLoadedConfig(configurations[turn++ % 2]);
    }
}
BENCHMARK(BM_ApplyNewConfiguration);

void BM_ApplyUnchangedConfiguration(benchmark::State& state) {
    SettingsProvider settings(false);
    const auto entries = fullConfiguration(1);
    for (auto _ : state) {
        settings.applyLoadedConfig(entries);
    }
}
BENCHMARK(BM_ApplyUnchangedConfiguration);

void BM_BuildThemeCached(benchmark::State& state) {
    AppThemeCache cache;
    // Equal to the cached set, as after a provider setter that changed nothing visible.
    const VelmThemeTokens tokens = VelmThemeTokens::nord();
    for (auto _ : state) {
        benchmark::DoNotOptimize(cache.buildThemeFromTokens(tokens));
    }
}
BENCHMARK(BM_BuildThemeCached);

void BM_BuildThemeUncached(benchmark::State& state) {
    const VelmThemeTokens tokens = VelmThemeTokens::nord();
    for (auto _ : state) {
        benchmark::DoNotOptimize(makeAppTheme(tokens));
    }
}
BENCHMARK(BM_BuildThemeUncached);

void BM_GenerateSegmentColors(benchmark::State& state) {
    const VelmThemeTokens t = VelmThemeTokens::defaultLight();
    for (auto _ : state) {
        benchmark::DoNotOptimize(SegmentPalette::generate(t.accent, t.surface1, std::nullopt));
    }
}
BENCHMARK(BM_GenerateSegmentColors);

void BM_CachedSegmentColors(benchmark::State& state) {
    SegmentPalette palette;
    const VelmThemeTokens t = VelmThemeTokens::defaultLight();
    for (auto _ : state) {
        benchmark::DoNotOptimize(palette.colorsFor(t.accent, t.surface1, std::nullopt));
    }
}
BENCHMARK(BM_CachedSegmentColors);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
