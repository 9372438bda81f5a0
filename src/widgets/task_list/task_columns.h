// The optional columns of the task list's list form: their catalogue (width, header, cell), the
// rules that turn the chosen columns into the drawn ones, the column menu, and the status colour,
// status icon and date text that rows, cards and group rows share.
#pragma once

#include "i18n/s.h"
#include "models/download_task.h"
#include "models/view_prefs.h"
#include "widgets/kit/icon.h"

#include <QColor>
#include <QDateTime>
#include <QList>
#include <QPoint>
#include <QRectF>
#include <QString>

#include <array>
#include <functional>
#include <optional>

class QPainter;
class QWidget;

namespace velmora {

class AppColors;
class ViewPrefsStore;
struct KitContext;

// What painting a cell reads; made once per frame by the view.
struct TaskCellContext {
    const KitContext& kit;
    const S& s;
    const QWidget* device;  // for font sizes
    // The row is drawn on the selection fill (selected, or checked in manage mode).
    bool onSelection = false;
};

// The track under a progress fill: `surface.surface3`, and on the selection fill, which can be
// that very colour, the muted text colour faded so the track stays visible.
QColor progressTrackColor(const AppColors& colors, bool onSelection);

struct TaskColumnDef {
    double width;
    std::function<QString(const S&)> header;
    // Paints the cell of one task into `rect` (the column's box, logical pixels).
    std::function<void(QPainter&, const QRectF&, const DownloadTask&, const TaskCellContext&)> cell;
    // The cell's tooltip text, for the columns that have one (source, queue).
    std::function<QString(const DownloadTask&, const S&)> tooltip;
};

// The width the status cell gives its text in a cell `cellWidth` wide: the whole text when it
// fits beside the icon, else the room there (the text is then cut with an ellipsis).
double statusCellTextWidth(const QString& text, double cellWidth, const QWidget* device = nullptr);

// Every column by id; made once on first use.
const TaskColumnDef& taskColumnDef(TaskColumnId id);
constexpr std::array<TaskColumnId, 9> kAllTaskColumns = {
    TaskColumnId::progress, TaskColumnId::size,   TaskColumnId::created,
    TaskColumnId::protocol, TaskColumnId::source, TaskColumnId::queue,
    TaskColumnId::speed,    TaskColumnId::eta,    TaskColumnId::status};

// The room the file name keeps in the list before any column.
constexpr double kFileNameReserve = 168;

double columnsTotalWidth(const QList<TaskColumnId>& columns);
// The drawn columns, in declaration order; compact density draws progress as size.
QList<TaskColumnId> effectiveColumns(const ViewPrefs& prefs);
// The columns that fit a list `listWidth` wide, dropping source, queue, protocol, created, size,
// eta, speed, status and progress in that order; at least one remains.
QList<TaskColumnId> fitColumnsToWidth(const QList<TaskColumnId>& columns, double listWidth);
// Why switching `id` on or off is refused, or none when it is allowed.
std::optional<QString> tryToggleColumn(const QList<TaskColumnId>& chosen, const S& s,
                                       TaskColumnId id, double listWidth);

QColor taskStatusColor(TaskStatus status, const AppColors& colors, bool fileMissing);
Icon taskStatusIcon(TaskStatus status);
// "Today 09:05", "Yesterday 23:10" or "2024-03-07 09:05", in local time against `now`.
QString formatWhen(const QDateTime& time, const S& s);
QString formatWhen(const QDateTime& time, const S& s, const QDateTime& now);

// The header's column menu at a global position, for the tab `tabKey`, with the list width the
// header was laid out in. Refusals show as destructive toasts; every toggle reopens the menu.
void showTaskColumnMenu(QWidget* context, const QPoint& globalPosition, ViewPrefsStore& store,
                        const QString& tabKey, double listWidth);

}  // namespace velmora
