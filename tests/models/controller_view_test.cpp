/*
 * Feeds a controller with task, queue and group events and checks what its view state then yields:
 * the filtered ids, the counters, the selection, the checked tasks and the built sections. The
 * tests share a pattern: state comes in through snapshot, deliver or updateRemoteTasks, a filter
 * or selection call follows, and the result is read back from the same controller. Where
 * notifications() is used, a bare call discards the count so far, so that the next call reports
 * just what happened in between. Queues and groups are delivered before the calls that look them
 * up.
 */
#include "controller_fixture.h"

using namespace velmora;
using namespace velmora::bindings;
using velmora::test::ControllerTest;

namespace {

// Keeps the list's order, so the comparisons below check the order of the tasks as well as which
// ones are there.
QStringList idsOf(const QList<DownloadTask>& tasks) {
    QStringList out;
    for (const auto& t : tasks)
        out << t.id();
    return out;
}

// The device id is what sets these apart from the tasks of a snapshot. They are downloading, which
// the status count in the account device test relies on.
DownloadTask remote(const QString& id, const QString& device) {
    return DownloadTask(DownloadTaskFields{.id = id,
                                           .url = "https://r/" + id,
                                           .fileName = id + ".mkv",
                                           .saveDir = "",
                                           .status = TaskStatus::downloading,
                                           .deviceId = device});
}

// A type that is not in the list gives a default-constructed category, so a misspelled name shows
// up only in a later expectation.
CustomCategory category(const QList<CustomCategory>& all, const char* type) {
    for (const auto& c : all) {
        if (c.builtinType == QLatin1StringView(type))
            return c;
    }
    return {};
}

}  // namespace

TEST_F(ControllerTest, DeviceAndQueueFilters) {
    snapshot({info("a", 1, {.queueId = "main"}), info("b", 2)});
    controller->updateRemoteTasks({remote("r1", "d1"), remote("r2", "d2")});
    EXPECT_EQ(idsOf(controller->filteredTasks()), (QStringList{"a", "b", "r1", "r2"}));
    // An empty string is a filter of its own and means this device; no value means no device
    // filter. Here it drops r1 and r2.
    controller->setDeviceFilter(QString(""));
    EXPECT_EQ(idsOf(controller->filteredTasks()), (QStringList{"a", "b"}));
    controller->setDeviceFilter(QString("d2"));
    EXPECT_EQ(idsOf(controller->filteredTasks()), QStringList{"r2"});
    controller->setDeviceFilter(QString("d2"));  // choosing it again clears it
    EXPECT_FALSE(controller->deviceFilter().has_value());
    EXPECT_EQ(controller->countForDevice(""), 2);
    EXPECT_EQ(controller->countForDevice("d1"), 1);

    // The filter names a device that is not in the list given to pruneDeviceFilter, so it is
    // cleared rather than left on a device without tasks.
    controller->setDeviceFilter(QString("d9"));
    controller->pruneDeviceFilter({"d1", "d2"});
    EXPECT_FALSE(controller->deviceFilter().has_value());

    controller->setDeviceFilter(QString(""));
    // An empty queue id picks tasks that are in no queue. With the local device also chosen, a
    // falls out because it is in main, and b stays.
    controller->setQueueFilter(QString(""));
    EXPECT_EQ(idsOf(controller->filteredTasks()), QStringList{"b"});
    // The task counted here is hidden by the current queue filter, so the count must not depend on
    // that filter.
    EXPECT_EQ(controller->countForQueue("main"), 1);
}

// The queue section keeps a queue chosen, and another device's tasks are in no queue here: a
// chosen account device still lists its tasks, and its status counts agree.
TEST_F(ControllerTest, AChosenAccountDeviceListsItsTasksWhateverTheQueue) {
    // The queue must be known before the sync, which chooses among the delivered queues.
    deliver(AllQueues{{QueueInfo{.queueId = "main"}}});
    snapshot({info("a", 1, {.queueId = "main"}), info("b", 2)});
    controller->updateRemoteTasks({remote("r1", "d1"), remote("r2", "d2")});
    controller->syncSidebarFilters(false, "main", true, {});
    ASSERT_EQ(controller->queueFilter(), QString("main"));
    EXPECT_EQ(idsOf(controller->filteredTasks()), QStringList{"a"});
    controller->setDeviceFilter(QString("d2"));
    // r2 has no queue id. If the queue filter still applied, this list would be empty.
    EXPECT_EQ(idsOf(controller->filteredTasks()), QStringList{"r2"});
    // Both a and r2 are downloading, but a belongs to this device, so the count is 1 and not 2.
    EXPECT_EQ(controller->countForStatus(StatusTab::downloading), 1);
    controller->setDeviceFilter(QString(""));
    EXPECT_EQ(idsOf(controller->filteredTasks()), QStringList{"a"});
}

TEST_F(ControllerTest, CategoryAndStatusFiltersWithCounters) {
    const QList<CustomCategory> cats = CustomCategory::defaultCategories();
    // The file extension decides the category, and status 1 is downloading while 3 is completed.
    // The last task is completed and seeding at once.
    snapshot({info("v", 1, {.fileName = "v.mkv"}), info("m", 3, {.fileName = "m.mp3"}),
              info("x", 3, {.fileName = "x.weird"}),
              info("s", 3, {.fileName = "s.iso", .seedingStatus = 1})});
    controller->setCustomCategoryFilter(category(cats, "other"), cats);
    EXPECT_EQ(idsOf(controller->filteredTasks()), QStringList{"x"});
    controller->setStatusTab(StatusTab::completed);
    // The completed tab and the "other" filter are both set, yet the count is 4 and includes the
    // downloading v: category counts ignore both filters.
    EXPECT_EQ(controller->countForUnifiedCategory(category(cats, "all"), cats), 4);
    EXPECT_EQ(controller->countForUnifiedCategory(category(cats, "video"), cats), 1);
    EXPECT_EQ(controller->countForStatus(StatusTab::downloading), 1);
    EXPECT_EQ(controller->countForStatus(StatusTab::seeding), 1);
    // m, x and s: the seeding task counts as completed too, so the status counts can add up to
    // more than the number of tasks.
    EXPECT_EQ(controller->countForStatus(StatusTab::completed), 3);
    EXPECT_EQ(controller->seedingCount(), 1);
    EXPECT_EQ(controller->activeCount(), 1);

    notifications();
    controller->setCustomCategoryFilter(category(cats, "other"), cats);  // same id: nothing
    controller->setStatusTab(StatusTab::completed);
    EXPECT_EQ(notifications(), 0);
    // Clearing the category leaves the status tab alone, so the three completed tasks come back
    // and v stays out.
    controller->setCategoryFilter();
    EXPECT_EQ(idsOf(controller->filteredTasks()), (QStringList{"m", "x", "s"}));
    EXPECT_EQ(controller->hiddenCompletedCount(ViewPrefs{}.copyWith({.showCompleted = false})), 3);
}

TEST_F(ControllerTest, FilteredListAndSectionsAreMemoisedUntilTheNextChange) {
    snapshot({info("a", 1), info("b", 2)});
    const QList<DownloadTask> first = controller->filteredTasks();
    // QList shares its data, so equal pointers mean that the cached list was handed out again.
    // Holding the first list keeps its buffer alive, so a rebuilt one could not land at the same
    // address.
    EXPECT_EQ(controller->filteredTasks().constData(), first.constData());
    const ViewPrefs prefs;
    const auto sections = controller->buildListSections(prefs);
    EXPECT_EQ(controller->buildListSections(prefs).constData(), sections.constData());
    EXPECT_NE(
        controller->buildListSections(prefs.copyWith({.groupBy = ViewGroupBy::none})).constData(),
        sections.constData());
    // The new speed shows in a row, so the sections held from before are out of date.
    deliver(progress("a", 1, {.speed = 5}));
    EXPECT_NE(controller->buildListSections(prefs).constData(), sections.constData());
}

TEST_F(ControllerTest, SidebarSync) {
    const QList<CustomCategory> cats = CustomCategory::defaultCategories();
    controller->syncSidebarFilters(false, "nope", true, cats);
    EXPECT_FALSE(controller->queueFilter().has_value());  // no queues yet

    deliver(AllQueues{{QueueInfo{.queueId = "later"}}});
    controller->syncSidebarFilters(false, "nope", true, cats);
    EXPECT_FALSE(controller->queueFilter().has_value());  // neither default nor main exists
    deliver(AllQueues{{QueueInfo{.queueId = "main"}, QueueInfo{.queueId = "later"}}});
    // The wanted queue does not exist, so the choice falls back to main. The first argument asks
    // for a category as well, which gives the "_all" one.
    controller->syncSidebarFilters(true, "nope", true, cats);
    EXPECT_EQ(controller->queueFilter(), QString("main"));
    EXPECT_EQ(controller->customCategoryFilter()->id, "_all");

    notifications();
    // A queue that is already chosen and still exists wins over the preferred one, so nothing
    // changes and nobody is notified.
    controller->syncSidebarFilters(true, "later", true, cats);
    EXPECT_EQ(notifications(), 0);
    // With both sections off both filters are cleared, in a single notification.
    controller->syncSidebarFilters(false, "later", false, cats);
    EXPECT_FALSE(controller->queueFilter().has_value());
    EXPECT_FALSE(controller->customCategoryFilter().has_value());
    EXPECT_EQ(notifications(), 1);
}

TEST_F(ControllerTest, RevealBringsATaskIntoView) {
    const QList<CustomCategory> cats = CustomCategory::defaultCategories();
    deliver(AllQueues{{QueueInfo{.queueId = "main"}, QueueInfo{.queueId = "q2"}}});
    deliver(AllGroups{{GroupInfo{.id = "g", .saveDir = "/dl"}}});
    // The task to reveal is completed, a document and in q2, so each of the three filters set
    // below hides it. Its directory /dl/sub lies under the group's /dl, which makes its path in
    // the group "sub".
    snapshot({info("doc", 3,
                   {.fileName = "a.pdf", .saveDir = "/dl/sub", .queueId = "q2", .groupId = "g"}),
              info("vid", 1, {.fileName = "b.mkv", .queueId = "main"})});
    controller->setStatusTab(StatusTab::downloading);
    controller->setCustomCategoryFilter(category(cats, "video"), cats);
    controller->setQueueFilter(QString("main"));
    controller->toggleDirCollapsed("g", "sub");

    controller->revealTask("doc");
    EXPECT_EQ(controller->statusTab(), StatusTab::all);
    EXPECT_FALSE(controller->customCategoryFilter().has_value());
    // The queue filter moves to the task's own queue instead of being cleared, unlike the tab and
    // the category.
    EXPECT_EQ(controller->queueFilter(), QString("q2"));
    EXPECT_TRUE(controller->isGroupExpanded("g"));
    EXPECT_FALSE(controller->isDirCollapsed("g", "sub"));
    EXPECT_EQ(controller->selectedTaskId(), QString("doc"));
    // Taking the pending task also clears it, so the view scrolls to it once.
    EXPECT_EQ(controller->takePendingRevealTask(), QString("doc"));
    EXPECT_FALSE(controller->takePendingRevealTask().has_value());

    // An unknown id must not leave a request that no row can answer.
    controller->revealTask("ghost");
    EXPECT_FALSE(controller->takePendingRevealTask().has_value());
}

TEST_F(ControllerTest, SelectionOfTasksAndGroups) {
    deliver(AllGroups{{GroupInfo{.id = "g"}}});
    snapshot({info("a", 1, {.groupId = "g"}), info("b", 1)});
    controller->selectGroup(QString("g"));
    EXPECT_EQ(idsOf(controller->selectedGroupMembers()), QStringList{"a"});
    // Selecting a task drops the group selection, so the two are not set together.
    controller->selectTask(QString("b"));
    EXPECT_FALSE(controller->selectedGroupId().has_value());
    EXPECT_EQ(controller->selectedTask()->id(), "b");
    notifications();
    controller->selectTask(QString("b"));
    controller->selectGroup(std::nullopt);  // no group selected: nothing
    EXPECT_EQ(notifications(), 0);
    controller->selectTask(std::nullopt);
    EXPECT_FALSE(controller->selectedTask().has_value());
}

TEST_F(ControllerTest, ShiftClickRangesAndMarquee) {
    snapshot({info("a", 1), info("b", 1), info("c", 1), info("d", 1)});
    const QList<QString> visible = {"a", "b", "c", "d"};
    // The last two flags are toggle and range, and the range follows the order of the visible ids.
    // This first click also turns manage mode on and makes b the anchor.
    controller->modifierTapTask("b", false, true, visible);  // no anchor: just b
    EXPECT_TRUE(controller->isManageMode());
    EXPECT_EQ(controller->checkedIds().values(), QList<QString>{"b"});
    // The range runs from the anchor b to d, which gives b, c and d.
    controller->modifierTapTask("d", false, true, visible);
    EXPECT_EQ(controller->checkedIds().values(), (QList<QString>{"b", "c", "d"}));
    controller->modifierTapTask("a", true, false, visible);  // toggle, new anchor
    controller->modifierTapTask("b", false, true, visible);  // replaces with a..b
    EXPECT_EQ(controller->checkedIds().values(), (QList<QString>{"a", "b"}));
    controller->modifierTapTask("d", true, true, visible);  // adds a..d
    EXPECT_EQ(controller->checkedCount(), 4);
    EXPECT_TRUE(controller->isAllFilteredChecked());

    controller->exitManageMode();
    controller->toggleTaskChecked("a");
    controller->toggleTaskChecked("b");
    controller->toggleTaskChecked("c");
    // Leaving manage mode cleared the checks, so the three toggles check a, b and c. The marquee
    // ids are added to that base: 2 + 3 = 5. The id x counts although no task has it.
    controller->setMarqueeChecked({"d", "x"}, controller->checkedIds().values());
    EXPECT_EQ(controller->checkedCount(), 5);
    // Unlike exitManageMode, this empties the checks and stays in manage mode.
    controller->deselectAll();
    EXPECT_TRUE(controller->isManageMode());
    EXPECT_EQ(controller->checkedCount(), 0);

    // No task has an error, and an empty list does not count as fully checked.
    controller->setStatusTab(StatusTab::error);
    EXPECT_FALSE(controller->isAllFilteredChecked());
}

TEST_F(ControllerTest, VisibleCountFoldsGroups) {
    deliver(AllGroups{{GroupInfo{.id = "g"}}});
    snapshot({info("m1", 2, {.groupId = "g"}), info("m2", 2, {.groupId = "g"}),
              info("m3", 2, {.groupId = "g"}), info("m4", 2, {.groupId = "g"}), info("t", 1)});
    const ViewPrefs prefs;
    EXPECT_EQ(controller->visibleEntityExpandedCount(prefs), 5);
    // The group stands for its four members whether open or closed, so the count stays 4 + 1.
    // Counting the opened member rows again would give 9.
    controller->toggleGroupExpanded("g");
    EXPECT_EQ(controller->visibleEntityExpandedCount(prefs), 5);
    EXPECT_EQ(controller->totalDownloadSpeed(), 0);
}
