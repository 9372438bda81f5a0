#include "widgets/sidebar/sidebar_logic.h"
#include "support/main_window_fixture.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

using test::englishTexts;

CustomCategory builtin(const char* type) {
    for (const CustomCategory& c : CustomCategory::defaultCategories()) {
        if (c.builtinType == QLatin1String(type))
            return c;
    }
    return {};
}

TEST(SidebarLogic, CategoryMenus) {
    using E = CategoryMenuEntry;
    const CategoryMenu all = categoryMenuFor(builtin("all"), true);
    EXPECT_EQ(all.entries, QList<E>{E::hide});
    EXPECT_TRUE(all.dividerAfter.isEmpty());

    const CategoryMenu video = categoryMenuFor(builtin("video"), true);
    EXPECT_EQ(video.entries, (QList<E>{E::edit, E::hide, E::resetBuiltin, E::remove}));
    EXPECT_EQ(video.dividerAfter, QList<int>{1});

    CustomCategory own;
    own.id = "c1";
    own.name = "Books";
    EXPECT_EQ(categoryMenuFor(own, true).entries, (QList<E>{E::edit, E::hide, E::remove}));
    // Without an editor the edit entry is left out.
    const CategoryMenu noEditor = categoryMenuFor(own, false);
    EXPECT_EQ(noEditor.entries, (QList<E>{E::hide, E::remove}));
    EXPECT_EQ(noEditor.dividerAfter, QList<int>{0});
}

TEST(SidebarLogic, QueueMenus) {
    using E = QueueMenuEntry;
    for (const char* id : {"main", "later"}) {
        const QueueMenu m = queueMenuFor(id, true);
        EXPECT_EQ(m.entries, (QList<E>{E::startStop, E::manage})) << id;
        EXPECT_TRUE(m.dividerAfter.isEmpty()) << id;
    }
    const QueueMenu own = queueMenuFor("q7", true);
    EXPECT_EQ(own.entries, (QList<E>{E::startStop, E::manage, E::remove}));
    EXPECT_EQ(own.dividerAfter, QList<int>{1});
}

TEST(SidebarLogic, SectionsShown) {
    EXPECT_FALSE(anySidebarSectionShown(false, false, false, false));
    EXPECT_TRUE(anySidebarSectionShown(false, false, true, false));
    EXPECT_FALSE(deviceSectionShown(std::nullopt, false, false));
    EXPECT_TRUE(deviceSectionShown(std::nullopt, true, false));
    EXPECT_TRUE(deviceSectionShown(std::nullopt, false, true));
    EXPECT_TRUE(deviceSectionShown(true, false, false));
    EXPECT_FALSE(deviceSectionShown(false, true, true));
}

TEST(SidebarLogic, LabelsAndGlyphs) {
    const S s = englishTexts();
    EXPECT_EQ(categoryLabel(s, builtin("video")), s.categoryVideo());
    CustomCategory own;
    own.name = "Books";
    EXPECT_EQ(categoryLabel(s, own), "Books");
    EXPECT_EQ(builtinCategoryLabel(s, "strange"), "");
    EXPECT_EQ(deviceTypeIconName("linux"), deviceTypeIconName("macos"));
    EXPECT_EQ(deviceTypeIconName("ios"), "smartphone");
    EXPECT_NE(deviceTypeIconName("Linux"), deviceTypeIconName("linux"));
    EXPECT_EQ(categoryIconName(CategoryIcon::font), categoryIconName(CategoryIcon::type));
}

TEST(SidebarLogic, RssTrailing) {
    EXPECT_EQ(rssTrailing(true, true, 5, true), RssTrailing::actions);
    EXPECT_EQ(rssTrailing(false, true, 5, true), RssTrailing::spinner);
    EXPECT_EQ(rssTrailing(false, false, 5, false), RssTrailing::unreadBadge);
    EXPECT_EQ(rssTrailing(false, false, 0, false), RssTrailing::pausedGlyph);
    EXPECT_EQ(rssTrailing(false, false, 0, true), RssTrailing::nothing);
}

TEST(SidebarLogic, ManySchedulesRunOnce) {
    int runs = 0;
    FrameCoalescer coalescer([&] { ++runs; });
    for (int i = 0; i < 10; ++i)
        coalescer.schedule();
    EXPECT_EQ(runs, 0);
    test::spinEventLoop();
    EXPECT_EQ(runs, 1);
    coalescer.schedule();
    test::spinEventLoop();
    EXPECT_EQ(runs, 2);
}

}  // namespace
}  // namespace velmora
