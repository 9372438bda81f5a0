/*
 * Holds one download as an unchanging value whose data is shared between copies, and derives from
 * it the names, sites, sizes and texts a list shows. Engine snapshots enter through fromTaskInfo
 * and made; later events go through applyProgress or copyWith, which copy the often-changing Hot
 * part, change it and let derived build a new task. The rarely changing Cold part is a block of
 * its own that many tasks share, so it is replaced by another block and not written in place.
 * Category and site are caches beside the data, and derived decides which of them survive a
 * change. Texts are made in the interface language current at the call, except the site label,
 * which is stored with the task.
 */
#include "models/download_task.h"

#include "base/clock.h"
#include "bindings/message_codes.h"
#include "i18n/locale_provider.h"
#include "models/engine_error_text.h"

#include <QHash>
#include <QSet>
#include <QUrl>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string_view>

namespace velmora {

namespace {

// Stands for a speed or a time left that has no value to show.
const QString kDash = QStringLiteral("—");
const QString kJoin = QStringLiteral(" · ");

// Fixed decimals, halves rounded away from zero.
QString fixed(double value, int decimals) {
    // Scales, rounds, then scales back: 2.25 with one decimal becomes 22.5, then 23, and prints as
    // "2.3". Trailing zeros stay, so 2 prints as "2.0".
    const double scale = std::pow(10.0, decimals);
    return QString::number(std::round(value * scale) / scale, 'f', decimals);
}

// The token is compared elsewhere, not just shown: isBt and the site functions test it for "BT". A
// link that matches no prefix, an empty one included, counts as "HTTP".
QString protocolToken(const QString& url) {
    // ASCII prefixes: a plain loop is much cheaper than a case-folding compare, and this runs
    // for every progress event.
    auto startsWith = [&](std::string_view prefix) {
        // Keeps the loop from reading past the end of a short link. Only the link's letters are
        // folded, so the prefixes passed in must be lower case.
        if (url.size() < static_cast<qsizetype>(prefix.size()))
            return false;
        for (std::size_t i = 0; i < prefix.size(); ++i) {
            const char16_t c = url[static_cast<qsizetype>(i)].unicode();
            const char16_t lower = (c >= u'A' && c <= u'Z') ? c + (u'a' - u'A') : c;
            if (lower != static_cast<char16_t>(prefix[i]))
                return false;
        }
        return true;
    };
    if (startsWith("magnet:") || startsWith("torrent-file://"))
        return QStringLiteral("BT");
    if (startsWith("ftp://"))
        return QStringLiteral("FTP");
    if (startsWith("ed2k://"))
        return QStringLiteral("ED2K");
    return QStringLiteral("HTTP");
}

QString normalizedHost(const QString& url) {
    const QUrl parsed(url);
    if (!parsed.isValid())
        return {};
    QString host = parsed.host().toLower();
    if (host.startsWith(u"www."))
        host.remove(0, 4);
    return host;
}

// Names the endings under which a domain takes three labels instead of two. A pair that is not
// listed is taken as a domain with its top-level ending.
bool isSecondLevelSuffix(QStringView pair) {
    static const QStringList suffixes = {"com.cn", "net.cn", "org.cn", "gov.cn", "edu.cn", "co.uk",
                                         "org.uk", "ac.uk",  "gov.uk", "com.au", "net.au", "org.au",
                                         "co.jp",  "ne.jp",  "or.jp",  "co.kr",  "ne.kr",  "com.hk",
                                         "com.tw", "com.sg", "com.br"};
    return suffixes.contains(pair);
}

// Looks at the shape only, four labels of one to three digits; the size of the numbers is not
// checked.
bool isIpv4Address(const QStringList& labels) {
    return labels.size() == 4 && std::all_of(labels.begin(), labels.end(), [](const QString& l) {
               return !l.isEmpty() && l.size() <= 3 &&
                      std::all_of(l.begin(), l.end(), [](QChar c) { return c.isDigit(); });
           });
}

// Cuts a host down to the domain that stands for the whole site: dl.cdn.example.com gives
// example.com, and files.example.co.uk gives example.co.uk because co.uk is a listed ending. Hosts
// of one or two labels, such as localhost, come back unchanged.
QString registrableDomain(const QString& host) {
    const QStringList labels = host.split(u'.');
    const qsizetype n = labels.size();
    // An address is its own site: "0.1" of 127.0.0.1 would name no server.
    if (n < 3 || isIpv4Address(labels))
        return host;
    const QString lastTwo = labels[n - 2] + u'.' + labels[n - 1];
    if (isSecondLevelSuffix(lastTwo))
        return labels[n - 3] + u'.' + lastTwo;
    return lastTwo;
}

}  // namespace

// The current time is read here for all stamps and for the differences taken from them, so that
// both come from the same clock.
QDateTime localNow() {
    return Clock::instance().now().toLocalTime();
}

namespace {
// Engine time text as epoch seconds that make a valid time.
std::optional<qint64> epochSecondsOf(const QString& text) {
    // The size check must come before the validity check: that one multiplies by 1000, which would
    // overflow for larger values.
    const auto seconds = bindings::parseWireSeconds(text);
    if (!seconds || *seconds > std::numeric_limits<qint64>::max() / 1000 ||
        !QDateTime::fromMSecsSinceEpoch(*seconds * 1000, Qt::UTC).isValid()) {
        return std::nullopt;
    }
    return seconds;
}
}  // namespace

// None for text that gives no valid time. The caller picks the fallback: fromTaskInfo takes the
// current time for the creation and leaves the completion unset.
std::optional<QDateTime> localTimeFromEpochText(const QString& text) {
    const auto seconds = epochSecondsOf(text);
    if (!seconds)
        return std::nullopt;
    return QDateTime::fromSecsSinceEpoch(*seconds);
}

double SegmentData::progress() const {
    // The end is the last byte itself, hence the + 1: start 0 and end 99 are 100 bytes, and 25
    // downloaded give 0.25. An end before the start gives a length below 1 and returns early,
    // which also avoids dividing by zero.
    const qint64 length = end - start + 1;
    if (length < 1)
        return 0.0;
    return std::clamp(static_cast<double>(downloaded) / static_cast<double>(length), 0.0, 1.0);
}

// ---- construction -------------------------------------------------------------------------

namespace {

// Texts that repeat across many tasks (folders, queues, groups, devices, sites) are kept once.
// The pool only forgets; values already handed out stay shared by the tasks that hold them.
QString interned(const QString& text) {
    // Each thread has a pool of its own, so no lock is needed. A full pool is emptied as a whole;
    // a text met again afterwards is simply stored a second time. Comparisons go by content, so
    // sharing saves memory but decides no result.
    constexpr qsizetype kPoolLimit = 4096;
    thread_local QSet<QString> pool;
    if (text.isEmpty())
        return {};
    const auto it = pool.constFind(text);
    if (it != pool.constEnd())
        return *it;
    if (pool.size() >= kPoolLimit)
        pool.clear();
    pool.insert(text);
    return text;
}

}  // namespace

// Gives a block with these values, reusing one when possible. Since other tasks may hold the same
// block, its fields must not be changed after this; a change takes a copy of the fields and comes
// back here.
DownloadTask::ColdPtr DownloadTask::shareCold(ColdFields fields) {
    // Tasks come in runs with the same rare values (usually all defaults): the last few blocks
    // made are offered before a new one.
    thread_local std::array<ColdPtr, 4> recent;
    thread_local size_t next = 0;
    for (const ColdPtr& c : recent) {
        if (c && c->fields == fields)
            return c;
    }
    // The fields are moved only now, after the comparisons above have read them. The new block
    // takes the slot filled longest ago, so each thread keeps at most four blocks alive by itself.
    auto* cold = new Cold;
    cold->fields = std::move(fields);
    ColdPtr made(cold);
    recent[next] = made;
    next = (next + 1) % recent.size();
    return made;
}

// All default tasks share one static block, so making one allocates nothing after the first. That
// keeps the empty task in derived cheap, whose data is replaced at once. The category starts at
// -1, not worked out, and the site as unknown, to be filled in by siteKey.
DownloadTask::DownloadTask() {
    static const QExplicitlySharedDataPointer<const Data> empty(
        new Data{{}, -1, false, false, 0, {}, Hot{}, shareCold({}), {}});
    d_ = empty;
}

namespace {

struct SiteTexts {
    QString key;
    QString label;
};

// The site of a link, worked out once per server: the key and label depend only on the scheme
// and the host, and parsing the whole link for every task that arrives is what made the first
// grouping by site slow.
SiteTexts siteTextsOf(const QString& url) {
    constexpr qsizetype kCacheLimit = 4096;
    thread_local QHash<QString, SiteTexts> cache;
    const qsizetype scheme = url.indexOf(u"://");
    // Links without an authority (magnet, torrent bytes) are cheap to classify as they are.
    if (scheme <= 0)
        return {interned(extractSiteKey(url)), interned(extractSiteLabel(url))};
    qsizetype end = scheme + 3;
    while (end < url.size() && url[end] != u'/' && url[end] != u'?' && url[end] != u'#')
        ++end;
    const QString server = url.left(end);
    if (const auto it = cache.constFind(server); it != cache.constEnd())
        return *it;
    SiteTexts texts{interned(extractSiteKey(server)), interned(extractSiteLabel(server))};
    // The bittorrent label is a text of the interface language: not kept across links.
    if (texts.key == u"bt")
        return texts;
    if (cache.size() >= kCacheLimit)
        cache.clear();
    cache.insert(server, texts);
    return texts;
}

}  // namespace

DownloadTask::DownloadTask(Hot hot, ColdPtr cold, qint64 createdAtMs) {
    // Grouping reads the site of every row: it is known from the moment the task arrives.
    SiteTexts site = siteTextsOf(hot.url);
    // Braced initializers run from left to right, so groupId is read before hot is moved further
    // down. The site is worked out above for the same reason: it needs hot.url.
    d_ = new Data{{},
                  -1,
                  true,
                  !hot.groupId.isEmpty(),
                  createdAtMs,
                  std::move(site.key),
                  std::move(hot),
                  std::move(cold),
                  std::move(site.label)};
}

DownloadTask::DownloadTask(DownloadTaskFields fields) : DownloadTask(made(std::move(fields), {})) {}

// The way from the flat field list to a task. A creation time passed in wins over the one in the
// fields, so that a caller that knows the exact milliseconds need not have them read back from a
// QDateTime.
DownloadTask DownloadTask::made(DownloadTaskFields fields, std::optional<qint64> createdAtMs) {
    Hot hot;
    ColdFields cold;
// Each entry of the field list carries a part letter, which is pasted into the macro name: K and H
// fields go to the hot part, C fields to the cold one. A new field in the list is thus sorted by
// its letter without a change here.
#define VELM_TASK_SPLIT(part, type, name, init) VELM_TASK_SPLIT_##part(name)
#define VELM_TASK_SPLIT_K(name) hot.name = std::move(fields.name);
#define VELM_TASK_SPLIT_H(name) hot.name = std::move(fields.name);
#define VELM_TASK_SPLIT_C(name) cold.name = std::move(fields.name);
    VELM_DOWNLOAD_TASK_FIELDS(VELM_TASK_SPLIT)
#undef VELM_TASK_SPLIT_C
#undef VELM_TASK_SPLIT_H
#undef VELM_TASK_SPLIT_K
#undef VELM_TASK_SPLIT
    hot.saveDir = interned(hot.saveDir);
    hot.queueId = interned(hot.queueId);
    hot.groupId = interned(hot.groupId);
    hot.deviceId = interned(hot.deviceId);
    // Runs after the split, which has moved createdAt from the fields into hot.
    const qint64 ms = createdAtMs.value_or(hot.createdAt.toMSecsSinceEpoch());
    return DownloadTask(std::move(hot), shareCold(std::move(cold)), ms);
}

// The reverse of made: it walks the same field list and reads each value through the accessor of
// that name, so a field in the list needs an accessor.
DownloadTaskFields DownloadTask::fields() const {
    DownloadTaskFields f;
#define VELM_TASK_JOIN(part, type, name, init) f.name = name();
    VELM_DOWNLOAD_TASK_FIELDS(VELM_TASK_JOIN)
#undef VELM_TASK_JOIN
    return f;
}

// Builds a task from a full engine snapshot. What the snapshot does not carry, such as speed,
// segments or the queue position, starts at its default and waits for later events. A missing file
// name is replaced by a placeholder and marked as not confirmed.
DownloadTask DownloadTask::fromTaskInfo(const bindings::TaskInfo& info) {
    // Read once, so that the fallback for the creation time and the anchor of the seeding time are
    // the same instant.
    const QDateTime now = localNow();
    DownloadTaskFields f{
        .id = info.id,
        .url = info.url,
        .fileName = fileNameOrPlaceholder(info.fileName, info.url),
        .saveDir = info.saveDir,
        .status = taskStatusFromWire(info.status),
        .downloadedBytes = info.downloadedBytes,
        .totalBytes = info.totalBytes,
        .errorMessage = info.errorMessage,
        .createdAt = localTimeFromEpochText(info.createdAt).value_or(now),
        .completedAt = localTimeFromEpochText(info.completedAt),
        .queueId = info.queueId,
        .queueOrder = info.queueOrder,
        .fileNameConfirmed = !info.fileName.isEmpty(),
        .fileMissing = info.fileMissing,
        .configuredSegments = info.configuredSegments,
        .ignoreTlsErrors = info.ignoreTlsErrors,
        .checksum = info.checksum,
        .proxyUrl = info.proxyUrl,
        .referrer = info.referrer,
        .uploadedBytes = info.uploadedBytes,
        .uploadedAtCompletion = info.uploadedAtCompletion,
        .seedingStatus = seedingStatusFromWire(info.seedingStatus),
        .seedingMessage = info.seedingMessage,
        .seedingTimeSecs = info.seedingTimeSecs,
        .seedingTimeAnchor = now,
        .groupId = info.groupId,
        .rssSourceId = info.rssSourceId,
        .originUrl = info.originUrl,
        .autoRoute = info.autoRoute,
        .seedRatioLimitMilli = info.seedRatioLimitMilli,
        .seedPostRatioLimitMilli = info.seedPostRatioLimitMilli,
        .seedTimeLimitMinutes = info.seedTimeLimitMinutes,
        .seedInactiveTimeLimitMinutes = info.seedInactiveTimeLimitMinutes,
        .seedUploadLimitBps = info.seedUploadLimitBps,
        .recordedSecs = info.recordedSecs,
    };
    // Passes the exact milliseconds on: "1700000000" becomes 1700000000000. Unreadable text falls
    // back to the same instant as createdAt above.
    const auto createdSeconds = epochSecondsOf(info.createdAt);
    return made(std::move(f), createdSeconds ? *createdSeconds * 1000 : now.toMSecsSinceEpoch());
}

// Tells whether the task already holds what a snapshot carries, without building a second task to
// compare. A value newly copied in fromTaskInfo has to be compared here too, or a snapshot that
// changes only that value would count as already reflected.
bool DownloadTask::reflects(const bindings::TaskInfo& info) const {
    const Hot& h = d_->hot;
    const ColdFields& c = d_->cold->fields;
    // What a snapshot resets: live values wait for the next events.
    if (h.speed != 0 || h.uploadSpeedBps != 0 || c.segments ||
        h.queuePosition != bindings::kNotWaiting || !h.seedingTimeAnchor || !h.deviceId.isEmpty()) {
        return false;
    }
    if (h.id != info.id || h.url != info.url || h.saveDir != info.saveDir ||
        h.status != taskStatusFromWire(info.status) || h.downloadedBytes != info.downloadedBytes ||
        h.totalBytes != info.totalBytes || h.queueId != info.queueId ||
        h.queueOrder != info.queueOrder || h.fileNameConfirmed != !info.fileName.isEmpty() ||
        h.fileMissing != info.fileMissing || h.configuredSegments != info.configuredSegments ||
        h.seedingStatus != seedingStatusFromWire(info.seedingStatus) || h.groupId != info.groupId) {
        return false;
    }
    // Must use the same placeholder as fromTaskInfo; otherwise a task without a name would never
    // match its own snapshot.
    if (h.fileName != (info.fileName.isEmpty() ? placeholderTaskName(info.url) : info.fileName))
        return false;
    // An unreadable creation time is not compared: the task then holds the time of its arrival,
    // which the snapshot cannot confirm.
    if (const auto created = epochSecondsOf(info.createdAt);
        created && *created * 1000 != d_->createdAtMs)
        return false;
    // Both sides must have a completion time or both lack it. The times themselves are compared
    // only when both exist, so the optional is not read while empty.
    const auto completed = epochSecondsOf(info.completedAt);
    if (completed.has_value() != h.completedAt.has_value() ||
        (completed && h.completedAt->toMSecsSinceEpoch() != *completed * 1000)) {
        return false;
    }
    return c.errorMessage == info.errorMessage && c.ignoreTlsErrors == info.ignoreTlsErrors &&
           c.checksum == info.checksum && c.proxyUrl == info.proxyUrl &&
           c.referrer == info.referrer && c.uploadedBytes == info.uploadedBytes &&
           c.uploadedAtCompletion == info.uploadedAtCompletion &&
           c.seedingMessage == info.seedingMessage && c.seedingTimeSecs == info.seedingTimeSecs &&
           c.rssSourceId == info.rssSourceId && c.originUrl == info.originUrl &&
           c.autoRoute == info.autoRoute && c.seedRatioLimitMilli == info.seedRatioLimitMilli &&
           c.seedPostRatioLimitMilli == info.seedPostRatioLimitMilli &&
           c.seedTimeLimitMinutes == info.seedTimeLimitMinutes &&
           c.seedInactiveTimeLimitMinutes == info.seedInactiveTimeLimitMinutes &&
           c.seedUploadLimitBps == info.seedUploadLimitBps && c.recordedSecs == info.recordedSecs;
}

// The one place where a changed task is put together. Without cold fields the present block is
// shared on; with them shareCold looks for an equal block first. The creation time and the site
// are carried over, while a new file name resets the category to -1 so that fileCategory works it
// out again.
DownloadTask DownloadTask::derived(Hot hot, const ColdFields* cold) const {
    // The caches follow the values they come from: the link never changes here.
    const bool sameName = hot.fileName == d_->hot.fileName;
    DownloadTask t;
    t.d_ = new Data{{},
                    sameName ? d_->category : qint8(-1),
                    d_->siteKnown,
                    !hot.groupId.isEmpty(),
                    d_->createdAtMs,
                    d_->siteKey,
                    std::move(hot),
                    cold ? shareCold(*cold) : d_->cold,
                    d_->siteLabel};
    return t;
}

DownloadTask DownloadTask::copyWith(const Changes& c) const {
    Hot h = d_->hot;
    // Stays empty until a rare field really changes. The first such change copies the whole cold
    // block, later ones write into that same copy, and an empty one at the end tells derived to
    // share the old block.
    std::optional<ColdFields> cold;
    // An unset change leaves the field as it was, so a caller names only what it wants to alter.
    auto take = [](auto& field, const auto& change) {
        if (change)
            field = *change;
    };
    // A rare field copies the shared block only when it changes.
    auto takeCold = [&](auto member, const auto& change) {
        if (!change)
            return;
        if (!cold)
            cold = d_->cold->fields;
        (*cold).*member = *change;
    };
    take(h.status, c.status);
    take(h.fileName, c.fileName);
    if (c.saveDir)
        h.saveDir = interned(*c.saveDir);
    take(h.downloadedBytes, c.downloadedBytes);
    take(h.totalBytes, c.totalBytes);
    take(h.speed, c.speed);
    takeCold(&ColdFields::errorMessage, c.errorMessage);
    // An unset completedAt means no change and so cannot ask for removal; the flag does, and it
    // wins when both are given.
    if (c.clearCompletedAt) {
        h.completedAt.reset();
    } else if (c.completedAt) {
        h.completedAt = c.completedAt;
    }
    takeCold(&ColdFields::segments, c.segments);
    takeCold(&ColdFields::recentSplits, c.recentSplits);
    takeCold(&ColdFields::cdnEvents, c.cdnEvents);
    takeCold(&ColdFields::routeEvents, c.routeEvents);
    takeCold(&ColdFields::activity, c.activity);
    take(h.queuePosition, c.queuePosition);
    if (c.queueId)
        h.queueId = interned(*c.queueId);
    take(h.queueOrder, c.queueOrder);
    take(h.fileNameConfirmed, c.fileNameConfirmed);
    take(h.fileMissing, c.fileMissing);
    take(h.configuredSegments, c.configuredSegments);
    takeCold(&ColdFields::uploadedBytes, c.uploadedBytes);
    take(h.uploadSpeedBps, c.uploadSpeedBps);
    take(h.seedingStatus, c.seedingStatus);
    takeCold(&ColdFields::seedingMessage, c.seedingMessage);
    takeCold(&ColdFields::seedingTimeSecs, c.seedingTimeSecs);
    // A new anchor can replace the old one, but there is no way here to remove it.
    if (c.seedingTimeAnchor)
        h.seedingTimeAnchor = c.seedingTimeAnchor;
    takeCold(&ColdFields::autoRoute, c.autoRoute);
    takeCold(&ColdFields::seedRatioLimitMilli, c.seedRatioLimitMilli);
    takeCold(&ColdFields::seedPostRatioLimitMilli, c.seedPostRatioLimitMilli);
    takeCold(&ColdFields::seedTimeLimitMinutes, c.seedTimeLimitMinutes);
    takeCold(&ColdFields::seedInactiveTimeLimitMinutes, c.seedInactiveTimeLimitMinutes);
    takeCold(&ColdFields::seedUploadLimitBps, c.seedUploadLimitBps);
    return derived(std::move(h), cold ? &*cold : nullptr);
}

// Applies one progress event. Fields the event leaves empty or unknown keep their last value,
// while status, speeds and downloaded bytes are taken as they come, so the downloaded count may
// also go down.
DownloadTask DownloadTask::applyProgress(const bindings::TaskProgress& p) const {
    Hot h = d_->hot;
    h.status = taskStatusFromWire(p.status);
    h.speed = bindings::effectiveSpeed(p);
    // isBt reads the link of this task, which the event does not change. Other protocols show no
    // upload, whatever the event says.
    h.uploadSpeedBps = isBt() ? p.uploadSpeedBps : 0;
    h.downloadedBytes = p.downloadedBytes;
    // A total below 1 means that the size is not known to this event; the size learned earlier
    // stays.
    if (p.totalBytes >= 1)
        h.totalBytes = p.totalBytes;
    // A name from the engine ends the placeholder. An event without one does not take the
    // confirmation back.
    if (!p.fileName.isEmpty()) {
        h.fileName = p.fileName;
        h.fileNameConfirmed = true;
    }
    if (!p.saveDir.isEmpty())
        h.saveDir = interned(p.saveDir);
    // A task that runs or waits again loses its old completion time, so that the next completion
    // is stamped anew. The stamp is set just once: later events of a completed task, such as those
    // sent while it seeds, find it present and leave it. Other states keep whatever is there.
    if (isActiveOrQueued(h.status)) {
        h.completedAt.reset();
    } else if (h.status == TaskStatus::completed && !h.completedAt) {
        h.completedAt = localNow();
    }
    h.seedingStatus = seedingStatusFromWire(p.seedingStatus);
    const ColdFields& was = d_->cold->fields;
    const bool seeding = isSeedingOrQueued(h.seedingStatus);
    // Set anew with each seeding event, because liveSeedingTime adds the time since this moment to
    // the seconds reported with the event. An old anchor with a new count would count the same
    // time twice.
    if (seeding)
        h.seedingTimeAnchor = localNow();
    // Most events leave the rare fields as they were: the block is shared on.
    if (was.uploadedBytes == p.uploadedBytes && was.errorMessage == p.errorMessage &&
        was.seedingMessage == p.seedingMessage && was.recordedSecs == p.recordedSecs &&
        (!seeding || was.seedingTimeSecs == p.seedingTimeSecs)) {
        return derived(std::move(h), nullptr);
    }
    // The condition above has to test each rare field that is written here; a field missing there
    // would lose its change whenever it is the only one.
    ColdFields cold = was;
    cold.uploadedBytes = p.uploadedBytes;
    cold.recordedSecs = p.recordedSecs;
    cold.errorMessage = p.errorMessage;
    cold.seedingMessage = p.seedingMessage;
    // Outside seeding the event's count is ignored and the last known seeding time stays.
    if (seeding)
        cold.seedingTimeSecs = p.seedingTimeSecs;
    return derived(std::move(h), &cold);
}

// ---- derived values -------------------------------------------------------------------------

double DownloadTask::progress() const {
    // Only the completed status gives 1.0. With all of 1000 bytes loaded but work still going on,
    // the ratio 1.0 is held at 0.999, so unfinished tasks stay below full. An unknown size gives
    // 0.
    const Hot& f = d_->hot;
    if (f.status == TaskStatus::completed)
        return 1.0;
    if (f.totalBytes < 1)
        return 0.0;
    return std::clamp(static_cast<double>(f.downloadedBytes) / static_cast<double>(f.totalBytes),
                      0.0, 0.999);
}

QString DownloadTask::protocolLabel() const {
    return protocolToken(url());
}

bool DownloadTask::isBt() const {
    return protocolLabel() == u"BT";
}

QString DownloadTask::fileExtension() const {
    const QString& name = fileName();
    // Only the part after the last dot counts: "archive.tar.gz" gives "gz". A name without a dot
    // or with one at its end gives "?", which the category lookup receives as it is.
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot < 0 || dot == name.size() - 1)
        return QStringLiteral("?");
    return name.mid(dot + 1).toLower();
}

FileCategory DownloadTask::fileCategory() const {
    // Worked out on first use and written into the shared data, so all copies of this task have it
    // from then on. Below 0 means not worked out yet.
    if (d_->category < 0)
        d_->category = qint8(fileCategoryFromExtension(fileExtension()));
    return FileCategory(d_->category);
}

QString DownloadTask::filePath() const {
    QString dir = saveDir();
    if (dir.isEmpty())
        return fileName();
    // Only one slash is cut, so the root folder works too: "/" becomes empty and the result is
    // "/name".
    if (dir.endsWith(u'/'))
        dir.chop(1);
    return dir + u'/' + fileName();
}

QString DownloadTask::revealFolderPath() const {
    // A finished file that is still there is named itself. Otherwise the save folder is, and
    // without a folder only the bare file name is left to return.
    if (status() == TaskStatus::completed && !fileMissing())
        return filePath();
    return saveDir().isEmpty() ? filePath() : saveDir();
}

QString DownloadTask::shareUrl() const {
    // The stored origin is preferred over the link the download runs on, when there is one.
    return originUrl().isEmpty() ? url() : originUrl();
}

bool DownloadTask::isSeedingStopped() const {
    // Seeding that is running, waiting, deleted or never begun does not count as stopped, and
    // neither does any seeding state of a task that is not completed.
    if (status() != TaskStatus::completed)
        return false;
    switch (seedingStatus()) {
        case SeedingStatus::ratioReached:
        case SeedingStatus::timeReached:
        case SeedingStatus::userStopped:
        case SeedingStatus::sessionReleased:
        case SeedingStatus::inactiveReached:
            return true;
        default:
            return false;
    }
}

std::chrono::milliseconds DownloadTask::liveSeedingTime() const {
    // Lets the time advance between events: 600 seconds reported at the anchor read as 605 five
    // seconds later. Once seeding ends, only the reported seconds count.
    std::chrono::milliseconds total{seedingTimeSecs() * 1000};
    if (status() == TaskStatus::completed && seedingStatus() == SeedingStatus::seeding &&
        seedingTimeAnchor()) {
        total += std::chrono::milliseconds(seedingTimeAnchor()->msecsTo(localNow()));
    }
    return total;
}

const QString& DownloadTask::siteKey() const {
    // Tasks built from fields arrive with the site known. This covers the empty default task and
    // those derived from it, for which derived hands the unset flag on. Key and label are filled
    // together, since one flag stands for both.
    if (!d_->siteKnown) {
        d_->siteKey = interned(extractSiteKey(url()));
        d_->siteLabel = interned(extractSiteLabel(url()));
        d_->siteKnown = true;
    }
    return d_->siteKey;
}

const QString& DownloadTask::siteLabel() const {
    // Called for its effect: it fills the label as well when the site is not known yet.
    siteKey();
    return d_->siteLabel;
}

// ---- texts ----------------------------------------------------------------------------------

QString DownloadTask::formatBytes(qint64 bytes) {
    if (bytes < 1)
        return QStringLiteral("0 B");
    static const char* const units[] = {"B", "KB", "MB", "GB", "TB"};
    // The unit by whole powers of 1024, counted exactly rather than through logarithms.
    int e = 0;
    // The limit is the size at which the next unit begins. 1536 bytes pass 1024 once and stop
    // below 1048576, so e is 1 and the text is "1.5 KB". The limit is not raised after the last
    // unit, and everything larger stays in TB.
    qint64 limit = 1024;
    while (e < 4 && bytes >= limit) {
        ++e;
        if (e < 4)
            limit *= 1024;
    }
    const double v = static_cast<double>(bytes) / std::pow(1024.0, e);
    // From 100 up the decimal is dropped, so 150 KB reads "150 KB" while 99.5 KB keeps its half.
    const QString number = v >= 100 ? fixed(v, 0) : fixed(v, 1);
    return number + u' ' + QLatin1StringView(units[e]);
}

QString DownloadTask::statusText() const {
    const S s = currentS();
    // Seeding is tested before the missing file, so a task that still seeds or waits to seed says
    // so first.
    if (status() == TaskStatus::completed) {
        if (seedingStatus() == SeedingStatus::seeding)
            return s.statusSeeding();
        if (seedingStatus() == SeedingStatus::queued)
            return s.seedingStatusQueued();
        if (fileMissing())
            return s.statusFileMissing();
    }
    // A known size while preparing means that data is being checked, not that the task is just
    // starting; subtitle draws the same line.
    if (status() == TaskStatus::preparing && totalBytes() >= 1)
        return s.statusVerifying();
    return taskStatusLabel(status(), s);
}

QString DownloadTask::etaText() const {
    const qint64 remaining = totalBytes() - downloadedBytes();
    // Without a speed, a size or bytes left there is nothing to divide, and a status other than
    // downloading has no arrival time.
    if (status() != TaskStatus::downloading || speed() <= 0 || totalBytes() <= 0 ||
        remaining <= 0) {
        return kDash;
    }
    const double t = static_cast<double>(remaining) / static_cast<double>(speed());
    // An estimate of more than a day is not shown.
    if (t > 86400)
        return kDash;
    const S s = currentS();
    // Seconds round up: bytes left never read as "0 s".
    const qint64 seconds = static_cast<qint64>(std::ceil(t));
    // 59.2 seconds round up to 60 and so leave this branch; below, 59.2 / 60 is cut to 0 and
    // raised to 1, so the text says one minute and not zero.
    if (seconds < 60)
        return s.etaSeconds(std::max<qint64>(1, seconds));
    // Hours keep one decimal: 5400 seconds are 1.5. Minutes are cut to whole ones, so 150 seconds
    // read as 2.
    if (t >= 3600)
        return s.etaHours(fixed(t / 3600, 1));
    return s.etaMinutes(std::max<qint64>(1, static_cast<qint64>(t / 60)));
}

QString DownloadTask::speedText() const {
    return speed() > 0 ? formatBytes(speed()) + QStringLiteral("/s") : kDash;
}

QString DownloadTask::uploadSpeedText() const {
    return uploadSpeedBps() > 0 ? formatBytes(uploadSpeedBps()) + QStringLiteral("/s") : kDash;
}

QString DownloadTask::sizeText() const {
    // A running recording shows what has been written so far in place of a total.
    if (isLiveRecording())
        return downloadedText();
    return totalBytes() > 0 ? formatBytes(totalBytes()) : currentS().unknownSize();
}

QString DownloadTask::downloadedText() const {
    return formatBytes(downloadedBytes());
}

bool DownloadTask::isLiveRecording() const {
    // Once stopped or ended the recording is a file like any other.
    return recordedSecs() > 0 && status() != TaskStatus::completed;
}

QString DownloadTask::recordingText() const {
    return formatDuration(recordedSecs(), currentS()) + kJoin + downloadedText();
}

QString DownloadTask::seedingStatusText() const {
    const S s = currentS();
    // All states are listed without a default, so compilers that check switches can point out a
    // new one. The empty text at the end is for values outside the enum.
    switch (seedingStatus()) {
        case SeedingStatus::none:
            return s.seedingStatusNone();
        case SeedingStatus::seeding:
            return s.seedingStatusSeeding();
        case SeedingStatus::ratioReached:
            return s.seedingStatusRatioReached();
        case SeedingStatus::timeReached:
            return s.seedingStatusTimeReached();
        case SeedingStatus::userStopped:
            return s.seedingStatusUserStopped();
        case SeedingStatus::deleted:
            return s.seedingStatusDeleted();
        case SeedingStatus::sessionReleased:
            return s.seedingStatusSessionReleased();
        case SeedingStatus::inactiveReached:
            return s.seedingStatusInactiveReached();
        case SeedingStatus::queued:
            return s.seedingStatusQueued();
    }
    return {};
}

namespace {

// A live recording's subtitle tells its time with its size.
QString subtitleSize(const DownloadTask& task) {
    return task.isLiveRecording() ? task.recordingText() : task.sizeText();
}

}  // namespace

QString DownloadTask::subtitle() const {
    const S s = currentS();
    // The line is built from protocol, size and state in that order, for example "HTTP · 1.5 MB ·
    // 200 KB/s". Each case adds its own parts, and some leave the size out.
    QStringList parts{protocolLabel()};
    const QString size = subtitleSize(*this);
    switch (status()) {
        case TaskStatus::completed:
            parts << size;
            if (isSeedingOrQueued(seedingStatus())) {
                // Uploaded over downloaded with two decimals: 3 GB up for 2 GB down reads "1.50".
                // With nothing downloaded the fixed text avoids a division by zero.
                const QString ratio = downloadedBytes() > 0
                                          ? fixed(static_cast<double>(uploadedBytes()) /
                                                      static_cast<double>(downloadedBytes()),
                                                  2)
                                          : QStringLiteral("0.00");
                parts << QStringLiteral("↑ ") + uploadSpeedText() << s.seedRatio() + u' ' + ratio;
            }
            break;
        case TaskStatus::pending:
            // While the size is unknown the waiting text takes its place. The queue position
            // follows only from 1 on, so values that mean no place add nothing.
            parts << (totalBytes() < 1 ? s.subtitlePending() : size);
            if (queuePosition() >= 1)
                parts << s.subtitleQueued(queuePosition());
            break;
        case TaskStatus::downloading:
            parts << size << speedText();
            break;
        case TaskStatus::paused:
            parts << size << s.subtitlePaused();
            break;
        case TaskStatus::error:
            // An empty message has nothing to translate, so the general error text is shown.
            parts << size << (errorMessage().isEmpty() ? s.subtitleError() : errorText());
            break;
        case TaskStatus::resuming:
            parts << size << s.subtitleResuming();
            break;
        case TaskStatus::preparing:
            // No size yet means the task is still being set up; with a size the step is
            // verification, and its percentage comes from progress.
            if (totalBytes() < 1) {
                parts << s.subtitlePreparing();
            } else {
                parts << s.statusVerifying() << fixed(progress() * 100, 0) + u'%';
            }
            break;
        case TaskStatus::canceled:
            parts << size << s.subtitleCanceled();
            break;
    }
    return parts.join(kJoin);
}

QString DownloadTask::errorText() const {
    // The task keeps the engine's raw message and it is put into words at each call, so the text
    // follows a change of language.
    return engineErrorText(errorMessage(), currentS());
}

QString DownloadTask::subtitleWith(bool queueStopped) const {
    // Only a paused task reads differently in a stopped queue: it is shown as waiting for the
    // queue. Other states keep their usual line.
    if (queueStopped && status() == TaskStatus::paused) {
        return QStringList{protocolLabel(), subtitleSize(*this), currentS().subtitleWaitingQueue()}
            .join(kJoin);
    }
    return subtitle();
}

// ---- free functions -------------------------------------------------------------------------

QString taskStatusLabel(TaskStatus status, const S& s) {
    switch (status) {
        case TaskStatus::pending:
            return s.statusPending();
        case TaskStatus::downloading:
            return s.statusDownloading();
        case TaskStatus::paused:
            return s.statusPaused();
        case TaskStatus::completed:
            return s.statusCompleted();
        case TaskStatus::error:
            return s.statusError();
        case TaskStatus::resuming:
            return s.statusResuming();
        case TaskStatus::preparing:
            return s.statusPreparing();
        case TaskStatus::canceled:
            return s.statusCanceled();
    }
    return {};
}

QString formatDuration(qint64 seconds, const S& s) {
    // Negative input counts as 0. The largest unit is written plain and those after it with two
    // digits: 3725 seconds give 1, "02" and "05", while 65 give 1 and "05".
    seconds = std::max<qint64>(0, seconds);
    const qint64 h = seconds / 3600;
    const qint64 m = seconds / 60 % 60;
    const qint64 sec = seconds % 60;
    auto two = [](qint64 n) { return QString::number(n).rightJustified(2, u'0'); };
    if (h == 0 && m == 0)
        return s.durationSeconds(QString::number(sec));
    if (h == 0)
        return s.durationMinutes(QString::number(m), two(sec));
    return s.durationHours(QString::number(h), two(m), two(sec));
}

QString placeholderTaskName(const QString& url) {
    if (url.isEmpty())
        return currentS().unknownFile();
    // Long links are cut to 64 characters plus an ellipsis. The result depends only on the link,
    // which lets reflects compute it again and compare; an empty link gives a text of the
    // interface language.
    if (url.size() > 64)
        return url.left(64) + QStringLiteral("…");
    return url;
}

QString fileNameOrPlaceholder(const QString& fileName, const QString& url) {
    return fileName.isEmpty() ? placeholderTaskName(url) : fileName;
}

// Gives the text that decides which tasks belong together, so it must not depend on the interface
// language: torrents are "bt" and a link without a host takes its protocol in lower case, such as
// "ed2k".
QString extractSiteKey(const QString& url) {
    const QString token = protocolToken(url);
    if (token == u"BT")
        return QStringLiteral("bt");
    const QString host = normalizedHost(url);
    if (host.isEmpty())
        return token.toLower();
    return registrableDomain(host);
}

// Gives the readable counterpart of the key, which keeps one label more than the domain, so that
// servers of one site can be told apart.
QString extractSiteLabel(const QString& url) {
    const QString token = protocolToken(url);
    if (token == u"BT")
        return currentS().viewSiteBt();
    const QString host = normalizedHost(url);
    if (host.isEmpty())
        return token;
    const QString domain = registrableDomain(host);
    // k counts the labels of the domain and m those of the host. For a.b.example.com they are 2
    // and 4, so the text starts at label 1 and reads b.example.com. When the domain is the whole
    // host, as for an IPv4 address, there is no label to add.
    const qsizetype k = domain.count(u'.') + 1;
    const QStringList labels = host.split(u'.');
    const qsizetype m = labels.size();
    if (k < m)
        return labels.mid(m - k - 1).join(u'.');
    return domain;
}

}  // namespace velmora
