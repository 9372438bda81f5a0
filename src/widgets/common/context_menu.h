// The one context menu of the screens: a small floating list of actions opened at a pointer
// position, closed by choosing an action or by any press elsewhere.
#pragma once

#include "widgets/kit/icon.h"

#include <QColor>
#include <QList>
#include <QPoint>
#include <QPointF>
#include <QSet>
#include <QSizeF>
#include <QString>

#include <functional>

class QWidget;

namespace velmora {

struct ContextMenuItem {
    Icon icon;
    QString label;
    // Icon and label while enabled; disabled rows use text.muted.
    QColor color;
    // Runs after the menu has closed.
    std::function<void()> onTap;
    bool enabled = true;
    // A key that does the same, shown muted at the row's end (the application menu).
    QString shortcut;
};

constexpr double kContextMenuItemHeight = 36;
constexpr double kContextMenuDividerHeight = 9;
constexpr double kContextMenuDefaultWidth = 180;
constexpr double kContextMenuMaxWidth = 320;
constexpr double kContextMenuLabelPx = 13;
constexpr double kContextMenuShortcutPx = 12;
constexpr double kContextMenuShortcutGap = 24;

struct ContextMenuGeometry {
    double width = 0;
    double height = 0;  // estimated
    QPointF topLeft;
    QList<int> dividers;  // kept indices, ascending
};

// Size and place of a menu whose widest label is `widestLabel` px wide, opened at `position`
// (window coordinates) in a window of `window` size. The menu moves left or up when it would
// cross the right or bottom edge, and never starts left of or above the window.
ContextMenuGeometry contextMenuGeometry(double widestLabel, int itemCount,
                                        const QSet<int>& dividerAfterIndices, double menuWidth,
                                        const QPointF& position, const QSizeF& window);

// Opens the menu at the global pointer position in the window of `context`. Returns at once.
void showContextMenu(QWidget* context, const QPoint& globalPosition, QList<ContextMenuItem> items,
                     const QSet<int>& dividerAfterIndices = {},
                     double menuWidth = kContextMenuDefaultWidth);

// The open menu's widget in the window of `context`, for tests; nullptr when none is open.
QWidget* openContextMenu(QWidget* context);

}  // namespace velmora
