/*
 * Checks how a flat list of download tasks becomes the sections and rows of the list view. Tests
 * create tasks with make, put groups, queues and open or closed state into the fixture, and pass
 * it all through build to buildListSections. The results are reduced to id lists by sectionIds and
 * rowIds, so one comparison covers both content and order. The fixture state has to be set before
 * build is called, because the builder gets the context as it stands at that moment. A few tests
 * go straight to the date buckets, folder flattening, row equality and selection range instead.
 */
#include "i18n/locale_provider.h"
#include "models/list_entity.h"
#include "print_qt.h"
#include "support/fake_clock.h"

#include <gtest/gtest.h>

using namespace velmora;

namespace {

// "Now" is 2026-01-15 10:00 UTC; tests run with TZ=UTC, so local midnight is 00:00 of that day.
class ListBuildingTest : public ::testing::Test {
protected:
    // Declared first, so it is constructed before the other members and destroyed after them.
    test::FakeClock clock;
    ListBuildContext context;
    // gtest creates a new fixture object for every test, so both sets start empty: groups are
    // closed and folders are open until a test says otherwise.
    QSet<QString> expanded;
    // Keys are group id, colon, folder path: "g:sub" closes folder sub of group g.
    QSet<QString> collapsed;

    // The callbacks look into the sets each time they are called, so a test can change a set
    // between two builds without touching the context. They hold a pointer to the fixture and must
    // not be kept beyond it.
    ListBuildingTest() {
        context.isGroupExpanded = [this](const QString& id) { return expanded.contains(id); };
        context.isDirCollapsed = [this](const QString& g, const QString& path) {
            return collapsed.contains(g + u':' + path);
        };
    }

    QDateTime midnight() const { return QDateTime(QDate(2026, 1, 15), QTime(0, 0)); }
    // With now at 10:00, minutesAgo(500) is 01:40 on the same day; offsets up to 600 minutes still
    // fall into today. The LL factor makes the product 64 bits wide.
    QDateTime minutesAgo(int minutes) const { return localNow().addSecs(-60LL * minutes); }

    // The id and status arguments replace whatever f holds, while the url and file name are filled
    // in only when empty. A task made without a file name is therefore named after its id, which
    // matters for sorts by name and for grouping by type.
    DownloadTask make(const QString& id, TaskStatus status, DownloadTaskFields f = {}) {
        f.id = id;
        if (f.url.isEmpty())
            f.url = "https://example.com/" + id;
        if (f.fileName.isEmpty())
            f.fileName = id;
        f.status = status;
        return DownloadTask(std::move(f));
    }

    // The creation time lies within today, so a group lands in "date:0" unless a test moves it.
    // Adding the same id again replaces the earlier group.
    void addGroup(const QString& id, const QString& saveDir = "/dl") {
        context.groups.insert(id, DownloadGroup{id, id.toUpper(), "https://src.example.net/p",
                                                saveDir, minutesAgo(500)});
    }

    QList<ListSection> build(const QList<DownloadTask>& tasks, ViewPrefs prefs = {}) {
        return buildListSections(tasks, prefs, context);
    }
};

QStringList sectionIds(const QList<ListSection>& sections) {
    QStringList out;
    for (const auto& s : sections)
        out << s.id;
    return out;
}

QStringList rowIds(const ListSection& section) {
    QStringList out;
    for (const auto& e : section.entities)
        out << e.id();
    return out;
}

// Fields not named here keep the ViewPrefs defaults, so completed tasks stay visible unless a test
// adds showCompleted = false.
ViewPrefs by(ViewGroupBy groupBy, ViewSortKey key = ViewSortKey::smart,
             SortDir dir = SortDir::desc) {
    return ViewPrefs{}.copyWith({.groupBy = groupBy, .sortKey = key, .sortDir = dir});
}

}  // namespace

TEST_F(ListBuildingTest, EmptyList) {
    // Without grouping there is one untitled section even for no tasks, so callers may read
    // section 0 unchecked. The real groupings create sections only for rows that exist and return
    // nothing here.
    const auto none = build({}, by(ViewGroupBy::none));
    ASSERT_EQ(none.size(), 1);
    EXPECT_EQ(none[0].id, "none:all");
    EXPECT_FALSE(none[0].title.has_value());
    EXPECT_TRUE(none[0].entities.isEmpty());
    for (ViewGroupBy g : {ViewGroupBy::smart, ViewGroupBy::date, ViewGroupBy::status,
                          ViewGroupBy::type, ViewGroupBy::queue, ViewGroupBy::site}) {
        EXPECT_TRUE(build({}, by(g)).isEmpty()) << enumName(g).toStdString();
    }
}

// Downloading rows come before pending ones, and the older download leads: dl-old at 9 minutes,
// dl-new at 2, then pend. The paused group is not live, so it goes to a date section by its own
// creation time; m2 needs no time of its own.
TEST_F(ListBuildingTest, SmartGroupingLiveSectionThenDates) {
    addGroup("g");
    const QList<DownloadTask> tasks = {
        make("pend", TaskStatus::pending, {.createdAt = minutesAgo(1)}),
        make("dl-new", TaskStatus::downloading, {.createdAt = minutesAgo(2)}),
        make("m1", TaskStatus::paused, {.createdAt = minutesAgo(3), .groupId = "g"}),
        make("dl-old", TaskStatus::downloading, {.createdAt = minutesAgo(9)}),
        make("m2", TaskStatus::paused, {.groupId = "g"}),
    };
    // The smart sort key has a fixed order, so both directions must give the same result.
    for (SortDir dir : {SortDir::asc, SortDir::desc}) {
        const auto sections = build(tasks, by(ViewGroupBy::smart, ViewSortKey::smart, dir));
        EXPECT_EQ(sectionIds(sections), (QStringList{"smart:live", "date:0"}));
        EXPECT_EQ(rowIds(sections[0]), (QStringList{"dl-old", "dl-new", "pend"}));
        EXPECT_EQ(rowIds(sections[1]), QStringList{"g"});
        EXPECT_EQ(sections[1].entities[0].statusBucket(), TaskStatus::paused);
    }
}

TEST_F(ListBuildingTest, PendingTasksByQueuePosition) {
    // Creation times run against the expected order: oldest first would give third, first, none.
    // The queue position decides instead, and -1 simply sorts below 1 and 3.
    const auto sections = build({
        make("third", TaskStatus::pending, {.createdAt = minutesAgo(9), .queuePosition = 3}),
        make("none", TaskStatus::pending, {.createdAt = minutesAgo(1), .queuePosition = -1}),
        make("first", TaskStatus::pending, {.createdAt = minutesAgo(2), .queuePosition = 1}),
    });
    EXPECT_EQ(rowIds(sections[0]), (QStringList{"none", "first", "third"}));
}

TEST_F(ListBuildingTest, NameSortOrdersRowsAndDateSections) {
    const QList<DownloadTask> tasks = {
        make("t1", TaskStatus::completed, {.fileName = "Zeta", .createdAt = minutesAgo(1)}),
        make("t2", TaskStatus::completed, {.fileName = "alpha", .createdAt = minutesAgo(2)}),
        make("t3", TaskStatus::completed,
             {.fileName = "beta", .createdAt = midnight().addSecs(-3600)}),
        make("t4", TaskStatus::downloading,
             {.fileName = "Alpha", .createdAt = midnight().addSecs(-3600)}),
    };
    // t3 and t4 are created at 23:00 the day before, one hour before midnight, hence "date:1".
    // With a name sort the date sections lose their calendar order and follow their top rows. The
    // downloading t4 gets no precedence either.
    const auto sections = build(tasks, by(ViewGroupBy::date, ViewSortKey::name, SortDir::desc));
    // Lower case sorts after upper case by code unit, so "beta" tops yesterday and "alpha"
    // tops today; yesterday's top row is greater and comes first.
    EXPECT_EQ(sectionIds(sections), (QStringList{"date:1", "date:0"}));
    EXPECT_EQ(rowIds(sections[0]), (QStringList{"t3", "t4"}));
    EXPECT_EQ(rowIds(sections[1]), (QStringList{"t2", "t1"}));

    // By code unit A is 65, Z is 90, a is 97 and b is 98, which gives Alpha, Zeta, alpha, beta.
    const auto asc = build(tasks, by(ViewGroupBy::none, ViewSortKey::name, SortDir::asc));
    EXPECT_EQ(rowIds(asc[0]), (QStringList{"t4", "t1", "t2", "t3"}));
}

TEST_F(ListBuildingTest, EqualRowsKeepInputOrder) {
    const QList<DownloadTask> tasks = {make("a", TaskStatus::paused, {.totalBytes = 5}),
                                       make("b", TaskStatus::paused, {.totalBytes = 9}),
                                       make("c", TaskStatus::paused, {.totalBytes = 5}),
                                       make("d", TaskStatus::paused, {.totalBytes = 5})};
    EXPECT_EQ(rowIds(build(tasks, by(ViewGroupBy::none, ViewSortKey::size, SortDir::asc))[0]),
              (QStringList{"a", "c", "d", "b"}));
    // Descending order is not the ascending list reversed: that would give b, d, c, a. The three
    // rows of 5 bytes must keep their input order in both directions, so the comparison itself has
    // to be turned round and the sort has to be stable.
    EXPECT_EQ(rowIds(build(tasks, by(ViewGroupBy::none, ViewSortKey::size, SortDir::desc))[0]),
              (QStringList{"b", "a", "c", "d"}));
}

TEST_F(ListBuildingTest, CreatedProgressAndSpeedOrders) {
    addGroup("g");  // created 500 minutes ago, before every task
    // Puts the group between done (30 minutes) and half (20). Its members are 1 minute old, so an
    // order taken from them would place the group last in the ascending case instead of second.
    context.groups["g"].createdAt = minutesAgo(25);
    const QList<DownloadTask> tasks = {
        // Completed counts as whole even when the byte counts say otherwise.
        make("done", TaskStatus::completed,
             {.downloadedBytes = 50, .totalBytes = 100, .createdAt = minutesAgo(30)}),
        // All bytes in but not completed: just below whole.
        make(
            "full", TaskStatus::downloading,
            {.downloadedBytes = 100, .totalBytes = 100, .speed = 300, .createdAt = minutesAgo(10)}),
        make(
            "half", TaskStatus::paused,
            {.downloadedBytes = 100, .totalBytes = 200, .speed = 900, .createdAt = minutesAgo(20)}),
        // Unknown size: no progress.
        make("unknown", TaskStatus::downloading,
             {.downloadedBytes = 500, .speed = 100, .createdAt = minutesAgo(5)}),
        // The group: 80 of 200 bytes; only its live member's speed counts; its own creation time.
        make("m1", TaskStatus::downloading,
             {.downloadedBytes = 25,
              .totalBytes = 100,
              .speed = 200,
              .createdAt = minutesAgo(1),
              .groupId = "g"}),
        make("m2", TaskStatus::paused,
             {.downloadedBytes = 55,
              .totalBytes = 100,
              .speed = 1000,
              .createdAt = minutesAgo(1),
              .groupId = "g"}),
    };
    // No two rows tie under any of the three keys, so each descending list is the exact reverse of
    // the ascending one.
    struct Case {
        ViewSortKey key;
        SortDir dir;
        QStringList rows;
    };
    // Progress runs 0 for unknown, 80/200 = 0.4 for g, 100/200 = 0.5 for half, then full and done.
    // For speed, g counts 200 from m1 alone; adding the 1000 of the paused m2 would lift it to
    // 1200 and past half. A single task's speed is taken as given, so the paused half still leads
    // with 900.
    for (const Case& c : {
             Case{ViewSortKey::created, SortDir::asc, {"done", "g", "half", "full", "unknown"}},
             Case{ViewSortKey::created, SortDir::desc, {"unknown", "full", "half", "g", "done"}},
             Case{ViewSortKey::progress, SortDir::asc, {"unknown", "g", "half", "full", "done"}},
             Case{ViewSortKey::progress, SortDir::desc, {"done", "full", "half", "g", "unknown"}},
             Case{ViewSortKey::speed, SortDir::asc, {"done", "unknown", "g", "full", "half"}},
             Case{ViewSortKey::speed, SortDir::desc, {"half", "full", "g", "unknown", "done"}},
         }) {
        // Names the key and direction in a failure message, since all six cases share one
        // expectation.
        SCOPED_TRACE(enumName(c.key).toStdString() + " " + enumName(c.dir).toStdString());
        EXPECT_EQ(rowIds(build(tasks, by(ViewGroupBy::none, c.key, c.dir))[0]), c.rows);
    }

    // The live section stays first, although the other section's top row sorts before it.
    const auto smart = build(tasks, by(ViewGroupBy::smart, ViewSortKey::speed, SortDir::asc));
    EXPECT_EQ(sectionIds(smart), (QStringList{"smart:live", "date:0"}));
    EXPECT_EQ(rowIds(smart[0]), (QStringList{"unknown", "g", "full"}));  // g has a live member
    // Sorting applies inside each section: done has speed 0 and half has 900. Both were created
    // today, so they share one section.
    EXPECT_EQ(rowIds(smart[1]), (QStringList{"done", "half"}));
}

TEST_F(ListBuildingTest, DateBucketsAtFixedOffsets) {
    const QDateTime mid = midnight();
    // The pairs sit on the edges of the buckets. Yesterday includes its own midnight, 86400
    // seconds back, but 60 seconds earlier, at 23:59 on the 13th, is already thisWeek. Exactly
    // seven days back (604800 seconds) still counts as thisWeek. The month is a span of days and
    // not a calendar month: 29 days back is 17 December and still thisMonth, 31 days back is
    // older.
    const std::pair<QDateTime, TimeGroup> cases[] = {
        {mid.addSecs(3600 * 48), TimeGroup::today},  // the future
        {mid, TimeGroup::today},
        {mid.addSecs(-1), TimeGroup::yesterday},
        {mid.addSecs(-86400), TimeGroup::yesterday},
        {mid.addSecs(-86460), TimeGroup::thisWeek},
        {mid.addSecs(-604800), TimeGroup::thisWeek},
        {mid.addDays(-29), TimeGroup::thisMonth},
        {mid.addDays(-31), TimeGroup::older},
    };
    for (const auto& [t, group] : cases) {
        EXPECT_EQ(timeGroupFromDateTime(t), group) << t.toString(Qt::ISODate).toStdString();
    }
}

TEST_F(ListBuildingTest, StatusAndTypeGrouping) {
    addGroup("g");
    const QList<DownloadTask> tasks = {
        make("done", TaskStatus::completed, {.fileName = "a.mp3"}),
        make("res", TaskStatus::resuming, {.fileName = "a.iso"}),
        make("wait", TaskStatus::pending, {.fileName = "a.pdf"}),
        make("bad", TaskStatus::error, {.fileName = "a.txt"}),
        make("m1", TaskStatus::paused, {.fileName = "x.mkv", .totalBytes = 10, .groupId = "g"}),
        make("m2", TaskStatus::paused, {.fileName = "y.zip", .totalBytes = 50, .groupId = "g"}),
    };
    // A resuming task shares the downloading section. The sections follow a fixed order and not
    // the input, where the completed task comes first.
    EXPECT_EQ(sectionIds(build(tasks, by(ViewGroupBy::status))),
              (QStringList{"status:downloading", "status:pending", "status:paused", "status:error",
                           "status:completed"}));
    // The group's category: equal counts, more bytes wins.
    const auto types = build(tasks, by(ViewGroupBy::type));
    // Group g has one video and one archive member, so the bytes decide: 50 for y.zip against 10
    // for x.mkv. The whole group goes under archive and no video section appears. The pdf and the
    // txt share the document section.
    EXPECT_EQ(sectionIds(types), (QStringList{"type:audio", "type:document", "type:archive"}));
    EXPECT_EQ(rowIds(types[2]), (QStringList{"res", "g"}));
}

TEST_F(ListBuildingTest, QueueGroupingKeepsUnknownQueuesInTheNoQueueSection) {
    context.queues = {DownloadQueue{.queueId = "main", .sortOrder = 0},
                      DownloadQueue{.queueId = "later", .sortOrder = 1}};
    const QList<DownloadTask> tasks = {
        make("l", TaskStatus::paused, {.queueId = "later"}),
        make("m", TaskStatus::paused, {.queueId = "main"}),
        make("none", TaskStatus::paused),
        make("fresh", TaskStatus::paused, {.queueId = QString(QChar(0)) + "pending-queue"}),
        make("gone", TaskStatus::paused, {.queueId = "deleted-queue"}),
    };
    const auto sections = build(tasks, by(ViewGroupBy::queue));
    // The section without a queue has an empty id after the colon and comes first, ahead of the
    // queues from the context.
    EXPECT_EQ(sectionIds(sections), (QStringList{"queue:", "queue:main", "queue:later"}));
    EXPECT_EQ(rowIds(sections[0]), (QStringList{"none", "fresh", "gone"}));
    // The "main" queue has no name here; its title comes from the current language's strings.
    EXPECT_EQ(sections[1].title, currentS().mainQueue());
}

TEST_F(ListBuildingTest, SiteGroupingByCountThenFirstSeen) {
    const auto sections = build(
        {
            make("x", TaskStatus::paused, {.url = "https://a-b.c/1"}),
            make("y1", TaskStatus::paused, {.url = "https://dl.y.org/1"}),
            make("y2", TaskStatus::paused, {.url = "https://y.org/2"}),
            make("z", TaskStatus::paused, {.url = "https://z.io/1"}),
            make("y3", TaskStatus::paused, {.url = "https://www.y.org/3"}),
        },
        by(ViewGroupBy::site));
    EXPECT_EQ(sectionIds(sections), (QStringList{"site:y_org", "site:a_b_c", "site:z_io"}));
    // The title shows the host of y1, the earliest of the three tasks, and not the shared domain.
    EXPECT_EQ(sections[0].title, "dl.y.org");
}

TEST_F(ListBuildingTest, HidingCompletedReshapesGroups) {
    addGroup("done");
    addGroup("mixed");
    addGroup("empty-after");
    const QList<DownloadTask> tasks = {
        make("d1", TaskStatus::completed, {.groupId = "done"}),
        make("d2", TaskStatus::completed, {.groupId = "done"}),
        make("p1", TaskStatus::paused, {.groupId = "mixed"}),
        make("c1", TaskStatus::completed, {.groupId = "mixed"}),
        make("orphan", TaskStatus::paused, {.groupId = "unknown"}),
    };
    // Completed tasks drop out before rows are formed: "done" loses both members and its row with
    // them, and "empty-after" never had any. The orphan names a group that the context does not
    // hold and appears as an ordinary task row.
    const auto shown = build(tasks, by(ViewGroupBy::none).copyWith({.showCompleted = false}));
    ASSERT_EQ(shown.size(), 1);
    // Both rows are paused; the group is older, so the smart order puts it first.
    EXPECT_EQ(rowIds(shown[0]), (QStringList{"mixed", "orphan"}));
    // The pointer refers to an entity inside shown, so shown must stay alive and unchanged while
    // it is used.
    const GroupEntity* mixed = shown[0].entities[0].asGroup();
    ASSERT_TRUE(mixed);
    EXPECT_EQ(mixed->members.size(), 1);
    EXPECT_EQ(mixed->statusBucket(), TaskStatus::paused);
    EXPECT_EQ(shown[0].entities[1].kind(), ListEntity::Kind::task);
}

TEST_F(ListBuildingTest, ExpandedGroupShowsFolderRowsInListFormOnly) {
    addGroup("g", "/dl");
    const QList<DownloadTask> tasks = {
        make("c", TaskStatus::paused,
             {.fileName = "c.bin", .saveDir = "/dl/sub", .totalBytes = 7, .groupId = "g"}),
        make("a", TaskStatus::paused,
             {.fileName = "a.bin", .saveDir = "/dl", .totalBytes = 1, .groupId = "g"}),
        make("b", TaskStatus::paused,
             {.fileName = "b.bin", .saveDir = "/dl/sub", .totalBytes = 3, .groupId = "g"}),
        make("out", TaskStatus::paused,
             {.fileName = "z.bin", .saveDir = "/elsewhere", .groupId = "g"}),
    };
    expanded.insert("g");
    const ViewPrefs prefs = by(ViewGroupBy::none);
    auto rows = build(tasks, prefs)[0];
    // Folder paths are relative to the group's save directory, so "/dl/sub" becomes "sub" and
    // files directly in "/dl" get no folder row. The member saved outside "/dl" is still listed,
    // also without a folder row.
    EXPECT_EQ(rowIds(rows), (QStringList{"g", "a", "dir:g:sub", "b", "c", "out"}));
    // Only the group itself counts as top level; its folder and member rows do not.
    EXPECT_EQ(rows.topLevelCount(), 1);
    const GroupDirEntity* dir = rows.entities[2].asGroupDir();
    ASSERT_TRUE(dir);
    EXPECT_EQ(dir->memberCount, 2);
    // The sum of b and c, 3 + 7 bytes.
    EXPECT_EQ(dir->totalBytes, 10);

    // Closing the folder hides b and c but keeps the folder row, so it can be opened again.
    collapsed.insert("g:sub");
    EXPECT_EQ(rowIds(build(tasks, prefs)[0]), (QStringList{"g", "a", "dir:g:sub", "out"}));
    // The grid leaves out folder and member rows although the group is still marked as expanded.
    EXPECT_EQ(rowIds(build(tasks, prefs.copyWith({.form = ViewForm::grid}))[0]), QStringList{"g"});
}

TEST_F(ListBuildingTest, FolderRowRepeatsWhenASubfolderSortsBetween) {
    addGroup("g", "/r");
    // Calls the flattening step directly; here the callback gets just the folder path, without the
    // group id.
    const auto rows =
        flattenGroupMembers(context.groups["g"], [](const QString&) { return false; },
                            {make("1", TaskStatus::paused, {.fileName = "a", .saveDir = "/r/x"}),
                             make("2", TaskStatus::paused, {.fileName = "a", .saveDir = "/r/x/y"}),
                             make("3", TaskStatus::paused, {.fileName = "z", .saveDir = "/r/x"})});
    QStringList ids;
    for (const auto& e : rows)
        ids << e.id();
    // Members are ordered by path, x/a, x/y/a, x/z, and a folder row is written whenever the
    // folder changes. Folder x therefore appears twice with the same id, so row ids within a
    // section are not unique.
    EXPECT_EQ(ids, (QStringList{"dir:g:x", "1", "dir:g:x/y", "2", "dir:g:x", "3"}));
}

TEST_F(ListBuildingTest, RowEqualityIsByInstanceForTasks) {
    const DownloadTask t = make("t", TaskStatus::paused);
    // Copies of one task count as the same instance, while copyWith makes a new one even with no
    // changes. A row is thus seen as changed without comparing fields.
    EXPECT_EQ(ListEntity(TaskEntity{t}), ListEntity(TaskEntity{t}));
    EXPECT_NE(ListEntity(TaskEntity{t}), ListEntity(TaskEntity{t.copyWith({})}));
    EXPECT_NE(ListEntity(TaskEntity{t}), ListEntity(GroupMemberEntity{t, "g"}));
    // Folder rows compare by group and path only; the member count and byte total are ignored.
    EXPECT_EQ(ListEntity(GroupDirEntity{"g", "p", 1, 1}),
              ListEntity(GroupDirEntity{"g", "p", 2, 9}));
}

TEST(SelectionRange, Table) {
    const QList<QString> ids = {"a", "b", "c", "d"};
    // The result follows the list order even when the range is given backwards. If the first id is
    // missing, only the second is selected; if the second is missing, nothing is.
    EXPECT_EQ(taskSelectionRange(ids, "d", "b"), (QList<QString>{"b", "c", "d"}));
    EXPECT_EQ(taskSelectionRange(ids, "a", "c"), (QList<QString>{"a", "b", "c"}));
    EXPECT_EQ(taskSelectionRange(ids, "x", "b"), QList<QString>{"b"});
    EXPECT_TRUE(taskSelectionRange(ids, "a", "x").isEmpty());
}
