/*
 * Turns a queue into editable text fields and checks those fields again before they are sent, with
 * small rules for tasks and times in between. The functions keep no state: callers pass everything
 * in and get new values back. A queue goes through initialQueueManagerFields() once, is edited as
 * text, and comes out of readQueueManagerSave() as either values or a refusal. The summary and the
 * save step judge times by the same isValidHhmm(), so they agree on what counts.
 */
#include "widgets/queues/queue_manager_logic.h"

#include "bindings/message_codes.h"

#include <QRegularExpression>

#include <algorithm>

namespace velmora {

namespace {

// Anything below 1 becomes the empty text: 0 and -1 give "", 5 gives "5".
QString positiveText(qint64 value) {
    return value < 1 ? QString() : QString::number(value);
}

}  // namespace

DownloadQueue fallbackQueue(const QString& queueId) {
    DownloadQueue q;
    q.queueId = queueId;
    q.name = queueId;
    q.running = true;
    q.scheduleEnabled = false;
    q.days = bindings::kAllWeekdays;
    return q;
}

QueueManagerFields initialQueueManagerFields(const DownloadQueue& queue) {
    QueueManagerFields f;
    f.settings.name = queue.name;
    f.settings.speedLimit = positiveText(queue.speedLimit);
    f.settings.uploadLimit = positiveText(queue.uploadLimit);
    f.settings.maxConcurrent = positiveText(queue.maxConcurrent);
    // Unlike the limits above, an unset segment count is written as "0" and not left empty.
    f.settings.segments =
        queue.defaultSegments < 1 ? QStringLiteral("0") : QString::number(queue.defaultSegments);
    f.settings.userAgent = queue.defaultUserAgent;
    f.saveDir = queue.defaultSaveDir;
    f.uaPreset = detectQueueUaPreset(queue.defaultUserAgent);
    f.scheduleEnabled = queue.scheduleEnabled;
    f.start = queue.startTime;
    f.stop = queue.stopTime;
    // The mask drops bits above the seven weekdays before the value is converted.
    f.days = bindings::wireScheduleDays(queue.days & bindings::kAllWeekdays);
    return f;
}

QList<DownloadTask> queueTasksInOrder(const QList<DownloadTask>& tasks, const QString& queueId) {
    QList<DownloadTask> out;
    for (const DownloadTask& t : tasks) {
        if (t.queueId() == queueId && t.status() != TaskStatus::completed)
            out.append(t);
    }
    // The id decides last, so tasks with the same order and creation time don't swap places
    // between two calls.
    std::stable_sort(out.begin(), out.end(), [](const DownloadTask& a, const DownloadTask& b) {
        if (a.queueOrder() != b.queueOrder())
            return a.queueOrder() < b.queueOrder();
        if (a.createdAtMs() != b.createdAtMs())
            return a.createdAtMs() < b.createdAtMs();
        return a.id() < b.id();
    });
    return out;
}

QueueTaskTone queueTaskTone(TaskStatus status) {
    switch (status) {
        case TaskStatus::downloading:
        case TaskStatus::resuming:
            return QueueTaskTone::running;
        case TaskStatus::pending:
        case TaskStatus::preparing:
            return QueueTaskTone::waiting;
        case TaskStatus::error:
            return QueueTaskTone::failed;
        default:
            return QueueTaskTone::other;
    }
}

std::optional<QList<QString>> movedTaskOrder(const QList<QString>& ids, int index, int step) {
    const int target = index + step;
    if (index < 0 || index >= ids.size() || target < 0 || target >= ids.size())
        return std::nullopt;
    QList<QString> out = ids;
    // The target index needs no correction after the removal: moving a in [a, b, c] by +1 leaves
    // [b, c], and inserting at 1 gives [b, a, c].
    const QString id = out.takeAt(index);
    out.insert(target, id);
    return out;
}

QString twoDigits(int value) {
    return QString::number(value).rightJustified(2, QLatin1Char('0'));
}

std::optional<std::pair<int, int>> timeParts(const QString& text) {
    // Only the shape is checked: "7:05" gives 7 and 5, and "24:75" gives 24 and 75.
    static const QRegularExpression pattern(QStringLiteral("^([0-9]{1,2}):([0-9]{2})$"));
    const QRegularExpressionMatch m = pattern.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    return std::pair{m.captured(1).toInt(), m.captured(2).toInt()};
}

bool isValidHhmm(const QString& text) {
    return text.isEmpty() || bindings::isValidScheduleTime(text);
}

QPointF timePanelTopLeft(const QPointF& anchor, const QSizeF& window) {
    double left = anchor.x();
    if (window.width() < anchor.x() + kTimePanelWidth)
        left = window.width() - kTimePanelWidth - 8;
    double top = anchor.y();
    // With a window height of 600 and an anchor at 400, 636 passes the bottom, so top is 400 - 236
    // - 44 = 120. An anchor at 200 in a height of 400 would give -80 and is held at 8. The inner
    // max keeps the clamp's upper bound from falling below its lower one, which std::clamp
    // requires.
    if (window.height() < anchor.y() + kTimePanelHeight)
        top = std::clamp(anchor.y() - kTimePanelHeight - 44, 8.0, std::max(8.0, anchor.y()));
    return {left, top};
}

ScheduleSummary scheduleSummary(const S& s, const QString& start, const QString& stop) {
    const QString a = start.trimmed();
    const QString b = stop.trimmed();
    // isValidHhmm() accepts the empty text, so being set has to be tested separately.
    const bool hasStart = !a.isEmpty() && isValidHhmm(a);
    const bool hasStop = !b.isEmpty() && isValidHhmm(b);
    if (hasStart && hasStop)
        return {ScheduleSummaryKind::both, s.scheduleSummaryBoth(a, b)};
    if (hasStart)
        return {ScheduleSummaryKind::startOnly, s.scheduleSummaryStartOnly(a)};
    if (hasStop)
        return {ScheduleSummaryKind::stopOnly, s.scheduleSummaryStopOnly(b)};
    return {ScheduleSummaryKind::needOneTime, s.scheduleNeedOneTime()};
}

QString weekdayChipLabel(const QString& weekdaysShort, int weekday) {
    const QStringList names = weekdaysShort.split(QLatin1Char(','));
    return weekday < names.size() ? names[weekday] : QString::number(weekday);
}

std::variant<QueueSaveRefusal, QueueSaveValues> readQueueManagerSave(
    const S& s, const DownloadQueue& queue, const QueueManagerFields& fields) {
    const QString start = fields.start.trimmed();
    const QString stop = fields.stop.trimmed();
    if (!isValidHhmm(start) || !isValidHhmm(stop))
        return QueueSaveRefusal{QueueManagerTab::schedule, s.queueScheduleTimeInvalid()};
    if (fields.scheduleEnabled && start.isEmpty() && stop.isEmpty())
        return QueueSaveRefusal{QueueManagerTab::schedule, s.scheduleNeedOneTime()};
    const bool builtin = queue.isBuiltin();
    // A copy, so that the name can be replaced for the check without touching the caller's fields.
    QueueDialogFields settings = fields.settings;
    // A built-in queue keeps its name whatever the (disabled) field holds.
    if (builtin)
        settings.name = QStringLiteral("-");
    std::optional<QueueDialogValues> read = readQueueDialog(settings);
    if (!read)
        return QueueSaveRefusal{QueueManagerTab::settings, QString()};
    // Puts the real name back over the "-" that only served to pass the name check.
    if (builtin)
        read->name = queue.name;
    read->defaultSaveDir = fields.saveDir.trimmed();
    return QueueSaveValues{*read, fields.scheduleEnabled, start, stop,
                           bindings::wireScheduleDays(fields.days)};
}

}  // namespace velmora
