// The rows and sections of the task list, and the pure pipeline that turns the filtered tasks
// and one ViewPrefs into titled sections.
#pragma once

#include "models/download_task.h"
#include "models/queue_group_values.h"
#include "models/view_prefs.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>

#include <array>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

namespace velmora {

// A task that belongs to no known group.
struct TaskEntity {
    DownloadTask task;
};

// One row for a task group; its totals fold over the members each time they are read.
struct GroupEntity {
    QString id;
    QString name;
    QString sourceUrl;
    QDateTime createdAt;
    QString queueId;
    QList<TaskEntity> members;
    qint64 createdAtMs = 0;  // createdAt as epoch milliseconds, for sorting

    TaskStatus statusBucket() const;
    FileCategory categoryKey() const;
    qint64 totalBytes() const;
    qint64 downloadedBytes() const;
    qint64 speedBytesPerSec() const;
    double progress() const;
};

// A member task shown under its expanded group.
struct GroupMemberEntity {
    DownloadTask task;
    QString groupId;
};

// A folder row under an expanded group; `path` is relative to the group's root folder.
struct GroupDirEntity {
    QString groupId;
    QString path;
    qint64 memberCount = 0;
    qint64 totalBytes = 0;
};

// A row is one shared pointer, cheap to copy: lists of rows are as long as the task list. The
// task rows of a build share the ownership of the list they were taken from, so copying or
// dropping one touches neither the task nor any count of its own.
class ListEntity {
public:
    enum class Kind { task, group, groupMember, groupDir };

    ListEntity(TaskEntity e) : v_(std::make_shared<const DownloadTask>(std::move(e.task))) {}
    ListEntity(GroupEntity e) : v_(std::make_shared<const GroupEntity>(std::move(e))) {}
    ListEntity(GroupMemberEntity e) : v_(std::make_shared<const GroupMemberEntity>(std::move(e))) {}
    ListEntity(GroupDirEntity e) : v_(std::make_shared<const GroupDirEntity>(std::move(e))) {}
    // The row of `(*tasks)[index]`; it keeps the whole list alive.
    static ListEntity listedTask(const std::shared_ptr<const QList<DownloadTask>>& tasks,
                                 qsizetype index) {
        return ListEntity(std::shared_ptr<const DownloadTask>(tasks, &tasks->at(index)));
    }
    // A row that does not own its task, to read while the task is alive; never to keep.
    static ListEntity borrowedTask(const DownloadTask& task) {
        return ListEntity(std::shared_ptr<const DownloadTask>(std::shared_ptr<void>(), &task));
    }

    Kind kind() const { return static_cast<Kind>(v_.index()); }
    // The task of a task row (not of a member row).
    const DownloadTask* asTask() const { return shared<DownloadTask>(); }
    const GroupEntity* asGroup() const { return shared<GroupEntity>(); }
    const GroupMemberEntity* asGroupMember() const { return shared<GroupMemberEntity>(); }
    const GroupDirEntity* asGroupDir() const { return shared<GroupDirEntity>(); }
    // The task of a task or member row.
    const DownloadTask* task() const;
    // Neither a member nor a folder row.
    bool isTopLevel() const { return kind() == Kind::task || kind() == Kind::group; }

    QString id() const;
    QString name() const;
    FileCategory categoryKey() const;
    QString siteKey() const;
    QString siteLabel() const;
    // The status of the row: the task's, the group's bucket, or completed for folders.
    TaskStatus statusBucket() const;
    const QString& queueId() const;
    QDateTime createdAt() const;
    qint64 createdAtMs() const;
    qint64 totalBytes() const;
    qint64 downloadedBytes() const;
    qint64 speedBytesPerSec() const;
    double progress() const;

    // Task rows are equal when they wrap the same task value; group and folder rows by id.
    bool operator==(const ListEntity& other) const;

private:
    explicit ListEntity(std::shared_ptr<const DownloadTask> task) : v_(std::move(task)) {}

    template <class T>
    const T* shared() const {
        const auto* p = std::get_if<std::shared_ptr<const T>>(&v_);
        return p ? p->get() : nullptr;
    }

    std::variant<std::shared_ptr<const DownloadTask>, std::shared_ptr<const GroupEntity>,
                 std::shared_ptr<const GroupMemberEntity>, std::shared_ptr<const GroupDirEntity>>
        v_;
};

}  // namespace velmora
// One shared pointer: moved in memory as it is.
Q_DECLARE_TYPEINFO(velmora::ListEntity, Q_RELOCATABLE_TYPE);
namespace velmora {

size_t qHash(const ListEntity& entity, size_t seed = 0);

struct ListSection {
    QString id;
    std::optional<QString> title;
    QList<ListEntity> entities;

    qsizetype topLevelCount() const;
};

enum class TimeGroup { today, yesterday, thisWeek, thisMonth, older };

template <>
struct EnumInfo<TimeGroup> {
    static constexpr const char* typeName = "TimeGroup";
    static constexpr std::array<const char*, 5> names = {"today", "yesterday", "thisWeek",
                                                         "thisMonth", "older"};
};

// Fixed numbers of seconds before today's local midnight, not calendar days.
TimeGroup timeGroupFromDateTime(const QDateTime& t);
TimeGroup timeGroupFromDateTime(qint64 epochMs, qint64 midnightEpochMs);

// What the pipeline needs of the controller besides the filtered tasks.
struct ListBuildContext {
    QHash<QString, DownloadGroup> groups;
    QList<DownloadQueue> queues;
    std::function<bool(const QString& groupId)> isGroupExpanded;
    std::function<bool(const QString& groupId, const QString& path)> isDirCollapsed;
};

// The whole pipeline over a list in display order (see SectionBuilder for updates in place).
QList<ListSection> buildListSections(const QList<DownloadTask>& tasks, const ViewPrefs& prefs,
                                     const ListBuildContext& context);

struct TaskPartition {
    // Member tasks per group, groups in the order of their first member.
    QList<std::pair<QString, QList<DownloadTask>>> groups;
    QList<TaskEntity> ungrouped;
};
TaskPartition partitionTasksByGroup(const QList<DownloadTask>& tasks,
                                    const QHash<QString, DownloadGroup>& knownGroups);

GroupEntity buildGroupEntity(const DownloadGroup& group, const QList<DownloadTask>& tasks);

using BucketFunction = std::function<QList<ListSection>(const QList<ListEntity>&)>;
QList<ListSection> bucketEntitiesSmart(const QList<ListEntity>& rows);
QList<ListSection> bucketEntitiesByDate(const QList<ListEntity>& rows);
QList<ListSection> bucketEntitiesByStatus(const QList<ListEntity>& rows);
QList<ListSection> bucketEntitiesByType(const QList<ListEntity>& rows);
QList<ListSection> bucketEntitiesByQueue(const QList<ListEntity>& rows,
                                         const QList<DownloadQueue>& queues);
QList<ListSection> bucketEntitiesBySite(const QList<ListEntity>& rows);
QList<ListSection> bucketEntitiesNone(const QList<ListEntity>& rows);
// Indexed by ViewGroupBy.
std::array<BucketFunction, 7> bucketFunctionTable(const QList<DownloadQueue>& queues);

int compareEntities(ViewSortKey key, SortDir dir, const ListEntity& a, const ListEntity& b);
int compareEntitiesSmart(const ListEntity& a, const ListEntity& b);

// What compareEntities reads of a task or group row, taken once so that sorting touches no
// task data. Comparing two keys gives what compareEntities gives for their rows.
struct EntitySortKey {
    qint64 first = 0;   // smart: status rank; created, size, speed: the value
    qint64 second = 0;  // smart: queue position of a pending task, else creation time
    double real = 0;    // progress
    QString name;       // name

    static EntitySortKey of(const ListEntity& row, ViewSortKey key);
};
// Inline: sorting calls it for every comparison.
inline int compareSortKeys(ViewSortKey key, SortDir dir, const EntitySortKey& a,
                           const EntitySortKey& b) {
    const auto threeWay = [](const auto& x, const auto& y) { return x < y ? -1 : (y < x ? 1 : 0); };
    const int sign = dir == SortDir::asc ? 1 : -1;
    switch (key) {
        case ViewSortKey::smart:
            if (const int c = threeWay(a.first, b.first))
                return c;
            return threeWay(a.second, b.second);
        case ViewSortKey::name:
            return sign * threeWay(QString::compare(a.name, b.name, Qt::CaseSensitive), 0);
        case ViewSortKey::progress:
            return sign * threeWay(a.real, b.real);
        case ViewSortKey::created:
        case ViewSortKey::size:
        case ViewSortKey::speed:
            break;
    }
    return sign * threeWay(a.first, b.first);
}

// A sort key as two unsigned words whose order (high word first) is the order compareSortKeys
// gives, so that keys can be sorted digit by digit. Names have no such form: none for them.
struct OrderedKeyWords {
    quint64 high = 0;
    quint64 low = 0;
};
inline std::optional<OrderedKeyWords> orderedKeyWords(ViewSortKey key, SortDir dir,
                                                      const EntitySortKey& k) {
    constexpr quint64 kSignBit = quint64(1) << 63;
    const auto ofSigned = [](qint64 v) { return quint64(v) ^ kSignBit; };
    quint64 low = 0;
    switch (key) {
        case ViewSortKey::smart:
            return OrderedKeyWords{ofSigned(k.first), ofSigned(k.second)};
        case ViewSortKey::name:
            return std::nullopt;
        case ViewSortKey::progress: {
            // Zero of either sign compares equal.
            const double v = k.real == 0 ? 0.0 : k.real;
            quint64 bits = 0;
            std::memcpy(&bits, &v, sizeof bits);
            low = (bits & kSignBit) ? ~bits : bits | kSignBit;
            break;
        }
        case ViewSortKey::created:
        case ViewSortKey::size:
        case ViewSortKey::speed:
            low = ofSigned(k.first);
            break;
    }
    return OrderedKeyWords{0, dir == SortDir::asc ? low : ~low};
}
// One grouping's sections as numbered slots: which slot a row falls in, each slot's id and
// title, and the order in which non-empty slots are shown (before the sort key orders them).
class SectionScheme {
public:
    SectionScheme(ViewGroupBy groupBy, const QList<DownloadQueue>& queues, qint64 midnightMs);

    ViewGroupBy groupBy() const { return groupBy_; }
    qint64 midnightMs() const { return midnightMs_; }
    // Site grouping makes a slot for each new site; -1 for a row that no section shows.
    int slotOf(const ListEntity& row);
    int slotCount() const;
    QString id(int slot) const;
    std::optional<QString> title(int slot) const;
    // Slots shown, in order: `rows(slot)` is the slot's row count, `firstRank(slot)` the input
    // position of its first row (read only by site grouping).
    std::vector<int> order(const std::function<qsizetype(int)>& rows,
                           const std::function<qint64(int)>& firstRank) const;

private:
    ViewGroupBy groupBy_;
    QList<DownloadQueue> queues_;
    QHash<QString, int> queueSlots_;
    qint64 midnightMs_;
    QHash<QString, int> siteSlots_;
    QList<std::pair<QString, QString>> sites_;  // key, label of the first row
};
// Local midnight of today, as the date sections use it.
qint64 localMidnightMs();
QList<ListSection> orderSections(QList<ListSection> sections, ViewSortKey key, SortDir dir);

QList<ListEntity> flattenGroupMembers(const DownloadGroup& group,
                                      const std::function<bool(const QString& path)>& isCollapsed,
                                      const QList<DownloadTask>& tasks);
QString groupMemberDirPath(const DownloadTask& task, const DownloadGroup& group);

// The ids a shift-click selects, in display order.
QList<QString> taskSelectionRange(const QList<QString>& ids, const QString& anchor,
                                  const QString& target);

}  // namespace velmora
