/*
 * Calls from the application only update plain fields and counters, while the test's own methods
 * travel the other way and fire the callbacks stored by setEvents(). Before those are set, clicks
 * and menu choices have no effect.
 */
#pragma once

#include "platform/tray_icon.h"

#include <QStringList>

namespace velmora::test {

// A tray that keeps its icon, tool tip and menu and lets the test click; installs itself for its
// lifetime.
class FakeTrayIcon final : public TrayIcon {
public:
    FakeTrayIcon() { setInstance(this); }
    ~FakeTrayIcon() override { setInstance(nullptr); }

    void setIcon(const QString& assetPath, bool isTemplate) override {
        icon = assetPath;
        templateIcon = isTemplate;
        shown = true;
    }
    void setToolTip(const QString& text) override { toolTip = text; }
    void setMenu(const QList<TrayMenuItem>& items) override {
        menu = items;
        // Counts each call, even with an unchanged menu, so a test can detect needless rebuilds.
        ++menuSets;
    }
    void popUpMenu() override { ++popUps; }
    void setEvents(TrayEvents e) override { events = std::move(e); }
    bool isAvailable() const override { return available; }
    void showMessage(const QString& title, const QString& body) override {
        messages << title + QStringLiteral(": ") + body;
    }
    void destroy() override {
        // Icon, tool tip and menu keep their last values; only this flag tells that the tray is
        // gone.
        shown = false;
        ++destroys;
    }

    void leftClick() {
        if (events.leftMouseDown)
            events.leftMouseDown();
    }
    // The desktop's tray host starts or ends.
    void setAvailable(bool now) {
        // Stored before the event fires, so a handler that asks isAvailable() gets the new state.
        available = now;
        if (events.availabilityChanged)
            events.availabilityChanged(now);
    }
    // The key is passed on without checking that the current menu contains it.
    void choose(const QString& key) {
        if (events.menuItemClicked)
            events.menuItemClicked(key);
    }

    QString icon;
    bool templateIcon = false;
    bool shown = false;
    QString toolTip;
    QList<TrayMenuItem> menu;
    int menuSets = 0;
    int popUps = 0;
    int destroys = 0;
    bool available = true;
    QStringList messages;
    TrayEvents events;
};

}  // namespace velmora::test
