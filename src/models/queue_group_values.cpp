/*
 * Converts the engine's queue and group messages into the client's own values and derives the
 * short texts shown for them. Path helpers first turn backslashes into slashes, so both styles
 * give the same result.
 */
#include "models/queue_group_values.h"

#include "bindings/message_codes.h"
#include "i18n/locale_provider.h"
#include "models/download_task.h"

namespace velmora {

DownloadQueue DownloadQueue::fromQueueInfo(const bindings::QueueInfo& info) {
    // Designated initializers must follow the order in which DownloadQueue declares its fields.
    return DownloadQueue{
        .queueId = info.queueId,
        .name = info.name,
        .speedLimit = info.speedLimit,
        .uploadLimit = info.uploadLimit,
        .maxConcurrent = info.maxConcurrent,
        .defaultSaveDir = info.defaultSaveDir,
        .sortOrder = info.sortOrder,
        .defaultSegments = info.defaultSegments,
        .defaultUserAgent = info.defaultUserAgent,
        .running = info.running,
        .scheduleEnabled = info.scheduleEnabled,
        .startTime = info.startTime,
        .stopTime = info.stopTime,
        .days = info.days,
    };
}

DownloadQueue DownloadQueue::copyWith(bool isRunning) const {
    DownloadQueue copy = *this;
    copy.running = isRunning;
    return copy;
}

bool DownloadQueue::isBuiltin() const {
    return bindings::isBuiltInQueue(queueId);
}

DownloadGroup DownloadGroup::fromSignal(const bindings::GroupInfo& info) {
    // A creation time that can't be read becomes the current time; group equality is unaffected,
    // as it compares ids only.
    return DownloadGroup{info.id, info.name, info.sourceUrl, info.saveDir,
                         localTimeFromEpochText(info.createdAt).value_or(localNow())};
}

QString DownloadGroup::displayName() const {
    if (!name.isEmpty())
        return name;
    // Works on a copy: "D:\Media\Show\" becomes "D:/Media/Show/", loses its last slash and yields
    // "Show". A path without a slash is returned whole.
    QString path = saveDir;
    path.replace(u'\\', u'/');
    if (path.endsWith(u'/'))
        path.chop(1);
    const qsizetype slash = path.lastIndexOf(u'/');
    return slash < 0 ? path : path.mid(slash + 1);
}

QString queueDisplayName(const S& s, const QString& queueId, const QString& name) {
    // The id decides before the name, so a built-in queue shows its localised name whatever name
    // is passed.
    if (queueId == bindings::kMainQueueId)
        return s.mainQueue();
    if (queueId == bindings::kLaterQueueId)
        return s.laterQueue();
    return name;
}

QString compressPathChain(const QString& path) {
    if (path.isEmpty())
        return {};
    QString normalized = path;
    normalized.replace(u'\\', u'/');
    // Empty parts are skipped, so leading, trailing and doubled slashes vanish, and "/" alone
    // gives an empty text.
    const QStringList parts = normalized.split(u'/', Qt::SkipEmptyParts);
    if (parts.isEmpty())
        return {};
    // Up to three folders are shown in full: "/a/b/c" gives "a / b / c /", while "/a/b/c/d" gives
    // "a / … / d /".
    if (parts.size() <= 3)
        return parts.join(QStringLiteral(" / ")) + QStringLiteral(" /");
    return parts.first() + QStringLiteral(" / … / ") + parts.last() + QStringLiteral(" /");
}

}  // namespace velmora
