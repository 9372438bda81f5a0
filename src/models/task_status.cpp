#include "models/task_status.h"

#include "bindings/message_codes.h"

namespace velmora {

TaskStatus taskStatusFromWire(qint64 code) {
    switch (bindings::wireTaskStatus(code)) {
        case bindings::WireTaskStatus::pending:
            return TaskStatus::pending;
        case bindings::WireTaskStatus::downloading:
            return TaskStatus::downloading;
        case bindings::WireTaskStatus::paused:
            return TaskStatus::paused;
        case bindings::WireTaskStatus::completed:
            return TaskStatus::completed;
        case bindings::WireTaskStatus::preparing:
            return TaskStatus::preparing;
        case bindings::WireTaskStatus::error:
            break;
    }
    return TaskStatus::error;
}

SeedingStatus seedingStatusFromWire(qint64 code) {
    // Both tables list the seeding states in the same order.
    return static_cast<SeedingStatus>(bindings::wireSeedingStatus(code));
}

bool isActiveOrQueued(TaskStatus status) {
    return status == TaskStatus::downloading || status == TaskStatus::preparing ||
           status == TaskStatus::resuming || status == TaskStatus::pending;
}

}  // namespace velmora
