// The card of one task in the grid form: its layout, painting and the bottom line's rule.
#pragma once

#include "i18n/s.h"
#include "models/download_task.h"
#include "widgets/task_list/task_list_item.h"

#include <QColor>
#include <QRectF>

#include <optional>

class QPainter;
class QWidget;

namespace velmora {

struct KitContext;

struct TaskCardState {
    DownloadTask task;
    bool isSelected = false;
    bool manageMode = false;
    bool isChecked = false;
    bool hovered = false;
    int hoveredAction = -1;
};

struct TaskCardLayout {
    QRectF card;  // moved up by 1 px while hovered
    QRectF iconRect;
    QRectF statusIconRect;
    QRectF nameRect;
    QRectF barRect;
    QRectF lineRect;
    std::optional<QRectF> checkRect;
    std::optional<QRectF> clusterRect;
    QList<TaskActionSpec> actions;
};

// The bottom line and its colour: speed and percent in green while downloading, the error in
// red, else status and size in text.muted.
std::pair<QString, QColor> taskCardLine(const DownloadTask& task, const S& s, const QColor& muted);
// Card border: accent 1.5 when highlighted, red 1.5 for a failed task, else the default 1.
std::pair<QColor, double> taskCardBorder(const TaskCardState& state, const QColor& accent,
                                         const QColor& border);

TaskCardLayout layoutTaskCard(const QRectF& card, const TaskCardState& state, const S& s);
void paintTaskCard(QPainter& painter, const TaskCardState& state, const TaskCardLayout& layout,
                   const KitContext& k, const S& s, const QWidget* device);

}  // namespace velmora
