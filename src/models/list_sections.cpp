#include "models/list_sections.h"

#include <algorithm>
#include <array>
#include <limits>
#include <utility>

namespace velmora {

namespace {

// Groups come after every task row in the input order, in the order of their first member.
constexpr qint64 kGroupRankBase = qint64(1) << 61;

bool isShownBy(const ViewPrefs& prefs, const DownloadTask& task) {
    return prefs.showCompleted || task.status() != TaskStatus::completed;
}

bool knownGroup(const ListBuildContext& context, const DownloadTask& task) {
    return !task.groupId().isEmpty() && context.groups.contains(task.groupId());
}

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
    constexpr quint64 kMask = (quint64(1) << kBits) - 1;
    quint64 differs[2] = {0, 0};
    for (const KeyedIndex* it = first; it != last; ++it) {
        differs[0] |= it->words.low ^ first->words.low;
        differs[1] |= it->words.high ^ first->words.high;
    }
    scratch.resize(n);
    KeyedIndex* from = first;
    KeyedIndex* to = scratch.data();
    std::array<quint32, size_t(1) << kBits> offsets;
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
            quint32 sum = 0;
            for (quint32& o : offsets)
                sum += std::exchange(o, sum);
            for (size_t i = 0; i < n; ++i)
                to[offsets[digit(from[i])]++] = from[i];
            std::swap(from, to);
        }
    }
    if (from != first)
        std::copy(from, from + n, first);
}

SectionBuilder::Place& SectionBuilder::taskPlace(qint64 rank) {
    if (size_t(rank) >= taskPlaces_.size())
        taskPlaces_.resize(size_t(rank) + 1);
    return taskPlaces_[size_t(rank)];
}

void SectionBuilder::clear() {
    scheme_.reset();
    slots_.clear();
    taskPlaces_.clear();
    groupPlaces_.clear();
    members_.clear();
    order_.clear();
    sections_.clear();
    ++shape_;
}

bool SectionBuilder::less(const EntitySortKey& a, qint64 rankA, const EntitySortKey& b,
                          qint64 rankB) const {
    // Rows that compare equal keep their input order.
    const int c = compareSortKeys(prefs_.sortKey, prefs_.sortDir, a, b);
    return c != 0 ? c < 0 : rankA < rankB;
}

std::vector<SectionBuilder::Row>::iterator SectionBuilder::lowerBound(Slot& slot,
                                                                      const EntitySortKey& key,
                                                                      qint64 rank) {
    return std::lower_bound(slot.rows.begin(), slot.rows.end(), 0, [&](const Row& row, int) {
        return less(row.key, row.rank, key, rank);
    });
}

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

ListEntity SectionBuilder::groupRow(const QString& groupId) const {
    return buildGroupEntity(context_.groups.value(groupId), memberTasks(groupId));
}

void SectionBuilder::resetForBuild() {
    taskPlaces_.clear();
    groupPlaces_.clear();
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

void SectionBuilder::build(const QList<DownloadTask>& tasks, const std::vector<qint64>& ranks,
                           const ViewPrefs& prefs, const ListBuildContext& context) {
    resetForBuild();
    prefs_ = prefs;
    context_ = context;
    scheme_.emplace(prefs.groupBy, context.queues, localMidnightMs());

    std::vector<ListEntity>& entities = workRows_;
    std::vector<qint64>& entityRanks = workRanks_;
    entities.clear();
    entityRanks.clear();
    entities.reserve(size_t(tasks.size()));
    entityRanks.reserve(size_t(tasks.size()));
    if (!tasks.isEmpty()) {
        const qint64 last = ranks.empty() ? tasks.size() - 1 : ranks.back();
        taskPlaces_.resize(size_t(last) + 1);
    }
    // Slot, sort key and place of each row, read in the same pass that takes the task (its
    // data is read once per build), in input order (that is, by rank); the rows of each slot
    // gathered in that order.
    const bool byWords = prefs.sortKey != ViewSortKey::name;
    std::vector<EntitySortKey>& keys = workKeys_;
    keys.clear();
    for (std::vector<KeyedIndex>& rows : workSlotRows_)
        rows.clear();
    const auto take = [&](ListEntity entity, qint64 rank) {
        const size_t i = entities.size();
        entities.push_back(std::move(entity));
        entityRanks.push_back(rank);
        if (!byWords)
            keys.emplace_back();
        const int slot = scheme_->slotOf(entities[i]);
        if (slot < 0)
            return;
        // Site grouping makes its slots as it meets new sites.
        if (workSlotRows_.size() <= size_t(slot))
            workSlotRows_.resize(size_t(slot) + 1);
        EntitySortKey key = EntitySortKey::of(entities[i], prefs.sortKey);
        workSlotRows_[size_t(slot)].push_back(KeyedIndex{
            orderedKeyWords(prefs.sortKey, prefs.sortDir, key).value_or(OrderedKeyWords{}),
            quint32(i)});
        if (const GroupEntity* group = entities[i].asGroup())
            groupPlaces_.insert(group->id, Place{slot, key, rank});
        else
            taskPlaces_[size_t(rank)] = Place{slot, key, rank};
        if (!byWords)
            keys[i] = std::move(key);
    };
    QList<QString> groupOrder;
    for (qsizetype i = 0; i < tasks.size(); ++i) {
        const DownloadTask& task = tasks[i];
        if (!isShownBy(prefs, task))
            continue;
        const qint64 rank = ranks.empty() ? i : ranks[size_t(i)];
        if (knownGroup(context, task)) {
            std::vector<Member>& members = members_[task.groupId()];
            if (members.empty())
                groupOrder.append(task.groupId());
            members.push_back(Member{rank, task});
            continue;
        }
        take(TaskEntity{task}, rank);
    }
    for (const QString& groupId : groupOrder)
        take(groupRow(groupId), kGroupRankBase + members_.constFind(groupId)->front().rank);
    slots_.resize(size_t(scheme_->slotCount()));

    // Each slot's rows sorted stably: rows with equal keys keep their input order.
    for (size_t s = 0; s < slots_.size() && s < workSlotRows_.size(); ++s) {
        std::vector<KeyedIndex>& rows = workSlotRows_[s];
        if (byWords) {
            stableSortByKeyWords(rows.data(), rows.data() + rows.size(), workScratch_);
        } else {
            std::stable_sort(rows.begin(), rows.end(),
                             [&](const KeyedIndex& a, const KeyedIndex& b) {
                                 return compareSortKeys(prefs.sortKey, prefs.sortDir, keys[a.index],
                                                        keys[b.index]) < 0;
                             });
        }
        Slot& slot = slots_[s];
        slot.rows.reserve(rows.size());
        slot.top.reserve(qsizetype(rows.size()));
        for (const KeyedIndex& row : rows) {
            EntitySortKey key = byWords ? keyOfOrderedWords(prefs.sortKey, prefs.sortDir, row.words)
                                        : std::move(keys[row.index]);
            slot.rows.push_back(Row{std::move(key), entityRanks[row.index]});
            slot.top.append(std::move(entities[row.index]));
        }
        slot.dirty = true;
        slot.moved = true;
    }
    entities.clear();
    keys.clear();
    refresh();
}

bool SectionBuilder::place(Place& placed, const std::optional<ListEntity>& entity, qint64 rank) {
    EntitySortKey key;
    int slot = -1;
    if (entity) {
        slot = scheme_->slotOf(*entity);
        key = EntitySortKey::of(*entity, prefs_.sortKey);
        ensureSlots();
    }
    const Place* it = placed.slot >= 0 ? &placed : nullptr;
    if (it) {
        Slot& old = slots_[size_t(it->slot)];
        const auto at = lowerBound(old, it->key, it->rank);
        if (at == old.rows.end() || at->rank != it->rank)
            return false;
        // Still between its neighbours: replaced where it stands.
        const bool fits =
            entity && slot == it->slot && rank == it->rank &&
            (at == old.rows.begin() || less((at - 1)->key, (at - 1)->rank, key, rank)) &&
            (at + 1 == old.rows.end() || less(key, rank, (at + 1)->key, (at + 1)->rank));
        const qsizetype pos = at - old.rows.begin();
        old.dirty = true;
        if (fits) {
            old.top[pos] = *entity;
            at->key = key;
            placed.key = std::move(key);
            return true;
        }
        old.rows.erase(at);
        old.top.removeAt(pos);
        old.moved = true;
        placed = Place{};
    }
    if (slot < 0)
        return true;
    Slot& into = slots_[size_t(slot)];
    const auto at = lowerBound(into, key, rank);
    into.top.insert(at - into.rows.begin(), *entity);
    into.rows.insert(at, Row{key, rank});
    into.dirty = true;
    into.moved = true;
    placed = Place{slot, std::move(key), rank};
    return true;
}

bool SectionBuilder::apply(const std::vector<Change>& changes) {
    if (!scheme_ || localMidnightMs() != scheme_->midnightMs())
        return false;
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
        const bool present = at != members.end() && at->rank == c.rank;
        if (present && shown)
            at->task = c.task;
        else if (present)
            members.erase(at);
        else if (shown)
            members.insert(at, Member{c.rank, c.task});
        if (!touchedGroups.contains(c.task.groupId()))
            touchedGroups.append(c.task.groupId());
    }
    for (const QString& groupId : std::as_const(touchedGroups)) {
        const auto it = members_.constFind(groupId);
        const bool any = it != members_.constEnd() && !it->empty();
        const qint64 rank = any ? kGroupRankBase + it->front().rank : 0;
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

QList<ListEntity> SectionBuilder::slotOutput(const Slot& slot, bool& expands) const {
    const auto isOpen = [&](const ListEntity& row) {
        const GroupEntity* group = row.asGroup();
        return group && context_.isGroupExpanded && context_.isGroupExpanded(group->id);
    };
    expands =
        prefs_.form == ViewForm::list && std::any_of(slot.top.begin(), slot.top.end(), isOpen);
    if (!expands)
        return slot.top;
    QList<ListEntity> out;
    out.reserve(slot.top.size());
    for (const ListEntity& row : slot.top) {
        out.append(row);
        if (!isOpen(row))
            continue;
        const QString groupId = row.asGroup()->id;
        const auto isCollapsed = [&](const QString& path) {
            return context_.isDirCollapsed && context_.isDirCollapsed(groupId, path);
        };
        out.append(
            flattenGroupMembers(context_.groups.value(groupId), isCollapsed, memberTasks(groupId)));
    }
    return out;
}

void SectionBuilder::refresh() {
    bool reshaped = false;
    for (Slot& slot : slots_) {
        if (!slot.dirty)
            continue;
        const bool hadExpansions = slot.expands;
        QList<ListEntity> output = slotOutput(slot, slot.expands);
        if (slot.moved || ((hadExpansions || slot.expands) && !sameShape(slot.output, output)))
            reshaped = true;
        slot.output = std::move(output);
        slot.dirty = false;
        slot.moved = false;
    }

    std::vector<int> order =
        scheme_->order([&](int slot) { return qsizetype(slots_[size_t(slot)].rows.size()); },
                       [&](int slot) {
                           const std::vector<Row>& rows = slots_[size_t(slot)].rows;
                           qint64 first = std::numeric_limits<qint64>::max();
                           for (const Row& row : rows)
                               first = std::min(first, row.rank);
                           return first;
                       });
    if (prefs_.sortKey != ViewSortKey::smart && order.size() >= 2) {
        // The live section first; the others by their top rows, equal ones keeping their order.
        const auto live = std::stable_partition(order.begin(), order.end(), [&](int slot) {
            return prefs_.groupBy == ViewGroupBy::smart && slot == 0;
        });
        std::stable_sort(live, order.end(), [&](int a, int b) {
            const auto& ra = slots_[size_t(a)].rows;
            const auto& rb = slots_[size_t(b)].rows;
            if (ra.empty() || rb.empty())
                return false;
            return compareSortKeys(prefs_.sortKey, prefs_.sortDir, ra.front().key, rb.front().key) <
                   0;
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
    SectionBuilder builder;
    builder.build(tasks, {}, prefs, context);
    return builder.sections();
}

}  // namespace velmora
