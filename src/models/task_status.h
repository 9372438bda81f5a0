// The two status enumerations of a task and their wire codes.
#pragma once

#include "models/enum_names.h"

#include <QtGlobal>

namespace velmora {

// Declaration order is an index: list ordering and texts rely on it.
enum class TaskStatus {
    pending,
    downloading,
    paused,
    completed,
    error,
    resuming,
    preparing,
    canceled
};

template <>
struct EnumInfo<TaskStatus> {
    static constexpr const char* typeName = "TaskStatus";
    static constexpr std::array<const char*, 8> names = {"pending",   "downloading", "paused",
                                                         "completed", "error",       "resuming",
                                                         "preparing", "canceled"};
};

// The wire code of a seeding state is its position here.
enum class SeedingStatus {
    none,
    seeding,
    ratioReached,
    timeReached,
    userStopped,
    deleted,
    sessionReleased,
    inactiveReached,
    queued
};

template <>
struct EnumInfo<SeedingStatus> {
    static constexpr const char* typeName = "SeedingStatus";
    static constexpr std::array<const char*, 9> names = {
        "none",    "seeding",         "ratioReached",    "timeReached", "userStopped",
        "deleted", "sessionReleased", "inactiveReached", "queued"};
};

// 0 pending, 1 downloading, 2 paused, 3 completed, 5 preparing; anything else is an error.
TaskStatus taskStatusFromWire(qint64 code);
SeedingStatus seedingStatusFromWire(qint64 code);

// Downloading, preparing, resuming or pending.
bool isActiveOrQueued(TaskStatus status);
// Seeding or waiting to seed.
inline bool isSeedingOrQueued(SeedingStatus status) {
    return status == SeedingStatus::seeding || status == SeedingStatus::queued;
}

}  // namespace velmora
