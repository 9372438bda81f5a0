// DownloadTask: the client's immutable value of one download, as the engine last reported it,
// with the small values that hang off it and the texts the screens show for it.
#pragma once

#include "bindings/message_codes.h"
#include "bindings/messages.h"
#include "models/file_category.h"
#include "models/task_status.h"

#include <QDateTime>
#include <QExplicitlySharedDataPointer>
#include <QList>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

namespace velmora {

class S;

// The current local time, from the client clock.
QDateTime localNow();

// The local time of decimal epoch seconds as the engine sends them; none for text that is not
// an integer and for values below 1.
std::optional<QDateTime> localTimeFromEpochText(const QString& text);

// One segment of a task; `end` is inclusive.
struct SegmentData {
    qint64 index = 0;
    qint64 start = 0;
    qint64 end = 0;
    qint64 downloaded = 0;

    double progress() const;
    bool operator==(const SegmentData&) const = default;
};

// A remembered split of a running segment.
struct SplitEventData {
    qint64 parentIndex = 0;
    qint64 childIndex = 0;
    qint64 childStart = 0;
    qint64 childEnd = 0;
    bool proactive = false;
    QDateTime receivedAt = localNow();

    bool operator==(const SplitEventData&) const = default;
};

// A remembered event of the content-delivery node pool.
struct CdnEventData {
    QString kind;
    QString host;
    QList<bindings::CdnNodeDetail> nodes;
    QString ip;
    QString reason;
    qint64 candidates = 0;
    qint64 alive = 0;
    qint64 cap = 0;
    bool autoCap = false;
    QDateTime receivedAt = localNow();

    bool operator==(const CdnEventData&) const = default;
};

// A remembered route change.
struct RouteEventData {
    QString route;
    QDateTime receivedAt = localNow();

    bool operator==(const RouteEventData&) const = default;
};

// What the client saw happen to a task, for its log: state changes and the user's actions on
// it. The engine's own detail goes to the day's log.
enum class ActivityKind {
    started,
    paused,
    resumed,
    retried,
    restarted,
    failed,
    completed,
    savedAs,
    boosted,
    boostEnded,
    connections,
};

struct ActivityEventData {
    ActivityKind kind = ActivityKind::started;
    // The error for failed, the file name for savedAs, the number for connections.
    QString detail;
    QDateTime receivedAt = localNow();

    bool operator==(const ActivityEventData&) const = default;
};

// The fields of a task, in declaration order, with their defaults. The first eight have no
// meaningful default and are always given. K and H fields are read for every row when the list
// is painted; K fields (those that building the list sorts and groups by) come first in memory;
// C fields are rarely set and live in a block that tasks share while equal.
#define VELM_DOWNLOAD_TASK_FIELDS(X)                                               \
    X(H, QString, id, )                                                            \
    X(H, QString, url, )                                                           \
    X(H, QString, fileName, )                                                      \
    X(H, QString, saveDir, )                                                       \
    X(K, TaskStatus, status, = TaskStatus::pending)                                \
    X(K, qint64, downloadedBytes, = 0)                                             \
    X(K, qint64, totalBytes, = 0)                                                  \
    X(C, QString, errorMessage, )                                                  \
    X(K, qint64, speed, = 0)                                                       \
    X(K, QDateTime, createdAt, = localNow())                                       \
    X(K, std::optional<QDateTime>, completedAt, )                                  \
    X(C, std::optional<QList<SegmentData>>, segments, )                            \
    X(C, QList<SplitEventData>, recentSplits, )                                    \
    X(C, QList<CdnEventData>, cdnEvents, )                                         \
    X(C, QList<RouteEventData>, routeEvents, )                                     \
    X(C, QList<ActivityEventData>, activity, )                                     \
    X(K, qint64, queuePosition, = bindings::kNotWaiting)                           \
    X(K, QString, queueId, )                                                       \
    X(K, qint64, queueOrder, = 0)                                                  \
    X(K, bool, fileNameConfirmed, = false)                                         \
    X(K, bool, fileMissing, = false)                                               \
    X(K, qint64, configuredSegments, = 0)                                          \
    X(C, bool, ignoreTlsErrors, = false)                                           \
    X(C, QString, checksum, )                                                      \
    X(C, QString, proxyUrl, )                                                      \
    X(C, QString, referrer, )                                                      \
    X(C, qint64, uploadedBytes, = 0)                                               \
    X(C, qint64, uploadedAtCompletion, = 0)                                        \
    X(K, SeedingStatus, seedingStatus, = SeedingStatus::none)                      \
    X(C, QString, seedingMessage, )                                                \
    X(C, qint64, seedingTimeSecs, = 0)                                             \
    X(K, std::optional<QDateTime>, seedingTimeAnchor, )                            \
    X(K, qint64, uploadSpeedBps, = 0)                                              \
    X(H, QString, groupId, )                                                       \
    X(C, QString, rssSourceId, )                                                   \
    X(C, QString, originUrl, )                                                     \
    X(H, QString, deviceId, )                                                      \
    X(C, QString, autoRoute, )                                                     \
    X(C, qint64, seedRatioLimitMilli, = bindings::kSeedLimitFollowGlobal)          \
    X(C, qint64, seedPostRatioLimitMilli, = bindings::kSeedLimitFollowGlobal)      \
    X(C, qint64, seedTimeLimitMinutes, = bindings::kSeedLimitFollowGlobal)         \
    X(C, qint64, seedInactiveTimeLimitMinutes, = bindings::kSeedLimitFollowGlobal) \
    X(C, qint64, seedUploadLimitBps, = 0)                                          \
    X(C, qint64, recordedSecs, = 0)

// What a task is built from: fill the fields by name (designated initializers).
struct DownloadTaskFields {
#define VELM_TASK_FIELD(part, type, name, init) type name init;
    VELM_DOWNLOAD_TASK_FIELDS(VELM_TASK_FIELD)
#undef VELM_TASK_FIELD
};

// A cheap handle on shared immutable data: copies share the value, so rows and lists can hold
// tasks freely, and `isSameInstance` tells one value from an equal-looking other.
class DownloadTask {
public:
    // The fields copyWith may replace; unset ones keep their value. Only `clearCompletedAt`
    // can empty a field.
    struct Changes {
        std::optional<TaskStatus> status;
        std::optional<QString> fileName;
        std::optional<QString> saveDir;
        std::optional<qint64> downloadedBytes;
        std::optional<qint64> totalBytes;
        std::optional<qint64> speed;
        std::optional<QString> errorMessage;
        std::optional<QDateTime> completedAt;
        bool clearCompletedAt = false;
        std::optional<QList<SegmentData>> segments;
        std::optional<QList<SplitEventData>> recentSplits;
        std::optional<QList<CdnEventData>> cdnEvents;
        std::optional<QList<RouteEventData>> routeEvents;
        std::optional<QList<ActivityEventData>> activity;
        std::optional<qint64> queuePosition;
        std::optional<QString> queueId;
        std::optional<qint64> queueOrder;
        std::optional<bool> fileNameConfirmed;
        std::optional<bool> fileMissing;
        std::optional<qint64> configuredSegments;
        std::optional<qint64> uploadedBytes;
        std::optional<qint64> uploadSpeedBps;
        std::optional<SeedingStatus> seedingStatus;
        std::optional<QString> seedingMessage;
        std::optional<qint64> seedingTimeSecs;
        std::optional<QDateTime> seedingTimeAnchor;
        std::optional<QString> autoRoute;
        std::optional<qint64> seedRatioLimitMilli;
        std::optional<qint64> seedPostRatioLimitMilli;
        std::optional<qint64> seedTimeLimitMinutes;
        std::optional<qint64> seedInactiveTimeLimitMinutes;
        std::optional<qint64> seedUploadLimitBps;
    };

    DownloadTask();
    explicit DownloadTask(DownloadTaskFields fields);

    static DownloadTask fromTaskInfo(const bindings::TaskInfo& info);
    // Whether fromTaskInfo of the record would make this value again, times of receipt apart
    // (a missing creation time, the seeding anchor): a snapshot then keeps the value as it is.
    bool reflects(const bindings::TaskInfo& info) const;
    DownloadTask copyWith(const Changes& changes) const;
    DownloadTask applyProgress(const bindings::TaskProgress& progress) const;

#define VELM_TASK_GETTER(part, type, name, init) \
    const type& name() const {                   \
        return VELM_TASK_PART_##part.name;       \
    }
#define VELM_TASK_PART_K d_->hot
#define VELM_TASK_PART_H d_->hot
#define VELM_TASK_PART_C d_->cold->fields
    VELM_DOWNLOAD_TASK_FIELDS(VELM_TASK_GETTER)
#undef VELM_TASK_PART_C
#undef VELM_TASK_PART_H
#undef VELM_TASK_PART_K
#undef VELM_TASK_GETTER

    // Every field, copied out.
    DownloadTaskFields fields() const;
    // createdAt as epoch milliseconds, kept so that sorting needs no time-zone work.
    qint64 createdAtMs() const {
        return d_->createdAtMs;
    }
    // Asks for the values that sorting and grouping read (the first 128 bytes, wherever the
    // lines fall) ahead of a pass over many tasks.
    void prefetch() const {
        const char* p = reinterpret_cast<const char*>(d_.data());
        __builtin_prefetch(p);
        __builtin_prefetch(p + 64);
        __builtin_prefetch(p + 127);
    }
    // Whether the task names a group, read without touching the text.
    bool hasGroupId() const {
        return d_->grouped;
    }
    bool isSameInstance(const DownloadTask& other) const {
        return d_ == other.d_;
    }

    // Derived values.
    double progress() const;
    QString protocolLabel() const;
    bool isBt() const;
    QString fileExtension() const;
    // Computed from the file name on first read and kept for the life of the value.
    FileCategory fileCategory() const;
    QString filePath() const;
    QString revealFolderPath() const;
    QString shareUrl() const;
    bool isSeedingStopped() const;
    std::chrono::milliseconds liveSeedingTime() const;
    // A live stream being recorded: its size and time grow until it is stopped or ends.
    bool isLiveRecording() const;
    // Computed from `url` when the value is made, and shared by the values of one server.
    const QString& siteKey() const;
    const QString& siteLabel() const;

    // Texts.
    QString statusText() const;
    // The error in the interface language (the engine's codes mapped), or empty.
    QString errorText() const;
    QString subtitle() const;
    QString subtitleWith(bool queueStopped) const;
    QString etaText() const;
    QString speedText() const;
    QString uploadSpeedText() const;
    // The total size; for a live recording the size recorded so far.
    QString sizeText() const;
    QString downloadedText() const;
    // A live recording's time and size ("5m07s · 45.2 MB"), shown where others show their
    // percentage.
    QString recordingText() const;
    QString seedingStatusText() const;

    static QString formatBytes(qint64 bytes);

private:
#define VELM_TASK_PART_FIELD(part, type, name, init) VELM_TASK_PART_FIELD_##part(type, name, init)
#define VELM_TASK_PART_FIELD_C(type, name, init)
#define VELM_TASK_PART_FIELD_H(type, name, init)
#define VELM_TASK_PART_FIELD_K(type, name, init) type name init;
    // The values that sorting and grouping read sit next to the reference count.
    struct Hot {
        VELM_DOWNLOAD_TASK_FIELDS(VELM_TASK_PART_FIELD)
#undef VELM_TASK_PART_FIELD_K
#undef VELM_TASK_PART_FIELD_H
#define VELM_TASK_PART_FIELD_K(type, name, init)
#define VELM_TASK_PART_FIELD_H(type, name, init) type name init;
        VELM_DOWNLOAD_TASK_FIELDS(VELM_TASK_PART_FIELD)
    };
#undef VELM_TASK_PART_FIELD_H
#undef VELM_TASK_PART_FIELD_C
#define VELM_TASK_PART_FIELD_H(type, name, init)
#define VELM_TASK_PART_FIELD_C(type, name, init) type name init;
    struct ColdFields {
        VELM_DOWNLOAD_TASK_FIELDS(VELM_TASK_PART_FIELD)
        bool operator==(const ColdFields&) const = default;
    };
#undef VELM_TASK_PART_FIELD_K
#undef VELM_TASK_PART_FIELD_H
#undef VELM_TASK_PART_FIELD_C
#undef VELM_TASK_PART_FIELD

    struct Cold : QSharedData {
        ColdFields fields;
    };
    using ColdPtr = QExplicitlySharedDataPointer<const Cold>;
    // Sorting reads the reference count, createdAtMs and status: they share the first lines.
    struct Data : QSharedData {
        // Caches; the site texts are filled when the value is made and shared with every task
        // of the site, the category on first read.
        // The flags fill the gap after the reference count, on the line that grouping reads.
        mutable qint8 category = -1;  // a FileCategory once known
        mutable bool siteKnown = false;
        bool grouped = false;  // the group id is not empty
        qint64 createdAtMs = 0;
        mutable QString siteKey;
        Hot hot;
        ColdPtr cold;
        mutable QString siteLabel;
    };
    DownloadTask(Hot hot, ColdPtr cold, qint64 createdAtMs);
    // A task with these hot fields and, when given, these rare ones (else this task's).
    DownloadTask derived(Hot hot, const ColdFields* cold) const;
    // Splits the fields; `createdAtMs` defaults to createdAt's.
    static DownloadTask made(DownloadTaskFields fields, std::optional<qint64> createdAtMs);
    // One block for equal cold values, so that tasks with the usual values share it.
    static ColdPtr shareCold(ColdFields fields);

    QExplicitlySharedDataPointer<const Data> d_;
};

// The status word of a task or group bucket in the list.
QString taskStatusLabel(TaskStatus status, const S& s);
// "7s", "5m07s", "26h03m00s"; negative counts as zero.
QString formatDuration(qint64 seconds, const S& s);
// The name of a task whose file name is not known yet.
QString placeholderTaskName(const QString& url);
// The engine's file name, or the placeholder of the link while it has none.
QString fileNameOrPlaceholder(const QString& fileName, const QString& url);
// The site of a link for grouping ("bt", a registrable domain, or the protocol in lower case).
QString extractSiteKey(const QString& url);
// The shown site of a link: one label more than its key where the host has one.
QString extractSiteLabel(const QString& url);

}  // namespace velmora
