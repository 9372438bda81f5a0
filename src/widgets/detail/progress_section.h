// The top of a task's General tab, painted in one piece: the plugin activity card, the percentage
// with the amount, the bar, the status line, and for a segmented download the distribution grid,
// the legend and the segments summary. It repaints only when what it draws changes.
#pragma once

#include "models/download_task.h"
#include "widgets/detail/segment_map.h"

#include <QDateTime>
#include <QPixmap>
#include <QStringList>
#include <QWidget>

#include <optional>

namespace velmora {

class S;
struct KitContext;

// Everything the section draws, from a task and the controller's plugin state.
struct ProgressModel {
    bool pluginActive = false;
    QString pluginTitle;
    QString pluginHooks;
    QString percent;
    QString amount;
    double progress = 0;
    bool segmented = false;
    QString statusLine;
    bool moving = false;
    QString threads;
    QString gridTitle;
    // Legend chips ("#3 47%") with their segment numbers.
    QList<QPair<qint64, QString>> legend;
    QString summary;
    QString splitCount;
    QString splitLatest;
    QList<SegmentData> segments;
    qint64 total = 0;
    bool bt = false;
    bool operator==(const ProgressModel&) const = default;
};

// `pluginSince` and `now` give the elapsed time of the plugin card.
ProgressModel buildProgressModel(const S& s, const DownloadTask& task, bool pluginActive,
                                 const QList<QString>& hooks,
                                 const std::optional<QDateTime>& pluginSince, const QDateTime& now);

class ProgressSection final : public QWidget {
public:
    explicit ProgressSection(QWidget* parent);
    void setModel(const ProgressModel& model);
    const ProgressModel& model() const { return model_; }
    // How many times the grid was drawn anew: only when its segments, size or colours change.
    int gridPaintCount() const { return gridPaints_; }
    // The grid geometry at the current width.
    GridGeometry grid() const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int w) const override;
    QSize sizeHint() const override;

    // Paints the whole section at a logical width (the widget's paint and the benchmark).
    void paintAt(QPainter& painter, const KitContext& k, double width) const;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    double layoutHeight(double width) const;
    void paintCachedGrid(QPainter& painter, const QPointF& topLeft, const GridGeometry& grid,
                         const SegmentPaintInput& in) const;

    ProgressModel model_;
    // The grid, kept as a picture while what it shows stays the same.
    struct GridCache {
        SegmentPaintInput input;
        int columns = -1;
        int rows = -1;
        double dpr = 0;
        QPixmap pixmap;
    };
    mutable GridCache gridCache_;
    mutable int gridPaints_ = 0;
};

}  // namespace velmora
