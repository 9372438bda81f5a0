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
        ++menuSets;
    }
    void popUpMenu() override { ++popUps; }
    void setEvents(TrayEvents e) override { events = std::move(e); }
    void destroy() override {
        shown = false;
        ++destroys;
    }

    void leftClick() {
        if (events.leftMouseDown)
            events.leftMouseDown();
    }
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
    TrayEvents events;
};

}  // namespace velmora::test
