#include "models/list_entity.h"

#include "i18n/locale_provider.h"

#include <algorithm>

namespace velmora {

namespace {

bool isLive(TaskStatus s) {
    return s == TaskStatus::downloading || s == TaskStatus::preparing || s == TaskStatus::resuming;
}

template <class T>
int threeWay(const T& a, const T& b) {
    return a < b ? -1 : (b < a ? 1 : 0);
}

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

QDateTime localMidnight() {
    return QDateTime(localNow().date(), QTime(0, 0));
}

// Sections in a fixed order of keys, leaving out empty ones.
template <class Key>
QList<ListSection> sectionsInOrder(const QList<ListEntity>& rows, const QList<Key>& order,
                                   const std::function<Key(const ListEntity&)>& keyOf,
                                   const std::function<QString(Key)>& idOf,
                                   const std::function<QString(Key)>& titleOf) {
    QList<QList<ListEntity>> buckets(order.size());
    for (const ListEntity& row : rows) {
        const qsizetype at = order.indexOf(keyOf(row));
        if (at >= 0)
            buckets[at].append(row);
    }
    QList<ListSection> out;
    for (qsizetype i = 0; i < order.size(); ++i) {
        if (buckets[i].isEmpty())
            continue;
        out.append(ListSection{idOf(order[i]), titleOf(order[i]), std::move(buckets[i])});
    }
    return out;
}

}  // namespace

// ---- group rows -----------------------------------------------------------------------------

TaskStatus GroupEntity::statusBucket() const {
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
            it = tallies.end() - 1;
        }
        ++it->count;
        it->bytes += m.task.totalBytes();
    }
    const Tally* best = &tallies.first();
    for (const Tally& t : tallies) {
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
        if (isLive(m.task.status()))
            sum += m.task.speed();
    }
    return sum;
}

double GroupEntity::progress() const {
    const qint64 total = totalBytes();
    if (total < 1)
        return 0.0;
    return std::clamp(static_cast<double>(downloadedBytes()) / static_cast<double>(total), 0.0,
                      1.0);
}

// ---- rows -----------------------------------------------------------------------------------

const DownloadTask* ListEntity::task() const {
    if (const auto* t = asTask())
        return &t->task;
    if (const auto* m = asGroupMember())
        return &m->task;
    return nullptr;
}

QString ListEntity::id() const {
    if (const DownloadTask* t = task())
        return t->id();
    if (const auto* g = asGroup())
        return g->id;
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
    return TaskStatus::completed;
}

QString ListEntity::queueId() const {
    if (const DownloadTask* t = task())
        return t->queueId();
    if (const auto* g = asGroup())
        return g->queueId;
    return {};
}

QDateTime ListEntity::createdAt() const {
    if (const DownloadTask* t = task())
        return t->createdAt();
    if (const auto* g = asGroup())
        return g->createdAt;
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
    if (kind() != other.kind())
        return false;
    switch (kind()) {
        case Kind::task:
            return asTask()->task.isSameInstance(other.asTask()->task);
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
    return timeGroupFromDateTime(t.toMSecsSinceEpoch(), localMidnight().toMSecsSinceEpoch());
}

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

QList<ListSection> bucketEntitiesByDate(const QList<ListEntity>& rows) {
    const S s = currentS();
    const qint64 midnight = localMidnight().toMSecsSinceEpoch();
    const QList<TimeGroup> order = {TimeGroup::today, TimeGroup::yesterday, TimeGroup::thisWeek,
                                    TimeGroup::thisMonth, TimeGroup::older};
    return sectionsInOrder<TimeGroup>(
        rows, order,
        [&](const ListEntity& row) { return timeGroupFromDateTime(row.createdAtMs(), midnight); },
        [](TimeGroup g) { return QStringLiteral("date:") + QString::number(int(g)); },
        [&](TimeGroup g) {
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
        });
}

QList<ListSection> bucketEntitiesSmart(const QList<ListEntity>& rows) {
    QList<ListEntity> live;
    QList<ListEntity> rest;
    for (const ListEntity& row : rows) {
        (isActiveOrQueued(row.statusBucket()) ? live : rest).append(row);
    }
    QList<ListSection> out;
    if (!live.isEmpty()) {
        out.append(ListSection{QStringLiteral("smart:live"), currentS().activeGroupLabel(),
                               std::move(live)});
    }
    out.append(bucketEntitiesByDate(rest));
    return out;
}

QList<ListSection> bucketEntitiesByStatus(const QList<ListEntity>& rows) {
    const S s = currentS();
    const QList<TaskStatus> order = {TaskStatus::downloading, TaskStatus::pending,
                                     TaskStatus::paused,      TaskStatus::error,
                                     TaskStatus::canceled,    TaskStatus::completed};
    return sectionsInOrder<TaskStatus>(
        rows, order,
        [](const ListEntity& row) {
            const TaskStatus st = row.statusBucket();
            return isLive(st) ? TaskStatus::downloading : st;
        },
        [](TaskStatus st) { return QStringLiteral("status:") + enumName(st); },
        [&](TaskStatus st) {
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
        });
}

QList<ListSection> bucketEntitiesByType(const QList<ListEntity>& rows) {
    const QList<FileCategory> order = {
        FileCategory::video,   FileCategory::audio,   FileCategory::document, FileCategory::image,
        FileCategory::program, FileCategory::archive, FileCategory::other};
    return sectionsInOrder<FileCategory>(
        rows, order, [](const ListEntity& row) { return row.categoryKey(); },
        [](FileCategory c) { return QStringLiteral("type:") + enumName(c); },
        [](FileCategory c) { return fileCategoryLabel(c); });
}

QList<ListSection> bucketEntitiesByQueue(const QList<ListEntity>& rows,
                                         const QList<DownloadQueue>& queues) {
    // Rows without a queue and rows whose queue is not known (such as a task first seen in a
    // progress event) share the no-queue section, so that no row drops out of the list.
    QHash<QString, qsizetype> slot;
    for (qsizetype i = 0; i < queues.size(); ++i)
        slot.insert(queues[i].queueId, i + 1);
    QList<QList<ListEntity>> buckets(queues.size() + 1);
    for (const ListEntity& row : rows)
        buckets[slot.value(row.queueId(), 0)].append(row);

    const S s = currentS();
    QList<ListSection> out;
    if (!buckets[0].isEmpty()) {
        out.append(ListSection{QStringLiteral("queue:"), s.ungroupedTasks(), buckets[0]});
    }
    for (qsizetype i = 0; i < queues.size(); ++i) {
        if (buckets[i + 1].isEmpty())
            continue;
        out.append(ListSection{QStringLiteral("queue:") + queues[i].queueId,
                               queueDisplayName(s, queues[i]), buckets[i + 1]});
    }
    return out;
}

QList<ListSection> bucketEntitiesBySite(const QList<ListEntity>& rows) {
    struct Site {
        QString key;
        QString label;
        QList<ListEntity> rows;
    };
    QList<Site> sites;
    QHash<QString, qsizetype> index;
    for (const ListEntity& row : rows) {
        const QString key = row.siteKey();
        auto it = index.constFind(key);
        if (it == index.constEnd()) {
            it = index.insert(key, sites.size());
            sites.append(Site{key, row.siteLabel(), {}});
        }
        sites[*it].rows.append(row);
    }
    std::stable_sort(sites.begin(), sites.end(),
                     [](const Site& a, const Site& b) { return a.rows.size() > b.rows.size(); });
    QList<ListSection> out;
    out.reserve(sites.size());
    for (Site& site : sites) {
        out.append(ListSection{siteSectionId(site.key), site.label, std::move(site.rows)});
    }
    return out;
}

QList<ListSection> bucketEntitiesNone(const QList<ListEntity>& rows) {
    return {ListSection{QStringLiteral("none:all"), std::nullopt, rows}};
}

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
    auto rank = [](TaskStatus s) {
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
    };
    if (const int byRank = threeWay(rank(a.statusBucket()), rank(b.statusBucket()))) {
        return byRank;
    }
    const TaskEntity* ta = a.asTask();
    const TaskEntity* tb = b.asTask();
    if (ta && tb && ta->task.status() == TaskStatus::pending) {
        return threeWay(ta->task.queuePosition(), tb->task.queuePosition());
    }
    return threeWay(a.createdAtMs(), b.createdAtMs());
}

int compareEntities(ViewSortKey key, SortDir dir, const ListEntity& a, const ListEntity& b) {
    const int sign = dir == SortDir::asc ? 1 : -1;
    switch (key) {
        case ViewSortKey::smart:
            return compareEntitiesSmart(a, b);
        case ViewSortKey::created:
            return sign * threeWay(a.createdAtMs(), b.createdAtMs());
        case ViewSortKey::name: {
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

QList<ListSection> orderSections(QList<ListSection> sections, ViewSortKey key, SortDir dir) {
    if (key == ViewSortKey::smart || sections.size() < 2)
        return sections;
    const auto liveEnd =
        std::stable_partition(sections.begin(), sections.end(),
                              [](const ListSection& s) { return s.id == u"smart:live"; });
    std::stable_sort(liveEnd, sections.end(), [&](const ListSection& a, const ListSection& b) {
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
    QHash<QString, qsizetype> slot;
    for (const DownloadTask& task : tasks) {
        const QString& groupId = task.groupId();
        if (groupId.isEmpty() || !knownGroups.contains(groupId)) {
            out.ungrouped.append(TaskEntity{task});
            continue;
        }
        auto it = slot.constFind(groupId);
        if (it == slot.constEnd()) {
            it = slot.insert(groupId, out.groups.size());
            out.groups.append({groupId, {}});
        }
        out.groups[*it].second.append(task);
    }
    return out;
}

GroupEntity buildGroupEntity(const DownloadGroup& group, const QList<DownloadTask>& tasks) {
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

QString groupMemberDirPath(const DownloadTask& task, const DownloadGroup& group) {
    QString root = group.saveDir;
    root.replace(u'\\', u'/');
    QString dir = task.saveDir();
    dir.replace(u'\\', u'/');
    if (root == dir)
        return {};
    if (!root.endsWith(u'/'))
        root += u'/';
    return dir.startsWith(root) ? dir.mid(root.size()) : QString();
}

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
        if (current != m.dir) {
            current = m.dir;
            if (!m.dir.isEmpty()) {
                const auto [count, bytes] = perDir.value(m.dir);
                out.append(GroupDirEntity{group.id, m.dir, count, bytes});
            }
        }
        if (!m.dir.isEmpty() && isCollapsed(m.dir))
            continue;
        out.append(GroupMemberEntity{m.task, group.id});
    }
    return out;
}

QList<QString> taskSelectionRange(const QList<QString>& ids, const QString& anchor,
                                  const QString& target) {
    const qsizetype to = ids.indexOf(target);
    if (to < 0)
        return {};
    const qsizetype from = ids.indexOf(anchor);
    if (from < 0)
        return {target};
    return ids.mid(std::min(from, to), std::abs(to - from) + 1);
}

// ---- pipeline -------------------------------------------------------------------------------

QList<ListSection> buildListSections(const QList<DownloadTask>& tasks, const ViewPrefs& prefs,
                                     const ListBuildContext& context) {
    QList<DownloadTask> shown;
    if (prefs.showCompleted) {
        shown = tasks;
    } else {
        shown.reserve(tasks.size());
        for (const DownloadTask& t : tasks) {
            if (t.status() != TaskStatus::completed)
                shown.append(t);
        }
    }

    TaskPartition partition = partitionTasksByGroup(shown, context.groups);
    QList<ListEntity> rows;
    rows.reserve(partition.ungrouped.size() + partition.groups.size());
    for (TaskEntity& e : partition.ungrouped)
        rows.append(std::move(e));
    for (const auto& [groupId, members] : partition.groups) {
        rows.append(buildGroupEntity(context.groups.value(groupId), members));
    }

    const auto table = bucketFunctionTable(context.queues);
    QList<ListSection> sections = table[static_cast<std::size_t>(prefs.groupBy)](rows);
    for (ListSection& section : sections) {
        std::stable_sort(section.entities.begin(), section.entities.end(),
                         [&](const ListEntity& a, const ListEntity& b) {
                             return compareEntities(prefs.sortKey, prefs.sortDir, a, b) < 0;
                         });
    }
    sections = orderSections(std::move(sections), prefs.sortKey, prefs.sortDir);

    if (prefs.form != ViewForm::list || partition.groups.isEmpty())
        return sections;
    QHash<QString, qsizetype> membersOf;
    for (qsizetype i = 0; i < partition.groups.size(); ++i) {
        membersOf.insert(partition.groups[i].first, i);
    }
    for (ListSection& section : sections) {
        QList<ListEntity> expanded;
        expanded.reserve(section.entities.size());
        for (ListEntity& row : section.entities) {
            const GroupEntity* group = row.asGroup();
            const bool open =
                group && context.isGroupExpanded && context.isGroupExpanded(group->id);
            const QString groupId = open ? group->id : QString();
            expanded.append(std::move(row));
            if (!open)
                continue;
            const auto isCollapsed = [&](const QString& path) {
                return context.isDirCollapsed && context.isDirCollapsed(groupId, path);
            };
            expanded.append(flattenGroupMembers(context.groups.value(groupId), isCollapsed,
                                                partition.groups[membersOf.value(groupId)].second));
        }
        section.entities = std::move(expanded);
    }
    return sections;
}

}  // namespace velmora
