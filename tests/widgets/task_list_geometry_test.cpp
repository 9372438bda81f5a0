/*
 * Checks the calculations behind the task list without opening a window: the layout of rows and
 * cards, scrolling and selection, section totals and bulk actions, and the texts and colours of
 * groups and cards. The helpers build tasks, rows and sections, and layoutBody() turns sections,
 * view preferences, collapsed section ids and a width into a BodyLayout. The pinned header and
 * reveal checks then read positions from that layout, so a changed row height or padding shows up
 * in many of the numbers here.
 */
#include "widgets/task_list/task_list_geometry.h"
#include "support/main_window_fixture.h"
#include "widgets/kit/kit_overlays.h"
#include "widgets/kit/kit_style.h"
#include "widgets/task_list/task_grid_card.h"
#include "widgets/task_list/task_group_card.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

// Total, done and speed default to zero, which stands for a task whose size is not known yet and
// which is not moving.
DownloadTask task(const QString& id, TaskStatus status, qint64 total = 0, qint64 done = 0,
                  qint64 speed = 0) {
    DownloadTaskFields f;
    f.id = id;
    f.url = "https://example.com/" + id;
    f.fileName = id + ".bin";
    f.status = status;
    f.totalBytes = total;
    f.downloadedBytes = done;
    f.speed = speed;
    return DownloadTask(f);
}

ListEntity taskRow(const QString& id, TaskStatus status = TaskStatus::paused) {
    return ListEntity(TaskEntity{task(id, status)});
}

// The layout tests leave the group without members, since there only its kind matters: it takes
// one row in the list and two slots in the grid.
ListEntity groupRow(const QString& id, QList<DownloadTask> members = {}) {
    GroupEntity g;
    g.id = id;
    g.name = id;
    for (const DownloadTask& t : members)
        g.members.append(TaskEntity{t});
    return ListEntity(g);
}

// The id doubles as the title. Without a title the section gets no header, so it can be neither
// collapsed nor pinned.
ListSection section(const QString& id, bool titled, QList<ListEntity> rows) {
    ListSection s;
    s.id = id;
    if (titled)
        s.title = id;
    s.entities = std::move(rows);
    return s;
}

TEST(TaskGridGeometry, ColumnsAndCardWidthFollowTheListWidth) {
    struct Case {
        double width;
        int columns;
        double card;
    };
    // The usable width is the list width minus 32, with gaps of 10 between cards. At 800 three
    // cards share 768 - 20, about 249.33 each; a fourth would leave 184.5, below the minimum of
    // 210. At 1000 four cards get (968 - 30) / 4 = 234.5. At 100 the card keeps 210 although only
    // 68 is usable.
    for (const Case& c : {Case{800, 3, 768.0 / 3 - 20.0 / 3}, Case{1000, 4, 234.5},
                          Case{242, 1, 210}, Case{100, 1, 210}, Case{252, 1, 220}}) {
        const GridGeometry g = gridGeometry(c.width);
        EXPECT_EQ(g.columns, c.columns) << c.width;
        EXPECT_NEAR(g.cardWidth, c.card, 0.01) << c.width;
    }
}

TEST(TaskGridGeometry, GroupsTakeTwoSlotsAndNeverSplit) {
    const QList<ListEntity> rows = {taskRow("a"), groupRow("g"), taskRow("b")};
    // The task takes one slot and the group two, which fills the three columns, so "b" starts a
    // new row.
    EXPECT_EQ(packGridRows(rows, 3), (QList<QList<int>>{{0, 1}, {2}}));
    // With one column the group cannot fit its two slots, but it still gets a row of its own and
    // is not dropped.
    EXPECT_EQ(packGridRows(rows, 1), (QList<QList<int>>{{0}, {1}, {2}}));
    EXPECT_EQ(packGridRows(rows, 4), (QList<QList<int>>{{0, 1, 2}}));
    const QList<ListEntity> twoFirst = {taskRow("a"), taskRow("b"), groupRow("g")};
    // One slot is left after "a" and "b". The group does not fit there, so the slot stays empty
    // and the order of the rows is kept.
    EXPECT_EQ(packGridRows(twoFirst, 3), (QList<QList<int>>{{0, 1}, {2}}));
    EXPECT_TRUE(packGridRows({}, 3).isEmpty());

    // With one column a group is wider than the usable width.
    const ListSection s = section("s", false, {groupRow("g")});
    const BodyLayout l = layoutBody({s}, ViewPrefs{.form = ViewForm::grid}, {}, 242);
    ASSERT_EQ(l.items.size(), 1u);
    // Two cards of 210 and the gap of 10 give 430, while the usable width is only 242 - 32 = 210.
    EXPECT_DOUBLE_EQ(l.gridCardRects(l.items[0])[0].width(), 430);
}

TEST(TaskListBodyLayout, ListRowsSectionsAndCollapse) {
    ViewPrefs prefs;
    const QList<ListSection> sections = {
        section("one", true, {taskRow("a"), taskRow("b")}),
        section("two", true, {taskRow("c"), groupRow("g")}),
    };
    BodyLayout l = layoutBody(sections, prefs, {}, 1000);
    EXPECT_FALSE(l.empty);
    // A header is 32 high and a row 64, whether it holds a task or a group.
    EXPECT_DOUBLE_EQ(l.contentHeight, 32 + 64 * 2 + 32 + 64 * 2);
    // The group "g" takes up space but has no place in this list, which holds task ids only.
    EXPECT_EQ(l.orderedVisibleTaskIds, (QList<QString>{"a", "b", "c"}));
    // Header, two rows, second header, then half a row: 224.
    EXPECT_EQ(estimateRevealCenterY(l, "c"), 32 + 128 + 32 + 32);

    l = layoutBody(sections, prefs, {"one"}, 1000);
    EXPECT_EQ(l.orderedVisibleTaskIds, (QList<QString>{"c"}));
    // A collapsed section keeps its header of 32 and loses its rows, so its tasks also have no
    // position to reveal.
    EXPECT_DOUBLE_EQ(l.contentHeight, 32 + 32 + 128);
    EXPECT_FALSE(estimateRevealCenterY(l, "a"));

    prefs.density = ViewDensity::compact;
    l = layoutBody({section("none", false, {taskRow("a"), taskRow("b")})}, prefs, {"none"}, 500);
    // An untitled section cannot be collapsed.
    EXPECT_DOUBLE_EQ(l.contentHeight, 88);

    // A titled section without rows still counts as empty, the same as having no sections at all.
    EXPECT_TRUE(layoutBody({section("x", true, {})}, prefs, {}, 500).empty);
    EXPECT_TRUE(layoutBody({}, prefs, {}, 500).empty);
}

TEST(TaskListBodyLayout, GridRowsFollowTheFixedPitch) {
    const ViewPrefs prefs{.form = ViewForm::grid};
    const QList<ListSection> sections = {
        section("one", true, {taskRow("a"), taskRow("b"), taskRow("c"), taskRow("d")}),
        section("two", true, {taskRow("e")}),
    };
    const BodyLayout l = layoutBody(sections, prefs, {}, 800);  // three columns
    // 32 header, 10 padding, two grid rows of 148, 4 padding.
    EXPECT_DOUBLE_EQ(l.spans[0].bottom, 32 + 10 + 296 + 4);
    // "d" is alone in the second grid row. The pitch of 148 is a card of 138 plus a gap of 10, so
    // the centre lies 69 below the card's top: 42 + 148 + 69 = 259.
    EXPECT_EQ(estimateRevealCenterY(l, "d"), 32 + 10 + 148 + 69);
    EXPECT_EQ(estimateRevealCenterY(l, "e"), l.spans[0].bottom + 32 + 10 + 69);
    ASSERT_EQ(l.taskRects.size(), 5u);
    // The second card starts after the left margin of 16, one card of about 249.33 and one gap of
    // 10.
    EXPECT_NEAR(l.taskRects[1].rect.left(), 16 + 768.0 / 3 - 20.0 / 3 + 10, 0.01);
    EXPECT_DOUBLE_EQ(l.taskRects[1].rect.top(), 42);
    EXPECT_DOUBLE_EQ(l.taskRects[3].rect.left(), 16);
    EXPECT_DOUBLE_EQ(l.taskRects[3].rect.top(), 42 + 148);
}

TEST(TaskListBodyLayout, PinnedHeaderIsPushedOutByTheNextSection) {
    const QList<ListSection> sections = {
        section("one", true, {taskRow("a"), taskRow("b")}),  // 0 .. 160
        section("two", true, {taskRow("c")}),                // 160 .. 256
    };
    const BodyLayout l = layoutBody(sections, ViewPrefs{}, {}, 800);
    EXPECT_EQ(pinnedHeader(l, 0)->top, 0);
    EXPECT_EQ(pinnedHeader(l, 100)->section, 0);
    EXPECT_EQ(pinnedHeader(l, 100)->top, 0);
    // The second section begins at 160, which is 20 below the scroll position. The pinned header
    // is 32 high, so 12 of it must slide out at the top.
    EXPECT_EQ(pinnedHeader(l, 140)->top, -12);  // the next header pushes it up
    EXPECT_EQ(pinnedHeader(l, 170)->section, 1);
    // 300 is past the end of the last section at 256, so there is nothing to pin.
    EXPECT_FALSE(pinnedHeader(l, 300));
    const BodyLayout untitled =
        layoutBody({section("n", false, {taskRow("a")})}, ViewPrefs{}, {}, 800);
    EXPECT_FALSE(pinnedHeader(untitled, 10));
}

TEST(TaskListMarquee, OverlapNeedsPositiveArea) {
    const std::vector<TaskRect> rects = {{"a", QRectF(0, 0, 100, 64)},
                                         {"b", QRectF(0, 64, 100, 64)},
                                         {"c", QRectF(0, 128, 100, 64)}};
    const QSet<QString> all = {"a", "b", "c"};
    // The marquee ends at 64, exactly where "b" begins. A shared edge has no area and is not a
    // hit; one pixel more, as in the next case, is.
    EXPECT_EQ(marqueeHits(rects, all, QRectF(10, 10, 20, 54)), QList<QString>{"a"});  // touches b
    EXPECT_EQ(marqueeHits(rects, all, QRectF(10, 10, 20, 55)), (QList<QString>{"a", "b"}));
    // The same rule holds sideways: the marquee starts at 100, the right edge of the rows.
    EXPECT_EQ(marqueeHits(rects, all, QRectF(100, 10, 20, 100)), QList<QString>{});
    // The marquee crosses all three rows, but ids outside the given set are left out.
    EXPECT_EQ(marqueeHits(rects, {"a", "c"}, QRectF(0, 0, 50, 200)), (QList<QString>{"a", "c"}));
}

TEST(TaskListMarquee, AutoScrollStepGrowsTowardsTheEdges) {
    struct Case {
        double y;
        double step;
    };
    for (const Case& c :
         {Case{-10, -16}, Case{0, -16}, Case{12, -10}, Case{23.999, -4.0005}, Case{24, 0},
          Case{200, 0}, Case{376, 0}, Case{388, 10}, Case{400, 16}, Case{410, 16}}) {
        EXPECT_NEAR(autoScrollStep(c.y, 400), c.step, 0.001) << c.y;
    }
}

TEST(TaskListSections, MetaCountsTopLevelRowsOnly) {
    GroupEntity g;
    g.id = "g";
    g.members = {TaskEntity{task("m1", TaskStatus::downloading, 100, 10, 5)}};
    ListSection s = section("s", true,
                            {ListEntity(TaskEntity{task("a", TaskStatus::completed, 1000)}),
                             ListEntity(g), ListEntity(GroupMemberEntity{g.members[0].task, "g"}),
                             ListEntity(TaskEntity{task("e", TaskStatus::error, 0)})});
    ListSectionMeta m = ListSectionMeta::of(s);
    // 1000 from "a" and 100 from the group. The group's member also appears as a row of its own,
    // and counting that too would give 1200.
    EXPECT_EQ(m.totalBytes, 1100);
    EXPECT_EQ(m.activeSpeed, 5);
    EXPECT_TRUE(m.hasActive);
    EXPECT_TRUE(m.hasError);
    // While something is active the text shows the speed. Without activity it shows the total
    // size, as checked below.
    EXPECT_EQ(m.totalsText(), "↓ " + DownloadTask::formatBytes(5) + "/s");
    s.entities.removeAt(1);
    // Index 1 again, because removing the group moved its member row up into that place.
    s.entities.removeAt(1);
    m = ListSectionMeta::of(s);
    EXPECT_FALSE(m.hasActive);
    EXPECT_EQ(m.totalsText(), DownloadTask::formatBytes(1000));

    const ListSection bulk =
        section("b", true,
                {ListEntity(TaskEntity{task("p", TaskStatus::pending)}),
                 ListEntity(TaskEntity{task("d", TaskStatus::paused)}),
                 ListEntity(TaskEntity{task("e", TaskStatus::error)}), ListEntity(g),
                 ListEntity(GroupMemberEntity{task("m2", TaskStatus::error), "g"})});
    // Only "p" can be paused among the single tasks. The member row "m2" is in neither plan, since
    // its group is listed instead.
    EXPECT_EQ(bulkPausePlan(bulk).tasks, QList<QString>{"p"});
    EXPECT_EQ(bulkPausePlan(bulk).groups, QList<QString>{"g"});
    EXPECT_EQ(bulkRetryPlan(bulk).tasks, QList<QString>{"e"});
    // The group is listed for retry although its one member is downloading, so the plan does not
    // filter groups by failed members.
    EXPECT_EQ(bulkRetryPlan(bulk).groups, QList<QString>{"g"});
}

TEST(TaskListReveal, LocatesTasksMembersAndGroupsInTheGrid) {
    GroupEntity g;
    g.id = "g";
    g.members = {TaskEntity{task("m", TaskStatus::paused)}};
    const QList<ListSection> sections = {section("s1", true, {taskRow("a")}),
                                         section("s2", true, {ListEntity(g)})};
    EXPECT_EQ(locateRevealTarget(sections, ViewForm::list, "a")->sectionId, "s1");
    // In the list a member is found only if it has a row of its own. In the grid the search gives
    // the card of its group.
    EXPECT_FALSE(locateRevealTarget(sections, ViewForm::list, "m"));
    EXPECT_EQ(locateRevealTarget(sections, ViewForm::grid, "m")->rowId, "g");
    EXPECT_EQ(locateRevealTarget(sections, ViewForm::grid, "m")->sectionId, "s2");
    // Centres the position in the view: 1000 - 600 / 2 = 700. The other two cases would give -200
    // and 4700 and are held to the range from 0 to the largest offset.
    EXPECT_DOUBLE_EQ(revealScrollTarget(1000, 600, 5000), 700);
    EXPECT_DOUBLE_EQ(revealScrollTarget(100, 600, 5000), 0);
    EXPECT_DOUBLE_EQ(revealScrollTarget(5000, 600, 4000), 4000);
}

TEST(TaskListTaps, DoubleTapActionByStatus) {
    // The same status as the plain completed task, but with the file gone, so there is nothing to
    // open.
    DownloadTaskFields missing;
    missing.id = "x";
    missing.status = TaskStatus::completed;
    missing.fileMissing = true;
    struct Case {
        DownloadTask t;
        DoubleTapAction action;
    };
    for (const Case& c : {Case{task("a", TaskStatus::pending), DoubleTapAction::pause},
                          Case{task("a", TaskStatus::preparing), DoubleTapAction::pause},
                          Case{task("a", TaskStatus::paused), DoubleTapAction::resume},
                          Case{task("a", TaskStatus::error), DoubleTapAction::resume},
                          Case{task("a", TaskStatus::completed), DoubleTapAction::openFile},
                          Case{DownloadTask(missing), DoubleTapAction::none},
                          Case{task("a", TaskStatus::canceled), DoubleTapAction::none}}) {
        EXPECT_EQ(doubleTapAction(c.t), c.action) << int(c.t.status());
    }
}

TEST(ViewOptionsRules, SortChipsFlipOnlyTheCurrentKey) {
    ViewPrefs p;
    p = applySortChip(p, ViewSortKey::name);
    EXPECT_EQ(p.sortKey, ViewSortKey::name);
    EXPECT_EQ(p.sortDir, SortDir::asc);
    p = applySortChip(p, ViewSortKey::name);
    EXPECT_EQ(p.sortDir, SortDir::desc);
    p = applySortChip(p, ViewSortKey::size);
    // Choosing another key keeps the direction, here desc from the second press on name.
    EXPECT_EQ(p.sortDir, SortDir::desc);
    p = applySortChip(p, ViewSortKey::smart);
    // A second press on smart does not flip the direction, unlike on the other keys.
    p = applySortChip(p, ViewSortKey::smart);
    EXPECT_EQ(p.sortKey, ViewSortKey::smart);
    EXPECT_EQ(p.sortDir, SortDir::desc);
    // The height is the available one minus 64, held between 240 and 720: 500 gives 436, 250 would
    // give 186 and 1000 would give 936.
    EXPECT_EQ(viewOptionsMaxHeight(500), 436);
    EXPECT_EQ(viewOptionsMaxHeight(250), 240);
    EXPECT_EQ(viewOptionsMaxHeight(1000), 720);
}

// ---- groups and cards ---------------------------------------------------------------------------

class TaskGroupRules : public ::testing::Test {
protected:
    // Takes the English texts directly, so these tests do not depend on the current locale.
    void SetUp() override { s = std::make_unique<S>(test::englishTexts()); }
    std::unique_ptr<S> s;
};

TEST_F(TaskGroupRules, CountsPerBucket) {
    GroupEntity g;
    for (TaskStatus st :
         {TaskStatus::pending, TaskStatus::downloading, TaskStatus::preparing, TaskStatus::paused,
          TaskStatus::completed, TaskStatus::error, TaskStatus::canceled})
        g.members.append(TaskEntity{task("t", st)});
    const GroupMemberCounts c = GroupMemberCounts::of(g);
    EXPECT_EQ(c.total, 7);
    EXPECT_EQ(c.done, 1);
    // Preparing counts as downloading. Canceled has no bucket, so the buckets add up to 6 while
    // the total is 7.
    EXPECT_EQ(c.downloading, 2);
    EXPECT_EQ(c.pending, 1);
    EXPECT_EQ(c.paused, 1);
    EXPECT_EQ(c.failed, 1);
}

TEST_F(TaskGroupRules, SparklineBarHeights) {
    // A failed member gets a fixed height of 6, whatever the full height of the bar.
    EXPECT_DOUBLE_EQ(sparklineBarHeight(ListEntity(TaskEntity{task("f", TaskStatus::error)}), 18),
                     6);
    EXPECT_DOUBLE_EQ(sparklineBarHeight(ListEntity(TaskEntity{task("f", TaskStatus::error)}), 14),
                     6);
    EXPECT_NEAR(
        sparklineBarHeight(ListEntity(TaskEntity{task("p", TaskStatus::downloading, 100, 5)}), 18),
        2.52, 1e-9);
    EXPECT_DOUBLE_EQ(
        sparklineBarHeight(ListEntity(TaskEntity{task("p", TaskStatus::completed, 100, 100)}), 18),
        18);
}

TEST_F(TaskGroupRules, SparklineBarsNameTheirMember) {
    GroupEntity g;
    g.members = {TaskEntity{task("a", TaskStatus::downloading, 100, 42)},
                 TaskEntity{task("b", TaskStatus::paused, 100, 0)}};
    // The bars start at 10 and are 5 wide with gaps of 2, so the first covers 10 to 15 and the
    // second 17 to 22. Positions before, between and after them have no tooltip.
    EXPECT_EQ(sparklineTooltipAt(g, 10, 5, 12), "a.bin · 42%");
    EXPECT_FALSE(sparklineTooltipAt(g, 10, 5, 16));  // the 2 px gap
    EXPECT_EQ(sparklineTooltipAt(g, 10, 5, 17), "b.bin · 0%");
    EXPECT_FALSE(sparklineTooltipAt(g, 10, 5, 23));
    EXPECT_FALSE(sparklineTooltipAt(g, 10, 5, 9));
}

TEST_F(TaskGroupRules, EtaLine) {
    GroupEntity g;
    g.members = {TaskEntity{task("a", TaskStatus::downloading, 3600, 0, 1)}};
    // 3600 bytes at 1 byte per second take 3600 seconds, shown as 1.0 hours. The next case takes
    // 25 hours and gets no line at all.
    EXPECT_EQ(groupEtaLine(*s, g), s->groupEtaRemaining(s->etaHours("1.0")));
    g.members = {TaskEntity{task("a", TaskStatus::downloading, 90000, 0, 1)}};
    EXPECT_FALSE(groupEtaLine(*s, g));
    g.members = {TaskEntity{task("a", TaskStatus::downloading, 1, 0, 2)}};
    // One byte at 2 bytes per second takes half a second, which leaves no whole second to show, so
    // a dash stands in.
    EXPECT_EQ(groupEtaLine(*s, g), s->groupEtaRemaining("—"));
    g.members = {TaskEntity{task("a", TaskStatus::paused, 100, 0, 0)}};
    EXPECT_FALSE(groupEtaLine(*s, g));
    EXPECT_EQ(formatEta(*s, 59), s->etaSeconds(59));
    // 150 seconds are two and a half minutes, and the fraction is cut off.
    EXPECT_EQ(formatEta(*s, 150), s->etaMinutes(2));
}

TEST_F(TaskGroupRules, GroupMenuItems) {
    GroupEntity paused;
    paused.members = {TaskEntity{task("a", TaskStatus::paused)}};
    QList<GroupMenuEntry> m = buildGroupContextMenu(paused, *s, false);
    ASSERT_EQ(m.size(), 5);
    EXPECT_EQ(m[0].action, GroupMenuAction::resumeAll);
    EXPECT_EQ(m[3].action, GroupMenuAction::deleteGroup);
    GroupEntity mixed;
    mixed.members = {TaskEntity{task("a", TaskStatus::pending)},
                     TaskEntity{task("b", TaskStatus::error)}};
    m = buildGroupContextMenu(mixed, *s, true);
    // This group has a member that can be paused and one that failed, so two actions lead the menu
    // and it is one entry longer.
    ASSERT_EQ(m.size(), 6);
    EXPECT_EQ(m[0].action, GroupMenuAction::pauseAll);
    EXPECT_EQ(m[1].action, GroupMenuAction::retryFailed);
    EXPECT_EQ(m[5].color, status_colors::red);
}

TEST_F(TaskGroupRules, CardLineAndBorder) {
    const QColor muted(Qt::gray);
    auto [line, color] = taskCardLine(task("a", TaskStatus::downloading, 0, 0, 0), *s, muted);
    // The total size is 0 here, and the percentage must still come out as 0.
    EXPECT_TRUE(line.endsWith(" · 0%")) << line.toStdString();
    EXPECT_EQ(color, status_colors::green);
    std::tie(line, color) = taskCardLine(task("a", TaskStatus::error), *s, muted);
    EXPECT_EQ(line, s->subtitleError());
    EXPECT_EQ(color, status_colors::red);

    TaskCardState st;
    st.task = task("a", TaskStatus::error);
    const QColor accent(Qt::blue), border(Qt::gray);
    EXPECT_EQ(taskCardBorder(st, accent, border), std::make_pair(status_colors::red, 1.5));
    st.manageMode = true;
    st.isChecked = true;
    // Being checked in manage mode takes precedence over the red border of a failed task.
    EXPECT_EQ(taskCardBorder(st, accent, border), std::make_pair(accent, 1.5));
    st.task = task("a", TaskStatus::paused);
    st.isChecked = false;
    // Manage mode is still on, but by itself it does not change the border.
    EXPECT_EQ(taskCardBorder(st, accent, border), std::make_pair(border, 1.0));
}

}  // namespace
}  // namespace velmora

namespace velmora {
namespace {

// The hints name the keys that work here: Control on Linux, Command on macOS.
TEST(ShortcutHints, UseThePlatformModifier) {
#ifdef Q_OS_MACOS
    // Qt reports the Command key as ControlModifier on macOS, so the same arguments serve both
    // platforms. The symbols there are joined without a plus sign.
    EXPECT_EQ(shortcutText(Qt::ControlModifier, "A"), "⌘A");
    EXPECT_EQ(shortcutText(Qt::ShiftModifier, "D"), "⇧D");
#else
    EXPECT_EQ(shortcutText(Qt::ControlModifier, "A"), "Ctrl+A");
    EXPECT_EQ(shortcutText(Qt::ShiftModifier, "D"), "Shift+D");
#endif
}

}  // namespace
}  // namespace velmora
