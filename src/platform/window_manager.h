// The window-management layer over the main window: show, hide, focus, minimise, leave or
// rejoin the Dock, the window set-up of start-up, a close button that only asks, and the
// window's events.
#pragma once

#include <QColor>
#include <QObject>
#include <QSize>

#include <memory>

class QWidget;

namespace velmora {

enum class WindowEvent {
    moved,
    resized,
    maximized,
    unmaximized,
    restored,
    minimized,
    focused,
    blurred,
    closeRequested
};

class WindowManager : public QObject {
    Q_OBJECT
public:
    // With prevent-close on, closing the window raises closeRequested instead of closing it.
    virtual void setPreventClose(bool prevent) = 0;
    virtual bool isVisible() const = 0;
    virtual bool isMinimized() const = 0;
    virtual void show() = 0;
    virtual void hide() = 0;
    virtual void focus() = 0;
    virtual void minimize() = 0;
    // The application's Dock presence (macOS); nothing elsewhere, where a hidden window already
    // leaves the task bar.
    virtual void setShownInDock(bool shown) = 0;
    // The title bar hidden with the window's own buttons kept (macOS); the system frame elsewhere.
    virtual void setTitleBarHidden() = 0;
    virtual void setBackgroundColor(const QColor& color) = 0;
    virtual void setMinimumSize(const QSize& size) = 0;
    // Asks the window to close, as its close button does.
    virtual void close() = 0;
    // Closes the window for good, whatever prevent-close says.
    virtual void destroy() = 0;

    // The main instance's window manager; nullptr before start-up made one.
    static WindowManager* instance();
    static void setInstance(WindowManager* manager);

signals:
    void windowEvent(velmora::WindowEvent event);
};

// The layer over a top-level widget.
std::unique_ptr<WindowManager> makeWidgetWindowManager(QWidget* window);

}  // namespace velmora
