/*
 * Sizes, places and shows the floating list of actions and reports which row was chosen.
 * showContextMenu measures the labels, contextMenuGeometry turns the widest into a width, sorted
 * dividers and a corner inside the window, and MenuRows, wrapped in a KitSurface, is pushed on the
 * overlay layer. Geometry, painting and hit testing all work in logical pixels, so pointer
 * positions are divided by the kit scale first. Mouse and keyboard share one current row and end
 * in one callback, which closes the entry before it runs the action. openContextMenu finds the
 * surface again by its object name.
 */
#include "widgets/common/context_menu.h"

#include "widgets/kit/kit_style.h"
#include "widgets/kit/kit_surface.h"
#include "widgets/kit/overlay_layer.h"

#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>

#include <algorithm>

namespace velmora {

ContextMenuGeometry contextMenuGeometry(double widestLabel, int itemCount,
                                        const QSet<int>& dividerAfterIndices, double menuWidth,
                                        const QPointF& position, const QSizeF& window) {
    ContextMenuGeometry g;
    // The 59 matches what MenuRows puts around a label: 4 + 12 + 15 + 10 on the left, 12 + 4 on
    // the right and 2 for the border. The 8 is spare. A change to the row layout in paintEvent has
    // to be carried over here.
    const double needed = widestLabel + 59 + 8;
    // The cap limits only a width grown for a label. With a menuWidth of 180, a label of 100 needs
    // 167 and leaves 180, one of 150 gives 217, and one of 300 needs 367, gets 320 and is elided
    // when painted.
    g.width = menuWidth < needed ? std::min(needed, kContextMenuMaxWidth) : menuWidth;
    for (int i : dividerAfterIndices) {
        // An index outside the list, or that of the last row, is dropped, so no divider ends the
        // menu: of three items only 0 and 1 can have one.
        if (i >= 0 && i < itemCount - 1)
            g.dividers.append(i);
    }
    // QSet iterates in no fixed order; the sort gives the ascending order promised for the result.
    std::sort(g.dividers.begin(), g.dividers.end());
    // Four items with one divider give 144 + 9 + 8 = 161. This estimate only decides where the
    // menu goes; the box itself takes its height from the laid-out surface.
    g.height =
        kContextMenuItemHeight * itemCount + kContextMenuDividerHeight * g.dividers.size() + 8;
    double x = position.x();
    double y = position.y();
    // With x = 950, a width of 180 and a window of 1000, the right edge would be at 1130, so x
    // becomes 816 and a gap of 4 stays at the edge.
    if (x + g.width > window.width())
        x = window.width() - g.width - 4;
    if (y + g.height > window.height())
        y = window.height() - g.height - 4;
    // A menu wider or taller than the room left of or above the pointer stays in the window.
    g.topLeft = QPointF(std::max(0.0, x), std::max(0.0, y));
    return g;
}

namespace {

const char* const kMenuName = "velmora_context_menu";

// The rows inside the surface's padding. Logical y = 0 is the top of the first row, and a divider
// takes its height below the row whose index it carries.
class MenuRows final : public QWidget {
public:
    MenuRows(QList<ContextMenuItem> items, QList<int> dividers, double width,
             std::function<void(int)> onChoose)
        : items_(std::move(items)),
          dividers_(std::move(dividers)),
          width_(width),
          onChoose_(std::move(onChoose)) {
        // Without tracking, Qt sends move events only while a button is held, and hovering would
        // not highlight a row. The focus policy lets the widget take the keys handled below.
        setMouseTracking(true);
        setFocusPolicy(Qt::StrongFocus);
    }

    QSize sizeHint() const override {
        const double s = kitScale(this);
        // The box holds 4 px above and below the rows and a 1 px border; rows fill the rest.
        const double h =
            kContextMenuItemHeight * items_.size() + kContextMenuDividerHeight * dividers_.size();
        return QSize(int(std::ceil((width_ - 2) * s)), int(std::ceil(h * s)));
    }

    // Row index under a logical y, or -1 (dividers and edges included).
    int rowAt(double y) const {
        // With a divider after row 0, row 0 covers 0 to 36, the divider 36 to 45 and row 1 starts
        // at 45, so y = 40 gives -1.
        double top = 0;
        for (int i = 0; i < items_.size(); ++i) {
            if (y >= top && y < top + kContextMenuItemHeight)
                return i;
            top += kContextMenuItemHeight;
            if (dividers_.contains(i))
                top += kContextMenuDividerHeight;
        }
        return -1;
    }
    // Must add up heights exactly as rowAt does, or the painted rows and the clickable ones drift
    // apart.
    double rowTop(int index) const {
        double top = 0;
        for (int i = 0; i < index; ++i)
            top += kContextMenuItemHeight + (dividers_.contains(i) ? kContextMenuDividerHeight : 0);
        return top;
    }

protected:
    void mouseMoveEvent(QMouseEvent* e) override {
        const double s = kitScale(this);
        // 4 px outer margin left and right.
        const double x = e->position().x() / s;
        int row = rowAt(e->position().y() / s);
        if (x < 4 || x > width() / s - 4)
            row = -1;
        // Repaints only when the row changes, not on each pixel of movement. A disabled row also
        // becomes the current one, so the arrow keys go on from it, but it gets no highlight and
        // no hand cursor.
        if (row != hovered_) {
            hovered_ = row;
            const bool hand = row >= 0 && items_[row].enabled;
            setCursor(hand ? Qt::PointingHandCursor : Qt::ArrowCursor);
            update();
        }
    }
    void leaveEvent(QEvent*) override {
        hovered_ = -1;
        update();
    }
    // Up and Down move over the enabled rows, Enter or Space chooses one; Escape goes on to the
    // menu's entry, which closes it.
    void keyPressEvent(QKeyEvent* e) override {
        switch (e->key()) {
            case Qt::Key_Up:
            case Qt::Key_Down:
                step(e->key() == Qt::Key_Down ? 1 : -1);
                break;
            case Qt::Key_Return:
            case Qt::Key_Enter:
            case Qt::Key_Space:
                if (hovered_ >= 0 && items_[hovered_].enabled)
                    onChoose_(hovered_);
                break;
            case Qt::Key_Escape:
                // Returns before the accept below, which would otherwise swallow the key here.
                e->ignore();
                return;
            default:
                break;
        }
        // Other keys stay in the menu: none reaches the window under it.
        e->accept();
    }
    // QWidget ignores a press by default, which would pass it on to the parent. The choice itself
    // waits for the release.
    void mousePressEvent(QMouseEvent* e) override { e->accept(); }
    // The row comes from the release position, not from the press or the hovered row: a press on
    // one row released over another chooses the second, and a release on a divider or margin
    // chooses nothing.
    void mouseReleaseEvent(QMouseEvent* e) override {
        e->accept();
        if (e->button() != Qt::LeftButton)
            return;
        const double s = kitScale(this);
        const double x = e->position().x() / s;
        const int row = rowAt(e->position().y() / s);
        if (row < 0 || x < 4 || x > width() / s - 4 || !items_[row].enabled)
            return;
        // Stays the last statement: the callback closes the menu that this widget belongs to.
        onChoose_(row);
    }
    void paintEvent(QPaintEvent*) override {
        KitPaint p(this);
        if (!p)
            return;
        const KitContext& k = p.kit();
        const QFont font = kitFont(this, kContextMenuLabelPx);
        for (int i = 0; i < items_.size(); ++i) {
            const ContextMenuItem& item = items_[i];
            const double top = rowTop(i);
            const QRectF row(4, top, p.rect.width() - 8, kContextMenuItemHeight);
            if (i == hovered_ && item.enabled)
                paintRoundedRect(*p, row, k.metrics.brSm(), k.colors.elementHover());
            const QColor c = item.enabled ? item.color : k.colors.textMuted();
            item.icon.paint(*p, QRectF(row.left() + 12, row.top(), 15, row.height()), 15, c);
            // The label's right limit. A shortcut is set against this edge and then moves the
            // limit left by its width plus the gap, so a long label is cut before it reaches the
            // keys.
            double labelRight = row.right() - 12;
            if (!item.shortcut.isEmpty()) {
                const QFont keys = kitFont(this, kContextMenuShortcutPx);
                const double w = textWidth(keys, item.shortcut);
                drawElidedText(*p, QRectF(labelRight - w, row.top(), w + 1, row.height()),
                               item.shortcut, keys, k.colors.textMuted());
                labelRight -= w + kContextMenuShortcutGap;
            }
            const double labelLeft = row.left() + 12 + 15 + 10;
            drawElidedText(*p, QRectF(labelLeft, row.top(), labelRight - labelLeft, row.height()),
                           item.label, font, c);
            // The 1 px line lies 4 px into the 9 px gap, which leaves 4 px below it.
            if (dividers_.contains(i)) {
                p->fillRect(QRectF(8, top + kContextMenuItemHeight + 4, p.rect.width() - 16, 1),
                            k.colors.borderDefault());
            }
        }
    }

private:
    // Moves to the next enabled row and wraps at the ends: with three rows, down from 2 gives 0
    // and up from 0 gives (0 - 1 + 3) % 3 = 2. With no current row it starts at the first or the
    // last. At most n tries are made, so a menu with all rows disabled leaves the current row
    // alone, and an empty one never reaches the modulo.
    void step(int delta) {
        const int n = int(items_.size());
        int row = hovered_;
        for (int tries = 0; tries < n; ++tries) {
            row = row < 0 ? (delta > 0 ? 0 : n - 1) : (row + delta + n) % n;
            if (items_[row].enabled) {
                hovered_ = row;
                update();
                return;
            }
        }
    }

    QList<ContextMenuItem> items_;
    QList<int> dividers_;
    double width_;
    std::function<void(int)> onChoose_;
    // The current row for both mouse and keys; -1 means none.
    int hovered_ = -1;
};

}  // namespace

void showContextMenu(QWidget* context, const QPoint& globalPosition, QList<ContextMenuItem> items,
                     const QSet<int>& dividerAfterIndices, double menuWidth) {
    OverlayLayer& layer = OverlayLayer::of(context);
    QWidget* host = layer.host();
    const double s = kitScale(host);
    const QFontMetricsF fm(kitFont(host, kContextMenuLabelPx), host);
    const QFontMetricsF keys(kitFont(host, kContextMenuShortcutPx), host);
    double widest = 0;
    for (const auto& item : items) {
        // A shortcut counts towards the width together with its gap: a label of 100 with keys of
        // 40 counts as 164.
        double w = fm.horizontalAdvance(item.label);
        if (!item.shortcut.isEmpty())
            w += kContextMenuShortcutGap + keys.horizontalAdvance(item.shortcut);
        widest = std::max(widest, w);
    }
    // Brought to the host's logical coordinates, the same units as the window size and the row
    // heights.
    const QPointF local = QPointF(host->mapFromGlobal(globalPosition)) / s;
    const QSizeF window = QSizeF(layer.logicalSize());
    const ContextMenuGeometry g = contextMenuGeometry(
        widest, int(items.size()), dividerAfterIndices, menuWidth, local, window);

    // The callback is built before the entry exists, so both share this holder, which is filled by
    // the push at the end. The QPointer turns null if the entry is destroyed first.
    auto entryHolder = std::make_shared<QPointer<OverlayEntry>>();
    auto sharedItems = std::make_shared<QList<ContextMenuItem>>(items);
    // The chosen action is copied to a local before the close, so running it depends on neither
    // the widget nor the captured list.
    auto* rows = new MenuRows(items, g.dividers, g.width, [entryHolder, sharedItems](int index) {
        // Close first, then act: the action may open another menu or a dialog.
        const auto action = (*sharedItems)[index].onTap;
        if (*entryHolder)
            (*entryHolder)->close();
        if (action)
            action();
    });
    auto* surface = new KitSurface(rows, [](const KitContext& k) {
        KitSurfaceStyle st;
        st.background = k.colors.surface1();
        st.border = k.colors.borderDefault();
        st.radius = k.metrics.brCard();
        st.shadows = {KitShadow{k.metrics.muted(QColor(Qt::black)), QPointF(0, 4), 12}};
        // 1 px of border on each side plus 4 px above and below the rows. The left and right
        // pixels are the 2 that MenuRows::sizeHint takes off its width.
        st.padding = QMarginsF(1, 5, 1, 5);
        return st;
    });
    surface->setObjectName(QString::fromLatin1(kMenuName));
    // Focus given to the surface lands on the rows, where the arrow keys and Enter are handled.
    surface->setFocusProxy(rows);
    surface->setParent(host);
    surface->setBoxWidth(g.width);
    OverlayOptions options;
    options.barrier = true;
    options.dismissOnBarrier = true;
    options.closeOnEscape = true;
    // The incoming size includes the shadow, so its margins are taken off to get the box height;
    // the corner and width come from the geometry.
    options.place = [surface, g](const QSize&, const QSize& size) {
        const QMarginsF m = surface->shadowMargins();
        return surfaceRectForBox(
            *surface, QRectF(g.topLeft, QSizeF(g.width, size.height() - m.top() - m.bottom())));
    };
    *entryHolder = layer.push(surface, options);
}

QWidget* openContextMenu(QWidget* context) {
    OverlayLayer* layer = OverlayLayer::find(context);
    if (!layer)
        return nullptr;
    // Searches from the last entry back, so the most recently pushed menu is found first.
    for (auto it = layer->entries().rbegin(); it != layer->entries().rend(); ++it) {
        QWidget* content = (*it)->content();
        if (content && content->objectName() == QLatin1String(kMenuName))
            return content;
    }
    return nullptr;
}

}  // namespace velmora
