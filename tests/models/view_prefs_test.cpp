/*
 * Covers view preferences as a value and as stored state. ViewPrefs is written to JSON, read back,
 * compared, hashed and described in words; ViewPrefsStore resolves a tab to its own override or
 * else to the global preferences. Store and tests meet in the KvStore singleton, with one JSON
 * text under "view_prefs" and one per tab under that key followed by a dot and the tab name. The
 * loading test fills those keys before it builds a store.
 */
#include "models/view_prefs.h"
#include "base/kv_store.h"
#include "i18n/locale_provider.h"
#include "print_qt.h"

#include <nlohmann/json.hpp>

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace velmora;

namespace {

// KvStore is a single instance for the whole process, so it is reset on both sides of a test:
// before, against leftovers of others, and after, to leave none.
class ViewPrefsStoreTest : public ::testing::Test {
protected:
    void SetUp() override { KvStore::resetForTests(); }
    void TearDown() override { KvStore::resetForTests(); }
};

ViewPrefs fromText(const char* text) {
    return ViewPrefs::fromJson(nlohmann::ordered_json::parse(text));
}

}  // namespace

TEST(ViewPrefsTest, JsonDefaultsForMissingOrWrongValues) {
    const ViewPrefs defaults;
    EXPECT_EQ(fromText("{}"), defaults);
    const ViewPrefs grid = fromText(R"({"form":"grid","columns":[]})");
    // An empty column list counts as missing and gives the default columns, while the valid form
    // beside it is kept: fields fall back one by one.
    EXPECT_EQ(grid, defaults.copyWith({.form = ViewForm::grid}));
    EXPECT_EQ(fromText(R"({"sortKey":"bogus"})").sortKey, ViewSortKey::smart);
    EXPECT_EQ(fromText(R"({"sortKey":3})").sortKey, ViewSortKey::smart);
    // The text "false" is not a boolean, so the default of true holds.
    EXPECT_TRUE(fromText(R"({"showCompleted":"false"})").showCompleted);
    EXPECT_FALSE(fromText(R"({"showCompleted":false})").showCompleted);
    // The number, the unknown name and the second "eta" are dropped, and the rest keeps its order.
    EXPECT_EQ(fromText(R"({"columns":["eta",7,"size","eta","nope"]})").columns,
              (QList<TaskColumnId>{TaskColumnId::eta, TaskColumnId::size}));
}

TEST(ViewPrefsTest, JsonRoundTripKeepsOrder) {
    const ViewPrefs p = ViewPrefs{}.copyWith(
        {.groupBy = ViewGroupBy::site,
         .sortDir = SortDir::asc,
         .columns = QList<TaskColumnId>{TaskColumnId::queue, TaskColumnId::size}});
    const std::string text = p.toJson().dump();
    // Comparing the exact text works because ordered_json keeps keys in the order of insertion,
    // where the plain json type would sort them.
    EXPECT_EQ(text, R"({"form":"list","density":"comfortable","groupBy":"site","sortKey":"smart",)"
                    R"("sortDir":"asc","showCompleted":true,"protocolBadges":true,)"
                    R"("columns":["queue","size"]})");
    EXPECT_EQ(ViewPrefs::fromJson(nlohmann::ordered_json::parse(text)), p);
}

TEST(ViewPrefsTest, ColumnOrderDoesNotMatter) {
    const ViewPrefs a = ViewPrefs{}.copyWith(
        {.columns = QList<TaskColumnId>{TaskColumnId::eta, TaskColumnId::size}});
    const ViewPrefs b = ViewPrefs{}.copyWith(
        {.columns = QList<TaskColumnId>{TaskColumnId::size, TaskColumnId::eta}});
    EXPECT_EQ(a, b);
    // Equal values must hash alike, or a QHash could miss an entry that compares equal.
    EXPECT_EQ(qHash(a), qHash(b));
    EXPECT_NE(a, ViewPrefs{}.copyWith({.columns = QList<TaskColumnId>{TaskColumnId::size}}));
}

TEST(ViewPrefsTest, Description) {
    const S s = currentS();
    EXPECT_EQ(describeViewState(ViewPrefs{}),
              s.viewFormList() + " · " + s.viewDensityComfortable() + " · " +
                  s.statusViewGroupedByLabel(s.viewGroupSmart()) + " · " +
                  s.statusViewSortedByLabel(s.viewSortSmart()));
    const ViewPrefs grid = ViewPrefs{}.copyWith(
        {.form = ViewForm::grid, .groupBy = ViewGroupBy::site, .sortKey = ViewSortKey::size});
    // Density is named for the list form and left out for the grid.
    EXPECT_EQ(describeViewState(grid), s.viewFormGrid() + " · " +
                                           s.statusViewGroupedByLabel(s.viewGroupSite()) + " · " +
                                           s.statusViewSortedByLabel(s.viewSortSize()));
}

TEST_F(ViewPrefsStoreTest, NothingStoredResolvesDefaults) {
    ViewPrefsStore store;
    for (const char* tab : {"all", "seeding"})
        EXPECT_EQ(store.resolve(tab), ViewPrefs{});
}

TEST_F(ViewPrefsStoreTest, LoadsGlobalAndEveryTabOverride) {
    KvStore& kv = KvStore::instance();
    kv.setString("view_prefs", R"({"groupBy":"date"})");
    kv.setString("view_prefs.seeding", R"({"form":"grid"})");
    // Three kinds of unusable entry follow: text that does not parse, JSON that is not an object,
    // and a value that is not a string. Each counts as no override, so the tab gets the global
    // preferences.
    kv.setString("view_prefs.paused", "not json");
    kv.setString("view_prefs.error", "[1,2]");
    kv.setBool("view_prefs.completed", true);
    ViewPrefsStore store;
    EXPECT_EQ(store.resolve("all").groupBy, ViewGroupBy::date);
    EXPECT_EQ(store.resolve("seeding").form, ViewForm::grid);
    // An override stands for itself and is not merged: "seeding" stores just a form, so its
    // grouping is the default and not the global "date".
    EXPECT_EQ(store.resolve("seeding").groupBy, ViewGroupBy::smart);
    EXPECT_EQ(store.resolve("paused"), store.globalPrefs());
    EXPECT_EQ(store.resolve("error"), store.globalPrefs());
    EXPECT_EQ(store.resolve("completed"), store.globalPrefs());
}

TEST_F(ViewPrefsStoreTest, UpdateWritesThroughAndSurvivesRestart) {
    {
        // The inner scope destroys this store, so the second one can know the change just from
        // KvStore.
        ViewPrefsStore store;
        QSignalSpy spy(&store, &ViewPrefsStore::changed);
        store.update("seeding", [](const ViewPrefs& p) {
            return p.copyWith({.density = ViewDensity::compact});
        });
        // An override equal to the defaults is still an override: it is written, it notifies, and
        // it shields the tab from later global changes.
        store.update("all", [](const ViewPrefs& p) { return p; });  // equal: still stored
        EXPECT_EQ(spy.count(), 2);
        EXPECT_TRUE(store.hasOverride("all"));
    }
    ViewPrefsStore restarted;
    EXPECT_EQ(restarted.resolve("seeding").density, ViewDensity::compact);
    EXPECT_EQ(restarted.resolve("downloading").density, ViewDensity::comfortable);
}

TEST_F(ViewPrefsStoreTest, ResetOnlyWhenOverridden) {
    ViewPrefsStore store;
    QSignalSpy spy(&store, &ViewPrefsStore::changed);
    // Without an override there is nothing to drop, so reset neither notifies nor writes a key.
    store.reset("paused");
    EXPECT_EQ(spy.count(), 0);
    EXPECT_FALSE(KvStore::instance().getString("view_prefs.paused").has_value());

    store.update("paused", [](const ViewPrefs& p) { return p.copyWith({.showCompleted = false}); });
    store.reset("paused");
    // One signal from the update and one from the reset; the early reset added none.
    EXPECT_EQ(spy.count(), 2);
    EXPECT_FALSE(KvStore::instance().getString("view_prefs.paused").has_value());
    EXPECT_TRUE(store.resolve("paused").showCompleted);
}
