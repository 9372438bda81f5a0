/*
 * Checks that a tray menu stays alive while one of its own actions is running, even when the
 * handler rebuilds the menu or destroys the tray. The test finds the live QMenu among the
 * top-level widgets, triggers its actions directly, and lets the event handler record whether that
 * menu still existed after the change. Deferred deletions are then delivered by hand, which shows
 * that the old menu does go away once the action has returned.
 */
#include "platform/tray_icon.h"

#include <QApplication>
#include <QMenu>
#include <QPointer>

#include <gtest/gtest.h>

namespace velmora {
namespace {

// The order matters to the test, which reaches actions by index: 1 is the checkbox and 3 is the
// exit item, with the separator counted at 2.
QList<TrayMenuItem> menuItems(bool ticked) {
    return {{QStringLiteral("show_window"), QStringLiteral("Show"), TrayMenuItem::Kind::normal},
            {QStringLiteral("toggle_ball"), QStringLiteral("Ball"), TrayMenuItem::Kind::checkbox,
             ticked},
            {QString(), QString(), TrayMenuItem::Kind::separator, false, false},
            {QStringLiteral("exit_app"), QStringLiteral("Exit"), TrayMenuItem::Kind::normal}};
}

QMenu* trayMenuWith(const QString& label) {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* menu = qobject_cast<QMenu*>(w);
        if (!menu)
            continue;
        for (QAction* action : menu->actions()) {
            if (action->text() == label)
                return menu;
        }
    }
    return nullptr;
}

// The test runs no event loop, so objects waiting on deleteLater would otherwise stay alive here.
void flushDeletes() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// The menu an item was chosen in is still running that choice: rebuilding or removing the tray
// from the item's own action must not delete it underneath.
TEST(QtTrayIcon, MenuOutlivesTheActionThatReplacesOrRemovesIt) {
    TrayIcon::setInstance(nullptr);
    TrayIcon& tray = TrayIcon::instance();
    tray.setMenu(menuItems(false));
    QPointer<QMenu> first = trayMenuWith(QStringLiteral("Ball"));
    ASSERT_TRUE(first);

    bool menuAliveAfterRebuild = false;
    bool menuAliveAfterDestroy = false;
    QPointer<QMenu> second;
    tray.setEvents({{}, {}, [&](const QString& key) {
                        // Taken before the tray is changed, so a null pointer afterwards means
                        // this very menu was deleted.
                        QPointer<QMenu> running = trayMenuWith(QStringLiteral("Ball"));
                        if (key == QStringLiteral("toggle_ball")) {
                            tray.setMenu(menuItems(true));
                            menuAliveAfterRebuild = !running.isNull();
                        } else if (key == QStringLiteral("exit_app")) {
                            tray.destroy();
                            menuAliveAfterDestroy = !running.isNull();
                        }
                    }});

    first->actions().at(1)->trigger();
    EXPECT_TRUE(menuAliveAfterRebuild);
    flushDeletes();
    EXPECT_TRUE(first.isNull()) << "the replaced menu is released afterwards";

    second = trayMenuWith(QStringLiteral("Ball"));
    ASSERT_TRUE(second);
    EXPECT_TRUE(second->actions().at(1)->isChecked());
    second->actions().at(3)->trigger();
    EXPECT_TRUE(menuAliveAfterDestroy);
    tray.setEvents({});
    flushDeletes();
    EXPECT_TRUE(second.isNull());
}

}  // namespace
}  // namespace velmora
