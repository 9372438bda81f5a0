/*
 * Checks placePopover with a table of anchors in one 800 by 600 window, comparing the corner
 * exactly and then testing the bounds by themselves. The cases cover open space, a shift along an
 * edge, a flip to the opposite side and a box too tall for either side.
 */
#include "widgets/kit/kit_overlays.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

// A popover never leaves the window, whichever edge its anchor sits against.
TEST(PopoverPlacement, StaysInsideTheWindowOnAllFourSides) {
    const QSizeF window(800, 600);
    const QSizeF box(240, 180);
    struct Case {
        const char* name;
        QRectF anchor;
        QSizeF size;
        PopoverPlacement placement;
        QPointF expected;
    };
    const PopoverPlacement below{};
    const PopoverPlacement above{PopoverSide::above, PopoverAlign::end, 6, 4};
    const PopoverPlacement centred{PopoverSide::below, PopoverAlign::center, 6, 4};
    // With a gap of 6 and a margin of 4, the right edge gives 800 - 240 - 4 = 556 and the bottom
    // flip gives 560 - 6 - 180 = 374.
    for (const Case& c : {
             Case{"open space", QRectF(100, 100, 40, 20), box, below, {100, 126}},
             Case{"right edge", QRectF(760, 100, 40, 20), box, below, {556, 126}},
             Case{"left edge, centred", QRectF(0, 100, 40, 20), box, centred, {4, 126}},
             Case{"top edge, above", QRectF(600, 0, 40, 20), box, above, {400, 26}},
             Case{"bottom edge flips above", QRectF(100, 560, 40, 20), box, below, {100, 374}},
             Case{"taller than the window",
                  QRectF(100, 300, 40, 20),
                  QSizeF(240, 700),
                  below,
                  {100, 4}},
         }) {
        const QSizeF size = c.size;
        const QRectF r = placePopover(c.anchor, size, window, c.placement);
        EXPECT_EQ(r.topLeft(), c.expected) << c.name;
        EXPECT_GE(r.left(), 4) << c.name;
        EXPECT_GE(r.top(), 4) << c.name;
        // A box 700 high exceeds 600 - 8, so only its left and top are held to the margin.
        if (size.height() <= window.height() - 8) {
            EXPECT_LE(r.right(), window.width() - 4) << c.name;
            EXPECT_LE(r.bottom(), window.height() - 4) << c.name;
        }
    }
}

}  // namespace
}  // namespace velmora
