// What the status bar and its popovers share: the strip's text size and colours, the selectable
// chips and their wrapping row, the hairline divider, the digits field and the layout helpers.
#pragma once

#include "widgets/kit/animation.h"
#include "widgets/kit/kit_control.h"
#include "widgets/kit/kit_surface.h"

#include <QList>
#include <QString>
#include <QWidget>

class QVBoxLayout;

namespace velmora {

class KitInput;

namespace status_bar_parts {

constexpr double kTextPx = 10.5;

QColor mutedText(const KitContext& k);
QColor accentColor(const KitContext& k);
// `logical` pixels in the widget's interface scale, rounded to device pixels.
int px(const QWidget* w, double logical);

// A selectable pill of the popovers; inert ones ignore clicks and draw their text disabled.
class StatusChip final : public KitControl {
public:
    StatusChip(QString text, QWidget* parent);
    void setState(bool selected, bool inert);
    bool isSelected() const { return selected_; }

protected:
    QSizeF logicalSizeHint() const override;
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
    bool stateSet_ = false;
    bool selected_ = false;
    bool inert_ = false;
    KitAnimation fade_{120, 1.0};
};

// Children laid out left to right, wrapping, with 5 px (or `gap`) between them.
class ChipFlow final : public QWidget {
public:
    using QWidget::QWidget;
    void setGap(double gap) { gap_ = gap; }
    void add(QWidget* chip);
    const QList<QWidget*>& chips() const { return chips_; }
    QSize sizeHint() const override { return QSize(width(), place(width(), false)); }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int w) const override { return place(w, false); }

protected:
    void resizeEvent(QResizeEvent*) override { place(width(), true); }

private:
    int place(int width, bool apply) const;
    QList<QWidget*> chips_;
    double gap_ = 5;
};

class LineDivider final : public QWidget {
public:
    using QWidget::QWidget;
    QSize sizeHint() const override { return QSize(10, 1); }

protected:
    void paintEvent(QPaintEvent* event) override;
};

KitInput* digitsField(QWidget* parent, const QString& placeholder);
KitLabel* label(const QString& text, double size, int weight, KitLabel::ColorFn color,
                QWidget* parent);
// A vertical layout of `owner` with even margins and no spacing.
QVBoxLayout* column(QWidget* owner, double margin);

}  // namespace status_bar_parts
}  // namespace velmora
