/*
 * Checks the arithmetic that places the ball, docks it to a screen edge, tucks it away and picks
 * its screen. Saved places count y down from the top left, while frames count y up and are
 * anchored at their lower left corner, so conversions flip y using the primary screen's height.
 * The functions under test take plain rectangles and screens, so no window is needed.
 */
#include "ball_geometry.h"

#include <gtest/gtest.h>

namespace velmora::host {
namespace {

// A 1440 × 900 primary with a 25-point menu bar at the top (y up: the visible frame ends at
// 875+25).
const BallScreen kPrimary{{0, 0, 1440, 900}, {0, 25, 1440, 875}};
// Sits directly to the right of the primary, covering x from 1440 to 3360.
const BallScreen kSecond{{1440, 0, 1920, 1080}, {1440, 0, 1920, 1050}};

TEST(BallGeometry, ResolveOrigin) {
    struct Case {
        const char* name;
        double x, y;
        QList<BallScreen> screens;
        // Flipping gives y = 900 - top - 72, as the origin is the window's lower corner: a top of
        // 200 becomes 628. Clamping always uses the primary, so x 2000 ends at 1440 - 72 = 1368
        // even with a second screen there.
        QPointF expected;
    } cases[] = {
        {"never placed: default place", -1, -1, {kPrimary}, {1360, 478}},
        {"x far right is clamped", 5000, 10, {kPrimary}, {1440 - 72, 900 - 10 - 72}},
        {"top-left y is flipped", 100, 200, {kPrimary}, {100, 900 - 200 - 72}},
        {"above the visible frame is clamped", 10, 0, {kPrimary}, {10, 900 - 72}},
        {"another screen's place lands on the primary",
         2000,
         500,
         {kPrimary, kSecond},
         {1368, 900 - 500 - 72}},
        {"no screen", 10, 10, {}, {0, 0}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(resolveOrigin(c.x, c.y, kBallWindowSize, c.screens), c.expected) << c.name;
}

TEST(BallGeometry, TopLeftPlaceInvertsResolveOrigin) {
    const UpRect frame{100, 628, 72, 72};
    // 900 - (628 + 72) = 200. The two functions undo each other only for places that need no
    // clamping.
    EXPECT_EQ(topLeftPlace(frame, {kPrimary}), QPointF(100, 200));
    EXPECT_EQ(resolveOrigin(100, 200, 72, {kPrimary}), QPointF(100, 628));
}

TEST(BallGeometry, DockEdgeAndTargets) {
    const UpRect& v = kPrimary.visible;
    struct Case {
        const char* name;
        UpRect frame;
        DockEdge edge;
        // A gap of 12 still docks and 13 does not; a ball past the edge docks too. Docking moves
        // only the axis towards the edge, and with no edge the origin is returned unchanged.
        QPointF docked;
    } cases[] = {
        {"10 from the left docks", {10, 400, 56, 56}, DockEdge::left, {0, 400}},
        {"13 from the left stays free", {13, 400, 56, 56}, DockEdge::none, {13, 400}},
        {"beyond the left edge docks", {-20, 400, 56, 56}, DockEdge::left, {0, 400}},
        {"right", {1440 - 56 - 12, 400, 56, 56}, DockEdge::right, {1440 - 56, 400}},
        {"top", {700, 900 - 56 - 3, 56, 56}, DockEdge::top, {700, 900 - 56}},
        {"no bottom edge", {700, 25 + 5, 56, 56}, DockEdge::none, {700, 30}},
        {"left wins over top", {5, 900 - 56 - 5, 56, 56}, DockEdge::left, {0, 900 - 61}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(dockEdgeFor(c.frame, v), c.edge) << c.name;
        EXPECT_EQ(dockedOrigin(c.edge, c.frame, v), c.docked) << c.name;
    }
}

TEST(BallGeometry, CollapseLeavesAStrip) {
    const UpRect& v = kPrimary.visible;
    const UpRect f{0, 400, 56, 56};
    // A quarter of the 56-point ball stays visible: -42 + 56 = 14.
    EXPECT_EQ(collapsedOrigin(DockEdge::left, f, v), QPointF(-42, 400));
    EXPECT_EQ(collapsedOrigin(DockEdge::right, f, v), QPointF(1440 - 14, 400));
    EXPECT_EQ(collapsedOrigin(DockEdge::top, f, v), QPointF(0, 900 - 14));
    // Expanding from the strip returns to the docked place.
    const UpRect strip = f.movedTo(collapsedOrigin(DockEdge::left, f, v));
    // The target is computed from the edge, not by undoing the shift, so it is the same from x -42
    // as from x 0.
    EXPECT_EQ(dockedOrigin(DockEdge::left, strip, v), QPointF(0, 400));
}

TEST(BallGeometry, DockScreen) {
    const QList<BallScreen> two{kPrimary, kSecond};
    struct Case {
        const char* name;
        UpRect rect;
        QList<BallScreen> screens;
        // The result is an index into the list. In the overlap case the centre is at (1454, -12),
        // below both screens; 14 points of width lie on the first and 42 on the second, so index 1
        // wins.
        std::optional<qsizetype> expected;
    } cases[] = {
        {"centre on the second screen", {1450, 300, 56, 56}, two, 1},
        {"centre on the first screen", {1400, 300, 56, 56}, two, 0},
        // A collapsed ball's centre is off every screen: the largest overlap decides.
        {"largest overlap", {1440 - 14, -40, 56, 56}, two, 1},
        {"no overlap keeps the first", {-500, -500, 56, 56}, two, 0},
        {"no screens", {0, 0, 56, 56}, {}, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(dockScreen(c.rect, c.screens), c.expected) << c.name;
}

TEST(BallGeometry, QtConversionRoundTrips) {
    const UpRect up{100, 628, 72, 72};
    // The new top is 900 - 628 - 72 = 200. The same flip converts back, and a rectangle of full
    // screen height maps to itself.
    const QRectF qt = toQtGlobal(up, 900);
    EXPECT_EQ(qt, QRectF(100, 200, 72, 72));
    EXPECT_EQ(fromQtGlobal(qt, 900), up);
    EXPECT_EQ(fromQtGlobal(QRectF(0, 0, 1440, 900), 900), (UpRect{0, 0, 1440, 900}));
}

}  // namespace
}  // namespace velmora::host
