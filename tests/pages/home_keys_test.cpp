/*
 * Checks the keyboard rules of the home page as plain functions, with no window or event loop.
 * homeKeyAction turns a key, its modifiers and the page state into an action or nothing.
 * applyViewKey turns a view action into new preferences, and the tests feed its result back in to
 * walk a whole cycle. For the arrows, navigableRows flattens the list sections into rows and
 * navigateRows picks the next one from the current selection.
 */
#include "pages/home_keys.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

using A = HomeKeyAction;
using std::nullopt;

// Qt reports the Command key on macOS as ControlModifier, so one constant serves every platform.
constexpr auto kCmd = Qt::ControlModifier;
constexpr auto kShift = Qt::ShiftModifier;
constexpr auto kNone = Qt::NoModifier;

struct KeyCase {
    const char* name;
    int key;
    Qt::KeyboardModifiers mods;
    HomeKeyState state;
    std::optional<HomeKeyAction> expected;
};

// Builds a state from the flags that should be on, given as member pointers; the flags not listed
// keep the defaults of HomeKeyState.
HomeKeyState st(std::initializer_list<bool HomeKeyState::*> flags) {
    HomeKeyState s;
    for (auto f : flags)
        s.*f = true;
    return s;
}

constexpr auto text = &HomeKeyState::textFocus;
constexpr auto rss = &HomeKeyState::rssView;
constexpr auto manage = &HomeKeyState::manageMode;
constexpr auto checked = &HomeKeyState::hasChecked;

TEST(HomeKeys, TheTable) {
    // A focused text field keeps its keys, apart from Command F and from Escape in manage mode.
    // Letters need exactly the modifiers shown, so Command V stays free for pasting and Command
    // Shift D does nothing, while arrow up works even with modifiers held. Deleting needs checked
    // tasks, and Backspace needs Command as well.
    const KeyCase cases[] = {
        {"find acts in a text field", Qt::Key_F, kCmd, st({text}), A::focusSearch},
        {"select all", Qt::Key_A, kCmd, st({}), A::selectAllTasks},
        {"select all goes to the text field", Qt::Key_A, kCmd, st({text}), nullopt},
        {"no select all in the RSS view", Qt::Key_A, kCmd, st({rss}), nullopt},
        {"escape leaves manage mode", Qt::Key_Escape, kNone, st({manage, text}), A::exitManageMode},
        {"escape outside manage mode", Qt::Key_Escape, kNone, st({}), nullopt},
        {"delete with checked tasks", Qt::Key_Delete, kNone, st({manage, checked}), A::batchDelete},
        {"command backspace", Qt::Key_Backspace, kCmd, st({manage, checked}), A::batchDelete},
        {"plain backspace", Qt::Key_Backspace, kNone, st({manage, checked}), nullopt},
        {"delete with nothing checked", Qt::Key_Delete, kNone, st({manage}), nullopt},
        {"delete belongs to a text field", Qt::Key_Delete, kNone, st({manage, checked, text}),
         nullopt},
        {"command backspace in a text field", Qt::Key_Backspace, kCmd, st({manage, checked, text}),
         nullopt},
        {"no delete in the RSS view", Qt::Key_Delete, kNone, st({manage, checked, rss}), nullopt},
        {"V", Qt::Key_V, kNone, st({}), A::toggleForm},
        {"V in a text field", Qt::Key_V, kNone, st({text}), nullopt},
        {"command V", Qt::Key_V, kCmd, st({}), nullopt},
        {"shift V", Qt::Key_V, kShift, st({}), nullopt},
        {"shift D", Qt::Key_D, kShift, st({}), A::toggleDensity},
        {"plain D", Qt::Key_D, kNone, st({}), nullopt},
        {"command shift D", Qt::Key_D, kCmd | kShift, st({}), nullopt},
        {"G", Qt::Key_G, kNone, st({}), A::nextGroupBy},
        {"S", Qt::Key_S, kNone, st({}), A::nextSortKey},
        {"shift S", Qt::Key_S, kShift, st({}), nullopt},
        {"arrow up with modifiers", Qt::Key_Up, kShift | kCmd, st({}), A::selectPrevious},
        {"arrow down", Qt::Key_Down, kNone, st({}), A::selectNext},
        {"arrow in a text field", Qt::Key_Down, kNone, st({text}), nullopt},
        {"space", Qt::Key_Space, kNone, st({}), A::togglePauseResume},
        {"anything else", Qt::Key_Q, kNone, st({}), nullopt},
    };
    for (const KeyCase& c : cases) {
        // The false marks a first press and not an automatic repeat, which the next test shows is
        // refused.
        EXPECT_EQ(homeKeyAction({c.key, c.mods, false}, c.state), c.expected) << c.name;
    }
}

TEST(HomeKeys, GateStopsEveryKey) {
    for (int key : {int(Qt::Key_F), int(Qt::Key_Escape), int(Qt::Key_Down), int(Qt::Key_V)}) {
        // Manage mode is on because Escape does nothing outside it; the empty result would then
        // prove nothing about the gate.
        HomeKeyState s = st({manage});
        // F needs Command for the same reason: without it no action would be expected even with
        // the gate open.
        const Qt::KeyboardModifiers mods = key == Qt::Key_F ? kCmd : kNone;
        EXPECT_FALSE(homeKeyAction({key, mods, true}, s)) << "repeat " << key;
        s.settingsShown = true;
        EXPECT_FALSE(homeKeyAction({key, mods, false}, s)) << "settings " << key;
        // Cleared again so that the dialog flag is tested alone.
        s.settingsShown = false;
        s.routeAbove = true;
        EXPECT_FALSE(homeKeyAction({key, mods, false}, s)) << "dialog " << key;
    }
}

TEST(HomeKeys, SortKeyCycleSetsEachDefaultDirection) {
    ViewPrefs prefs;
    prefs.sortDir = SortDir::asc;  // the user's own choice is replaced
    // Name is the one key that starts ascending. The list ends with smart, and the first press
    // must give created, so the cycle has to begin from smart as the default.
    const std::pair<ViewSortKey, SortDir> expected[] = {
        {ViewSortKey::created, SortDir::desc}, {ViewSortKey::name, SortDir::asc},
        {ViewSortKey::size, SortDir::desc},    {ViewSortKey::progress, SortDir::desc},
        {ViewSortKey::speed, SortDir::desc},   {ViewSortKey::smart, SortDir::desc},
    };
    for (const auto& [key, dir] : expected) {
        // Feeds each result into the next press; the direction left by one key must not carry over
        // to the next.
        prefs = applyViewKey(A::nextSortKey, prefs);
        EXPECT_EQ(prefs.sortKey, key);
        EXPECT_EQ(prefs.sortDir, dir);
    }
}

TEST(HomeKeys, ViewCycles) {
    ViewPrefs prefs;
    QList<ViewGroupBy> seen;
    // Seven presses visit each listed grouping once and end on smart, after none.
    for (int i = 0; i < 7; ++i) {
        prefs = applyViewKey(A::nextGroupBy, prefs);
        seen.append(prefs.groupBy);
    }
    EXPECT_EQ(seen, (QList<ViewGroupBy>{ViewGroupBy::date, ViewGroupBy::status, ViewGroupBy::type,
                                        ViewGroupBy::queue, ViewGroupBy::site, ViewGroupBy::none,
                                        ViewGroupBy::smart}));
    // The result is not stored, so this call and the next both start from the same preferences and
    // each shows the change of one key.
    EXPECT_EQ(applyViewKey(A::toggleForm, prefs).form, ViewForm::grid);
    EXPECT_EQ(applyViewKey(A::toggleDensity, prefs).density, ViewDensity::compact);
}

DownloadTask task(const QString& id) {
    return DownloadTask(DownloadTaskFields{.id = id, .url = "http://x/" + id, .fileName = id});
}

TEST(HomeKeys, ArrowNavigationSkipsMemberRowsAndStopsAtTheEnds) {
    // The member m1 is in the group and also has a row of its own below, as in an opened group.
    GroupEntity group{.id = "g1", .name = "G", .members = {TaskEntity{task("m1")}}};
    const QList<ListSection> sections = {
        {"a", QString("A"), {TaskEntity{task("t1")}, group, GroupMemberEntity{task("m1"), "g1"}}},
        {"b", QString("B"), {GroupDirEntity{"g1", "sub"}, TaskEntity{task("t2")}}},
    };
    const QList<NavigableRow> rows = navigableRows(sections);
    // The three rows are t1, g1 and t2: the member row and the folder row are left out, and
    // section borders do not count, so moving down from g1 lands on t2 in the next section.
    ASSERT_EQ(rows.size(), 3);
    EXPECT_TRUE(rows[1].isGroup);

    // Shows "no row" as a dash, so a failed comparison prints something readable.
    auto id = [](const std::optional<NavigableRow>& r) { return r ? r->id : QString("-"); };
    // With nothing selected, up starts at the last row and down at the first.
    EXPECT_EQ(id(navigateRows(rows, nullopt, nullopt, -1)), "t2");
    EXPECT_EQ(id(navigateRows(rows, nullopt, nullopt, +1)), "t1");
    EXPECT_EQ(id(navigateRows(rows, QString("t1"), nullopt, +1)), "g1");
    // A selected group is passed in the third argument and a task in the second; both are looked
    // up in the same row list.
    EXPECT_EQ(id(navigateRows(rows, nullopt, QString("g1"), +1)), "t2");
    // The ends do not wrap: down on the last row and up on the first give the same row back.
    EXPECT_EQ(id(navigateRows(rows, QString("t2"), nullopt, +1)), "t2");
    EXPECT_EQ(id(navigateRows(rows, QString("t1"), nullopt, -1)), "t1");
    // A member selected in the detail panel is not a row: start over.
    EXPECT_EQ(id(navigateRows(rows, QString("m1"), nullopt, +1)), "t1");
    // With no rows there is nothing to select, so the result is empty and not an index out of
    // range.
    EXPECT_FALSE(navigateRows({}, nullopt, nullopt, +1));
}

}  // namespace
}  // namespace velmora
