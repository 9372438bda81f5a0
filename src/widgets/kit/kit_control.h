// The base of the kit's painted controls: hover, press and keyboard-focus tracking, activation by
// click, Space or Enter, repaint on theme changes, and sizes given in logical pixels.
#pragma once

#include "widgets/kit/kit_style.h"

#include <QWidget>

#include <functional>
#include <optional>

namespace velmora {

class KitControl : public QWidget {
    Q_OBJECT

public:
    explicit KitControl(QWidget* parent = nullptr);

    bool isHovered() const { return hovered_; }
    bool isPressed() const { return pressed_; }
    // Focus that came from the keyboard shows a ring; focus from a click does not.
    bool showsFocusRing() const { return hasFocus() && focusVisible_; }

    // Runs on every activation, after `activated`.
    void setOnActivate(std::function<void()> fn) { onActivate_ = std::move(fn); }
    // Activates the control as a click would, while it is enabled.
    void trigger() {
        if (isEnabled())
            activate();
    }
    // The cursor over the enabled control (pointing hand by default).
    void setHoverCursor(Qt::CursorShape shape);

    // A fixed size in logical pixels; the control follows the interface scale.
    void setLogicalSize(const QSizeF& size);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

signals:
    void activated();

protected:
    // The size the control wants in logical pixels; used when no fixed size is set.
    virtual QSizeF logicalSizeHint() const { return {80, 32}; }
    // Runs on click, Space and Enter while enabled.
    virtual void activate();
    // Paints the focus ring around a logical rectangle.
    void paintFocusRing(QPainter& painter, const QRectF& rect, double radius) const;

    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    bool hovered_ = false;
    bool pressed_ = false;
    bool focusVisible_ = false;
    std::optional<QSizeF> fixedLogical_;
    Qt::CursorShape cursor_ = Qt::PointingHandCursor;
    std::function<void()> onActivate_;
};

}  // namespace velmora
