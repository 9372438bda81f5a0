/*
 * Drives a real QWidget through the window control and checks both directions: bounds set on the
 * control reach the widget, and moves and maximize changes come back through the two callbacks.
 */
#include "platform/window_control.h"
#include "support/wait_until.h"

#include <QWidget>

#include <gtest/gtest.h>

namespace velmora {
namespace {

TEST(WidgetWindowControl, AppliesBoundsAndReportsWindowEvents) {
    QWidget widget;
    int moves = 0;
    std::vector<bool> maximized;
    auto control = makeWidgetWindowControl(
        &widget, {[&] { ++moves; }, [&](bool m) { maximized.push_back(m); }});
    // Fractions round to the nearest whole pixel: 900.4 becomes 900 and 500.6 becomes 501.
    control->setSize(QSizeF(900.4, 500.6));
    control->setPosition(QPointF(30, 40));
    EXPECT_EQ(widget.size(), QSize(900, 501));
    EXPECT_EQ(control->position(), QPointF(30, 40));
    EXPECT_FALSE(control->isVisible());

    widget.show();
    test::spinEventLoop();
    EXPECT_TRUE(control->isVisible());
    EXPECT_GT(moves, 0);
    control->maximize();
    // Event processing has to run before the recorded states are read.
    test::spinEventLoop();
    ASSERT_FALSE(maximized.empty());
    EXPECT_TRUE(maximized.back());
    widget.showNormal();
    test::spinEventLoop();
    EXPECT_FALSE(maximized.back());
    // Only changes are reported.
    for (size_t i = 1; i < maximized.size(); ++i)
        EXPECT_NE(maximized[i], maximized[i - 1]);
}

}  // namespace
}  // namespace velmora
