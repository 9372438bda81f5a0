// The lines of a task's log that the client derives from what it sees: state changes between
// two values of a task, the user's boost, a new number of connections.
#pragma once

#include "models/download_task.h"

#include <optional>

namespace velmora {

class S;

constexpr qsizetype kMaxActivityEvents = 40;

// What the change from `before` to `after` adds to the task's log (none for most changes). A
// completion or failure that a new run replaces is kept, so that the log still shows it.
QList<ActivityEventData> activityBetween(const DownloadTask& before, const DownloadTask& after);
// `task` with `events` appended to its activity, the oldest dropped beyond the cap.
DownloadTask withActivity(const DownloadTask& task, const QList<ActivityEventData>& events);

// The log line of one event.
QString activityText(const ActivityEventData& event, const S& s);

}  // namespace velmora
