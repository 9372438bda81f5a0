/*
 * Tests how the settings object keeps the list of categories: upgrading a stored list, editing and
 * reordering it, and choosing a save folder from it. A test loads an encoded list through
 * applyLoadedConfig(), calls operations on the shared settings object and looks at the list, the
 * saves or both. A change saves two entries, the whole list and then the marker for the program
 * category. make(false) comes first in each test, and clearSent() separates the saves of one step
 * from the next.
 */
#include "settings_fixture.h"

#include <gmock/gmock.h>

namespace velmora::test {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;

QList<CustomCategory> defaultsWithout(const QString& type) {
    QList<CustomCategory> list = CustomCategory::defaultCategories();
    list.removeIf([&](const CustomCategory& c) { return c.builtinType == type; });
    return list;
}

CustomCategory userCategory(const QString& id, qint64 position, QStringList extensions = {"epub"}) {
    CustomCategory c;
    c.id = id;
    c.name = id;
    c.extensions = std::move(extensions);
    c.position = position;
    return c;
}

// Returns null when the type is absent. The pointer goes into the caller's own list, so a change
// made through it reaches the settings only by load() or updateCustomCategory().
CustomCategory* byType(QList<CustomCategory>& list, const QString& type) {
    for (CustomCategory& c : list) {
        if (c.builtinType == type)
            return &c;
    }
    return nullptr;
}

class CategoriesTest : public SettingsTest {
protected:
    // With migrated left false the configuration carries no marker, so a list without a program
    // category is upgraded on load.
    void load(const QList<CustomCategory>& list, bool migrated = false) {
        auto config = entries({{"custom_categories", CustomCategory::encodeList(list)}});
        if (migrated)
            config.append(bindings::ConfigEntry{"program_category_migrated", "true"});
        settings->applyLoadedConfig(config);
    }
    QList<qint64> positions() const {
        QList<qint64> out;
        for (const CustomCategory& c : settings->customCategories())
            out.append(c.position);
        return out;
    }
    QStringList ids() const {
        QStringList out;
        for (const CustomCategory& c : settings->customCategories())
            out.append(c.id);
        return out;
    }
};

TEST_F(CategoriesTest, ProgramIsInsertedOnceBeforeArchive) {
    make(false);
    QList<CustomCategory> stored = defaultsWithout("program");
    stored.insert(stored.size() - 1, userCategory("books", 7));  // before "other"
    QSignalSpy changed(settings.get(), &SettingsProvider::changed);
    load(stored);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(ids(), QStringList({"_all", "_video", "_audio", "_document", "_image", "_program",
                                  "_archive", "books", "_other"}));
    // The category books moves from its stored 7 to 8, behind _program at 6 and _archive at 7.
    EXPECT_EQ(positions(), QList<qint64>({0, 1, 2, 3, 4, 6, 7, 8, 100}));
    const auto written = saves();
    ASSERT_EQ(written.size(), 2u);
    EXPECT_EQ(written[0].first, "custom_categories");
    EXPECT_EQ(CustomCategory::decodeList(written[0].second), settings->customCategories());
    EXPECT_EQ(written[1], KeyValue("program_category_migrated", "true"));

    engine->clearSent();
    load(stored, true);  // marked as done: the list stays as stored
    EXPECT_EQ(ids().size(), 8);
    EXPECT_TRUE(saves().empty());
}

TEST_F(CategoriesTest, WithoutArchiveProgramIsAppendedAtItsDefaultPosition) {
    make(false);
    QList<CustomCategory> stored = {userCategory("books", 5), userCategory("late", 100)};
    load(stored);
    EXPECT_EQ(ids(), QStringList({"books", "late", "_program"}));
    // Position 5 occurs twice, since appending neither renumbers nor sorts: list order and
    // positions may disagree.
    EXPECT_EQ(positions(), QList<qint64>({5, 100, 5}));
}

TEST_F(CategoriesTest, EmptyOrBrokenListBecomesTheDefaultsWithoutSaving) {
    make(false);
    settings->applyLoadedConfig(entries({{"custom_categories", "{broken"}}));
    EXPECT_EQ(settings->customCategories(), CustomCategory::defaultCategories());
    EXPECT_TRUE(saves().empty());
}

// The target index is a gap in the list as it stood before the move, with the moved category still
// counted. Moving 0 to 3 in a, b, c, d puts a in front of d, so it ends at index 2. The four equal
// positions of 9 become 0 to 3.
TEST_F(CategoriesTest, ReorderCountsTheMovedCategoryAndRenumbers) {
    make(false);
    load({userCategory("a", 9), userCategory("b", 9), userCategory("c", 9), userCategory("d", 9)},
         true);
    settings->reorderCustomCategories(0, 3);
    EXPECT_EQ(ids(), QStringList({"b", "c", "a", "d"}));
    EXPECT_EQ(positions(), QList<qint64>({0, 1, 2, 3}));
    settings->reorderCustomCategories(3, 0);
    EXPECT_EQ(ids(), QStringList({"d", "b", "c", "a"}));

    engine->clearSent();
    // Four categories have indexes 0 to 3, so a source of 4 or -1, or a target of 5, must save
    // nothing.
    settings->reorderCustomCategories(4, 0);
    settings->reorderCustomCategories(0, 5);
    settings->reorderCustomCategories(-1, 2);
    EXPECT_TRUE(saves().empty());
}

TEST_F(CategoriesTest, OperationsNotifyAndSaveTheWholeList) {
    make(false);
    load(CustomCategory::defaultCategories());
    QSignalSpy changed(settings.get(), &SettingsProvider::changed);

    settings->updateCustomCategory(userCategory("missing", 1));
    settings->resetBuiltinCategory("nonsense");
    EXPECT_EQ(changed.count(), 0);
    // Loading the defaults without the marker saves nothing either, as program is already in that
    // list.
    EXPECT_TRUE(saves().empty());

    settings->addCustomCategory(userCategory("books", 150));
    settings->removeCustomCategory("missing");  // still saves
    settings->removeCustomCategory("_program");
    settings->resetBuiltinCategory("program");  // none left to replace: still saves
    EXPECT_EQ(changed.count(), 4);
    // Four operations, each saving the list and the marker, give 8.
    EXPECT_EQ(saves().size(), 8u);
    EXPECT_EQ(saves().back(), KeyValue("program_category_migrated", "true"));

    QList<CustomCategory> list = settings->customCategories();
    CustomCategory video = *byType(list, "video");
    video.extensions = {"xyz"};
    video.position = 42;
    settings->updateCustomCategory(video);
    settings->resetBuiltinCategory("video");
    list = settings->customCategories();
    // A reset brings back the built-in extensions but keeps the category's place, here 42.
    EXPECT_EQ(byType(list, "video")->position, 42);
    EXPECT_TRUE(byType(list, "video")->extensions.contains("mp4"));

    settings->resetAllCategories();
    EXPECT_EQ(settings->customCategories(), CustomCategory::defaultCategories());
}

TEST_F(CategoriesTest, VisibleCategoriesAreSortedStably) {
    make(false);
    CustomCategory hidden = userCategory("hidden", 0);
    hidden.visible = false;
    load({userCategory("b", 2), userCategory("a", 1), userCategory("c", 2), hidden}, true);
    QStringList visibleIds;
    for (const CustomCategory& c : settings->visibleCategories())
        visibleIds.append(c.id);
    // The categories b and c share position 2 and keep their stored order.
    EXPECT_EQ(visibleIds, QStringList({"a", "b", "c"}));
}

TEST_F(CategoriesTest, SaveFolderComesFromTheFirstMatchingCategoryWithAFolder) {
    make(false);
    QList<CustomCategory> list = CustomCategory::defaultCategories();
    byType(list, "video")->saveDir = "/dl/Video";
    byType(list, "other")->saveDir = "/dl/Other";
    CustomCategory hiddenBooks = userCategory("books", 50, {"zzb"});
    hiddenBooks.saveDir = "/dl/Books";
    hiddenBooks.visible = false;
    list.append(hiddenBooks);
    load(list, true);

    // The link supplies the name when the file name is empty or, like "download", has no
    // extension. The last path part My%20Movie.mkv is decoded and the query cut off, which leads
    // to the video folder. A path ending in "/" gives no name, so "download" falls to "other".
    const struct {
        const char* file;
        const char* link;
        const char* expected;
    } cases[] = {
        {"clip.mp4", "", "/dl/Video"},
        {"song.mp3", "", ""},  // audio matches but has no folder: not "other"'s
        {"data.qqq", "", "/dl/Other"},
        {"novel.zzb", "", "/dl/Other"},  // hidden categories give no folder
        {"", "", ""},
        {"download", "https://example.com/files/My%20Movie.mkv?x=1", "/dl/Video"},
        {"download", "https://example.com/files/", "/dl/Other"},
        {"", "https://example.com/a/b%2Fc.mp4", "/dl/Video"},
        {"", "ed2k://|file|My%20Film.mkv|734003200|0123456789ABCDEF0123456789ABCDEF|/",
         "/dl/Video"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(settings->resolveCategorySaveDir(c.file, c.link), c.expected)
            << c.file << " " << c.link;
    }
}

TEST_F(CategoriesTest, FoldersUnderTheDefaultFolder) {
    make(false);
    load(CustomCategory::defaultCategories(), true);
    const auto label = [](const CustomCategory& c) { return c.name + ": files"; };
    // Without a default save folder there is no base to build on, so applying changes nothing.
    EXPECT_FALSE(settings->categorySaveDirsApplied(label));
    EXPECT_EQ(settings->applyCategorySaveDirs(label), 0);
    EXPECT_EQ(settings->clearCategorySaveDirs(), 0);
    EXPECT_TRUE(saves().empty());

    settings->setDefaultSaveDir("/home/me/Downloads/");
    engine->clearSent();
    // Seven of the eight built-in categories get a folder; "all" is left out.
    EXPECT_EQ(settings->applyCategorySaveDirs(label), 7);
    EXPECT_TRUE(settings->categorySaveDirsApplied(label));
    QList<CustomCategory> list = settings->customCategories();
    // The colon of the label is dropped from the folder name, and the trailing slash of the
    // default folder is not doubled.
    EXPECT_EQ(byType(list, "video")->saveDir, "/home/me/Downloads/video files");
    EXPECT_EQ(byType(list, "all")->saveDir, "");
    EXPECT_EQ(saves().size(), 2u);
    // The result counts changed categories, so a second run gives 0.
    EXPECT_EQ(settings->applyCategorySaveDirs(label), 0);

    EXPECT_EQ(settings->clearCategorySaveDirs(), 7);
    EXPECT_FALSE(settings->categorySaveDirsApplied(label));
}

}  // namespace
}  // namespace velmora::test
