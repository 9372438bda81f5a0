// The task list's sections, built once and then kept up to date one task at a time. A change
// that leaves a row in its section and in its place replaces the row where it stands; one that
// moves it takes it out and puts it back where it now belongs; only the sections touched are
// made again. The result always equals a full build of the same tasks.
#pragma once

#include "models/list_entity.h"

#include <QHash>
#include <QList>
#include <QString>

#include <optional>
#include <vector>

namespace velmora {

// A row to sort: its key words, where it came from and its rank (see SectionBuilder).
struct KeyedIndex {
    OrderedKeyWords words;
    quint32 index = 0;
    quint32 rank = 0;
};
// Sorts by key words, equal ones keeping their order, in time linear in the count: rows of a
// large list sort by a few passes over the digits that differ. `scratch` is working space that
// the caller keeps between calls.
void stableSortByKeyWords(KeyedIndex* first, KeyedIndex* last, std::vector<KeyedIndex>& scratch);

class SectionBuilder {
public:
    // A task whose value changed: `shown` is whether it passes the list's filters; `rank` is
    // its place in the filtered list's order (any increasing numbering of that order, the same
    // numbering the build was given).
    struct Change {
        DownloadTask task;
        bool shown = false;
        qint64 rank = 0;
    };

    // `ranks` numbers `tasks` in increasing order; empty means by position.
    void build(const QList<DownloadTask>& tasks, const std::vector<qint64>& ranks,
               const ViewPrefs& prefs, const ListBuildContext& context);
    // False when the changes cannot be applied in place (nothing built yet, the day turned);
    // the caller then builds again.
    bool apply(const std::vector<Change>& changes);
    void clear();

    bool isBuilt() const { return scheme_.has_value(); }
    const ViewPrefs& prefs() const { return prefs_; }
    const QList<ListSection>& sections() const { return sections_; }
    // Changes whenever rows or sections come, go, move or change kind; stays when only the
    // values of rows that kept their place changed.
    quint64 shapeRevision() const { return shape_; }

private:
    // Where a row stands in its slot's order: its key words, then (sorting by name) its name,
    // then its rank. Names are kept apart, by rank, so that rows stay small; a build sorts the
    // rows themselves (`index` says where each came from).
    using Row = KeyedIndex;
    struct Slot {
        std::vector<Row> rows;     // sorted
        QList<ListEntity> top;     // the rows' values, in the same order
        QList<ListEntity> output;  // `top`, shared, unless groups are expanded
        bool dirty = false;
        bool moved = false;
        bool expands = false;  // the output holds member rows of expanded groups
    };
    struct Place {
        int slot = -1;
        Row row;
    };
    struct Member {
        qint64 rank = 0;
        DownloadTask task;
    };

    // Orders rows by key, equal keys by rank.
    int compareKeys(const Row& a, const Row& b) const;
    bool less(const Row& a, const Row& b) const;
    const QString& nameOf(qint64 rank) const;
    void setName(qint64 rank, QString name);
    Row rowOf(const ListEntity& entity, qint64 rank);
    // Puts one top-level row (or none) where `old` says the row stood (none: slot -1); false
    // when the old row was not found.
    bool place(Place& old, const std::optional<ListEntity>& entity, qint64 rank);
    Place& taskPlace(qint64 rank);
    void findTaskPlaces();
    ListEntity groupRow(const QString& groupId) const;
    QList<DownloadTask> memberTasks(const QString& groupId) const;
    void ensureSlots();
    void refresh();
    QList<ListEntity> slotOutput(const Slot& slot, bool& expands) const;

    // Drops the rows of the last build but keeps the working space of each slot.
    void resetForBuild();

    ViewPrefs prefs_;
    bool byName_ = false;
    ListBuildContext context_;
    std::optional<SectionScheme> scheme_;
    std::vector<Slot> slots_;
    // Where each task row stands, by rank (ranks of tasks are small and dense), and each
    // group row, by id. Task places are found when the first change after a build comes:
    // builds that follow each other (typing a search, trying groupings) never need them.
    std::vector<Place> taskPlaces_;
    bool taskPlacesKnown_ = false;
    qint64 lastTaskRank_ = -1;
    QHash<QString, Place> groupPlaces_;
    // Sorting by name: the name of each row, by rank.
    std::vector<QString> taskNames_;
    QHash<qint64, QString> groupNames_;
    // Shown members of each group, in list order.
    QHash<QString, std::vector<Member>> members_;
    std::vector<int> order_;
    QList<ListSection> sections_;
    quint64 shape_ = 0;
    // Working arrays of a build, kept between builds so that a new build of a long list
    // allocates (and faults in) nothing it had before.
    std::vector<std::vector<KeyedIndex>> workSlotRows_;
    std::vector<KeyedIndex> workScratch_;
};

}  // namespace velmora
