// The user's interface scale over a subtree. Every painted size in the application goes through
// the theme's metric accessors, which apply the scale of the theme scope; this widget sets that
// scale for its window and gives its child the whole area. `RenderUiScale` holds the layout and
// hit-test rules of the scaled subtree for code that converts positions by hand.
#pragma once

#include <QPointF>
#include <QSizeF>
#include <QWidget>

namespace velmora {

struct RenderUiScale {
    double scale = 1.0;

    // The size the child lays out in: the largest allowed size divided by the scale.
    QSizeF childSize(const QSizeF& maxSize) const { return maxSize / scale; }
    // A position in the widget to the child's (logical) coordinates, and back.
    QPointF toChild(const QPointF& p) const { return p / scale; }
    QPointF toParent(const QPointF& p) const { return p * scale; }
};

class UiScaleWidget : public QWidget {
    Q_OBJECT

public:
    explicit UiScaleWidget(double scale = 1.0, QWidget* child = nullptr, QWidget* parent = nullptr);

    double scale() const { return render_.scale; }
    // Applies the scale to the theme scope of the window (live: everything repaints).
    void setScale(double scale);
    void setChild(QWidget* child);
    // The size layouts under the widget see.
    QSizeF logicalSize() const { return render_.childSize(QSizeF(size())); }
    const RenderUiScale& render() const { return render_; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void applyToScope();

    RenderUiScale render_;
    QWidget* child_ = nullptr;
};

}  // namespace velmora
