// The host's floating ball: a small frameless window that shows the picture the client pushes,
// answers the client's calls on the ball channel, turns presses into clicks or drags, docks at
// screen edges and tucks away there, and passes drops on to the client.
#pragma once

#include "ball_drop.h"
#include "ball_geometry.h"
#include "platform/method_channel.h"

#include <QImage>
#include <QMenu>
#include <QPointer>
#include <QVariant>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

namespace velmora::host {

class FloatingBallPanel;

// What the panel needs from the desktop; tests give fakes.
struct BallPanelEnv {
    // Runs `fn` after `ms` on the GUI thread.
    std::function<void(int ms, std::function<void()> fn)> schedule;
    // Primary first, in the panel's "up" coordinates.
    std::function<QList<BallScreen>()> screens;
    // The pointer in Qt global coordinates.
    std::function<QPoint()> pointer;
    // A call to the client, fire and forget.
    std::function<void(const QString& method, const QVariant& args)> notifyClient;
    // Wayland has no global window positions: drags go to the compositor, docking is off.
    bool globalPositions = true;
    // Whether the desktop composites translucent windows; without, the ball is shaped to its
    // picture. Unset: composited.
    std::function<bool()> composited;
};

// The real desktop: Qt's screens and pointer, QTimer; `globalPositions` off on Wayland.
BallPanelEnv desktopBallPanelEnv(std::function<void(const QString&, const QVariant&)> notify);

class BallView : public QWidget {
public:
    explicit BallView(FloatingBallPanel& panel);

    // Keeps the previous picture when the bytes are short or the size overflows.
    bool setBitmap(const QByteArray& bytes, qint64 width, qint64 height, double scale);
    const QImage& image() const { return image_; }
    // Without a compositor only the picture's opaque part is the window (a shape mask), so the
    // corners show the desktop and take no clicks.
    void setShaped(bool shaped);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    bool inHitCircle(QPointF local) const;
    void applyShape();

    FloatingBallPanel& panel_;
    QImage image_;
    bool shaped_ = false;
    std::optional<QPointF> anchorPointer_;
    QPoint anchorOrigin_;
    bool pressed_ = false;
    bool dragging_ = false;
};

class FloatingBallPanel {
public:
    explicit FloatingBallPanel(BallPanelEnv env);
    ~FloatingBallPanel();
    FloatingBallPanel(const FloatingBallPanel&) = delete;
    FloatingBallPanel& operator=(const FloatingBallPanel&) = delete;

    // One call of the client on the ball channel.
    void handle(const QString& method, const QVariant& args, const MethodReply& reply);

    BallView* view() const { return view_.get(); }
    QMenu* menu() const { return menu_; }
    DockEdge dockEdge() const { return dockEdge_; }
    bool isCollapsed() const { return collapsed_; }
    bool collapsePending() const { return collapsePending_; }
    bool menuOpen() const { return menu_ && menu_->isVisible(); }
    bool globalPositions() const { return env_.globalPositions; }

    // In "up" coordinates.
    UpRect frame() const;
    void setFrameOrigin(QPointF upOrigin);

    // Docking, driven by the view.
    void evaluateDock();
    void scheduleCollapse();
    void cancelCollapse();
    void expandIfCollapsed();
    void undock();
    void notifyBallMoved();
    void notifyClient(const QString& method, const QVariant& args = {});

private:
    void handlePushBitmap(const QVariant& args, const MethodReply& reply);
    void handleShowBall(const QVariant& args);
    void handleShowContextMenu(const QVariant& args, const MethodReply& reply);
    void destroyBall();
    BallView& ensurePanel();
    void performCollapse();
    void animateFrameOrigin(QPointF target);
    std::optional<BallScreen> screenOf(const UpRect& frame) const;
    double primaryHeight() const;
    bool pointerOnBall() const;
    bool composited() const { return !env_.composited || env_.composited(); }

    BallPanelEnv env_;
    std::unique_ptr<BallView> view_;
    QPointer<QMenu> menu_;
    DockEdge dockEdge_ = DockEdge::none;
    bool collapsed_ = false;
    bool collapsePending_ = false;
    // Raised to cancel what was scheduled before: a pending collapse, a running move.
    int collapseTicket_ = 0;
    int moveTicket_ = 0;
};

}  // namespace velmora::host
