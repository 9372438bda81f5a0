/*
 * Computes the main window's rectangles from a layout state and a window size, with no widget
 * involved. Sizes are first bounded by clampLayoutSizes or a drag function, whose width limits
 * depend on what the neighbouring areas take, and the resulting state goes to computeHomeGeometry.
 * The size of its content rectangle is the input of computeContentGeometry, whose results are
 * relative to the content area's own corner.
 */
#include "pages/home_layout.h"

#include <algorithm>

namespace velmora {

using namespace home_layout;

namespace {

// Unlike std::clamp, a lower bound above the upper one wins.
double clampLowWins(double value, double low, double high) {
    // With value 300, low 180 and high 120, the inner minimum gives 120 and the outer maximum 180.
    return std::max(low, std::min(value, high));
}

}  // namespace

double sidebarMaxWidth(double windowWidth, const HomeLayoutState& state) {
    // In a 1000 px window with a 280 px panel at the right, 1000 - 680 leaves 320 for the sidebar.
    // At 800 px the formula gives 120 and the minimum of 180 wins.
    const double reserve = kContentReserve + (state.detailAtRight() ? state.detailWidth : 0);
    return clampLowWins(windowWidth - reserve, kSidebarMin, kSidebarMax);
}

double detailMaxWidth(double windowWidth, const HomeLayoutState& state) {
    const double reserve = kContentReserve + (state.sidebarVisible ? state.sidebarWidth : 0);
    return clampLowWins(windowWidth - reserve, kDetailWidthMin, kDetailWidthMax);
}

double detailMaxHeight(double windowHeight) {
    return clampLowWins(windowHeight - kDetailHeightReserve, kDetailHeightMin, kDetailHeightMax);
}

HomeLayoutState clampLayoutSizes(HomeLayoutState state, const QSizeF& window) {
    // The sidebar is limited against the panel's old width, and the panel then against the
    // sidebar's new one. With 900 px, a 320 px sidebar and a 420 px right panel, the sidebar
    // becomes 180 and the panel 900 - 580 = 320, which leaves 400 for the content.
    state.sidebarWidth =
        clampLowWins(state.sidebarWidth, kSidebarMin, sidebarMaxWidth(window.width(), state));
    if (state.detailAtRight()) {
        state.detailWidth =
            clampLowWins(state.detailWidth, kDetailWidthMin, detailMaxWidth(window.width(), state));
    }
    if (state.detailBelow()) {
        state.detailHeight =
            clampLowWins(state.detailHeight, kDetailHeightMin, detailMaxHeight(window.height()));
    }
    return state;
}

HomeLayoutState dragSidebarDivider(HomeLayoutState state, double delta, const QSizeF& window) {
    state.sidebarWidth = clampLowWins(state.sidebarWidth + delta, kSidebarMin,
                                      sidebarMaxWidth(window.width(), state));
    return state;
}

HomeLayoutState dragRightDetailDivider(HomeLayoutState state, double delta, const QSizeF& window) {
    // Subtracted because the panel lies to the right of its divider: moving the divider right
    // makes the panel narrower.
    state.detailWidth = clampLowWins(state.detailWidth - delta, kDetailWidthMin,
                                     detailMaxWidth(window.width(), state));
    return state;
}

HomeLayoutState dragBottomDetailDivider(HomeLayoutState state, double delta, const QSizeF& window) {
    state.detailHeight = clampLowWins(state.detailHeight - delta, kDetailHeightMin,
                                      detailMaxHeight(window.height()));
    return state;
}

HomeGeometry computeHomeGeometry(const HomeLayoutState& state, const QSizeF& window) {
    const double w = window.width();
    const double h = window.height();
    const double bodyHeight = std::max(0.0, h - kStatusBarHeight);
    const double sidebarW = state.sidebarVisible ? state.sidebarWidth : 0;
    const double rightW = state.detailAtRight() ? state.detailWidth : 0;

    HomeGeometry g;
    g.titleDrag = QRectF(0, 0, w, kHeaderHeight);
    g.statusBar = QRectF(0, bodyHeight, w, kStatusBarHeight);
    if (state.sidebarVisible) {
        g.sidebar = QRectF(0, 0, sidebarW, bodyHeight);
        g.sidebarHandle =
            QRectF(sidebarW - 3, 0, kHandleThickness, std::max(0.0, h - kStatusBarHeight));
    }
    g.content = QRectF(sidebarW, 0, std::max(0.0, w - sidebarW - rightW), bodyHeight);
    // Starts 1 px further right, so that the header does not cover the line on the content's left
    // edge.
    const double headerLeft = state.sidebarVisible ? sidebarW + 1 : 0;
    g.header = QRectF(headerLeft, 0, std::max(0.0, w - headerLeft), kHeaderHeight);
    if (state.detailAtRight()) {
        g.rightDetail =
            QRectF(w - rightW, kHeaderHeight, rightW, std::max(0.0, bodyHeight - kHeaderHeight));
        // The handle reaches 3 px into the panel and 4 px into the content: with w = 1000 and a
        // 280 px panel it spans 716 to 723 around the edge at 720.
        const double handleRight = w - (rightW - 3);
        g.rightHandle = QRectF(handleRight - kHandleThickness, kHeaderHeight, kHandleThickness,
                               std::max(0.0, h - kStatusBarHeight - kHeaderHeight));
    }
    return g;
}

ContentGeometry computeContentGeometry(const HomeLayoutState& state, const QSizeF& content,
                                       double tabBarHeight, double bannerHeight) {
    const double w = content.width();
    ContentGeometry g;
    double y = kHeaderHeight;
    g.tabBar = QRectF(0, y, w, tabBarHeight);
    y += tabBarHeight;
    g.banner = QRectF(0, y, w, bannerHeight);
    y += bannerHeight;
    const double bottom = state.detailBelow() ? kHandleThickness + state.detailHeight : 0;
    // For a 600 px high area with a 36 px tab bar, no banner and a 280 px panel below, this is 600
    // - 76 - 287 = 237.
    const double listHeight = std::max(0.0, content.height() - y - bottom);
    g.list = QRectF(0, y, w, listHeight);
    y += listHeight;
    if (state.detailBelow()) {
        g.bottomHandle = QRectF(0, y, w, kHandleThickness);
        g.bottomDetail = QRectF(0, y + kHandleThickness, w, state.detailHeight);
    }
    return g;
}

}  // namespace velmora
