// The queue manager's rules without its widgets: the fields it opens with, the order of the
// tasks tab, times of the schedule tab and their panel, the weekday chips, and the save step.
#pragma once

#include "i18n/s.h"
#include "models/download_task.h"
#include "models/queue_group_values.h"
#include "widgets/sidebar/queue_dialog_logic.h"

#include <QList>
#include <QPointF>
#include <QSizeF>
#include <QString>

#include <optional>
#include <utility>
#include <variant>

namespace velmora {

// ---- opening -------------------------------------------------------------------------------

// What the dialog shows for a queue id the controller does not know: a running queue named by
// its id, every number 0, the schedule off on all days.
DownloadQueue fallbackQueue(const QString& queueId);

// The dialog's editable fields, filled once from the queue.
struct QueueManagerFields {
    QueueDialogFields settings;
    QString saveDir;
    QString uaPreset;
    bool scheduleEnabled = false;
    QString start;
    QString stop;
    qint64 days = 127;
};
QueueManagerFields initialQueueManagerFields(const DownloadQueue& queue);

// ---- tasks tab -----------------------------------------------------------------------------

// The queue's unfinished tasks by queue order, then creation time, then id.
QList<DownloadTask> queueTasksInOrder(const QList<DownloadTask>& tasks, const QString& queueId);
// The colour of a task's status dot: green running, amber waiting, red failed, muted otherwise.
enum class QueueTaskTone { running, waiting, failed, other };
QueueTaskTone queueTaskTone(TaskStatus status);
// The shown ids with the one at `index` moved by `step` (-1 up, +1 down); none past either end.
std::optional<QList<QString>> movedTaskOrder(const QList<QString>& ids, int index, int step);

// ---- times ---------------------------------------------------------------------------------

// A number as at least two digits: 7 -> "07".
QString twoDigits(int value);
// Hour and minute of "H:MM" or "HH:MM" without range checks; none for any other text.
std::optional<std::pair<int, int>> timeParts(const QString& text);
// The empty text, or a time of day on the 24-hour clock.
bool isValidHhmm(const QString& text);

// The time panel's box and where it goes: at the anchor (the field's bottom-left corner, 6 px
// down), moved in from the right edge, and above the field when it would pass the bottom.
inline constexpr double kTimePanelWidth = 289;
inline constexpr double kTimePanelHeight = 236;
QPointF timePanelTopLeft(const QPointF& anchor, const QSizeF& window);

// The hour grid (24 cells, step 1) and minute grid (12 cells, step 5): the value of cell i.
inline constexpr int kHourCells = 24;
inline constexpr int kMinuteCells = 12;
inline constexpr int kMinuteStep = 5;

// ---- schedule summary ----------------------------------------------------------------------

enum class ScheduleSummaryKind { both, startOnly, stopOnly, needOneTime };
struct ScheduleSummary {
    ScheduleSummaryKind kind;
    QString text;
};
// The line under the day chips while the schedule is on; a time counts when it is valid and set.
ScheduleSummary scheduleSummary(const S& s, const QString& start, const QString& stop);

// ---- weekdays ------------------------------------------------------------------------------

// Chip i is the weekday i from Monday (0) to Sunday (6) and stands for bit i of the days mask,
// the bit the engine reads for that day. Its label is name i of the text `weekdaysShort`, which
// lists Monday first in every language, or the digit i when the text has fewer names.
inline constexpr int kWeekdayCount = 7;
QString weekdayChipLabel(const QString& weekdaysShort, int weekday);
inline constexpr qint64 weekdayBit(int weekday) {
    return qint64(1) << weekday;
}

// ---- save ----------------------------------------------------------------------------------

enum class QueueManagerTab { settings = 0, schedule = 1, tasks = 2 };

// A refused save: the tab to show and the message for the schedule tab (empty: none).
struct QueueSaveRefusal {
    QueueManagerTab tab;
    QString message;
};
struct QueueSaveValues {
    QueueDialogValues queue;
    bool scheduleEnabled = false;
    QString start;
    QString stop;
    qint64 days = 127;
};
// What confirming sends for `queue`, or why it sends nothing. Times are checked first (also
// with the schedule off), then the schedule's need of a time, then the name of a custom queue.
std::variant<QueueSaveRefusal, QueueSaveValues> readQueueManagerSave(
    const S& s, const DownloadQueue& queue, const QueueManagerFields& fields);

}  // namespace velmora
