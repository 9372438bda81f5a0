/*
 * Opens popovers, dialogs and side sheets on the window's overlay layer. Each opener wraps the
 * content in a `KitSurface`, parents it to the layer's host and pushes it with a `place` callback
 * that works out the visible box and maps it to the surface's rectangle. `KitDialog` is ready-made
 * dialog content: labels, a body layout, a row of buttons and the handling of Enter. Its buttons
 * and default action are set up by the caller, and `show()` stores the entry that `close()` later
 * uses.
 */
#include "widgets/kit/kit_overlays.h"

#include <QKeyEvent>
#include <QShortcut>
#include <QTimer>

#include <algorithm>

namespace velmora {

QRectF placePopover(const QRectF& anchor, const QSizeF& box, const QSizeF& window,
                    const PopoverPlacement& placement) {
    double x = anchor.left();
    switch (placement.align) {
        case PopoverAlign::start:
            x = anchor.left();
            break;
        case PopoverAlign::center:
            x = anchor.center().x() - box.width() / 2;
            break;
        case PopoverAlign::end:
            x = anchor.right() - box.width();
            break;
    }
    const double below = anchor.bottom() + placement.gap;
    const double above = anchor.top() - placement.gap - box.height();
    double y = placement.side == PopoverSide::below ? below : above;
    // Both rooms already leave out the gap and the edge margin, so they compare directly with the
    // box height.
    const double roomBelow = window.height() - placement.margin - below;
    const double roomAbove = anchor.top() - placement.gap - placement.margin;
    // The side flips only if the box does not fit and the other side has more room. With the
    // default gap and margin, an anchor from 530 to 560 in a window 600 high has 30 below and 520
    // above, so a box 200 high moves to y = 324. If neither side fits, the roomier one is used,
    // and the clamp below may push the box over the anchor.
    if (placement.side == PopoverSide::below && box.height() > roomBelow && roomAbove > roomBelow)
        y = above;
    if (placement.side == PopoverSide::above && box.height() > roomAbove && roomBelow > roomAbove)
        y = below;
    // Inside the window on all four sides; the left and top edges win when it is too big.
    const double m = placement.margin;
    // The outer `max` is applied last, which is why left and top win. A box 220 wide wanted at x =
    // 300 in a 400 wide window moves to 176; one 500 wide would get -104 and is set to 4.
    x = std::max(m, std::min(x, window.width() - m - box.width()));
    y = std::max(m, std::min(y, window.height() - m - box.height()));
    return QRectF(QPointF(x, y), box);
}

QRectF logicalRectInWindow(const QWidget* widget, const QRect& local) {
    const QWidget* window = widget->window();
    const double s = kitScale(widget);
    // An empty `local`, the default, stands for the whole widget.
    const QRect r = local.isEmpty() ? widget->rect() : local;
    const QPoint topLeft = widget->mapTo(window, r.topLeft());
    // `mapTo()` gives widget pixels, and dividing by the scale makes them logical: 300 px at scale
    // 1.5 is 200.
    return QRectF(topLeft.x() / s, topLeft.y() / s, r.width() / s, r.height() / s);
}

KitSurfaceStyle popoverSurfaceStyle(const KitContext& k, const QMarginsF& padding) {
    KitSurfaceStyle st;
    st.background = k.colors.surface1();
    st.border = k.colors.borderDefault();
    st.radius = k.metrics.brCard();
    st.shadows = {KitShadow{k.metrics.shadowSoft(k.colors.shadow()), QPointF(0, 4), 12}};
    st.padding = padding;
    return st;
}

OverlayEntry* showPopover(QWidget* anchor, QWidget* content, const PopoverPlacement& placement,
                          const QMarginsF& padding, const std::vector<QWidget*>& pressThrough) {
    OverlayLayer& layer = OverlayLayer::of(anchor);
    auto* surface = new KitSurface(
        content, [padding](const KitContext& k) { return popoverSurfaceStyle(k, padding); });
    surface->setParent(layer.host());
    // Measured once, on opening. The callback below keeps this copy, so placing again does not
    // touch the anchor widget, and the popover does not follow an anchor that moves later.
    const QRectF anchorRect = logicalRectInWindow(anchor);
    OverlayOptions options;
    options.barrier = true;
    options.closeOnEscape = true;
    for (QWidget* w : pressThrough)
        options.pressThrough.emplace_back(w);
    options.place = [surface, anchorRect, placement](const QSize& window, const QSize& size) {
        // `size` includes the room for the shadow. It is taken off so that gap, alignment and
        // margins count from the visible box: 240 wide with 12 on each side is a box of 216.
        const QMarginsF m = surface->shadowMargins();
        const QSizeF box(size.width() - m.left() - m.right(), size.height() - m.top() - m.bottom());
        return surfaceRectForBox(*surface, placePopover(anchorRect, box, window, placement));
    };
    return layer.push(surface, options);
}

KitSurfaceStyle dialogSurfaceStyle(const KitContext& k, const QMarginsF& padding) {
    KitSurfaceStyle st;
    st.background = k.theme->dialog.background;
    st.border = k.theme->dialog.border;
    st.radius = k.metrics.brDialog();
    st.shadows = {k.theme->dialog.shadow};
    st.padding = padding;
    return st;
}

OverlayEntry* showKitDialog(QWidget* context, QWidget* content, const DialogOptions& options) {
    OverlayLayer& layer = OverlayLayer::of(context);
    auto* surface = new KitSurface(content, [padding = options.padding](const KitContext& k) {
        return dialogSurfaceStyle(k, padding);
    });
    surface->setParent(layer.host());
    surface->setBoxWidth(options.width);
    // The dialog itself takes the keys that its fields leave alone (Enter, Escape).
    surface->setFocusProxy(content);
    OverlayOptions o;
    o.barrier = true;
    // Without a theme the veil falls back to black at 115 of 255, about 45 % opaque.
    o.barrierColor = KitContext::available(context) ? KitContext::of(context).colors.dialogBarrier()
                                                    : QColor(0, 0, 0, 115);
    o.dismissOnBarrier = options.barrierDismissible;
    o.closeOnEscape = options.closeOnEscape;
    // The layer is told not to take focus; `KitDialog` asks for it itself in `showEvent()` when
    // `setTakesFocus(true)` was called.
    o.takeFocus = false;
    o.place = [surface, maxHeight = options.maxHeight](const QSize& window, const QSize& size) {
        const QMarginsF m = surface->shadowMargins();
        QSizeF box(size.width() - m.left() - m.right(), size.height() - m.top() - m.bottom());
        // A capped box also keeps 16 px from the window's top and bottom edges.
        if (maxHeight)
            box.setHeight(std::min({box.height(), *maxHeight * kitScale(surface),
                                    std::max(0.0, window.height() - 32.0)}));
        // Centred, but never higher than 16 from the top: in a window 600 high, a box of 500
        // starts at 50, while one of 590 would start at 5 and is moved to 16.
        const QRectF r(QPointF((window.width() - box.width()) / 2,
                               std::max(16.0, (window.height() - box.height()) / 2)),
                       box);
        return surfaceRectForBox(*surface, r);
    };
    return layer.push(surface, o);
}

KitDialog::KitDialog(const QString& title, const QString& description, QWidget* parent)
    : QWidget(parent) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    if (!title.isEmpty()) {
        auto* t = new KitLabel(title, 16, QFont::DemiBold, kit_colors::textPrimary, this);
        t->setWordWrap(true);
        outer->addWidget(t);
    }
    // Created even for an empty text, unlike the title, so `setDescription()` can fill it in
    // later. While hidden it takes no room in the layout, its 8 px top margin included.
    description_ = new KitLabel(description, 13, QFont::Normal, kit_colors::textSecondary, this);
    description_->setWordWrap(true);
    description_->setContentsMargins(0, 8, 0, 0);
    description_->setVisible(!description.isEmpty());
    outer->addWidget(description_);
    body_ = new QVBoxLayout();
    body_->setContentsMargins(0, 0, 0, 0);
    body_->setSpacing(0);
    outer->addLayout(body_);
    outer->addSpacing(20);
    actions_ = new QHBoxLayout();
    actions_->setContentsMargins(0, 0, 0, 0);
    actions_->setSpacing(8);
    // The stretch comes first and takes the spare width, so buttons line up at the right in the
    // order they are added.
    actions_->addStretch(1);
    outer->addLayout(actions_);
    // Lets a click on an empty part of the dialog focus it, so that Enter still arrives in
    // `keyPressEvent()`.
    setFocusPolicy(Qt::StrongFocus);
}

void KitDialog::setDescription(const QString& description) {
    description_->setText(description);
    description_->setVisible(!description.isEmpty());
}

// The button is only created and placed; the caller connects its action and decides whether it
// closes the dialog.
KitButton* KitDialog::addAction(KitButtonVariant variant, const QString& text, const Icon& icon) {
    auto* button = new KitButton(variant, text, this);
    if (!icon.isNull())
        button->setIcon(icon, 13);
    actions_->addWidget(button);
    return button;
}

// Hides `QWidget::close()`, which is not virtual: a call through a `QWidget` pointer does not
// reach the overlay entry. `entry_` is a `QPointer` and turns null when the entry is deleted, so a
// late call does nothing.
void KitDialog::close() {
    if (entry_)
        entry_->close();
}

// Hides `QWidget::show()` as well, so a plain `show()` without a context does not compile on a
// `KitDialog`.
OverlayEntry* KitDialog::show(QWidget* context, const DialogOptions& options) {
    entry_ = showKitDialog(context, this, options);
    return entry_;
}

// Read in `showEvent()`, so it must be set before the dialog is shown.
void KitDialog::setTakesFocus(bool takes) {
    takesFocus_ = takes;
}

void KitDialog::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // With `this` as the timer's context, the call is dropped if the dialog is deleted first.
    if (takesFocus_) {
        // After the first frame, like a focus request from a post-frame callback.
        QTimer::singleShot(0, this, [this] { setFocus(Qt::PopupFocusReason); });
    }
}

void KitDialog::setDefaultAction(KitButton* button) {
    if (!defaultAction_) {
        // Return and the keypad's Enter are different keys in Qt, so each needs its own shortcut.
        for (const QKeySequence& keys :
             {QKeySequence(Qt::CTRL | Qt::Key_Return), QKeySequence(Qt::CTRL | Qt::Key_Enter)}) {
            auto* shortcut = new QShortcut(keys, this);
            // Works while focus is on the dialog or any child, so Ctrl+Enter also gets past a text
            // field that would use the key itself.
            shortcut->setContext(Qt::WidgetWithChildrenShortcut);
            connect(shortcut, &QShortcut::activated, this, [this] {
                // The button is looked up on each press, so a replaced default action needs no new
                // shortcut. `trigger()` checks only that it is enabled; visibility has to be
                // tested here.
                if (defaultAction_ && defaultAction_->isEnabled() && defaultAction_->isVisible())
                    defaultAction_->trigger();
            });
        }
    }
    defaultAction_ = button;
}

void KitDialog::keyPressEvent(QKeyEvent* event) {
    // The custom handler comes first and can override the default action. It sees keys pressed on
    // the dialog itself and those a focused child ignored, which Qt passes up to the parent.
    if (keyHandler_ && keyHandler_(event)) {
        event->accept();
        return;
    }
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    // The keypad's Enter carries `KeypadModifier`; without removing it, the exact comparisons
    // below would fail for that key.
    const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
    if (enter && (mods == Qt::NoModifier || mods == Qt::ControlModifier) && defaultAction_) {
        if (defaultAction_->isEnabled() && defaultAction_->isVisible())
            defaultAction_->trigger();
        // Accepted even when the button is disabled or hidden, so Enter does not travel on to the
        // parent. Shift+Enter does not match above and goes to the base class.
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

OverlayEntry* showSideSheet(QWidget* context, QWidget* content, double width) {
    OverlayLayer& layer = OverlayLayer::of(context);
    auto* surface = new KitSurface(content, [](const KitContext& k) {
        // Starts from the dialog's look and squares the corners, since the panel lies flush with
        // the window's edges.
        KitSurfaceStyle st = dialogSurfaceStyle(k, QMarginsF(20, 20, 20, 20));
        st.radius = 0;
        return st;
    });
    surface->setParent(layer.host());
    surface->setBoxWidth(width);
    OverlayOptions o;
    o.barrier = true;
    o.barrierColor = KitContext::available(context) ? KitContext::of(context).colors.dialogBarrier()
                                                    : QColor(0, 0, 0, 115);
    o.closeOnEscape = true;
    // The surface's own size is ignored, as the box follows from the window alone: 360 wide in a
    // window of 1200 starts at x = 840 and takes the full height.
    o.place = [surface, width](const QSize& window, const QSize&) {
        return surfaceRectForBox(*surface,
                                 QRectF(window.width() - width, 0, width, window.height()));
    };
    return layer.push(surface, o);
}

// On macOS the symbols are joined without a separator, elsewhere the names with "+". Control and
// Shift with "K" give "⇧⌘K" and "Ctrl+Shift+K"; the order is fixed here, whatever order the caller
// combined the flags in.
QString shortcutText(Qt::KeyboardModifiers modifiers, const QString& key) {
#ifdef Q_OS_MACOS
    QString text;
    if (modifiers & Qt::MetaModifier)
        text += QStringLiteral("⌃");
    if (modifiers & Qt::AltModifier)
        text += QStringLiteral("⌥");
    if (modifiers & Qt::ShiftModifier)
        text += QStringLiteral("⇧");
    if (modifiers & Qt::ControlModifier)
        text += QStringLiteral("⌘");
    return text + key;
#else
    QStringList parts;
    if (modifiers & Qt::ControlModifier)
        parts << QStringLiteral("Ctrl");
    if (modifiers & Qt::AltModifier)
        parts << QStringLiteral("Alt");
    if (modifiers & Qt::ShiftModifier)
        parts << QStringLiteral("Shift");
    if (modifiers & Qt::MetaModifier)
        parts << QStringLiteral("Meta");
    parts << key;
    return parts.join(QLatin1Char('+'));
#endif
}

// Qt swaps the two on macOS by default: `ControlModifier` reports Command, and `MetaModifier` the
// key marked Control.
Qt::KeyboardModifier hardwareControlModifier() {
#ifdef Q_OS_MACOS
    return Qt::MetaModifier;
#else
    return Qt::ControlModifier;
#endif
}

}  // namespace velmora
