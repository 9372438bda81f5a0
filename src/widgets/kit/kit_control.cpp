/*
 * Turns mouse, key and focus events into hovered, pressed and focus-visible flags and asks for a
 * repaint when they change. A left click released inside the control and a press of Space, Return
 * or Enter both end in `activate()`, which emits the signal first and then runs the stored
 * callback. Sizes stay logical until `sizeHint()` multiplies them by the interface scale.
 */
#include "widgets/kit/kit_control.h"

#include <QKeyEvent>
#include <QMouseEvent>

#include <cmath>

namespace velmora {

KitControl::KitControl(QWidget* parent) : QWidget(parent) {
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_Hover);
    setCursor(cursor_);
}

void KitControl::setHoverCursor(Qt::CursorShape shape) {
    // Kept even while disabled, so that `changeEvent()` can bring the shape back on enabling.
    cursor_ = shape;
    setCursor(isEnabled() ? cursor_ : Qt::ArrowCursor);
}

void KitControl::setLogicalSize(const QSizeF& size) {
    fixedLogical_ = size;
    updateGeometry();
}

QSize KitControl::sizeHint() const {
    const QSizeF l = fixedLogical_ ? *fixedLogical_ : logicalSizeHint();
    const double s = kitScale(this);
    // Rounded up so the content is not cut: a logical height of 33 at scale 1.5 is 49.5 and
    // becomes 50.
    return QSize(int(std::ceil(l.width() * s)), int(std::ceil(l.height() * s)));
}

void KitControl::activate() {
    emit activated();
    if (onActivate_) {
        auto fn = onActivate_;  // the action may replace or delete this control
        fn();
    }
}

void KitControl::paintFocusRing(QPainter& painter, const QRectF& rect, double radius) const {
    if (!showsFocusRing() || !KitContext::available(this))
        return;
    const KitContext k = KitContext::of(this);
    painter.save();
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(k.metrics.focusRing(k.theme->colors.ring), 2));
    // The 2 px pen is centred 1.5 px outside `rect`, so the ring covers 0.5 to 2.5 px beyond it;
    // the radius grows by the same 1.5 to keep the corners parallel.
    painter.drawRoundedRect(rect.adjusted(-1.5, -1.5, 1.5, 1.5), radius + 1.5, radius + 1.5);
    painter.restore();
}

void KitControl::enterEvent(QEnterEvent* event) {
    hovered_ = true;
    update();
    QWidget::enterEvent(event);
}

void KitControl::leaveEvent(QEvent* event) {
    hovered_ = false;
    pressed_ = false;
    update();
    QWidget::leaveEvent(event);
}

void KitControl::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        pressed_ = true;
        // A control that already has focus gets no new focus event from a click, so the ring is
        // hidden here.
        focusVisible_ = false;
        update();
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void KitControl::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && pressed_) {
        pressed_ = false;
        update();
        // Qt keeps sending the mouse to the pressed widget after the pointer has left it; letting
        // go outside cancels the click.
        if (rect().contains(event->position().toPoint()) && isEnabled())
            activate();
        event->accept();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void KitControl::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    // Auto-repeat is left out, so a held key activates once.
    if (!event->isAutoRepeat() &&
        (key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter)) {
        event->accept();
        activate();
        return;
    }
    QWidget::keyPressEvent(event);
}

void KitControl::focusInEvent(QFocusEvent* event) {
    const Qt::FocusReason r = event->reason();
    // `setFocus()` without a reason counts as `OtherFocusReason` and shows the ring; mouse, popup
    // and window-activation focus do not.
    focusVisible_ = r == Qt::TabFocusReason || r == Qt::BacktabFocusReason ||
                    r == Qt::ShortcutFocusReason || r == Qt::OtherFocusReason;
    update();
    QWidget::focusInEvent(event);
}

void KitControl::focusOutEvent(QFocusEvent* event) {
    focusVisible_ = false;
    update();
    QWidget::focusOutEvent(event);
}

void KitControl::changeEvent(QEvent* event) {
    switch (event->type()) {
        case QEvent::EnabledChange:
            setCursor(isEnabled() ? cursor_ : Qt::ArrowCursor);
            update();
            break;
        case QEvent::FontChange:
        case QEvent::PaletteChange:
            // The theme scope changed tokens or scale.
            updateGeometry();
            update();
            break;
        default:
            break;
    }
    QWidget::changeEvent(event);
}

}  // namespace velmora
