/*
 * Checks the layout arithmetic of the home page as plain functions over a HomeLayoutState and a
 * window size, with no widget made. The drag and clamp functions hand back a state, which a test
 * either reads directly or assigns back so that the next call starts from the new sizes. The
 * geometry functions turn such a state into rectangles. Expected values follow from the default
 * sizes: a 224 px sidebar and a detail panel of 280 px in either position.
 */
#include "pages/home_layout.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

// The sizes keep their defaults, so a test that starts here counts from a 224 px sidebar and a 280
// px panel.
HomeLayoutState rightPanelOpen() {
    HomeLayoutState s;
    s.detailOpen = true;
    s.detailOnRight = true;
    return s;
}

TEST(HomeLayout, BoundsInAThousandPixelWindow) {
    const QSizeF window(1000, 700);
    HomeLayoutState s = rightPanelOpen();
    EXPECT_DOUBLE_EQ(detailMaxWidth(1000, s), 376);   // 1000 - 400 - 224
    EXPECT_DOUBLE_EQ(sidebarMaxWidth(1000, s), 320);  // 1000 - 680, at most 320

    s = dragRightDetailDivider(s, -500, window);  // as wide as it goes
    EXPECT_DOUBLE_EQ(s.detailWidth, 376);
    // The order of the drags matters. The sidebar's limit counts the panel's present width, now
    // 376, plus 400 for the list, so the sidebar stays at 224 although the drag asks for 324.
    s = dragSidebarDivider(s, 100, window);
    EXPECT_DOUBLE_EQ(s.sidebarWidth, 224);  // 1000 - 776
}

TEST(HomeLayout, NarrowWindowKeepsTheLowerBounds) {
    // Both upper limits fall below the minimums here: 500 - 400 - 224 is negative for the panel,
    // and 500 - 680 for the sidebar. The minimums win, which leaves the list 80 px.
    const HomeLayoutState s = clampLayoutSizes(rightPanelOpen(), QSizeF(500, 400));
    EXPECT_DOUBLE_EQ(s.sidebarWidth, 180);
    EXPECT_DOUBLE_EQ(s.detailWidth, 240);
}

TEST(HomeLayout, DividerDragsFollowTheirSigns) {
    const QSizeF window(1600, 900);
    HomeLayoutState s = rightPanelOpen();
    EXPECT_DOUBLE_EQ(dragSidebarDivider(s, 30, window).sidebarWidth, 254);
    EXPECT_DOUBLE_EQ(dragSidebarDivider(s, -100, window).sidebarWidth, 180);
    // The right panel grows when its divider moves left.
    EXPECT_DOUBLE_EQ(dragRightDetailDivider(s, -20, window).detailWidth, 300);
    // The window would allow 1600 - 400 - 224 = 976, so the fixed cap of 420 decides.
    EXPECT_DOUBLE_EQ(dragRightDetailDivider(s, -500, window).detailWidth, 420);
    s.detailOnRight = false;
    EXPECT_DOUBLE_EQ(dragBottomDetailDivider(s, -50, window).detailHeight, 330);
    EXPECT_DOUBLE_EQ(dragBottomDetailDivider(s, 500, window).detailHeight, 200);
    // 280 + 500 = 780 exceeds both the window's limit of 900 - 122 = 778 and the fixed cap of 400,
    // and the smaller one holds.
    EXPECT_DOUBLE_EQ(dragBottomDetailDivider(s, -500, window).detailHeight, 400);
    EXPECT_DOUBLE_EQ(detailMaxHeight(450), 328);  // 450 - 122
    EXPECT_DOUBLE_EQ(detailMaxHeight(250), 200);
}

TEST(HomeLayout, HiddenSidebarAndClosedPanelFreeTheirReserve) {
    HomeLayoutState s;
    s.sidebarVisible = false;
    EXPECT_DOUBLE_EQ(detailMaxWidth(800, s), 400);   // 800 - 400
    EXPECT_DOUBLE_EQ(sidebarMaxWidth(600, s), 200);  // the closed panel reserves nothing
}

TEST(HomeLayout, ClosedPanelKeepsItsSize) {
    HomeLayoutState s = rightPanelOpen();
    s = dragRightDetailDivider(s, -40, QSizeF(1400, 800));
    s.detailOpen = false;
    // An open panel would be cut to 240 here, since 700 - 400 - 224 leaves 76. The stored 320 has
    // to survive so that the panel reopens as the user left it.
    s = clampLayoutSizes(s, QSizeF(700, 800));  // not clamped while closed
    s.detailOpen = true;
    EXPECT_DOUBLE_EQ(s.detailWidth, 320);
}

TEST(HomeLayout, AreasOfTheWindow) {
    HomeLayoutState s = rightPanelOpen();
    const HomeGeometry g = computeHomeGeometry(s, QSizeF(1200, 800));
    EXPECT_EQ(g.header, QRectF(225, 0, 975, 40));  // 1 px right of the sidebar's edge
    EXPECT_EQ(g.sidebar, QRectF(0, 0, 224, 772));
    EXPECT_EQ(g.statusBar, QRectF(0, 772, 1200, 28));
    EXPECT_EQ(g.sidebarHandle, QRectF(221, 0, 7, 772));
    // The content runs under the header, from y 0, and loses the panel's width: 1200 - 224 - 280 =
    // 696.
    EXPECT_EQ(g.content, QRectF(224, 0, 696, 772));
    EXPECT_EQ(g.rightDetail, QRectF(920, 40, 280, 732));
    // Its right edge is 277 px from the window's right edge.
    EXPECT_EQ(g.rightHandle, QRectF(916, 40, 7, 732));

    s.sidebarVisible = false;
    s.detailOpen = false;
    const HomeGeometry bare = computeHomeGeometry(s, QSizeF(1200, 800));
    EXPECT_EQ(bare.header.left(), 0);
    EXPECT_TRUE(bare.sidebar.isEmpty());
    EXPECT_TRUE(bare.sidebarHandle.isEmpty());
    EXPECT_TRUE(bare.rightDetail.isEmpty());
    EXPECT_EQ(bare.content, QRectF(0, 0, 1200, 772));
}

TEST(HomeLayout, ContentRowsWithABottomPanel) {
    HomeLayoutState s;
    s.detailOpen = true;
    s.detailOnRight = false;
    // The rows stack from both ends: 40 px for the header, tab bar and banner from the top, panel
    // and divider from the bottom. The list takes the rest, 772 - 280 - 7 - 110 = 375.
    const ContentGeometry g = computeContentGeometry(s, QSizeF(900, 772), 40, 30);
    EXPECT_EQ(g.tabBar, QRectF(0, 40, 900, 40));
    EXPECT_EQ(g.banner, QRectF(0, 80, 900, 30));
    EXPECT_EQ(g.list, QRectF(0, 110, 900, 375));
    EXPECT_EQ(g.bottomHandle, QRectF(0, 485, 900, 7));
    EXPECT_EQ(g.bottomDetail, QRectF(0, 492, 900, 280));
}

}  // namespace
}  // namespace velmora
