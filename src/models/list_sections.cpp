/*
 * Sorts a filtered task list into sections and keeps them current as single tasks change. A build
 * files each shown row into a slot picked by the section scheme, sorts each slot and notes where
 * group rows stand; an apply finds a row by its old key, takes it out and puts it back by its new
 * one. Both end in a refresh, which remakes the output of changed slots, orders the sections and
 * decides whether the shape moved. Ranks tie the parts together: names, task places and tie-breaks
 * all go by rank. An apply needs an earlier build, and after a failed one only a new build
 * restores a consistent state.
 */
#include "models/list_sections.h"

#include <algorithm>
#include <array>
#include <limits>
#include <utility>

namespace velmora {

namespace {

// Groups come after every task row in the input order, in the order of their first member.
// Ranks of tasks are below this, so that every rank fits a row's 32 bits.
constexpr qint64 kGroupRankBase = qint64(1) << 31;

bool isShownBy(const ViewPrefs& prefs, const DownloadTask& task) {
    return prefs.showCompleted || task.status() != TaskStatus::completed;
}

// A task whose group id is not in the context is treated as a row of its own, so it still shows in
// the list.
bool knownGroup(const ListBuildContext& context, const DownloadTask& task) {
    return task.hasGroupId() && context.groups.contains(task.groupId());
}

// Compares kind and id only, so a row whose values changed but that kept its place does not count
// as a new shape.
bool sameShape(const QList<ListEntity>& a, const QList<ListEntity>& b) {
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (a[i].kind() != b[i].kind() || a[i].id() != b[i].id())
            return false;
    }
    return true;
}

}  // namespace

// The long path is a radix sort that swaps between the input and `scratch`. Each pass is stable,
// so the order made by the lower digits survives the passes over the higher ones, and equal keys
// end in input order.
void stableSortByKeyWords(KeyedIndex* first, KeyedIndex* last, std::vector<KeyedIndex>& scratch) {
    const size_t n = size_t(last - first);
    // Below a few hundred rows the digit counts cost more than comparing.
    if (n < 256) {
        std::stable_sort(first, last, [](const KeyedIndex& a, const KeyedIndex& b) {
            return a.words.high != b.words.high ? a.words.high < b.words.high
                                                : a.words.low < b.words.low;
        });
        return;
    }
    // Least significant digit first; a digit that is the same in every key is skipped (the
    // high bits of times, the high word of most keys).
    constexpr int kBits = 11;
    // Eleven bits give 2048 counters and six passes at most for each 64-bit word, at shifts 0, 11,
    // 22, 33, 44 and 55; the last digit has only nine bits.
    constexpr quint64 kMask = (quint64(1) << kBits) - 1;
    quint64 differs[2] = {0, 0};
    for (const KeyedIndex* it = first; it != last; ++it) {
        // A bit is set here once some key differs from the first key in it. A digit whose bits all
        // stay zero is the same in every key, so its pass would move nothing.
        differs[0] |= it->words.low ^ first->words.low;
        differs[1] |= it->words.high ^ first->words.high;
    }
    scratch.resize(n);
    KeyedIndex* from = first;
    KeyedIndex* to = scratch.data();
    std::array<quint32, size_t(1) << kBits> offsets;
    // Word 0 is the low word. It must go first, because the last pass decides the order and the
    // high word weighs more.
    for (int word = 0; word < 2; ++word) {
        for (int shift = 0; shift < 64; shift += kBits) {
            if (((differs[word] >> shift) & kMask) == 0)
                continue;
            const auto digit = [&](const KeyedIndex& k) {
                return size_t(((word == 0 ? k.words.low : k.words.high) >> shift) & kMask);
            };
            offsets.fill(0);
            for (size_t i = 0; i < n; ++i)
                ++offsets[digit(from[i])];
            // Turns counts into start positions: counts 3, 0, 2 become offsets 0, 3, 3. The
            // exchange stores the running sum and hands back the old count to add to it.
            quint32 sum = 0;
            for (quint32& o : offsets)
                sum += std::exchange(o, sum);
            // Reading from front to back and filling each digit's range upwards is what keeps the
            // pass stable.
            for (size_t i = 0; i < n; ++i)
                to[offsets[digit(from[i])]++] = from[i];
            std::swap(from, to);
        }
    }
    // After an odd number of passes the sorted rows lie in `scratch`, and the caller expects them
    // in its own range.
    if (from != first)
        std::copy(from, from + n, first);
}

// Expects a task rank, not a group rank, which would grow the vector past 2^31 entries. A rank not
// seen before gets a place with slot -1, which place() reads as a row that stands nowhere yet. The
// reference holds only until the next call that grows the vector.
SectionBuilder::Place& SectionBuilder::taskPlace(qint64 rank) {
    if (size_t(rank) >= taskPlaces_.size())
        taskPlaces_.resize(size_t(rank) + 1);
    return taskPlaces_[size_t(rank)];
}

// Rebuilds the places from the sorted slots, once per build and before the first change touches
// them. From then on place() keeps them up to date.
void SectionBuilder::findTaskPlaces() {
    if (taskPlacesKnown_)
        return;
    taskPlaces_.clear();
    // With no tasks the last rank is -1, so the size is zero.
    taskPlaces_.resize(size_t(lastTaskRank_ + 1));
    for (size_t s = 0; s < slots_.size(); ++s) {
        for (const Row& row : slots_[s].rows) {
            // Group rows are skipped: their ranks would index far past the end, and build() has
            // already stored their places by id.
            if (row.rank < kGroupRankBase)
                taskPlaces_[row.rank] = Place{int(s), row};
        }
    }
    taskPlacesKnown_ = true;
}

// Dropping the scheme makes isBuilt() false, so apply() refuses until the next build.
void SectionBuilder::clear() {
    resetForBuild();
    scheme_.reset();
    slots_.clear();
    lastTaskRank_ = -1;
}

const QString& SectionBuilder::nameOf(qint64 rank) const {
    // A lasting empty string, so that a reference can be returned for a rank without a name.
    static const QString kNone;
    if (rank < kGroupRankBase)
        return size_t(rank) < taskNames_.size() ? taskNames_[size_t(rank)] : kNone;
    const auto it = groupNames_.constFind(rank);
    return it == groupNames_.constEnd() ? kNone : *it;
}

void SectionBuilder::setName(qint64 rank, QString name) {
    if (rank >= kGroupRankBase) {
        groupNames_.insert(rank, std::move(name));
        return;
    }
    if (size_t(rank) >= taskNames_.size())
        taskNames_.resize(size_t(rank) + 1);
    taskNames_[size_t(rank)] = std::move(name);
}

// The key words are made with the sort direction already in them, so they compare upwards in both
// directions. Names are stored as they are and need their result flipped for a descending sort.
int SectionBuilder::compareKeys(const Row& a, const Row& b) const {
    if (a.words.high != b.words.high)
        return a.words.high < b.words.high ? -1 : 1;
    if (a.words.low != b.words.low)
        return a.words.low < b.words.low ? -1 : 1;
    if (!byName_)
        return 0;
    const int c = QString::compare(nameOf(a.rank), nameOf(b.rank), Qt::CaseSensitive);
    const int sign = (c > 0) - (c < 0);
    return prefs_.sortDir == SortDir::asc ? sign : -sign;
}

// Ranks are unique, so no two rows tie. That lets place() find one exact row by binary search, and
// gives the same order as the stable sort of build(), where rows come in by rank.
bool SectionBuilder::less(const Row& a, const Row& b) const {
    // Rows that compare equal keep their input order.
    const int c = compareKeys(a, b);
    return c != 0 ? c < 0 : a.rank < b.rank;
}

// Also stores the entity's name under its rank when sorting by name. Call it only after the old
// row has been looked up, as that search still needs the old name.
SectionBuilder::Row SectionBuilder::rowOf(const ListEntity& entity, qint64 rank) {
    EntitySortKey key = EntitySortKey::of(entity, prefs_.sortKey);
    if (byName_)
        setName(rank, std::move(key.name));
    // Tasks take ranks 0 to 2^31 - 1 and groups 2^31 to 2^32 - 1, so the cast to 32 bits below
    // loses nothing.
    Q_ASSERT(rank >= 0 && rank < 2 * kGroupRankBase);
    return Row{orderedKeyWords(prefs_.sortKey, prefs_.sortDir, key).value_or(OrderedKeyWords{}), 0,
               quint32(rank)};
}

// Asking the scheme for a slot can add one, so the slots must catch up before they are indexed.
// Growing them invalidates references to a Slot held from before.
void SectionBuilder::ensureSlots() {
    if (slots_.size() < size_t(scheme_->slotCount()))
        slots_.resize(size_t(scheme_->slotCount()));
}

QList<DownloadTask> SectionBuilder::memberTasks(const QString& groupId) const {
    QList<DownloadTask> tasks;
    const auto it = members_.constFind(groupId);
    if (it == members_.constEnd())
        return tasks;
    tasks.reserve(qsizetype(it->size()));
    for (const Member& m : *it)
        tasks.append(m.task);
    return tasks;
}

// Made anew from the shown members each time, so their list must be up to date before the call.
ListEntity SectionBuilder::groupRow(const QString& groupId) const {
    return buildGroupEntity(context_.groups.value(groupId), memberTasks(groupId));
}

// Leaves the scheme and the count of slots alone. The revision goes up even when the next build
// yields the same rows, so each build counts as a new shape.
void SectionBuilder::resetForBuild() {
    taskPlaces_.clear();
    taskPlacesKnown_ = false;
    groupPlaces_.clear();
    taskNames_.clear();
    groupNames_.clear();
    members_.clear();
    order_.clear();
    sections_.clear();
    for (Slot& slot : slots_) {
        slot.rows.clear();
        // The old lists may still be shared with a screen: let go of them, no copy.
        slot.top = {};
        slot.output = {};
        slot.dirty = slot.moved = slot.expands = false;
    }
    ++shape_;
}

// Works in three steps: tasks are filed into slots while group members are gathered, group rows
// are filed after them, then each slot is sorted and given its values. When `ranks` is not empty
// it must have one entry per task.
void SectionBuilder::build(const QList<DownloadTask>& tasks, const std::vector<qint64>& ranks,
                           const ViewPrefs& prefs, const ListBuildContext& context) {
    resetForBuild();
    prefs_ = prefs;
    byName_ = prefs.sortKey == ViewSortKey::name;
    context_ = context;
    // The midnight is fixed here. apply() compares it with the current one and refuses once the
    // day has turned.
    scheme_.emplace(prefs.groupBy, context.queues, localMidnightMs());

    lastTaskRank_ = ranks.empty() ? tasks.size() - 1 : ranks.back();
    const auto rankOfTask = [&](qsizetype i) {
        return ranks.empty() ? qint64(i) : ranks[size_t(i)];
    };
    // A row's index names a group row (they are few) by this bit and its place in `groupRows`.
    constexpr quint32 kGroupIndex = quint32(1) << 31;
    std::vector<std::pair<ListEntity, qint64>> groupRows;

    // Slot, key and place of each row, read in the same pass that reads the task (its data is
    // read once per build), in input order (that is, by rank); the rows of each slot gathered
    // in that order.
    for (std::vector<KeyedIndex>& rows : workSlotRows_)
        rows.clear();
    // Files one row under its slot; a negative slot means that the row appears in no section. The
    // place of a group can be stored before sorting, since it names the slot and key but no
    // position.
    const auto take = [&](const ListEntity& entity, qint64 rank, quint32 index) {
        const int slot = scheme_->slotOf(entity);
        if (slot < 0)
            return;
        // Site grouping makes its slots as it meets new sites.
        if (workSlotRows_.size() <= size_t(slot))
            workSlotRows_.resize(size_t(slot) + 1);
        Row row = rowOf(entity, rank);
        row.index = index;
        workSlotRows_[size_t(slot)].push_back(row);
        if (const GroupEntity* group = entity.asGroup())
            groupPlaces_.insert(group->id, Place{slot, row});
    };
    QList<QString> groupOrder;
    for (qsizetype i = 0; i < tasks.size(); ++i) {
        // A long list's tasks are seldom in cache: ask for those a few rows on.
        if (i + 16 < tasks.size())
            tasks[i + 16].prefetch();
        const DownloadTask& task = tasks[i];
        if (!isShownBy(prefs, task))
            continue;
        const qint64 rank = rankOfTask(i);
        if (knownGroup(context, task)) {
            // Tasks come in rising rank, so each member list is sorted by rank, which apply()
            // relies on for its binary search. An empty list marks the group's first shown member,
            // so the group is noted once.
            std::vector<Member>& members = members_[task.groupId()];
            if (members.empty())
                groupOrder.append(task.groupId());
            members.push_back(Member{rank, task});
            continue;
        }
        // The index is the position in `tasks`, not the rank: with ranks 0, 5, 9 the third task
        // has index 2 and rank 9.
        take(ListEntity::borrowedTask(task), rank, quint32(i));
    }
    groupRows.reserve(size_t(groupOrder.size()));
    for (const QString& groupId : groupOrder) {
        // A group whose first shown member has rank 4 gets rank 2^31 + 4. Groups are visited by
        // first member, so their rows too are filed in rising rank.
        groupRows.emplace_back(groupRow(groupId),
                               kGroupRankBase + members_.constFind(groupId)->front().rank);
        take(groupRows.back().first, groupRows.back().second,
             kGroupIndex | quint32(groupRows.size() - 1));
    }
    // Done only now, because the number of slots is not settled until the last row has been filed.
    slots_.resize(size_t(scheme_->slotCount()));

    // Each slot's rows sorted stably: rows with equal keys keep their input order. Task rows
    // share the ownership of one copy of the list (the list's own, not its tasks').
    const auto listed = std::make_shared<const QList<DownloadTask>>(tasks);
    // The working lists may outnumber the slots when an earlier build had more, or fall short when
    // the last slots got no rows, hence both bounds.
    for (size_t s = 0; s < slots_.size() && s < workSlotRows_.size(); ++s) {
        std::vector<KeyedIndex>& rows = workSlotRows_[s];
        // Names are not part of the key words, so the digit sort could not see them.
        if (byName_) {
            std::stable_sort(rows.begin(), rows.end(),
                             [&](const Row& a, const Row& b) { return compareKeys(a, b) < 0; });
        } else {
            stableSortByKeyWords(rows.data(), rows.data() + rows.size(), workScratch_);
        }
        Slot& slot = slots_[s];
        // The sorted rows are the slot's; its emptied ones are the next build's working space.
        std::swap(slot.rows, rows);
        slot.top.reserve(qsizetype(slot.rows.size()));
        for (const Row& row : slot.rows) {
            if (row.index & kGroupIndex)
                slot.top.append(groupRows[row.index & ~kGroupIndex].first);
            else
                slot.top.append(ListEntity::listedTask(listed, qsizetype(row.index)));
        }
        slot.dirty = true;
        slot.moved = true;
    }
    refresh();
}

// Takes the row out of its recorded place, if it has one, and inserts the new one, if there is
// one. An entity with the same slot and rank may stay where it is.
bool SectionBuilder::place(Place& placed, const std::optional<ListEntity>& entity, qint64 rank) {
    const int slot = entity ? scheme_->slotOf(*entity) : -1;
    if (entity)
        ensureSlots();
    // Works only while the rows are sorted and the names they are sorted by are still the stored
    // ones.
    const auto lowerBound = [this](Slot& in, const Row& row) {
        return std::lower_bound(in.rows.begin(), in.rows.end(), row,
                                [this](const Row& a, const Row& b) { return less(a, b); });
    };
    if (placed.slot >= 0) {
        Slot& old = slots_[size_t(placed.slot)];
        // Found by its old key (and, by name, the old name still kept for its rank).
        const auto at = lowerBound(old, placed.row);
        // The order has no ties, so anything but the row itself here means that place, key or name
        // no longer agree.
        if (at == old.rows.end() || at->rank != placed.row.rank)
            return false;
        const qsizetype pos = at - old.rows.begin();
        old.dirty = true;
        if (entity && slot == placed.slot && rank == placed.row.rank) {
            // Still between its neighbours: replaced where it stands.
            const Row row = rowOf(*entity, rank);
            // Among keys 10, 20, 30, a 20 that becomes 25 stays put, while 35 falls through to
            // removal and insertion. `moved` is left alone, so the shape holds.
            if ((at == old.rows.begin() || less(*(at - 1), row)) &&
                (at + 1 == old.rows.end() || less(row, *(at + 1)))) {
                old.top[pos] = *entity;
                *at = row;
                placed.row = row;
                return true;
            }
        }
        // A group's rank follows its first shown member, so it changes when that member leaves or
        // an earlier one arrives. The name under the old rank would otherwise be left behind.
        if (placed.row.rank != rank && placed.row.rank >= kGroupRankBase)
            groupNames_.remove(placed.row.rank);
        // `rows` and `top` run in parallel, so each removal or insertion must hit both at the same
        // position.
        old.rows.erase(at);
        old.top.removeAt(pos);
        old.moved = true;
        placed = Place{};
    }
    if (slot < 0)
        return true;
    const Row row = rowOf(*entity, rank);
    Slot& into = slots_[size_t(slot)];
    const auto at = lowerBound(into, row);
    // The position is taken from `at` first, since inserting into `rows` makes that iterator
    // invalid.
    into.top.insert(at - into.rows.begin(), *entity);
    into.rows.insert(at, row);
    into.dirty = true;
    into.moved = true;
    placed = Place{slot, row};
    return true;
}

// Rows outside groups are placed at once; changes to members only update the member lists, and
// each touched group's row is placed at the end. Earlier changes stay applied when a later one
// fails.
bool SectionBuilder::apply(const std::vector<Change>& changes) {
    if (!scheme_ || localMidnightMs() != scheme_->midnightMs())
        return false;
    findTaskPlaces();
    QList<QString> touchedGroups;
    for (const Change& c : changes) {
        const bool shown = c.shown && isShownBy(prefs_, c.task);
        if (!knownGroup(context_, c.task)) {
            if (!place(taskPlace(c.rank),
                       shown ? std::optional<ListEntity>(TaskEntity{c.task}) : std::nullopt,
                       c.rank))
                return false;
            continue;
        }
        std::vector<Member>& members = members_[c.task.groupId()];
        auto at = std::lower_bound(members.begin(), members.end(), c.rank,
                                   [](const Member& m, qint64 rank) { return m.rank < rank; });
        // Leads to replace, remove or insert; a member that is neither present nor shown changes
        // nothing.
        const bool present = at != members.end() && at->rank == c.rank;
        if (present && shown)
            at->task = c.task;
        else if (present)
            members.erase(at);
        else if (shown)
            members.insert(at, Member{c.rank, c.task});
        // Remaking a group's row reads all its members, so it is done once per group however many
        // of them changed.
        if (!touchedGroups.contains(c.task.groupId()))
            touchedGroups.append(c.task.groupId());
    }
    for (const QString& groupId : std::as_const(touchedGroups)) {
        const auto it = members_.constFind(groupId);
        const bool any = it != members_.constEnd() && !it->empty();
        const qint64 rank = any ? kGroupRankBase + it->front().rank : 0;
        // A group that had no row gets a fresh place with slot -1 here, so place() only inserts.
        Place& placed = groupPlaces_[groupId];
        if (!place(placed, any ? std::optional(groupRow(groupId)) : std::nullopt, rank))
            return false;
        if (!any) {
            members_.remove(groupId);
            groupPlaces_.remove(groupId);
        }
    }
    refresh();
    return true;
}

// With no open group the list of top rows is returned as it is, sharing its data. `expands` tells
// the caller which case it was.
QList<ListEntity> SectionBuilder::slotOutput(const Slot& slot, bool& expands) const {
    // The member rows of each open group, after the group's row.
    std::vector<std::pair<qsizetype, QList<ListEntity>>> expansions;
    qsizetype extra = 0;
    if (prefs_.form == ViewForm::list && context_.isGroupExpanded) {
        for (qsizetype i = 0; i < slot.top.size(); ++i) {
            const GroupEntity* group = slot.top[i].asGroup();
            if (!group || !context_.isGroupExpanded(group->id))
                continue;
            const QString& groupId = group->id;
            const auto isCollapsed = [&](const QString& path) {
                return context_.isDirCollapsed && context_.isDirCollapsed(groupId, path);
            };
            expansions.emplace_back(i, flattenGroupMembers(context_.groups.value(groupId),
                                                           isCollapsed, memberTasks(groupId)));
            extra += expansions.back().second.size();
        }
    }
    expands = !expansions.empty();
    if (!expands)
        return slot.top;
    QList<ListEntity> out;
    out.reserve(slot.top.size() + extra);
    qsizetype from = 0;
    // Copies up to and including the group's row, then its members: with three top rows and a
    // group at position 1 with two members, the output is row 0, row 1, both members, row 2.
    for (const auto& [at, members] : expansions) {
        for (; from <= at; ++from)
            out.append(slot.top[from]);
        out.append(members);
    }
    for (; from < slot.top.size(); ++from)
        out.append(slot.top[from]);
    return out;
}

void SectionBuilder::refresh() {
    bool reshaped = false;
    for (Slot& slot : slots_) {
        if (!slot.dirty)
            continue;
        // Read first, because the next call overwrites the flag.
        const bool hadExpansions = slot.expands;
        QList<ListEntity> output = slotOutput(slot, slot.expands);
        // `moved` covers top-level rows only. Member rows can come or go without it, so once an
        // open group is involved the old and new outputs are compared row by row.
        if (slot.moved || ((hadExpansions || slot.expands) && !sameShape(slot.output, output)))
            reshaped = true;
        slot.output = std::move(output);
        slot.dirty = false;
        slot.moved = false;
    }

    // The scheme is given each slot's row count and its smallest rank. Rows are sorted by key, so
    // finding that rank means looking at every row; an empty slot reports the largest number.
    std::vector<int> order =
        scheme_->order([&](int slot) { return qsizetype(slots_[size_t(slot)].rows.size()); },
                       [&](int slot) {
                           const std::vector<Row>& rows = slots_[size_t(slot)].rows;
                           qint64 first = std::numeric_limits<qint64>::max();
                           for (const Row& row : rows)
                               first = std::min(first, qint64(row.rank));
                           return first;
                       });
    if (prefs_.sortKey != ViewSortKey::smart && order.size() >= 2) {
        // The live section first; the others by their top rows, equal ones keeping their order.
        const auto live = std::stable_partition(order.begin(), order.end(), [&](int slot) {
            return prefs_.groupBy == ViewGroupBy::smart && slot == 0;
        });
        // Uses compareKeys() rather than less(), so that sections with equal top rows stay in the
        // scheme's order instead of going by rank.
        std::stable_sort(live, order.end(), [&](int a, int b) {
            const auto& ra = slots_[size_t(a)].rows;
            const auto& rb = slots_[size_t(b)].rows;
            if (ra.empty() || rb.empty())
                return false;
            return compareKeys(ra.front(), rb.front()) < 0;
        });
    }
    if (order != order_)
        reshaped = true;
    order_ = std::move(order);

    QList<ListSection> sections;
    sections.reserve(qsizetype(order_.size()));
    for (int slot : order_) {
        sections.append(
            ListSection{scheme_->id(slot), scheme_->title(slot), slots_[size_t(slot)].output});
    }
    sections_ = std::move(sections);
    if (reshaped)
        ++shape_;
}

QList<ListSection> buildListSections(const QList<DownloadTask>& tasks, const ViewPrefs& prefs,
                                     const ListBuildContext& context) {
    // A builder for a single use: ranks are the positions in the list, and the returned sections
    // share their data, so they outlive it.
    SectionBuilder builder;
    builder.build(tasks, {}, prefs, context);
    return builder.sections();
}

}  // namespace velmora
