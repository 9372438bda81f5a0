/*
 * Gives tasks, groups, group members and group folders one common face as list rows, and sorts,
 * sections and flattens those rows. For sectioning, bucketWith asks a SectionScheme for the slot
 * of each row, collects the rows per slot, and then has the scheme order, name and title the
 * slots; the bucketEntities functions differ only in the scheme they pass. Sites are numbered as
 * their rows are met, so slotOf has to see the rows before the scheme's other methods are asked.
 * Groups take their status, category, sizes and speed from their members on each call.
 */
#include "models/list_entity.h"

#include "i18n/locale_provider.h"

#include <algorithm>

namespace velmora {

namespace {

// The three states that the list treats as downloading, in sections as well as in group totals.
bool isLive(TaskStatus s) {
    return s == TaskStatus::downloading || s == TaskStatus::preparing || s == TaskStatus::resuming;
}

// Needs only operator< and avoids subtraction, which could overflow for large byte counts or
// times. 3 against 5 gives -1, equal values give 0.
template <class T>
int threeWay(const T& a, const T& b) {
    return a < b ? -1 : (b < a ? 1 : 0);
}

// Keeps ASCII letters, digits and underscores and replaces every other UTF-16 unit: "example.com"
// becomes "site:example_com".
QString siteSectionId(const QString& key) {
    QString id = key;
    for (QChar& ch : id) {
        const char16_t u = ch.unicode();
        const bool keep =
            (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_';
        if (!keep)
            ch = u'_';
    }
    return QStringLiteral("site:") + id;
}

// The position is the slot number, and so the order of the sections on screen. Preparing and
// resuming are absent because slotOf turns them into downloading first.
constexpr std::array kStatusOrder = {TaskStatus::downloading, TaskStatus::pending,
                                     TaskStatus::paused,      TaskStatus::error,
                                     TaskStatus::canceled,    TaskStatus::completed};
// FileCategory::all is absent, as it is no category of a single row; slotOf answers -1 for it.
constexpr std::array kTypeOrder = {
    FileCategory::video,   FileCategory::audio,   FileCategory::document, FileCategory::image,
    FileCategory::program, FileCategory::archive, FileCategory::other};

QString timeGroupTitle(const S& s, TimeGroup g) {
    switch (g) {
        case TimeGroup::today:
            return s.today();
        case TimeGroup::yesterday:
            return s.yesterday();
        case TimeGroup::thisWeek:
            return s.thisWeek();
        case TimeGroup::thisMonth:
            return s.thisMonth();
        case TimeGroup::older:
            break;
    }
    return s.older();
}

QString statusTitle(const S& s, TaskStatus st) {
    switch (st) {
        case TaskStatus::downloading:
            return s.statusDownloading();
        case TaskStatus::pending:
            return s.statusPending();
        case TaskStatus::paused:
            return s.statusPaused();
        case TaskStatus::error:
            return s.statusError();
        case TaskStatus::canceled:
            return s.statusCanceled();
        default:
            break;
    }
    return s.statusCompleted();
}

// Lower ranks come first. Resuming and preparing share a rank, so the creation time decides
// between them.
int smartRank(TaskStatus s) {
    switch (s) {
        case TaskStatus::downloading:
            return 0;
        case TaskStatus::resuming:
        case TaskStatus::preparing:
            return 1;
        case TaskStatus::pending:
            return 2;
        case TaskStatus::paused:
            return 3;
        case TaskStatus::error:
            return 4;
        case TaskStatus::completed:
            return 5;
        case TaskStatus::canceled:
            break;
    }
    return 6;
}

// The rows of each slot in input order, sections in the scheme's order.
QList<ListSection> bucketWith(SectionScheme scheme, const QList<ListEntity>& rows) {
    // The scheme is taken by value because slotOf may change it. The buckets grow as slots turn
    // up, since the number of sites is not known beforehand.
    std::vector<QList<ListEntity>> buckets;
    std::vector<qint64> first;
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const int slot = scheme.slotOf(rows[i]);
        // A negative slot means that the scheme has no section for the row, which is then left
        // out.
        if (slot < 0)
            continue;
        if (size_t(slot) >= buckets.size()) {
            buckets.resize(size_t(slot) + 1);
            first.resize(size_t(slot) + 1, -1);
        }
        // Remembers the input index of the slot's first row; the site scheme breaks ties with it.
        if (buckets[size_t(slot)].isEmpty())
            first[size_t(slot)] = i;
        buckets[size_t(slot)].append(rows[i]);
    }
    // Only now is slotCount() final. Resizing to it gives slots without rows an empty bucket, so
    // the callbacks below can index any slot.
    buckets.resize(size_t(scheme.slotCount()));
    first.resize(size_t(scheme.slotCount()), -1);
    QList<ListSection> out;
    const auto order = scheme.order([&](int slot) { return buckets[size_t(slot)].size(); },
                                    [&](int slot) { return first[size_t(slot)]; });
    for (int slot : order) {
        // Moving is possible because the order is already settled and names each slot at most
        // once.
        out.append(
            ListSection{scheme.id(slot), scheme.title(slot), std::move(buckets[size_t(slot)])});
    }
    return out;
}

}  // namespace

// ---- group rows -----------------------------------------------------------------------------

TaskStatus GroupEntity::statusBucket() const {
    // One live member makes the group downloading, otherwise one failed member makes it error.
    // Only when all are completed is the group completed; any other mix counts as paused, for
    // example one completed and one pending member. A group without members counts as completed.
    if (members.isEmpty())
        return TaskStatus::completed;
    bool anyError = false;
    bool allCompleted = true;
    for (const TaskEntity& m : members) {
        const TaskStatus s = m.task.status();
        if (isLive(s))
            return TaskStatus::downloading;
        anyError = anyError || s == TaskStatus::error;
        allCompleted = allCompleted && s == TaskStatus::completed;
    }
    if (anyError)
        return TaskStatus::error;
    return allCompleted ? TaskStatus::completed : TaskStatus::paused;
}

// The category with the most members wins, whatever the sizes: two small images beat one large
// video. With equal counts the larger byte total decides, and if that is equal too, the category
// met first.
FileCategory GroupEntity::categoryKey() const {
    if (members.isEmpty())
        return FileCategory::other;
    struct Tally {
        FileCategory category;
        qint64 count = 0;
        qint64 bytes = 0;
    };
    QList<Tally> tallies;  // in order of first appearance
    for (const TaskEntity& m : members) {
        const FileCategory c = m.task.fileCategory();
        auto it = std::find_if(tallies.begin(), tallies.end(),
                               [&](const Tally& t) { return t.category == c; });
        if (it == tallies.end()) {
            tallies.append(Tally{c});
            // Appending may move the list's storage, so the iterator is taken again rather than
            // reused.
            it = tallies.end() - 1;
        }
        ++it->count;
        it->bytes += m.task.totalBytes();
    }
    const Tally* best = &tallies.first();
    for (const Tally& t : tallies) {
        // Strict comparisons keep the earlier tally when both count and bytes are equal.
        if (t.count > best->count || (t.count == best->count && t.bytes > best->bytes))
            best = &t;
    }
    return best->category;
}

qint64 GroupEntity::totalBytes() const {
    qint64 sum = 0;
    for (const TaskEntity& m : members)
        sum += m.task.totalBytes();
    return sum;
}

qint64 GroupEntity::downloadedBytes() const {
    qint64 sum = 0;
    for (const TaskEntity& m : members)
        sum += m.task.downloadedBytes();
    return sum;
}

qint64 GroupEntity::speedBytesPerSec() const {
    qint64 sum = 0;
    for (const TaskEntity& m : members) {
        // Members that are not live are left out, whatever speed they still report.
        if (isLive(m.task.status()))
            sum += m.task.speed();
    }
    return sum;
}

double GroupEntity::progress() const {
    const qint64 total = totalBytes();
    // Guards the division when there are no members or no sizes. 750 of 1000 bytes gives 0.75, and
    // the clamp keeps odd totals within 0 to 1.
    if (total < 1)
        return 0.0;
    return std::clamp(static_cast<double>(downloadedBytes()) / static_cast<double>(total), 0.0,
                      1.0);
}

// ---- rows -----------------------------------------------------------------------------------

const DownloadTask* ListEntity::task() const {
    // Covers both a plain task row and a member of a group. The accessors below ask this first,
    // then for a group, and what remains is a folder row.
    if (const DownloadTask* t = asTask())
        return t;
    if (const auto* m = asGroupMember())
        return &m->task;
    return nullptr;
}

QString ListEntity::id() const {
    if (const DownloadTask* t = task())
        return t->id();
    if (const auto* g = asGroup())
        return g->id;
    // Not tested for null, as the folder is the only kind left here. Folder "cd1" in group "g1"
    // gets the id "dir:g1:cd1"; the group id keeps equal paths of different groups apart.
    const auto* d = asGroupDir();
    return QStringLiteral("dir:") + d->groupId + u':' + d->path;
}

QString ListEntity::name() const {
    if (const DownloadTask* t = task())
        return t->fileName();
    if (const auto* g = asGroup())
        return g->name;
    return asGroupDir()->path;
}

FileCategory ListEntity::categoryKey() const {
    if (const DownloadTask* t = task())
        return t->fileCategory();
    if (const auto* g = asGroup())
        return g->categoryKey();
    return FileCategory::other;
}

// A group takes its site from its own source address, not from its members. A folder has none.
QString ListEntity::siteKey() const {
    if (const DownloadTask* t = task())
        return t->siteKey();
    if (const auto* g = asGroup())
        return extractSiteKey(g->sourceUrl);
    return {};
}

QString ListEntity::siteLabel() const {
    if (const DownloadTask* t = task())
        return t->siteLabel();
    if (const auto* g = asGroup())
        return extractSiteLabel(g->sourceUrl);
    return {};
}

TaskStatus ListEntity::statusBucket() const {
    if (const DownloadTask* t = task())
        return t->status();
    if (const auto* g = asGroup())
        return g->statusBucket();
    // Folder rows have no status of their own and report the neutral end state.
    return TaskStatus::completed;
}

const QString& ListEntity::queueId() const {
    // The method returns a reference, so the empty answer needs an object that outlives the call.
    static const QString kNone;
    if (const DownloadTask* t = task())
        return t->queueId();
    if (const auto* g = asGroup())
        return g->queueId;
    return kNone;
}

QDateTime ListEntity::createdAt() const {
    if (const DownloadTask* t = task())
        return t->createdAt();
    if (const auto* g = asGroup())
        return g->createdAt;
    // The epoch, matching the 0 that createdAtMs() gives for folders.
    return QDateTime::fromMSecsSinceEpoch(0, Qt::UTC);
}

qint64 ListEntity::createdAtMs() const {
    if (const DownloadTask* t = task())
        return t->createdAtMs();
    if (const auto* g = asGroup())
        return g->createdAtMs;
    return 0;
}

qint64 ListEntity::totalBytes() const {
    if (const DownloadTask* t = task())
        return t->totalBytes();
    if (const auto* g = asGroup())
        return g->totalBytes();
    return asGroupDir()->totalBytes;
}

qint64 ListEntity::downloadedBytes() const {
    if (const DownloadTask* t = task())
        return t->downloadedBytes();
    if (const auto* g = asGroup())
        return g->downloadedBytes();
    // A folder row carries a total but no downloaded count.
    return 0;
}

qint64 ListEntity::speedBytesPerSec() const {
    if (const DownloadTask* t = task())
        return t->speed();
    if (const auto* g = asGroup())
        return g->speedBytesPerSec();
    return 0;
}

double ListEntity::progress() const {
    if (const DownloadTask* t = task())
        return t->progress();
    if (const auto* g = asGroup())
        return g->progress();
    return 0.0;
}

bool ListEntity::operator==(const ListEntity& other) const {
    // After this test both rows are of one kind, so the pointers taken from `other` below are as
    // valid as those of this row.
    if (kind() != other.kind())
        return false;
    switch (kind()) {
        case Kind::task:
            // Tasks are compared by instance rather than by content, whereas groups and folders
            // are equal as soon as their ids are, even if their members differ.
            return asTask()->isSameInstance(*other.asTask());
        case Kind::groupMember:
            return asGroupMember()->task.isSameInstance(other.asGroupMember()->task) &&
                   asGroupMember()->groupId == other.asGroupMember()->groupId;
        case Kind::group:
        case Kind::groupDir:
            break;
    }
    return id() == other.id();
}

size_t qHash(const ListEntity& entity, size_t seed) {
    // id() of a member row is only the task's id, so the group is mixed in to match operator==,
    // which compares it too. Rows that are equal must keep giving equal hashes.
    if (const auto* m = entity.asGroupMember())
        return qHashMulti(seed, m->task.id(), m->groupId);
    return qHash(entity.id(), seed);
}

qsizetype ListSection::topLevelCount() const {
    return std::count_if(entities.begin(), entities.end(),
                         [](const ListEntity& e) { return e.isTopLevel(); });
}

// ---- dates ----------------------------------------------------------------------------------

TimeGroup timeGroupFromDateTime(const QDateTime& t) {
    // Works out local midnight on every call. For many rows, compute it once and use the other
    // overload, as SectionScheme does.
    return timeGroupFromDateTime(t.toMSecsSinceEpoch(), localMidnightMs());
}

// `at` and `mid` are milliseconds since the epoch, and the limits count back from midnight, not
// from calendar weeks or months. One millisecond before midnight is yesterday, exactly 24 hours
// before still is, and three days before is thisWeek. Times in the future count as today.
TimeGroup timeGroupFromDateTime(qint64 at, qint64 mid) {
    constexpr qint64 kDay = 86400LL * 1000;
    if (at >= mid)
        return TimeGroup::today;
    if (at >= mid - kDay)
        return TimeGroup::yesterday;
    if (at >= mid - 7 * kDay)
        return TimeGroup::thisWeek;
    if (at >= mid - 30 * kDay)
        return TimeGroup::thisMonth;
    return TimeGroup::older;
}

// ---- bucketing ------------------------------------------------------------------------------

qint64 localMidnightMs() {
    return QDateTime(localNow().date(), QTime(0, 0)).toMSecsSinceEpoch();
}

SectionScheme::SectionScheme(ViewGroupBy groupBy, const QList<DownloadQueue>& queues,
                             qint64 midnightMs)
    : groupBy_(groupBy), queues_(queues), midnightMs_(midnightMs) {
    // Slot 0 is kept for rows without a queue, so the queue at index i gets slot i + 1. For a
    // repeated id insert() keeps the later one.
    for (qsizetype i = 0; i < queues_.size(); ++i)
        queueSlots_.insert(queues_[i].queueId, int(i) + 1);
}

// Not const: grouping by site registers new sites here. Slots run from 0 to slotCount() - 1, and
// -1 means no section.
int SectionScheme::slotOf(const ListEntity& row) {
    switch (groupBy_) {
        case ViewGroupBy::smart:
            if (isActiveOrQueued(row.statusBucket()))
                return 0;
            // Slot 0 holds the active and queued rows, which moves the time groups up by one. id()
            // and title() subtract it again.
            return 1 + int(timeGroupFromDateTime(row.createdAtMs(), midnightMs_));
        case ViewGroupBy::date:
            return int(timeGroupFromDateTime(row.createdAtMs(), midnightMs_));
        case ViewGroupBy::status: {
            const TaskStatus st = row.statusBucket();
            const auto it = std::find(kStatusOrder.begin(), kStatusOrder.end(),
                                      isLive(st) ? TaskStatus::downloading : st);
            return it == kStatusOrder.end() ? -1 : int(it - kStatusOrder.begin());
        }
        case ViewGroupBy::type: {
            const auto it = std::find(kTypeOrder.begin(), kTypeOrder.end(), row.categoryKey());
            return it == kTypeOrder.end() ? -1 : int(it - kTypeOrder.begin());
        }
        case ViewGroupBy::queue: {
            // Rows without a queue and rows whose queue is not known (such as a task first seen
            // in a progress event) share the no-queue section, so that no row drops out.
            const QString& queueId = row.queueId();
            // Both ways must give the same answer: the later of two queues with the same id, and 0
            // for an unknown one. That is why the loop below runs backwards.
            if (queues_.size() > 16)
                return queueSlots_.value(queueId, 0);
            // A few queues: comparing is cheaper than hashing. The last queue with an id wins.
            for (qsizetype i = queues_.size() - 1; i >= 0; --i) {
                if (queues_[i].queueId == queueId)
                    return int(i) + 1;
            }
            return 0;
        }
        case ViewGroupBy::site: {
            const QString key = row.siteKey();
            // A site gets the next free number when its first row is met, and that row's label
            // becomes the section title. Later rows with the same key reuse the number.
            auto it = siteSlots_.constFind(key);
            if (it == siteSlots_.constEnd()) {
                it = siteSlots_.insert(key, int(sites_.size()));
                sites_.append({key, row.siteLabel()});
            }
            return *it;
        }
        case ViewGroupBy::none:
            break;
    }
    return 0;
}

// Must agree with the slots that slotOf hands out: smart has one live slot plus five time groups,
// queue has one more than there are queues, and site grows while rows are read.
int SectionScheme::slotCount() const {
    switch (groupBy_) {
        case ViewGroupBy::smart:
            return 6;
        case ViewGroupBy::date:
            return 5;
        case ViewGroupBy::status:
            return int(kStatusOrder.size());
        case ViewGroupBy::type:
            return int(kTypeOrder.size());
        case ViewGroupBy::queue:
            return int(queues_.size()) + 1;
        case ViewGroupBy::site:
            return int(sites_.size());
        case ViewGroupBy::none:
            break;
    }
    return 1;
}

QString SectionScheme::id(int slot) const {
    switch (groupBy_) {
        case ViewGroupBy::smart:
            if (slot == 0)
                return QStringLiteral("smart:live");
            // Uses the same ids as grouping by date: slot 3 here and slot 2 there are both
            // "date:2".
            return QStringLiteral("date:") + QString::number(slot - 1);
        case ViewGroupBy::date:
            return QStringLiteral("date:") + QString::number(slot);
        case ViewGroupBy::status:
            return QStringLiteral("status:") + enumName(kStatusOrder[size_t(slot)]);
        case ViewGroupBy::type:
            return QStringLiteral("type:") + enumName(kTypeOrder[size_t(slot)]);
        case ViewGroupBy::queue:
            // Without a queue the id is just the prefix. The index is shifted back because slot 0
            // is taken.
            return slot == 0 ? QStringLiteral("queue:")
                             : QStringLiteral("queue:") + queues_[slot - 1].queueId;
        case ViewGroupBy::site:
            return siteSectionId(sites_[slot].first);
        case ViewGroupBy::none:
            break;
    }
    return QStringLiteral("none:all");
}

// Builds the title in the current language at the time of the call. Without grouping there is no
// title at all, which differs from an empty one.
std::optional<QString> SectionScheme::title(int slot) const {
    const S s = currentS();
    switch (groupBy_) {
        case ViewGroupBy::smart:
            if (slot == 0)
                return s.activeGroupLabel();
            return timeGroupTitle(s, TimeGroup(slot - 1));
        case ViewGroupBy::date:
            return timeGroupTitle(s, TimeGroup(slot));
        case ViewGroupBy::status:
            return statusTitle(s, kStatusOrder[size_t(slot)]);
        case ViewGroupBy::type:
            return fileCategoryLabel(kTypeOrder[size_t(slot)]);
        case ViewGroupBy::queue:
            return slot == 0 ? s.ungroupedTasks() : queueDisplayName(s, queues_[slot - 1]);
        case ViewGroupBy::site:
            return sites_[slot].second;
        case ViewGroupBy::none:
            break;
    }
    return std::nullopt;
}

std::vector<int> SectionScheme::order(const std::function<qsizetype(int)>& rows,
                                      const std::function<qint64(int)>& firstRank) const {
    // Without grouping the single section is returned even when it has no rows. The other schemes
    // leave empty sections out.
    if (groupBy_ == ViewGroupBy::none)
        return {0};
    std::vector<int> out;
    for (int slot = 0; slot < slotCount(); ++slot) {
        if (rows(slot) > 0)
            out.push_back(slot);
    }
    if (groupBy_ == ViewGroupBy::site) {
        // Most rows first; equal counts in the order the sites first appear.
        std::vector<std::pair<qsizetype, qint64>> by(static_cast<size_t>(slotCount()));
        // The counts are fetched once here, so sorting does not go through the callbacks for each
        // comparison. Entries of empty slots stay unset and are not read, as `out` does not name
        // them.
        for (int slot : out)
            by[size_t(slot)] = {rows(slot), firstRank(slot)};
        std::sort(out.begin(), out.end(), [&](int a, int b) {
            const auto& [countA, firstA] = by[size_t(a)];
            const auto& [countB, firstB] = by[size_t(b)];
            // Counts 2, 5 and 5 with first rows 0, 1 and 4 give the order 1, 2, 0. First rows
            // differ between sites, so no two compare equal and an unstable sort is enough.
            return countA != countB ? countA > countB : firstA < firstB;
        });
    }
    return out;
}

QList<ListSection> bucketEntitiesByDate(const QList<ListEntity>& rows) {
    // Midnight is read once here, so all rows of a call are measured against the same day.
    return bucketWith(SectionScheme(ViewGroupBy::date, {}, localMidnightMs()), rows);
}

QList<ListSection> bucketEntitiesSmart(const QList<ListEntity>& rows) {
    return bucketWith(SectionScheme(ViewGroupBy::smart, {}, localMidnightMs()), rows);
}

QList<ListSection> bucketEntitiesByStatus(const QList<ListEntity>& rows) {
    // The midnight is 0 because this scheme does not look at it; the same holds for type, queue,
    // site and none.
    return bucketWith(SectionScheme(ViewGroupBy::status, {}, 0), rows);
}

QList<ListSection> bucketEntitiesByType(const QList<ListEntity>& rows) {
    return bucketWith(SectionScheme(ViewGroupBy::type, {}, 0), rows);
}

QList<ListSection> bucketEntitiesByQueue(const QList<ListEntity>& rows,
                                         const QList<DownloadQueue>& queues) {
    return bucketWith(SectionScheme(ViewGroupBy::queue, queues, 0), rows);
}

QList<ListSection> bucketEntitiesBySite(const QList<ListEntity>& rows) {
    return bucketWith(SectionScheme(ViewGroupBy::site, {}, 0), rows);
}

QList<ListSection> bucketEntitiesNone(const QList<ListEntity>& rows) {
    return bucketWith(SectionScheme(ViewGroupBy::none, {}, 0), rows);
}

// The queue entry keeps its own copy of the queues, so the table may outlive the argument. The
// list is therefore a snapshot: the table has to be built again when the queues change.
std::array<BucketFunction, 7> bucketFunctionTable(const QList<DownloadQueue>& queues) {
    return {
        bucketEntitiesSmart,
        bucketEntitiesByDate,
        bucketEntitiesByStatus,
        bucketEntitiesByType,
        [queues](const QList<ListEntity>& rows) { return bucketEntitiesByQueue(rows, queues); },
        bucketEntitiesBySite,
        bucketEntitiesNone,
    };
}

// ---- sorting --------------------------------------------------------------------------------

int compareEntitiesSmart(const ListEntity& a, const ListEntity& b) {
    // Rows of different rank are settled here; what follows only sees equal ranks.
    if (const int byRank = threeWay(smartRank(a.statusBucket()), smartRank(b.statusBucket()))) {
        return byRank;
    }
    const DownloadTask* ta = a.asTask();
    const DownloadTask* tb = b.asTask();
    // Checking the status of one task is enough: pending is the only status with its rank, so the
    // other is pending too. Waiting tasks follow their queue position.
    if (ta && tb && ta->status() == TaskStatus::pending) {
        return threeWay(ta->queuePosition(), tb->queuePosition());
    }
    // Otherwise the older row comes first.
    return threeWay(a.createdAtMs(), b.createdAtMs());
}

int compareEntities(ViewSortKey key, SortDir dir, const ListEntity& a, const ListEntity& b) {
    const int sign = dir == SortDir::asc ? 1 : -1;
    switch (key) {
        case ViewSortKey::smart:
            // The smart order is fixed, so the direction is ignored.
            return compareEntitiesSmart(a, b);
        case ViewSortKey::created:
            return sign * threeWay(a.createdAtMs(), b.createdAtMs());
        case ViewSortKey::name: {
            // Compares by character code, so "Zebra" comes before "apple". threeWay reduces the
            // result to -1, 0 or 1 before the sign is applied.
            const int c = QString::compare(a.name(), b.name(), Qt::CaseSensitive);
            return sign * threeWay(c, 0);
        }
        case ViewSortKey::size:
            return sign * threeWay(a.totalBytes(), b.totalBytes());
        case ViewSortKey::progress:
            return sign * threeWay(a.progress(), b.progress());
        case ViewSortKey::speed:
            return sign * threeWay(a.speedBytesPerSec(), b.speedBytesPerSec());
    }
    return 0;
}

// Extracts the values that compareEntities would read for this sort key, so that they need not be
// derived again for every comparison. Only the fields the key needs are filled, and the direction
// is not part of them. A change to one of the two functions has to be made in the other as well.
EntitySortKey EntitySortKey::of(const ListEntity& row, ViewSortKey key) {
    EntitySortKey k;
    switch (key) {
        case ViewSortKey::smart: {
            const TaskStatus status = row.statusBucket();
            k.first = smartRank(status);
            // Only task rows are pending (a group of waiting tasks counts as paused).
            const DownloadTask* t = row.asTask();
            // Mirrors the last two steps of compareEntitiesSmart: queue position for waiting
            // tasks, creation time for everything else.
            k.second = t && status == TaskStatus::pending ? t->queuePosition() : row.createdAtMs();
            break;
        }
        case ViewSortKey::created:
            k.first = row.createdAtMs();
            break;
        case ViewSortKey::name:
            k.name = row.name();
            break;
        case ViewSortKey::size:
            k.first = row.totalBytes();
            break;
        case ViewSortKey::progress:
            k.real = row.progress();
            break;
        case ViewSortKey::speed:
            k.first = row.speedBytesPerSec();
            break;
    }
    return k;
}

// Orders the sections by their first rows, so the rows inside each section must already be sorted
// by the same key and direction. The smart key leaves the order of the scheme as it is.
QList<ListSection> orderSections(QList<ListSection> sections, ViewSortKey key, SortDir dir) {
    if (key == ViewSortKey::smart || sections.size() < 2)
        return sections;
    // The live section is pinned to the front and kept out of the sort below.
    const auto liveEnd =
        std::stable_partition(sections.begin(), sections.end(),
                              [](const ListSection& s) { return s.id == u"smart:live"; });
    std::stable_sort(liveEnd, sections.end(), [&](const ListSection& a, const ListSection& b) {
        // first() must not be called on an empty list.
        if (a.entities.isEmpty() || b.entities.isEmpty())
            return false;
        return compareEntities(key, dir, a.entities.first(), b.entities.first()) < 0;
    });
    return sections;
}

// ---- groups ---------------------------------------------------------------------------------

TaskPartition partitionTasksByGroup(const QList<DownloadTask>& tasks,
                                    const QHash<QString, DownloadGroup>& knownGroups) {
    TaskPartition out;
    // Maps a group id to its index in out.groups. An index stays valid when the list grows, where
    // a pointer or reference might not.
    QHash<QString, qsizetype> slot;
    for (const DownloadTask& task : tasks) {
        const QString& groupId = task.groupId();
        // A task whose group is not known is listed on its own, so it does not vanish with the
        // missing group.
        if (groupId.isEmpty() || !knownGroups.contains(groupId)) {
            out.ungrouped.append(TaskEntity{task});
            continue;
        }
        auto it = slot.constFind(groupId);
        if (it == slot.constEnd()) {
            // Groups come out in the order of their first task; a known group without tasks does
            // not appear.
            it = slot.insert(groupId, out.groups.size());
            out.groups.append({groupId, {}});
        }
        out.groups[*it].second.append(task);
    }
    return out;
}

GroupEntity buildGroupEntity(const DownloadGroup& group, const QList<DownloadTask>& tasks) {
    // The values are given by position and must follow the order of the struct's fields. The group
    // takes its queue from the first task, or none if there are no tasks, and the creation time is
    // stored in milliseconds as well.
    GroupEntity e{group.id,
                  group.displayName(),
                  group.sourceUrl,
                  group.createdAt,
                  tasks.isEmpty() ? QString() : tasks.first().queueId(),
                  {},
                  group.createdAt.toMSecsSinceEpoch()};
    e.members.reserve(tasks.size());
    for (const DownloadTask& t : tasks)
        e.members.append(TaskEntity{t});
    return e;
}

// The folder of a task relative to its group: with the group in "C:\dl\set", a task in
// "C:/dl/set/cd1" gives "cd1". A task in the group's own folder or outside it gives an empty path.
// Both sides are brought to forward slashes first, and letter case counts.
QString groupMemberDirPath(const DownloadTask& task, const DownloadGroup& group) {
    QString root = group.saveDir;
    root.replace(u'\\', u'/');
    QString dir = task.saveDir();
    dir.replace(u'\\', u'/');
    if (root == dir)
        return {};
    // Without the closing slash "/dl/set2" would pass as lying inside "/dl/set".
    if (!root.endsWith(u'/'))
        root += u'/';
    return dir.startsWith(root) ? dir.mid(root.size()) : QString();
}

// Lists a group's members by path, with a folder row ahead of those in a subfolder. "a.txt",
// "cd1/x" and "cd1/y" become a.txt, the folder cd1 with count 2, x and y.
QList<ListEntity> flattenGroupMembers(const DownloadGroup& group,
                                      const std::function<bool(const QString& path)>& isCollapsed,
                                      const QList<DownloadTask>& tasks) {
    struct Member {
        DownloadTask task;
        QString dir;
        QString fullPath;
    };
    QList<Member> members;
    members.reserve(tasks.size());
    QHash<QString, std::pair<qint64, qint64>> perDir;  // count, bytes
    for (const DownloadTask& t : tasks) {
        const QString dir = groupMemberDirPath(t, group);
        // The hash creates a zeroed entry for a new folder. The references are used only within
        // this pass, as a later insertion may move the entry.
        auto& [count, bytes] = perDir[dir];
        ++count;
        bytes += t.totalBytes();
        members.append(Member{t, dir, dir.isEmpty() ? t.fileName() : dir + u'/' + t.fileName()});
    }
    std::stable_sort(members.begin(), members.end(), [](const Member& a, const Member& b) {
        return QString::compare(a.fullPath, b.fullPath, Qt::CaseSensitive) < 0;
    });

    QList<ListEntity> out;
    std::optional<QString> current;
    for (const Member& m : members) {
        // An empty optional differs from any string, so the first member always counts as a change
        // of folder.
        if (current != m.dir) {
            current = m.dir;
            if (!m.dir.isEmpty()) {
                // Taken from totals gathered beforehand, so a collapsed folder still shows the
                // count and bytes of the files directly in it.
                const auto [count, bytes] = perDir.value(m.dir);
                out.append(GroupDirEntity{group.id, m.dir, count, bytes});
            }
        }
        // Tested after the folder row is added, so that collapsing hides the members but leaves
        // the row to expand them again.
        if (!m.dir.isEmpty() && isCollapsed(m.dir))
            continue;
        out.append(GroupMemberEntity{m.task, group.id});
    }
    return out;
}

// Both ends are included and the result keeps the order of the list, whichever end comes first: in
// a, b, c, d with anchor d and target b it is b, c, d.
QList<QString> taskSelectionRange(const QList<QString>& ids, const QString& anchor,
                                  const QString& target) {
    const qsizetype to = ids.indexOf(target);
    // A target that is no longer listed selects nothing, while a lost anchor still selects the
    // target alone.
    if (to < 0)
        return {};
    const qsizetype from = ids.indexOf(anchor);
    if (from < 0)
        return {target};
    return ids.mid(std::min(from, to), std::abs(to - from) + 1);
}

}  // namespace velmora
