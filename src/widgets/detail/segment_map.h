// The picture of where a segmented download's bytes have arrived: the segmented bar and the
// distribution grid, with the colour of each segment shared by bar, grid and legend.
#pragma once

#include "models/download_task.h"
#include "theme/color_math.h"

#include <QColor>
#include <QList>
#include <QRectF>

#include <optional>

class QPainter;

namespace velmora {

class AppColors;
class AppMetrics;

constexpr double kGridCell = 5;
constexpr double kGridGap = 1.5;
constexpr double kGridPitch = kGridCell + kGridGap;

struct GridGeometry {
    int columns = 0;
    int rows = 0;
    int cellCount = 0;
    double height = 0;
};
// Columns fill the width at 6.5 px; three rows per segment plus four, within 8..20.
GridGeometry segmentGridGeometry(double width, qsizetype segmentCount);

// Pending cells are fainter on a light background than on a dark one.
double pendingCellAlpha(const AppColors& colors, const AppMetrics& metrics);

// The accent for BitTorrent, else the palette entry of |index| mod its length.
QColor segmentColor(qint64 index, const QList<Argb>& palette, const QColor& accent, bool bt);

// A task has a map when it has segments and a size.
bool hasSegmentMap(const DownloadTask& task);
// The segments as shown: every segment full once the task is complete.
QList<SegmentData> shownSegments(const DownloadTask& task);

// What one grid cell shows: the first segment covering its sample byte and whether that byte
// has arrived; none for a cell no segment covers.
struct GridCell {
    qsizetype segment = -1;
    bool arrived = false;
};
std::optional<GridCell> gridCellAt(const QList<SegmentData>& segments, qint64 total, int cellCount,
                                   int cell);
// Every cell at once, as `gridCellAt` gives them, in one sweep.
QList<std::optional<GridCell>> gridCells(const QList<SegmentData>& segments, qint64 total,
                                         int cellCount);

// What the bar and the grid draw; equal inputs draw the same picture.
struct SegmentPaintInput {
    QList<SegmentData> segments;
    qint64 total = 0;
    QColor track;
    QList<Argb> palette;
    QColor accent;
    bool bt = false;
    double pendingAlpha = 1;
    bool operator==(const SegmentPaintInput&) const = default;
};
void paintSegmentBar(QPainter& painter, const QRectF& rect, const SegmentPaintInput& in);
void paintSegmentGrid(QPainter& painter, const QPointF& topLeft, const GridGeometry& grid,
                      const SegmentPaintInput& in);

}  // namespace velmora
