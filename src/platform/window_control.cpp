/*
 * Reads and sets a top-level widget's bounds and watches its events to report moves, resizes and
 * changes of the maximised state. The widget is not owned: a QPointer goes null when it is
 * destroyed, after which queries give false or empty values and the setters do nothing. The event
 * filter lets the events pass on to the widget.
 */
#include "platform/window_control.h"

#include <QEvent>
#include <QPointer>
#include <QScreen>
#include <QWidget>

#include <cmath>

namespace velmora {

namespace {

class WidgetWindowControl final : public QObject, public WindowControl {
public:
    WidgetWindowControl(QWidget* window, WindowEvents events)
        : window_(window), events_(std::move(events)) {
        if (window_) {
            maximized_ = window_->isMaximized();
            window_->installEventFilter(this);
        }
    }
    ~WidgetWindowControl() override {
        if (window_)
            window_->removeEventFilter(this);
    }

    bool isVisible() const override { return window_ && window_->isVisible(); }
    bool isMinimized() const override { return window_ && window_->isMinimized(); }
    QPointF position() const override { return window_ ? QPointF(window_->pos()) : QPointF(); }
    QSizeF size() const override { return window_ ? QSizeF(window_->size()) : QSizeF(); }
    // Rounds to the nearest pixel: a width of 1279.6 becomes 1280, where a plain conversion would
    // cut it to 1279.
    void setSize(const QSizeF& size) override {
        if (window_)
            window_->resize(std::lround(size.width()), std::lround(size.height()));
    }
    void setPosition(const QPointF& topLeft) override {
        if (window_)
            window_->move(std::lround(topLeft.x()), std::lround(topLeft.y()));
    }
    void center() override {
        if (!window_)
            return;
        QScreen* screen = window_->screen();
        if (!screen)
            return;
        // The frame with its borders is centred, not the content alone, because move() places the
        // frame's corner. In a free area of 1920 by 1040 at the origin, a frame of 800 by 600 goes
        // to (560, 220).
        QRect frame = window_->frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        window_->move(frame.topLeft());
    }
    // Adds the flag to the present state, so the window's other state flags are kept.
    void maximize() override {
        if (window_)
            window_->setWindowState(window_->windowState() | Qt::WindowMaximized);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != window_)
            return false;
        switch (event->type()) {
            case QEvent::Move:
            case QEvent::Resize:
                if (events_.movedOrResized)
                    events_.movedOrResized();
                break;
            case QEvent::WindowStateChange:
                // The same event comes for minimising and full screen, so only a difference from
                // the last known value is reported.
                if (const bool now = window_->isMaximized(); now != maximized_) {
                    maximized_ = now;
                    if (events_.maximizedChanged)
                        events_.maximizedChanged(now);
                }
                break;
            default:
                break;
        }
        return false;
    }

private:
    QPointer<QWidget> window_;
    WindowEvents events_;
    bool maximized_ = false;
};

}  // namespace

std::unique_ptr<WindowControl> makeWidgetWindowControl(QWidget* window, WindowEvents events) {
    return std::make_unique<WidgetWindowControl>(window, std::move(events));
}

}  // namespace velmora
