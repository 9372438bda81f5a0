#include "models/task_status.h"

namespace velmora {

TaskStatus taskStatusFromWire(qint64 code) {
    switch (code) {
        case 0:
            return TaskStatus::pending;
        case 1:
            return TaskStatus::downloading;
        case 2:
            return TaskStatus::paused;
        case 3:
            return TaskStatus::completed;
        case 5:
            return TaskStatus::preparing;
        default:
            return TaskStatus::error;
    }
}

SeedingStatus seedingStatusFromWire(qint64 code) {
    if (code < 0 || code >= static_cast<qint64>(enumCount<SeedingStatus>())) {
        return SeedingStatus::none;
    }
    return static_cast<SeedingStatus>(code);
}

bool isActiveOrQueued(TaskStatus status) {
    return status == TaskStatus::downloading || status == TaskStatus::preparing ||
           status == TaskStatus::resuming || status == TaskStatus::pending;
}

}  // namespace velmora
