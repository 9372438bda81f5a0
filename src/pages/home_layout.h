// The main window's layout as plain geometry: the sizes of the resizable areas, their clamps, the
// divider drags and the rectangles of every area, all in logical pixels. The home page places its
// widgets from these rectangles; tests check the rules without a window.
#pragma once

#include <QRectF>
#include <QSizeF>

namespace velmora {

struct HomeLayoutState {
    double sidebarWidth = 224;
    bool sidebarVisible = true;
    bool detailOpen = false;
    bool detailOnRight = true;
    double detailWidth = 280;
    double detailHeight = 280;

    bool detailAtRight() const { return detailOpen && detailOnRight; }
    bool detailBelow() const { return detailOpen && !detailOnRight; }
};

namespace home_layout {
constexpr double kHeaderHeight = 40;
constexpr double kStatusBarHeight = 28;
constexpr double kHandleThickness = 7;
constexpr double kSidebarMin = 180;
constexpr double kSidebarMax = 320;
constexpr double kDetailWidthMin = 240;
constexpr double kDetailWidthMax = 420;
constexpr double kDetailHeightMin = 200;
constexpr double kDetailHeightMax = 400;
// Width the content area keeps beside the sidebar and the right panel.
constexpr double kContentReserve = 400;
// Height taken by the header, the tab bar and the status bar above and below a bottom panel.
constexpr double kDetailHeightReserve = 122;
}  // namespace home_layout

// The upper bounds; the lower bound wins over the formula in a narrow window.
double sidebarMaxWidth(double windowWidth, const HomeLayoutState& state);
double detailMaxWidth(double windowWidth, const HomeLayoutState& state);
double detailMaxHeight(double windowHeight);

// The sizes clamped for a window: sidebar first, then the open panel.
HomeLayoutState clampLayoutSizes(HomeLayoutState state, const QSizeF& window);

// One drag step of each divider; `delta` is positive to the right or downwards.
HomeLayoutState dragSidebarDivider(HomeLayoutState state, double delta, const QSizeF& window);
HomeLayoutState dragRightDetailDivider(HomeLayoutState state, double delta, const QSizeF& window);
HomeLayoutState dragBottomDetailDivider(HomeLayoutState state, double delta, const QSizeF& window);

// Where every area of the task view goes. Empty rectangles are areas that are not shown.
struct HomeGeometry {
    QRectF titleDrag;
    QRectF sidebar;
    QRectF content;
    QRectF header;
    QRectF statusBar;
    QRectF sidebarHandle;
    QRectF rightHandle;
    // The right panel's column starts under the header; the panel sits below the 40 px gap.
    QRectF rightDetail;
};

// `state` must be clamped for `window` already.
HomeGeometry computeHomeGeometry(const HomeLayoutState& state, const QSizeF& window);

// Inside the content area: the stacked rows under the header gap.
struct ContentGeometry {
    QRectF tabBar;
    QRectF banner;
    QRectF list;
    QRectF bottomHandle;
    QRectF bottomDetail;
};

ContentGeometry computeContentGeometry(const HomeLayoutState& state, const QSizeF& content,
                                       double tabBarHeight, double bannerHeight);

}  // namespace velmora
