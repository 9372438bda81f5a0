// DownloadTask: the client's immutable value of one download, as the engine last reported it,
// with the small values that hang off it and the texts the screens show for it.
#pragma once

#include "bindings/message_codes.h"
#include "bindings/messages.h"
#include "models/file_category.h"
#include "models/task_status.h"

#include <QDateTime>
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
};

// A remembered route change.
struct RouteEventData {
    QString route;
    QDateTime receivedAt = localNow();
};

// The fields of a task, in declaration order, with their defaults. The first eight have no
// meaningful default and are always given.
#define VELM_DOWNLOAD_TASK_FIELDS(X)                                            \
    X(QString, id, )                                                            \
    X(QString, url, )                                                           \
    X(QString, fileName, )                                                      \
    X(QString, saveDir, )                                                       \
    X(TaskStatus, status, = TaskStatus::pending)                                \
    X(qint64, downloadedBytes, = 0)                                             \
    X(qint64, totalBytes, = 0)                                                  \
    X(QString, errorMessage, )                                                  \
    X(qint64, speed, = 0)                                                       \
    X(QDateTime, createdAt, = localNow())                                       \
    X(std::optional<QDateTime>, completedAt, )                                  \
    X(std::optional<QList<SegmentData>>, segments, )                            \
    X(QList<SplitEventData>, recentSplits, )                                    \
    X(QList<CdnEventData>, cdnEvents, )                                         \
    X(QList<RouteEventData>, routeEvents, )                                     \
    X(qint64, queuePosition, = bindings::kNotWaiting)                           \
    X(QString, queueId, )                                                       \
    X(qint64, queueOrder, = 0)                                                  \
    X(bool, fileNameConfirmed, = false)                                         \
    X(bool, fileMissing, = false)                                               \
    X(qint64, configuredSegments, = 0)                                          \
    X(bool, ignoreTlsErrors, = false)                                           \
    X(QString, checksum, )                                                      \
    X(QString, proxyUrl, )                                                      \
    X(QString, referrer, )                                                      \
    X(qint64, uploadedBytes, = 0)                                               \
    X(qint64, uploadedAtCompletion, = 0)                                        \
    X(SeedingStatus, seedingStatus, = SeedingStatus::none)                      \
    X(QString, seedingMessage, )                                                \
    X(qint64, seedingTimeSecs, = 0)                                             \
    X(std::optional<QDateTime>, seedingTimeAnchor, )                            \
    X(qint64, uploadSpeedBps, = 0)                                              \
    X(QString, groupId, )                                                       \
    X(QString, rssSourceId, )                                                   \
    X(QString, originUrl, )                                                     \
    X(QString, deviceId, )                                                      \
    X(QString, autoRoute, )                                                     \
    X(qint64, seedRatioLimitMilli, = bindings::kSeedLimitFollowGlobal)          \
    X(qint64, seedPostRatioLimitMilli, = bindings::kSeedLimitFollowGlobal)      \
    X(qint64, seedTimeLimitMinutes, = bindings::kSeedLimitFollowGlobal)         \
    X(qint64, seedInactiveTimeLimitMinutes, = bindings::kSeedLimitFollowGlobal) \
    X(qint64, seedUploadLimitBps, = 0)

// What a task is built from: fill the fields by name (designated initializers).
struct DownloadTaskFields {
#define VELM_TASK_FIELD(type, name, init) type name init;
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
    DownloadTask copyWith(const Changes& changes) const;
    DownloadTask applyProgress(const bindings::TaskProgress& progress) const;

#define VELM_TASK_GETTER(type, name, init) \
    const type& name() const {             \
        return d_->fields.name;            \
    }
    VELM_DOWNLOAD_TASK_FIELDS(VELM_TASK_GETTER)
#undef VELM_TASK_GETTER

    const DownloadTaskFields& fields() const {
        return d_->fields;
    }
    // createdAt as epoch milliseconds, kept so that sorting needs no time-zone work.
    qint64 createdAtMs() const {
        return d_->createdAtMs;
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
    // Computed from `url` on first read and kept for the life of the value.
    const QString& siteKey() const;
    const QString& siteLabel() const;

    // Texts.
    QString statusText() const;
    QString subtitle() const;
    QString subtitleWith(bool queueStopped) const;
    QString etaText() const;
    QString speedText() const;
    QString uploadSpeedText() const;
    QString sizeText() const;
    QString downloadedText() const;
    QString seedingStatusText() const;

    static QString formatBytes(qint64 bytes);

private:
    struct Data {
        DownloadTaskFields fields;
        qint64 createdAtMs = 0;
        mutable std::optional<QString> siteKey;
        mutable std::optional<QString> siteLabel;
        mutable std::optional<FileCategory> category;
    };
    DownloadTask(DownloadTaskFields fields, qint64 createdAtMs);

    std::shared_ptr<const Data> d_;
};

// The status word of a task or group bucket in the list.
QString taskStatusLabel(TaskStatus status, const S& s);
// The name of a task whose file name is not known yet.
QString placeholderTaskName(const QString& url);
// The engine's file name, or the placeholder of the link while it has none.
QString fileNameOrPlaceholder(const QString& fileName, const QString& url);
// The site of a link for grouping ("bt", a registrable domain, or the protocol in lower case).
QString extractSiteKey(const QString& url);
// The shown site of a link: one label more than its key where the host has one.
QString extractSiteLabel(const QString& url);

}  // namespace velmora
