/*
 * Covers the decisions behind the settings pages as plain functions, without building a page:
 * column layout, search, highlighting of a found setting, sidebar and scroll limits, and category
 * tiles. Search and highlight belong together, since a result's key leads back to its item and a
 * highlight request then finds the row by title or description. Most tests are tables of inputs
 * and results placed at the limits where the outcome changes.
 */
#include "widgets/settings/settings_logic.h"

#include "support/main_window_fixture.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

QStringList keysOf(const QList<SettingsSearchItem>& items) {
    QStringList keys;
    for (const SettingsSearchItem& item : items)
        keys << item.key;
    return keys;
}

TEST(SettingsColumns, SplitByWeightAndWidth) {
    struct Case {
        QList<double> weights;
        double width;
        // Index of the first group in the second column, or nullopt when everything stays in one
        // column.
        std::optional<int> split;
    };
    // A single group is not split however wide the page, and two columns need a width of at least
    // 920. The split keeps the heavier column as light as possible: for the last case, splitting
    // at 3 gives 3.6 + 6.6 + 5.6 = 15.8 against 14.6, while splitting at 2 would give 10.2 against
    // 20.2.
    const Case cases[] = {
        {{3}, 2000, std::nullopt}, {{3, 3}, 920, 1},   {{3, 3}, 919.9, std::nullopt},
        {{10, 1, 1, 1}, 1200, 1},  {{1, 10}, 1200, 1}, {{3.6, 6.6, 5.6, 4.6, 10}, 1000, 3},
    };
    for (const Case& c : cases)
        EXPECT_EQ(columnSplit(c.weights, c.width), c.split) << c.weights.size() << " " << c.width;
    EXPECT_DOUBLE_EQ(groupWeight(true, {false, false}), 2.6);
    EXPECT_DOUBLE_EQ(groupWeight(false, {true}), 2.4);
}

TEST(SettingsSearch, MatchesFixedWordsInTableOrder) {
    const S s = test::englishTexts();
    EXPECT_TRUE(searchSettings(s, "").isEmpty());
    // The search expects a query that is already trimmed and in lower case, so the test prepares
    // it the way a caller has to.
    const QStringList tray = keysOf(searchSettings(s, QString("TRAY").trimmed().toLower()));
    ASSERT_GE(tray.size(), 2);
    EXPECT_EQ(tray.mid(0, 2), (QStringList{"closeToTray", "startMinimizedToTray"}));
    EXPECT_TRUE(keysOf(searchSettings(s, "user-agent")).contains("userAgent"));
    const QStringList dialog = keysOf(searchSettings(s, "dialog"));
    ASSERT_GE(dialog.size(), 2);
    // indexOf() gives -1 for a missing key. A missing silentSkipSelection fails this comparison,
    // but a missing silentDownload would pass it; the check for index 0 below catches that.
    EXPECT_LT(dialog.indexOf("silentDownload"), dialog.indexOf("silentSkipSelection"));
    EXPECT_EQ(dialog.indexOf("silentDownload"), 0);
    // Pins the size of the table, so adding or removing a searchable setting means changing this
    // number too.
    EXPECT_EQ(settingsSearchItems(s).size(), 48);
}

TEST(SettingsSearch, EntriesOnlyForShownCategories) {
    const S s = test::englishTexts();
    const QList<SettingsSearchEntry> entries =
        settingsSearchEntries(s, {SettingsCategory::general});
    // Has to stop the test here, because the loop would pass without entries and first() needs at
    // least one.
    ASSERT_FALSE(entries.isEmpty());
    for (const SettingsSearchEntry& e : entries)
        EXPECT_EQ(e.category, "general") << e.key.toStdString();
    // A key leads back to the same entry.
    const auto item = settingsSearchItemByKey(s, entries.first().key);
    ASSERT_TRUE(item.has_value());
    EXPECT_EQ(item->title, entries.first().title);
}

TEST(SettingsHighlight, TargetsExactTitleOrNonEmptyDescription) {
    const SettingsHighlightRequest withDesc{1, "Title", "Desc"};
    const SettingsHighlightRequest noDesc{2, "Title", ""};
    EXPECT_TRUE(withDesc.targets("Title", "other"));
    EXPECT_TRUE(withDesc.targets("Other", "Desc"));
    // Both texts are compared exactly, case included. Either one matching is enough.
    EXPECT_FALSE(withDesc.targets("title", "desc"));
    // An empty description matches nothing. Otherwise a request without one would highlight each
    // row that has no description.
    EXPECT_FALSE(noDesc.targets("Other", ""));
    EXPECT_TRUE(noDesc.targets("Title", ""));
}

TEST(SettingsHighlight, FlashLitThreeTimesThenEnds) {
    // Tick n comes at n * 300 ms; lit 0-300, 600-900, 1200-1500.
    const std::pair<bool, bool> expected[] = {
        {false, false}, {true, false}, {false, false}, {true, false}, {false, true}};
    // The highlight is lit before the first tick, so tick 1 turns it off. Odd ticks leave it dark,
    // even ticks light it, and tick 5 at 1500 ms ends the third flash. Ticks count from 1, hence
    // the index tick - 1.
    for (int tick = 1; tick <= 5; ++tick) {
        const FlashStep step = flashStepAfterTick(tick);
        EXPECT_EQ(step.lit, expected[tick - 1].first) << tick;
        EXPECT_EQ(step.finished, expected[tick - 1].second) << tick;
    }
}

TEST(SettingsFrame, SidebarDragAndScrollAlignment) {
    // The drag distance is added to the width and the sum is held between 160 and 320: 180 - 100 =
    // 80 becomes 160, and 180 + 500 = 680 becomes 320.
    EXPECT_EQ(dragSidebarWidth(180, -100), 160);
    EXPECT_EQ(dragSidebarWidth(180, 500), 320);
    EXPECT_EQ(dragSidebarWidth(180, 20), 200);
    // The result is held between 0 and the last argument. The first and third calls differ only in
    // that limit: with 5000 the offset is 900, with 500 it stops at 500.
    EXPECT_DOUBLE_EQ(alignedScrollOffset(1000, 100, 600, 5000), 900);
    EXPECT_DOUBLE_EQ(alignedScrollOffset(10, 100, 600, 5000), 0);
    EXPECT_DOUBLE_EQ(alignedScrollOffset(1000, 100, 600, 500), 500);
}

// The built-in flag is derived from the type, so the two cannot contradict each other in these
// tests.
CustomCategory category(const QString& id, std::optional<QString> builtinType = std::nullopt) {
    CustomCategory c;
    c.id = id;
    c.name = id;
    c.isBuiltin = builtinType.has_value();
    c.builtinType = builtinType;
    return c;
}

TEST(CategoryTiles, ActionsByKindAndPlace) {
    const CustomCategory all = category("all", "all");
    const CustomCategory video = category("video", "video");
    const CustomCategory mine = category("c1");
    struct Case {
        // Points at the categories declared above, which have to outlive the table.
        const CustomCategory* category;
        int index;
        bool edit, remove, reset, up, down;
    };
    // Three tiles, so index 0 cannot move up and index 2 cannot move down. Beyond the place, the
    // kind decides: "all" can be neither edited, removed nor reset, other built-in ones allow all
    // three, and a user's own category has nothing to be reset to.
    const Case cases[] = {
        {&all, 0, false, false, false, false, true},
        {&video, 1, true, true, true, true, true},
        {&mine, 2, true, true, false, true, false},
    };
    for (const Case& c : cases) {
        const CategoryTileActions a = categoryTileActions(*c.category, c.index, 3);
        SCOPED_TRACE(c.category->id.toStdString());
        EXPECT_EQ(a.edit, c.edit);
        EXPECT_EQ(a.remove, c.remove);
        EXPECT_EQ(a.reset, c.reset);
        EXPECT_TRUE(a.toggleVisible);
        EXPECT_EQ(a.moveUp, c.up);
        EXPECT_EQ(a.moveDown, c.down);
    }
}

TEST(CategoryTiles, Subtitles) {
    const S s = test::englishTexts();
    // Extensions get a leading dot, and the folder follows after a separator only when it is set.
    // With neither, a user's own category has an empty subtitle, while the built-in "other" names
    // itself as built-in instead of staying blank.
    CustomCategory ext = category("c");
    ext.extensions = {"mp4", "mkv"};
    EXPECT_EQ(categoryTileSubtitle(s, ext), ".mp4, .mkv");
    ext.saveDir = "/d/Video";
    EXPECT_EQ(categoryTileSubtitle(s, ext), ".mp4, .mkv  \u00b7  /d/Video");
    const CustomCategory empty = category("e");
    EXPECT_EQ(categoryTileSubtitle(s, empty), "");
    const CustomCategory other = category("other", "other");
    EXPECT_EQ(categoryTileSubtitle(s, other), s.builtinCategory());
}

}  // namespace
}  // namespace velmora
