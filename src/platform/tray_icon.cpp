/*
 * Puts the application's icon, tool tip and menu into the desktop's tray and passes clicks back
 * through the callbacks in `events_`. The QSystemTrayIcon is made by the first call that needs it
 * and the tray watcher by the first isAvailable call, so changes of availability are reported only
 * after that call. Callers reach one shared object through TrayIcon::instance, which prefers an
 * installed replacement.
 */
#include "platform/tray_icon.h"

#include "platform/tray_watcher.h"

#include <QAction>
#include <QIcon>
#include <QMenu>
#include <QSystemTrayIcon>

#include <memory>

namespace velmora {

namespace {

class QtTrayIcon final : public TrayIcon {
public:
    void setIcon(const QString& assetPath, bool isTemplate) override {
        QIcon icon(assetPath);
        icon.setIsMask(isTemplate);
        tray().setIcon(icon);
        tray().show();
    }
    void setToolTip(const QString& text) override { tray().setToolTip(text); }
    // Builds a whole new menu from the list rather than editing the old one. A click hands back
    // the item's key alone, not the tick a checkbox then shows.
    void setMenu(const QList<TrayMenuItem>& items) override {
        auto menu = std::make_unique<QMenu>();
        for (const TrayMenuItem& item : items) {
            if (item.kind == TrayMenuItem::Kind::separator) {
                menu->addSeparator();
                continue;
            }
            QAction* action = menu->addAction(item.label);
            action->setEnabled(item.enabled);
            if (item.kind == TrayMenuItem::Kind::checkbox) {
                action->setCheckable(true);
                action->setChecked(item.checked);
            }
            // A copy, since the click comes long after this call and its list have ended.
            const QString key = item.key;
            QObject::connect(action, &QAction::triggered, action, [this, key] {
                if (events_.menuItemClicked)
                    events_.menuItemClicked(key);
            });
        }
        // QSystemTrayIcon does not own its context menu, so `menu_` keeps it alive. The tray gets
        // the new menu before the old one is let go and so never points at a deleted one.
        tray().setContextMenu(menu.get());
        release(std::move(menu_));
        menu_ = std::move(menu);
    }
    // The system shows the context menu itself on a right click.
    void popUpMenu() override {}
    void setEvents(TrayEvents events) override { events_ = std::move(events); }
    bool isAvailable() const override { return watcher().isAvailable(); }
    void showMessage(const QString& title, const QString& body) override {
        tray().showMessage(title, body, tray().icon());
    }
    // The callbacks in `events_` stay. A later call that needs the tray builds a new icon, without
    // the earlier picture, tool tip or menu.
    void destroy() override {
        if (tray_)
            tray_->hide();
        release(std::move(tray_));
        release(std::move(menu_));
    }

private:
    // The menu may be running the very action that replaces or removes it: delete it once that
    // action is over.
    template <class T>
    static void release(std::unique_ptr<T> object) {
        if (object)
            object.release()->deleteLater();
    }

    QSystemTrayIcon& tray() {
        if (!tray_) {
            tray_ = std::make_unique<QSystemTrayIcon>();
            // The callbacks are looked up when a click comes, so setEvents may run before or after
            // the icon is made.
            QObject::connect(tray_.get(), &QSystemTrayIcon::activated, tray_.get(),
                             [this](QSystemTrayIcon::ActivationReason reason) {
                                 if (reason == QSystemTrayIcon::Trigger && events_.leftMouseDown)
                                     events_.leftMouseDown();
                                 if (reason == QSystemTrayIcon::Context && events_.rightMouseDown)
                                     events_.rightMouseDown();
                             });
        }
        return *tray_;
    }

    TrayWatcher& watcher() const {
        if (!watcher_) {
            watcher_ = std::make_unique<TrayWatcher>();
            QObject::connect(watcher_.get(), &TrayWatcher::availabilityChanged, watcher_.get(),
                             [this](bool available) {
                                 if (events_.availabilityChanged)
                                     events_.availabilityChanged(available);
                             });
        }
        return *watcher_;
    }

    mutable std::unique_ptr<TrayWatcher> watcher_;
    std::unique_ptr<QSystemTrayIcon> tray_;
    std::unique_ptr<QMenu> menu_;
    TrayEvents events_;
};

// The slot for a replacement. It holds a plain pointer, so whoever installs an object keeps owning
// it and must take it out before deleting it.
TrayIcon*& installed() {
    static TrayIcon* tray = nullptr;
    return tray;
}

}  // namespace

TrayIcon& TrayIcon::instance() {
    if (TrayIcon* tray = installed())
        return *tray;
    static QtTrayIcon system;
    return system;
}

void TrayIcon::setInstance(TrayIcon* tray) {
    installed() = tray;
}

}  // namespace velmora
