#pragma once

// The ball's placement rules, as pure functions. They work in "up" coordinates: global points
// with y growing upwards from the bottom of the primary screen, which keeps the edge rules
// symmetric with the way positions are stored. `toQtGlobal`/`fromQtGlobal` are the only bridge
// to Qt's y-down global coordinates.

#include <QList>
#include <QPointF>
#include <QRectF>

#include <optional>

namespace velmora::host {

inline constexpr double kBallWindowSize = 72.0;
inline constexpr double kBallHitRadius = 28.0;
inline constexpr double kDragThreshold = 4.0;
inline constexpr double kDockMargin = 8.0;
inline constexpr double kDockSnapThreshold = 12.0;
inline constexpr double kDockRevealWidth = 14.0;

// A rectangle with y upwards: (minX, minY) is its bottom-left corner.
struct UpRect {
    double minX = 0, minY = 0, width = 0, height = 0;

    double maxX() const { return minX + width; }
    double maxY() const { return minY + height; }
    QPointF centre() const { return {minX + width / 2, minY + height / 2}; }
    bool contains(QPointF p) const {
        return p.x() >= minX && p.x() <= maxX() && p.y() >= minY && p.y() <= maxY();
    }
    UpRect movedTo(QPointF origin) const { return {origin.x(), origin.y(), width, height}; }
    bool operator==(const UpRect&) const = default;
};

struct BallScreen {
    UpRect frame;
    UpRect visible;  // without panels and docks
};

enum class DockEdge { none, left, right, top };

// The ball's origin for a stored top-left place (x, y); negative means "never placed". The
// first screen is the primary one.
QPointF resolveOrigin(double x, double y, double size, const QList<BallScreen>& screens);

// The stored top-left place of a frame: x unchanged, y measured down from the primary's top.
QPointF topLeftPlace(const UpRect& frame, const QList<BallScreen>& screens);

// The screen holding the rectangle's centre, else the one it overlaps most (ties keep the
// earlier), else none when there are no screens.
std::optional<qsizetype> dockScreen(const UpRect& rect, const QList<BallScreen>& screens);

DockEdge dockEdgeFor(const UpRect& frame, const UpRect& visible);
// Where a ball docked to `edge` rests expanded, and where it hides collapsed.
QPointF dockedOrigin(DockEdge edge, const UpRect& frame, const UpRect& visible);
QPointF collapsedOrigin(DockEdge edge, const UpRect& frame, const UpRect& visible);

// Qt's global coordinates have y downwards from the top of the primary screen.
QRectF toQtGlobal(const UpRect& rect, double primaryHeight);
UpRect fromQtGlobal(const QRectF& rect, double primaryHeight);

}  // namespace velmora::host
