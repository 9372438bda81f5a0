// The detail panel's one-second tick on a task of 256 segments: the progress model built anew
// from the task, then the progress section painted 664 wide (a 650-wide grid of 20 rows, the bar
// and the summary). Measured twice: with the segments moving on every tick (the grid drawn anew)
// and with only the figures changing (the grid taken from its picture). Prints the median and
// 95th percentile and worst time per tick after a short warm-up; the target is below 2 ms.
#include "i18n/i18n_instance.h"
#include "models/download_task.h"
#include "theme/app_theme.h"
#include "widgets/detail/progress_section.h"
#include "widgets/kit/kit_style.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace velmora;

namespace {

constexpr qint64 kTotal = 4'000'000'000;
constexpr int kSegments = 256;

DownloadTask taskAt(int tick, bool moveSegments) {
    QList<SegmentData> segments;
    const qint64 length = kTotal / kSegments;
    for (int i = 0; i < kSegments; ++i) {
        const qint64 done = (length * ((i * 7 + (moveSegments ? tick : 0)) % 100)) / 100;
        segments.append({i, i * length, (i + 1) * length - 1, done});
    }
    return DownloadTask(DownloadTaskFields{.id = "t",
                                           .url = "https://example.com/big.iso",
                                           .fileName = "big.iso",
                                           .status = TaskStatus::downloading,
                                           .downloadedBytes = kTotal / 3 + tick,
                                           .totalBytes = kTotal,
                                           .speed = 10'000'000 + tick,
                                           .segments = segments});
}

struct Figures {
    double median;
    double p95;
    double worst;
};

Figures run(ProgressSection& section, QImage& image, bool moveSegments) {
    const S s = I18nInstance::main().currentS();
    std::vector<double> ms;
    constexpr int kWarmUp = 5;  // font and pixmap caches fill on the first paints
    for (int tick = 0; tick < 400 + kWarmUp; ++tick) {
        const DownloadTask task = taskAt(tick, moveSegments);
        QElapsedTimer timer;
        timer.start();
        section.setModel(buildProgressModel(s, task, false, {}, std::nullopt, QDateTime()));
        QPainter painter(&image);
        section.render(&painter);
        painter.end();
        if (tick >= kWarmUp)
            ms.push_back(timer.nsecsElapsed() / 1e6);
    }
    std::sort(ms.begin(), ms.end());
    return {ms[ms.size() / 2], ms[ms.size() * 95 / 100], ms.back()};
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    I18nInstance::main().store().load();
    I18nInstance::main().setCurrent(QStringLiteral("en"));
    QWidget root;
    root.setAttribute(Qt::WA_DontShowOnScreen);
    root.resize(700, 600);
    new VelmThemeScope(&root, VelmThemeTokens::defaultLight(), 1.0);
    auto* section = new ProgressSection(&root);
    section->setModel(buildProgressModel(I18nInstance::main().currentS(), taskAt(0, true), false,
                                         {}, std::nullopt, QDateTime()));
    section->setGeometry(0, 0, 664, section->heightForWidth(664));
    root.show();
    QImage image(section->size(), QImage::Format_ARGB32_Premultiplied);
    std::printf("grid: %d columns x %d rows\n", section->grid().columns, section->grid().rows);
    const Figures moving = run(*section, image, true);
    const Figures still = run(*section, image, false);
    std::printf("tick with moving segments: median %.3f ms, p95 %.3f ms, worst %.3f ms\n",
                moving.median, moving.p95, moving.worst);
    std::printf("tick with still segments:  median %.3f ms, p95 %.3f ms, worst %.3f ms\n",
                still.median, still.p95, still.worst);
    return moving.median < 2.0 ? 0 : 1;
}
