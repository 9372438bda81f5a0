/*
 * Calls append a line to one ordered log, and some also change the state that the window reports
 * back. The test reads both, sets the state directly where it needs another start, and uses
 * raise() to play events coming from the desktop.
 */
#pragma once

#include "platform/window_manager.h"

#include <QStringList>

namespace velmora::test {

// A main window that records what is done to it ("show", "hide", "destroy", ...); installs
// itself as the window manager for its lifetime.
class FakeWindowManager final : public WindowManager {
public:
    FakeWindowManager() { setInstance(this); }
    ~FakeWindowManager() override {
        // If another manager has been installed meanwhile, it stays in place.
        if (instance() == this)
            setInstance(nullptr);
    }

    void setPreventClose(bool prevent) override {
        preventClose = prevent;
        // The flag is written as a number, so the entry reads "preventClose 1" or "preventClose
        // 0".
        calls << QStringLiteral("preventClose %1").arg(prevent);
    }
    bool isVisible() const override { return visible; }
    bool isMinimized() const override { return minimized; }
    void show() override {
        // Leaves `minimized` alone: a window minimized and then shown still reports itself as
        // minimized.
        visible = true;
        calls << QStringLiteral("show");
    }
    void hide() override {
        visible = false;
        calls << QStringLiteral("hide");
    }
    void focus() override { calls << QStringLiteral("focus"); }
    void minimize() override {
        minimized = true;
        calls << QStringLiteral("minimize");
    }
    void setShownInDock(bool shown) override { calls << QStringLiteral("dock %1").arg(shown); }
    void setTitleBarHidden() override { calls << QStringLiteral("titleBarHidden"); }
    void setBackgroundColor(const QColor& color) override {
        background = color;
        // Alpha comes first, so opaque red is logged as "background #ffff0000".
        calls << QStringLiteral("background ") + color.name(QColor::HexArgb);
    }
    void setMinimumSize(const QSize& size) override {
        calls << QStringLiteral("minimumSize %1x%2").arg(size.width()).arg(size.height());
    }
    void close() override {
        // Logged before the event, so whatever the listener does in response follows "close" in
        // the log. Without preventClose nothing else happens and the window stays visible until
        // hide() or destroy().
        calls << QStringLiteral("close");
        if (preventClose)
            emit windowEvent(WindowEvent::closeRequested);
    }
    void destroy() override {
        visible = false;
        calls << QStringLiteral("destroy");
    }

    void raise(WindowEvent event) { emit windowEvent(event); }

    bool preventClose = false;
    bool visible = true;
    bool minimized = false;
    QColor background;
    QStringList calls;
};

}  // namespace velmora::test
