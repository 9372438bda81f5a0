/*
 * Turns lists of stream qualities and variants into display order, labels and default picks. The
 * functions depend on their arguments alone and keep no state. Orders and picks are positions in
 * the list passed in, so a caller must apply them to that same list.
 */
#include "models/prompt_options.h"

#include "models/download_task.h"

#include <algorithm>
#include <numeric>

namespace velmora {

namespace {

QString resolutionText(qint64 width, qint64 height) {
    return QString::number(width) + u'x' + QString::number(height);
}

}  // namespace

// Units are decimal and the unit is chosen before rounding: 5200000 gives "5.2 Mbps", while 999999
// stays below the first limit and gives "1000 Kbps".
QString formatHlsBandwidth(qint64 bps) {
    if (bps >= 1000000)
        return QString::number(double(bps) / 1e6, 'f', 1) + QStringLiteral(" Mbps");
    if (bps >= 1000)
        return QString::number(double(bps) / 1e3, 'f', 0) + QStringLiteral(" Kbps");
    return QString::number(bps) + QStringLiteral(" bps");
}

QString formatHlsResolution(qint64 width, qint64 height) {
    if (width == 0 || height == 0)
        return {};
    const QString wh = resolutionText(width, height);
    // The height alone picks the label, and the first limit reached wins: 1920x800 becomes "720p
    // (1920x800)". Below 360 there is no label and only the size is shown.
    const char* klass = height >= 2160   ? "4K"
                        : height >= 1440 ? "2K"
                        : height >= 1080 ? "1080p"
                        : height >= 720  ? "720p"
                        : height >= 480  ? "480p"
                        : height >= 360  ? "360p"
                                         : nullptr;
    return klass ? QString::fromLatin1(klass) + QStringLiteral(" (") + wh + u')' : wh;
}

QList<int> hlsQualityOrder(const QList<bindings::HlsQualityOption>& options) {
    // Sorts positions rather than options: bandwidths 800, 5200, 800 give [1, 0, 2].
    QList<int> order(options.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&](int a, int b) { return options[a].bandwidth > options[b].bandwidth; });
    return order;
}

std::optional<int> hlsAutoChoice(const QList<bindings::HlsQualityOption>& options) {
    if (options.isEmpty())
        return std::nullopt;
    int best = -1;
    // Starting at 0 with a strict comparison means that options without a positive bandwidth never
    // win; if all are like that, best stays -1 and position 0 is returned.
    qint64 bestBandwidth = 0;
    for (int i = 0; i < options.size(); ++i) {
        if (options[i].bandwidth > bestBandwidth) {
            best = i;
            bestBandwidth = options[i].bandwidth;
        }
    }
    return best < 0 ? 0 : best;
}

QString variantDetailLine(const bindings::ResolveVariantOption& o) {
    QStringList parts;
    if (!o.detail.isEmpty())
        parts.append(o.detail);
    if (o.width >= 1 && o.height >= 1)
        parts.append(resolutionText(o.width, o.height));
    if (o.bandwidth >= 1)
        parts.append(formatHlsBandwidth(o.bandwidth));
    if (o.size > 0)
        parts.append(DownloadTask::formatBytes(o.size));
    return parts.join(QStringLiteral(" · "));
}

std::optional<int> variantDefaultPosition(const QList<bindings::ResolveVariantOption>& options,
                                          qint64 defaultIndex) {
    for (int i = 0; i < options.size(); ++i) {
        // Compares the option's own index, which need not be its position: for indices 10, 20, 30
        // a default of 20 gives 1.
        if (options[i].index == defaultIndex)
            return i;
    }
    return std::nullopt;
}

}  // namespace velmora
