/*
 * Drives a top-level widget and turns its events into windowEvent signals through an event filter.
 * Closing is where the pieces meet: `preventClose_` turns a close into a closeRequested signal,
 * and `destroying_` overrides that. The widget is held by a QPointer and not owned, so calls after
 * its end do nothing.
 */
#include "platform/window_manager.h"

#include <QCloseEvent>
#include <QEvent>
#include <QPalette>
#include <QPointer>
#include <QWidget>
#include <QWindowStateChangeEvent>

namespace velmora {

namespace {

// The shared instance as a plain pointer that owns nothing; a WidgetWindowManager held here takes
// itself out when destroyed.
WindowManager*& current() {
    static WindowManager* manager = nullptr;
    return manager;
}

class WidgetWindowManager final : public WindowManager {
public:
    // `window` must not be null: the filter is installed on it without a check.
    explicit WidgetWindowManager(QWidget* window) : window_(window) {
        window_->installEventFilter(this);
    }
    ~WidgetWindowManager() override {
        if (window_)
            window_->removeEventFilter(this);
        // Only when this is still the current one: another manager set since then stays in place.
        if (current() == this)
            current() = nullptr;
    }

    void setPreventClose(bool prevent) override { preventClose_ = prevent; }
    bool isVisible() const override { return window_ && window_->isVisible(); }
    bool isMinimized() const override { return window_ && window_->isMinimized(); }
    void show() override {
        if (!window_)
            return;
        // Only the minimised flag is cleared, so a window that was maximised before comes back
        // maximised.
        if (window_->isMinimized())
            window_->setWindowState(window_->windowState() & ~Qt::WindowMinimized);
        window_->show();
    }
    void hide() override {
        if (window_)
            window_->hide();
    }
    void focus() override {
        if (!window_)
            return;
        window_->raise();
        window_->activateWindow();
    }
    void minimize() override {
        if (window_)
            window_->showMinimized();
    }
    void setShownInDock(bool) override {}
    void setTitleBarHidden() override {}
    void setBackgroundColor(const QColor& color) override {
        if (!window_)
            return;
        // Works on a copy of the present palette, so the other roles keep their colours.
        QPalette palette = window_->palette();
        palette.setColor(QPalette::Window, color);
        window_->setPalette(palette);
        window_->setAutoFillBackground(true);
    }
    void setMinimumSize(const QSize& size) override {
        if (window_)
            window_->setMinimumSize(size);
    }
    void close() override {
        if (window_)
            window_->close();
    }
    void destroy() override {
        // Set before close(), which sends the Close event through eventFilter before it returns.
        // It is not cleared again, so later closes go through as well.
        destroying_ = true;
        if (window_)
            window_->close();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != window_)
            return false;
        switch (event->type()) {
            case QEvent::Close:
                if (preventClose_ && !destroying_) {
                    // Ignoring the event makes close() leave the window open, and returning true
                    // keeps it from the widget, whose own handler could accept it again.
                    event->ignore();
                    emit windowEvent(WindowEvent::closeRequested);
                    return true;
                }
                break;
            case QEvent::Move:
                emit windowEvent(WindowEvent::moved);
                break;
            case QEvent::Resize:
                emit windowEvent(WindowEvent::resized);
                break;
            case QEvent::WindowActivate:
                emit windowEvent(WindowEvent::focused);
                break;
            case QEvent::WindowDeactivate:
                emit windowEvent(WindowEvent::blurred);
                break;
            case QEvent::WindowStateChange: {
                const Qt::WindowStates before =
                    static_cast<QWindowStateChangeEvent*>(event)->oldState();
                const Qt::WindowStates now = window_->windowState();
                // The first match wins, so one change gives at most one signal. A maximised window
                // that is minimised keeps its maximised flag and gives minimized; brought back, it
                // has lost only the minimised flag, which gives restored. Going from minimised to
                // newly maximised gives maximized, not restored.
                if ((now & Qt::WindowMinimized) && !(before & Qt::WindowMinimized)) {
                    emit windowEvent(WindowEvent::minimized);
                } else if ((now & Qt::WindowMaximized) && !(before & Qt::WindowMaximized)) {
                    emit windowEvent(WindowEvent::maximized);
                } else if (!(now & Qt::WindowMaximized) && (before & Qt::WindowMaximized)) {
                    emit windowEvent(WindowEvent::unmaximized);
                } else if (!(now & Qt::WindowMinimized) && (before & Qt::WindowMinimized)) {
                    emit windowEvent(WindowEvent::restored);
                }
                break;
            }
            default:
                break;
        }
        return false;
    }

private:
    QPointer<QWidget> window_;
    bool preventClose_ = false;
    bool destroying_ = false;
};

}  // namespace

WindowManager* WindowManager::instance() {
    return current();
}

void WindowManager::setInstance(WindowManager* manager) {
    current() = manager;
}

// The caller owns the manager, which does not become the shared instance until setInstance is
// called with it.
std::unique_ptr<WindowManager> makeWidgetWindowManager(QWidget* window) {
    return std::make_unique<WidgetWindowManager>(window);
}

}  // namespace velmora
