// The values that organise tasks: queues and multi-file groups, with the small helpers that
// name them and shorten what a group row shows.
#pragma once

#include "bindings/messages.h"
#include "i18n/s.h"

#include <QDateTime>
#include <QList>
#include <QString>

namespace velmora {

// One engine queue as the client shows it; "main" and "later" are built in.
struct DownloadQueue {
    QString queueId;
    QString name;
    qint64 speedLimit = 0;
    qint64 uploadLimit = 0;
    qint64 maxConcurrent = 0;
    QString defaultSaveDir;
    qint64 sortOrder = 0;
    qint64 defaultSegments = 0;
    QString defaultUserAgent;
    bool running = false;
    bool scheduleEnabled = false;
    QString startTime;
    QString stopTime;
    qint64 days = 0;

    static DownloadQueue fromQueueInfo(const bindings::QueueInfo& info);
    DownloadQueue copyWith(bool running) const;
    bool isBuiltin() const;
    bool operator==(const DownloadQueue&) const = default;
};

// One multi-file task group. Groups are equal when their ids are.
struct DownloadGroup {
    QString id;
    QString name;
    QString sourceUrl;
    QString saveDir;
    QDateTime createdAt;

    static DownloadGroup fromSignal(const bindings::GroupInfo& info);
    // The name, or the last segment of the save folder when the name is empty.
    QString displayName() const;
    bool operator==(const DownloadGroup& other) const { return id == other.id; }
};

inline size_t qHash(const DownloadGroup& group, size_t seed = 0) {
    return qHash(group.id, seed);
}

// The shown name of a queue: the localised names of the built-in queues, else its own name.
QString queueDisplayName(const S& s, const QString& queueId, const QString& name);
inline QString queueDisplayName(const S& s, const DownloadQueue& queue) {
    return queueDisplayName(s, queue.queueId, queue.name);
}

// The short folder text of a folder row inside an expanded group ("a / … / d /").
QString compressPathChain(const QString& path);

// At most 24 elements, evenly spread, for the small bars of a group row.
template <class T>
QList<T> sampleSparkline(const QList<T>& list) {
    constexpr qsizetype kBars = 24;
    if (list.size() <= kBars)
        return list;
    QList<T> out;
    out.reserve(kBars);
    for (qsizetype i = 0; i < kBars; ++i)
        out.append(list[i * list.size() / kBars]);
    return out;
}

}  // namespace velmora
