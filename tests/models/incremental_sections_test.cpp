// The controller keeps its filtered list and sections up to date one task at a time. Whatever
// happens in between, they must equal what the whole pipeline makes from scratch: the same
// sections, in the same order, with the same rows and the same counters.
#include "controller_fixture.h"
#include "models/list_entity.h"

#include <random>

using namespace velmora;
using namespace velmora::bindings;

namespace velmora::test {
namespace {

// The pipeline as its steps read, from the public functions only: drop completed tasks, fold
// groups, bucket, sort each section stably, order the sections, expand open groups.
QList<ListSection> referenceSections(const QList<DownloadTask>& filtered, const ViewPrefs& prefs,
                                     const ListBuildContext& context) {
    // Completed tasks go before the grouping, so a group's members and sums leave them out as
    // well.
    QList<DownloadTask> shown;
    for (const DownloadTask& t : filtered) {
        if (prefs.showCompleted || t.status() != TaskStatus::completed)
            shown.append(t);
    }
    const TaskPartition partition = partitionTasksByGroup(shown, context.groups);
    QList<ListEntity> rows;
    // Single tasks come before groups. The stable sort keeps this input order for equal keys, so
    // swapping the two loops would change the expected result.
    for (const TaskEntity& e : partition.ungrouped)
        rows.append(e);
    for (const auto& [groupId, members] : partition.groups)
        rows.append(buildGroupEntity(context.groups.value(groupId), members));
    // The table is indexed by the enum's value, so its entries have to follow the order of
    // ViewGroupBy.
    QList<ListSection> sections = bucketFunctionTable(context.queues)[size_t(prefs.groupBy)](rows);
    for (ListSection& section : sections) {
        std::stable_sort(section.entities.begin(), section.entities.end(),
                         [&](const ListEntity& a, const ListEntity& b) {
                             // Equal rows compare as not less, which leaves their order to the
                             // stable sort.
                             return compareEntities(prefs.sortKey, prefs.sortDir, a, b) < 0;
                         });
    }
    sections = orderSections(std::move(sections), prefs.sortKey, prefs.sortDir);
    // The grid shows a group as one item, so open groups are expanded only in the list form.
    if (prefs.form != ViewForm::list)
        return sections;
    // Expansion comes after sorting. The members then follow their group's row and are not sorted
    // in among the top-level rows.
    for (ListSection& section : sections) {
        QList<ListEntity> expanded;
        for (const ListEntity& row : section.entities) {
            expanded.append(row);
            const GroupEntity* g = row.asGroup();
            if (!g || !context.isGroupExpanded(g->id))
                continue;
            // The partition is walked as a sequence of pairs to find the group's members, which is
            // slow but keeps the reference simple.
            for (const auto& [groupId, members] : partition.groups) {
                if (groupId != g->id)
                    continue;
                // A named copy for the lambda to capture, as not all compilers let a lambda
                // capture a structured binding.
                const QString id = groupId;
                expanded.append(flattenGroupMembers(
                    context.groups.value(id),
                    [&](const QString& path) { return context.isDirCollapsed(id, path); },
                    members));
            }
        }
        section.entities = expanded;
    }
    return sections;
}

// Rows are compared as text, so a failure prints the values that differ. Each arg call fills the
// lowest places still open, so the calls must stay in the order of the numbers.
QString describe(const ListEntity& e) {
    return QStringLiteral("%1 %2 %3 %4 %5/%6 %7 %8 %9")
        .arg(int(e.kind()))
        .arg(e.id(), e.name(), enumName(e.statusBucket()))
        .arg(e.downloadedBytes())
        .arg(e.totalBytes())
        .arg(e.speedBytesPerSec())
        .arg(e.progress())
        .arg(e.createdAtMs());
}

QStringList describe(const QList<ListSection>& sections) {
    QStringList out;
    for (const ListSection& s : sections) {
        // The header line carries the top-level count, so a stale counter fails the comparison
        // even when the rows are right.
        out << QStringLiteral("[%1] %2 (%3)")
                   .arg(s.id, s.title.value_or(QStringLiteral("-")))
                   .arg(s.topLevelCount());
        for (const ListEntity& e : s.entities)
            out << describe(e);
    }
    return out;
}

QStringList idsOf(const QList<DownloadTask>& tasks) {
    QStringList out;
    for (const DownloadTask& t : tasks)
        out << t.id();
    return out;
}

// Seeds a mixed task list, changes it at random and compares the controller with a full build. The
// controller lives through a whole test, so what it has cached carries over from step to step.
class IncrementalSectionsTest : public ControllerTest {
protected:
    static constexpr int kTasks = 60;
    // The fixed seed makes a run repeatable, and googletest builds a new fixture for each test, so
    // the numbers start over. Adding, removing or moving a pick call changes everything drawn
    // after it.
    std::mt19937 rng{19};

    // Gives 0 to n - 1, so n must be at least 1.
    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); }

    // Pads to two digits, so 1 gives t01; larger numbers simply get longer, as in t1234.
    static QString taskId(int i) { return QStringLiteral("t%1").arg(i, 2, 10, QLatin1Char('0')); }

    void seed(int count = kTasks) {
        deliver(AllQueues{{QueueInfo{.queueId = "main", .name = "Main", .sortOrder = 0},
                           QueueInfo{.queueId = "later", .name = "Later", .sortOrder = 1}}});
        GroupInfo one;
        one.id = "g1";
        one.name = "One";
        one.sourceUrl = "https://g.one/x";
        one.saveDir = "/dl/g1";
        one.createdAt = "1768400000";
        // A copy, so the fields not set below are equal in both groups.
        GroupInfo two = one;
        two.id = "g2";
        two.name = "Two";
        two.sourceUrl = "https://g.two/y";
        two.saveDir = "/dl/g2";
        two.createdAt = "1768300000";
        deliver(AllGroups{{one, two}});
        static const char* const kExt[] = {"mkv", "mp3", "pdf", "zip", "exe", "txt"};
        // "gone" is not among the delivered queues, so a quarter of the tasks point to a queue
        // nobody knows.
        static const char* const kQueues[] = {"main", "later", "", "gone"};
        QList<TaskInfo> list;
        // The fields repeat with different periods, so that sizes, times, queues and groups meet
        // in many combinations.
        for (int i = 0; i < count; ++i) {
            TaskInfo t;
            t.url = QStringLiteral("https://h%1.site%2.example/f%3").arg(i % 2).arg(i % 4).arg(i);
            // 37 shares no factor with 60 or 1500, so each number occurs once, in a scrambled
            // order: task 1 of 60 becomes "afile37.mp3". The mix of "a" and "B" makes case matter
            // in a sort by name.
            t.fileName = QStringLiteral("%1file%2.%3")
                             .arg(i % 3 ? "a" : "B")
                             .arg((i * 37) % count)
                             .arg(kExt[i % 6]);
            // Each ninth task has a total of 0 and may still have bytes: task 9 has 400 of 0. Sums
            // and progress must cope with that.
            t.totalBytes = (i % 9) * 1000;
            t.downloadedBytes = (i % 5) * 100;
            // Some share a creation time, so that equal keys keep their input order.
            t.createdAt = QString::number(1768400000 - (i % 23) * 50000);
            t.queueId = kQueues[i % 4];
            // Each seventh task is in a group, multiples of 14 in g2 and the others in g1. With 60
            // tasks that is five in g2 and four in g1. Task 14 is saved in /dl/g2/sub, while task
            // 21 lies directly in its group's directory.
            if (i % 7 == 0) {
                t.groupId = i % 14 ? "g1" : "g2";
                t.saveDir = QStringLiteral("/dl/%1/%2").arg(t.groupId, i % 3 ? "sub" : "");
            }
            // The status runs through the values 0 to 5 in step with the file extension.
            list.append(info(taskId(i), i % 6, t));
        }
        snapshot(list);
        // Seeding is repeated on the same controller. Without the checks, each second call would
        // close the group and open the directory again.
        if (!controller->isGroupExpanded("g1"))
            controller->toggleGroupExpanded("g1");
        if (!controller->isDirCollapsed("g2", "sub"))
            controller->toggleDirCollapsed("g2", "sub");
    }

    // Braced initialisers are evaluated from left to right, so the key is drawn before the
    // direction in each build.
    ViewPrefs randomSort(const ViewPrefs& prefs) {
        return prefs.copyWith({.sortKey = ViewSortKey(pick(int(enumCount<ViewSortKey>()))),
                               .sortDir = SortDir(pick(2))});
    }

    // One random thing of what happens to a task list: progress, status changes, user
    // actions, deletions, queue positions, a probed size.
    void randomEvent() {
        // The id may belong to a task that was deleted earlier. Events for such a task come too,
        // and the lists must still agree.
        const QString id = taskId(pick(kTasks));
        // Plain progress has four of the ten numbers, being the event the incremental path sees
        // most.
        switch (pick(10)) {
            case 0:
            case 1:
            case 2:
            case 3:
                // The few round speeds make ties likely, and ties show whether equal rows keep
                // their order.
                deliver(progress(
                    id, 1,
                    {.downloadedBytes = pick(9000), .totalBytes = 9000, .speed = pick(5) * 1000}));
                break;
            case 4:
            case 5:
                // The error text is sent with whatever status is drawn, not just with a failure.
                deliver(progress(id, pick(6),
                                 {.downloadedBytes = pick(9000),
                                  .totalBytes = 9000,
                                  .speed = pick(3) * 700,
                                  .errorMessage = "boom"}));
                break;
            case 6:
                if (pick(2))
                    controller->pauseTask(id);
                else
                    controller->resumeTask(id);
                break;
            case 7:
                // One deletion in forty events on average, about 4 in 160 steps, so the list does
                // not run empty.
                if (pick(4) == 0)
                    controller->deleteTask(id, false);
                break;
            case 8:
                // The first position can be -1, and both entries may name the same task.
                deliver(QueuePositionsUpdate{{QueuePosition{id, pick(4) - 1},
                                              QueuePosition{taskId(pick(kTasks)), pick(4)}}});
                break;
            case 9: {
                TaskMetaProbed probed;
                probed.taskId = id;
                // The probed size may be below the bytes already there, or 0.
                probed.totalBytes = pick(20000);
                deliver(probed);
                break;
            }
        }
    }

    // Compares three results: the controller's incremental one, the reference above and the
    // library's own full build. The assertions return from this function alone, so callers have to
    // check HasFatalFailure.
    void expectSameAsFullBuild(const ViewPrefs& prefs, const std::string& where) {
        // Asked for first, before other calls on the controller could bring its cached state up to
        // date.
        const QList<ListSection> incremental = controller->buildListSections(prefs);
        QList<DownloadTask> filtered;
        for (const DownloadTask& t : controller->tasks()) {
            // Knows two tabs, all and downloading. Any other tab would need its own condition
            // here.
            if (controller->statusTab() == StatusTab::all || isActiveOrQueued(t.status()))
                filtered.append(t);
        }
        // A wrong filtered list is reported as such, before it can show up as a confusing
        // difference in the sections.
        ASSERT_EQ(idsOf(controller->filteredTasks()), idsOf(filtered)) << where;
        QHash<QString, DownloadGroup> groups;
        for (const DownloadGroup& g : controller->groups())
            groups.insert(g.id, g);
        const ListBuildContext context{
            groups, controller->queues(),
            [&](const QString& g) { return controller->isGroupExpanded(g); },
            [&](const QString& g, const QString& p) { return controller->isDirCollapsed(g, p); }};
        const QList<ListSection> reference = referenceSections(filtered, prefs, context);
        const QStringList want = describe(reference);
        ASSERT_EQ(describe(incremental), want) << where;
        // The full build is checked against the reference too, so a mistake it shares with the
        // incremental path does not pass unseen.
        ASSERT_EQ(describe(buildListSections(filtered, prefs, context)), want) << where;
        int expandedCount = 0;
        for (const ListSection& s : reference) {
            for (const ListEntity& e : s.entities) {
                // A group counts as its members, and as one if it has none. Member rows below an
                // open group are of another kind and add nothing, or they would count twice.
                if (const GroupEntity* g = e.asGroup())
                    expandedCount += std::max<int>(1, int(g->members.size()));
                else if (e.kind() == ListEntity::Kind::task)
                    ++expandedCount;
            }
        }
        ASSERT_EQ(controller->visibleEntityExpandedCount(prefs), expandedCount) << where;
    }
};

// For every grouping, in both forms, on the all tab and on a filtered tab: random sequences of
// progress, status changes, user actions, deletions and re-sorts, checked after every step.
TEST_F(IncrementalSectionsTest, MatchesAFullBuildAfterRandomEvents) {
    for (int g = 0; g < int(enumCount<ViewGroupBy>()); ++g) {
        for (StatusTab tab : {StatusTab::all, StatusTab::downloading}) {
            // Seeding again gives each combination the full list, after the last one deleted tasks
            // from it.
            seed();
            controller->setStatusTab(tab);
            ViewPrefs prefs = randomSort(ViewPrefs{}.copyWith(
                {.form = pick(3) ? ViewForm::list : ViewForm::grid, .groupBy = ViewGroupBy(g)}));
            for (int step = 0; step < 160; ++step) {
                // The preferences may change in the same step as an event, so a new sort and a
                // changed task have to be handled together.
                if (pick(12) == 0)
                    prefs = randomSort(prefs);
                if (pick(40) == 0)
                    prefs = prefs.copyWith({.showCompleted = !prefs.showCompleted});
                randomEvent();
                // Advances by 0, 8 or 16, so that some events follow each other with no time
                // between them.
                clock->advance(pick(3) * 8);
                expectSameAsFullBuild(prefs, QStringLiteral("%1 %2 step %3")
                                                 .arg(enumName(ViewGroupBy(g)), enumName(tab))
                                                 .arg(step)
                                                 .toStdString());
                // A fatal assertion ended only the helper. Without this check the remaining steps
                // would run on and bury the first difference.
                if (HasFatalFailure())
                    return;
            }
        }
    }
}

// Long sections sort by digits of their keys rather than by comparing rows: every grouping under
// every sort still gives the pipeline's order, equal keys in input order.
TEST_F(IncrementalSectionsTest, LongListsSortAsThePipelineDoes) {
    // 1500 tasks share 23 creation times, about 65 to each, so a sort by time has long runs of
    // equal keys.
    seed(1500);
    for (int g = 0; g < int(enumCount<ViewGroupBy>()); ++g) {
        for (int k = 0; k < int(enumCount<ViewSortKey>()); ++k) {
            for (SortDir dir : {SortDir::asc, SortDir::desc}) {
                // Nothing but the preferences changes between two builds, so each one re-sorts the
                // same tasks.
                const ViewPrefs prefs = ViewPrefs{}.copyWith(
                    {.groupBy = ViewGroupBy(g), .sortKey = ViewSortKey(k), .sortDir = dir});
                expectSameAsFullBuild(prefs, QStringLiteral("%1 %2 %3")
                                                 .arg(enumName(ViewGroupBy(g)),
                                                      enumName(ViewSortKey(k)), enumName(dir))
                                                 .toStdString());
                if (HasFatalFailure())
                    return;
            }
        }
    }
}

// Bytes and speed of running tasks under the smart order leave every row where it is: the
// sections keep their shape and the rows show the new values. Under a sort by speed the same
// kind of event moves the row.
TEST_F(IncrementalSectionsTest, ProgressThatMovesNothingKeepsTheShape) {
    seed();
    const ViewPrefs prefs;
    // Needed as the starting point: the shape revision read below belongs to these sections.
    controller->buildListSections(prefs);
    const quint64 shape = controller->sectionsShapeRevision();
    // t01 downloads from the start; t13 too.
    deliver(progress(taskId(1), 1, {.downloadedBytes = 4242, .totalBytes = 9000, .speed = 5}));
    // Without this flag the test would also pass if the row were gone.
    bool seen = false;
    for (const ListSection& s : controller->buildListSections(prefs)) {
        for (const ListEntity& e : s.entities) {
            // Task 1 is in no group, so it has a row of its own and is not hidden inside one.
            if (e.kind() == ListEntity::Kind::task && e.id() == taskId(1)) {
                EXPECT_EQ(e.downloadedBytes(), 4242);
                seen = true;
            }
        }
    }
    EXPECT_TRUE(seen);
    EXPECT_EQ(controller->sectionsShapeRevision(), shape);

    const ViewPrefs bySpeed = prefs.copyWith({.sortKey = ViewSortKey::speed});
    // The change of sort alters the shape by itself, so the revision to compare with is read after
    // this build.
    controller->buildListSections(bySpeed);
    const quint64 sorted = controller->sectionsShapeRevision();
    // Task 13 downloads and is in no group. Its speed is far above the 5 of task 1, so its row has
    // to move.
    deliver(progress(taskId(13), 1, {.totalBytes = 9000, .speed = 199999}));
    // The sections are built again before the revision is read, so that the event has been worked
    // in.
    controller->buildListSections(bySpeed);
    EXPECT_NE(controller->sectionsShapeRevision(), sorted);
}

}  // namespace
}  // namespace velmora::test
