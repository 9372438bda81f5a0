/*
 * Maps a download's byte ranges onto two pictures, a bar and a grid of small cells. The bar scales
 * each segment by its share of the total, while the grid samples one byte per cell and takes the
 * colour of the segment holding that byte. The grid's geometry comes first, since its cell count
 * decides how many samples are taken. Segment ends are inclusive, so a length is end - start + 1,
 * and bytes count as arriving in order from a segment's start.
 */
#include "widgets/detail/segment_map.h"

#include "theme/app_colors.h"
#include "theme/app_metrics.h"

#include <QPainter>
#include <QPainterPath>

#include <QHash>

#include <algorithm>
#include <cmath>
#include <queue>
#include <vector>

namespace velmora {

// A width of 100 gives floor(15.38) = 15 columns. Two segments give 10 rows, one is raised to 8
// and six are capped at 20. The last row has no gap below it, so 10 rows are 63.5 high. A width
// under one pitch gives no cells, and the grid painter then draws nothing.
GridGeometry segmentGridGeometry(double width, qsizetype segmentCount) {
    GridGeometry g;
    g.columns = width >= kGridPitch ? int(std::floor(width / kGridPitch)) : 0;
    g.rows = int(std::clamp<qsizetype>(3 * segmentCount + 4, 8, 20));
    g.cellCount = g.columns * g.rows;
    g.height = g.rows * kGridPitch - kGridGap;
    return g;
}

double pendingCellAlpha(const AppColors& colors, const AppMetrics& metrics) {
    return relativeLuminance(colors.tokens().background) >= 0.5 ? metrics.alphaActive()
                                                                : metrics.alphaMuted();
}

QColor segmentColor(qint64 index, const QList<Argb>& palette, const QColor& accent, bool bt) {
    if (bt)
        return accent;
    // Keeps the modulo below from dividing by zero.
    if (palette.isEmpty())
        return QColor::fromRgba(0xFF3B82F6);
    return toQColor(palette[std::abs(index) % palette.size()]);
}

bool hasSegmentMap(const DownloadTask& task) {
    return task.segments() && !task.segments()->isEmpty() && task.totalBytes() >= 1;
}

QList<SegmentData> shownSegments(const DownloadTask& task) {
    QList<SegmentData> segments = task.segments().value_or(QList<SegmentData>());
    if (task.status() == TaskStatus::completed && hasSegmentMap(task)) {
        for (SegmentData& seg : segments)
            seg.downloaded = seg.end - seg.start + 1;
    }
    return segments;
}

std::optional<GridCell> gridCellAt(const QList<SegmentData>& segments, qint64 total, int cellCount,
                                   int cell) {
    const double t = double(total);
    const qint64 s = qint64(std::round(cell * t / cellCount));
    const qint64 e = qint64(std::round((cell + 1) * t / cellCount));
    // The middle byte of the cell's share: with 1000 bytes in 8 cells, cell 1 spans 125 to 249 and
    // samples byte 187. With fewer bytes than cells, neighbouring cells sample the same byte.
    const qint64 m = (s + e - 1) / 2;
    for (qsizetype i = 0; i < segments.size(); ++i) {
        const SegmentData& seg = segments[i];
        if (seg.start <= m && m <= seg.end)
            return GridCell{i, m - seg.start < seg.downloaded};
    }
    return std::nullopt;
}

void paintSegmentBar(QPainter& p, const QRectF& rect, const SegmentPaintInput& in) {
    p.save();
    p.setPen(Qt::NoPen);
    p.setBrush(in.track);
    p.drawRoundedRect(rect, 3, 3);
    if (in.total > 0) {
        const double w = rect.width();
        for (const SegmentData& seg : in.segments) {
            const qint64 length = seg.end - seg.start + 1;
            // An empty or reversed range would divide by zero or give a negative width.
            if (length <= 0)
                continue;
            const double f = std::clamp(double(seg.downloaded) / double(length), 0.0, 1.0);
            // With 1000 bytes on a bar 200 wide, segment 500..999 holding 250 bytes is drawn 50
            // wide from x = 100.
            const double width = double(length) / double(in.total) * w * f;
            if (width <= 0)
                continue;
            const double x = double(seg.start) / double(in.total) * w;
            p.fillRect(QRectF(rect.left() + x, rect.top(), width, rect.height()),
                       segmentColor(seg.index, in.palette, in.accent, in.bt));
        }
    }
    p.restore();
}

QList<std::optional<GridCell>> gridCells(const QList<SegmentData>& segments, qint64 total,
                                         int cellCount) {
    QList<std::optional<GridCell>> cells(std::max(0, cellCount));
    if (total <= 0 || cellCount <= 0)
        return cells;
    // Sample bytes only grow from cell to cell: sweep the segments by start, keeping the ones
    // begun so far by list position, and drop those that ended before the sample.
    QList<qsizetype> byStart(segments.size());
    for (qsizetype i = 0; i < byStart.size(); ++i)
        byStart[i] = i;
    std::stable_sort(byStart.begin(), byStart.end(), [&](qsizetype a, qsizetype b) {
        return segments[a].start < segments[b].start;
    });
    // A min-heap of list positions: where segments overlap, the top is the earliest in the list,
    // the same choice gridCellAt makes. An ended segment below the top does no harm and is dropped
    // once it surfaces.
    std::priority_queue<qsizetype, std::vector<qsizetype>, std::greater<>> begun;
    qsizetype next = 0;
    const double t = double(total);
    for (int i = 0; i < cellCount; ++i) {
        // The rounding must stay the same as in gridCellAt, or the two would disagree at segment
        // borders.
        const qint64 s = qint64(std::round(i * t / cellCount));
        const qint64 e = qint64(std::round((i + 1) * t / cellCount));
        const qint64 m = (s + e - 1) / 2;
        while (next < byStart.size() && segments[byStart[next]].start <= m)
            begun.push(byStart[next++]);
        // A begun segment that ends before this sample ends before every later one too.
        while (!begun.empty() && segments[begun.top()].end < m)
            begun.pop();
        if (!begun.empty()) {
            const SegmentData& seg = segments[begun.top()];
            cells[i] = GridCell{begun.top(), m - seg.start < seg.downloaded};
        }
    }
    return cells;
}

void paintSegmentGrid(QPainter& p, const QPointF& topLeft, const GridGeometry& grid,
                      const SegmentPaintInput& in) {
    if (in.total <= 0 || grid.cellCount <= 0)
        return;
    const QList<std::optional<GridCell>> cells = gridCells(in.segments, in.total, grid.cellCount);
    QList<QColor> done(in.segments.size());
    QList<QColor> pending(in.segments.size());
    // Colours are worked out once per segment, not per cell. They are stored by list position,
    // which is what GridCell holds, while the colour itself follows the segment's own index.
    for (qsizetype i = 0; i < in.segments.size(); ++i) {
        done[i] = segmentColor(in.segments[i].index, in.palette, in.accent, in.bt);
        pending[i] = done[i];
        pending[i].setAlphaF(done[i].alphaF() * in.pendingAlpha);
    }
    p.save();
    p.setPen(Qt::NoPen);
    for (int i = 0; i < grid.cellCount; ++i) {
        const QRectF cell(topLeft.x() + (i % grid.columns) * kGridPitch,
                          topLeft.y() + (i / grid.columns) * kGridPitch, kGridCell, kGridCell);
        const auto& c = cells[i];
        p.fillRect(cell, !c ? in.track : c->arrived ? done[c->segment] : pending[c->segment]);
    }
    p.restore();
}

}  // namespace velmora
