/*
 * Computes where the ball stands, docks and hides, from rectangles alone and without any state. A
 * stored place becomes an origin in resolveOrigin and goes back through topLeftPlace. For docking,
 * dockScreen picks the screen, dockEdgeFor the edge, and dockedOrigin or collapsedOrigin the
 * resting place.
 */
#include "ball_geometry.h"

#include <algorithm>

namespace velmora::host {

namespace {

double overlapArea(const UpRect& a, const UpRect& b) {
    const double w = std::min(a.maxX(), b.maxX()) - std::max(a.minX, b.minX);
    const double h = std::min(a.maxY(), b.maxY()) - std::max(a.minY, b.minY);
    return w > 0 && h > 0 ? w * h : 0.0;
}

}  // namespace

QPointF resolveOrigin(double x, double y, double size, const QList<BallScreen>& screens) {
    if (screens.isEmpty())
        return {0, 0};
    const UpRect& v = screens.first().visible;
    if (x >= 0 && y >= 0) {
        // With a primary height of 1080 and a size of 72, a stored y of 50 becomes 1080 - 50 - 72
        // = 958. The inner max below keeps the upper bound from falling under the lower one when
        // the visible area is smaller than the ball.
        const double upY = screens.first().frame.height - y - size;
        return {std::min(std::max(x, v.minX), std::max(v.minX, v.maxX() - size)),
                std::min(std::max(upY, v.minY), std::max(v.minY, v.maxY() - size))};
    }
    return {v.maxX() - size - kDockMargin, v.maxY() - 0.4 * v.height - size};
}

QPointF topLeftPlace(const UpRect& frame, const QList<BallScreen>& screens) {
    if (screens.isEmpty())
        return {frame.minX, 0};
    return {frame.minX, screens.first().frame.height - frame.maxY()};
}

std::optional<qsizetype> dockScreen(const UpRect& rect, const QList<BallScreen>& screens) {
    if (screens.isEmpty())
        return std::nullopt;
    const QPointF centre = rect.centre();
    for (qsizetype i = 0; i < screens.size(); ++i) {
        if (screens[i].frame.contains(centre))
            return i;
    }
    qsizetype best = 0;
    double bestArea = overlapArea(rect, screens.first().frame);
    for (qsizetype i = 1; i < screens.size(); ++i) {
        const double area = overlapArea(rect, screens[i].frame);
        // Strictly greater, so without any overlap the first screen stays chosen.
        if (area > bestArea) {
            best = i;
            bestArea = area;
        }
    }
    return best;
}

DockEdge dockEdgeFor(const UpRect& f, const UpRect& v) {
    // The distance is signed, so a ball pushed past the edge docks too. In a top corner the side
    // wins over the top.
    if (f.minX - v.minX <= kDockSnapThreshold)
        return DockEdge::left;
    if (v.maxX() - f.maxX() <= kDockSnapThreshold)
        return DockEdge::right;
    if (v.maxY() - f.maxY() <= kDockSnapThreshold)
        return DockEdge::top;
    return DockEdge::none;
}

QPointF dockedOrigin(DockEdge edge, const UpRect& f, const UpRect& v) {
    switch (edge) {
        case DockEdge::left:
            return {v.minX, f.minY};
        case DockEdge::right:
            return {v.maxX() - f.width, f.minY};
        case DockEdge::top:
            // The width stands in for the height, so the frame must be square.
            return {f.minX, v.maxY() - f.width};
        case DockEdge::none:
            break;
    }
    return {f.minX, f.minY};
}

QPointF collapsedOrigin(DockEdge edge, const UpRect& f, const UpRect& v) {
    switch (edge) {
        case DockEdge::left:
            // For a 72 wide ball at a left edge of 0 this gives -58, leaving 14 points showing.
            return {v.minX - f.width + kDockRevealWidth, f.minY};
        case DockEdge::right:
            return {v.maxX() - kDockRevealWidth, f.minY};
        case DockEdge::top:
            return {f.minX, v.maxY() - kDockRevealWidth};
        case DockEdge::none:
            break;
    }
    return {f.minX, f.minY};
}

QRectF toQtGlobal(const UpRect& r, double primaryHeight) {
    return {r.minX, primaryHeight - r.maxY(), r.width, r.height};
}

UpRect fromQtGlobal(const QRectF& r, double primaryHeight) {
    return {r.x(), primaryHeight - r.y() - r.height(), r.width(), r.height()};
}

}  // namespace velmora::host
