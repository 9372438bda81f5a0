// The main window as the window manager sees it: what saving and restoring its bounds needs.
// Positions and sizes are logical pixels; the position is the frame's top-left corner.
#pragma once

#include <QPointF>
#include <QSizeF>

#include <functional>
#include <memory>

class QWidget;

namespace velmora {

class WindowControl {
public:
    virtual ~WindowControl() = default;
    virtual bool isVisible() const = 0;
    virtual bool isMinimized() const = 0;
    virtual QPointF position() const = 0;
    virtual QSizeF size() const = 0;
    virtual void setSize(const QSizeF& size) = 0;
    virtual void setPosition(const QPointF& topLeft) = 0;
    // Centres the window on its screen.
    virtual void center() = 0;
    virtual void maximize() = 0;
};

// What the window reports back: moves and resizes, and entering or leaving the maximised state.
struct WindowEvents {
    std::function<void()> movedOrResized;
    std::function<void(bool maximized)> maximizedChanged;
};

// A top-level widget as a WindowControl; `events` are delivered while the control lives.
std::unique_ptr<WindowControl> makeWidgetWindowControl(QWidget* window, WindowEvents events = {});

}  // namespace velmora
