#include "models/task_activity.h"

#include "i18n/s.h"
#include "models/engine_error_text.h"

namespace velmora {

namespace {

enum class Phase { waiting, running, paused, failed, done, canceled };

Phase phaseOf(TaskStatus status) {
    switch (status) {
        case TaskStatus::pending:
        case TaskStatus::resuming:
            return Phase::waiting;
        case TaskStatus::downloading:
        case TaskStatus::preparing:
            return Phase::running;
        case TaskStatus::paused:
            return Phase::paused;
        case TaskStatus::error:
            return Phase::failed;
        case TaskStatus::completed:
            return Phase::done;
        case TaskStatus::canceled:
            return Phase::canceled;
    }
    return Phase::waiting;
}

bool hasStarted(const DownloadTask& task) {
    for (const ActivityEventData& e : task.activity()) {
        if (e.kind == ActivityKind::started)
            return true;
    }
    return false;
}

}  // namespace

QList<ActivityEventData> activityBetween(const DownloadTask& before, const DownloadTask& after) {
    const Phase was = phaseOf(before.status());
    const Phase now = phaseOf(after.status());
    if (was == now)
        return {};
    const bool runs = now == Phase::waiting || now == Phase::running;
    QList<ActivityEventData> events;
    if (now == Phase::paused) {
        events.append({ActivityKind::paused});
    } else if (now == Phase::failed) {
        events.append({ActivityKind::failed, after.errorMessage()});
    } else if (runs && was == Phase::paused) {
        events.append({ActivityKind::resumed});
    } else if (runs && was == Phase::failed) {
        events.append({ActivityKind::retried});
    } else if (runs && was == Phase::done) {
        // The new run clears the completion time: the earlier completion stays in the log.
        if (before.completedAt())
            events.append({ActivityKind::completed, {}, *before.completedAt()});
        events.append({ActivityKind::restarted});
    } else if (now == Phase::running && !hasStarted(before)) {
        events.append({ActivityKind::started});
    }
    return events;
}

DownloadTask withActivity(const DownloadTask& task, const QList<ActivityEventData>& events) {
    if (events.isEmpty())
        return task;
    QList<ActivityEventData> list = task.activity();
    list.append(events);
    if (list.size() > kMaxActivityEvents)
        list.remove(0, list.size() - kMaxActivityEvents);
    return task.copyWith({.activity = list});
}

QString activityText(const ActivityEventData& event, const S& s) {
    switch (event.kind) {
        case ActivityKind::started:
            return s.detailLogStarted();
        case ActivityKind::paused:
            return s.detailLogPaused();
        case ActivityKind::resumed:
            return s.detailLogResumed();
        case ActivityKind::retried:
            return s.detailLogRetried();
        case ActivityKind::restarted:
            return s.detailLogRestarted();
        case ActivityKind::failed:
            return s.detailLogFailed(engineErrorText(event.detail, s));
        case ActivityKind::completed:
            return s.detailLogCompleted();
        case ActivityKind::savedAs:
            return s.detailLogSavedAs(event.detail);
        case ActivityKind::boosted:
            return s.detailLogBoosted();
        case ActivityKind::boostEnded:
            return s.detailLogBoostEnded();
        case ActivityKind::connections:
            return s.detailLogConnections(event.detail);
    }
    return {};
}

}  // namespace velmora
