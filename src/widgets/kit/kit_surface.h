// Raised surfaces of the kit (dialog frames, popovers, menus, toasts, sheets): a rounded box with
// border and shadows around one content widget. The widget reserves room for its shadows, so
// placement code works with the box (`boxRect`) and converts through `shadowMargins`.
#pragma once

#include "widgets/kit/kit_style.h"

#include <QLabel>
#include <QMarginsF>
#include <QWidget>

class QAbstractScrollArea;
class QLayout;

#include <functional>
#include <vector>

namespace velmora {

struct KitSurfaceStyle {
    QColor background;
    QColor border;
    double borderWidth = 1;
    double radius = 8;
    std::vector<KitShadow> shadows;
    QMarginsF padding;
};

class KitSurface : public QWidget {
    Q_OBJECT

public:
    using StyleFn = std::function<KitSurfaceStyle(const KitContext&)>;

    KitSurface(QWidget* content, StyleFn style, QWidget* parent = nullptr);

    QWidget* content() const { return content_; }
    // Room kept around the box for its shadows, logical pixels.
    QMarginsF shadowMargins() const;
    // The box inside the widget, logical pixels.
    QRectF boxRect() const;
    // A fixed box width (logical); the content's own width otherwise.
    void setBoxWidth(std::optional<double> width);
    // Opacity of the whole surface (toasts fade).
    void setSurfaceOpacity(double opacity);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;

private:
    KitSurfaceStyle currentStyle() const;

    QWidget* content_;
    StyleFn style_;
    std::optional<double> boxWidth_;
    double opacity_ = 1.0;
};

// The places of a surface in an overlay: the widget rectangle for a box rectangle.
QRect surfaceRectForBox(const KitSurface& surface, const QRectF& box);

// Rebuilding the content of a shown popover or panel. Qt keeps widgets added to a shown parent
// hidden until a queued show, and a layout counts no hidden widget: measured in between, the
// content would shrink to its margins (an empty strip). `clearLayout` empties a layout, its old
// widgets hidden at once and deleted later; after the new ones are added, `showAddedChildren`
// shows every child of `parent` that nobody hid on purpose, so the size can be taken at once.
void clearLayout(QLayout* layout);
void showAddedChildren(QWidget* parent);

// The kit's scroll bar for a scroll area: a thin rounded thumb in the theme's border colour on no
// track and without arrow buttons, following theme changes (the task list paints the same thumb
// itself).
void useThinScrollBars(QAbstractScrollArea* area);

// A label whose font and colour follow the theme: logical pixel size and weight, a colour read
// from the theme in force.
class KitLabel : public QLabel {
    Q_OBJECT

public:
    using ColorFn = std::function<QColor(const KitContext&)>;

    KitLabel(const QString& text, double pixelSize, int weight, ColorFn color,
             QWidget* parent = nullptr);
    void setColor(ColorFn color);
    void setPixelSize(double px);

protected:
    void changeEvent(QEvent* event) override;
    bool event(QEvent* event) override;

private:
    void applyStyle();
    double px_;
    int weight_;
    ColorFn color_;
    bool applying_ = false;
};

// A horizontal rule across the widget's width, centred in a strip of `logicalHeight`; `faded`
// draws it in the border colour faded as the metrics say.
class KitDivider : public QWidget {
public:
    explicit KitDivider(QWidget* parent, double logicalHeight = 1, bool faded = false);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    double height_;
    bool faded_;
};

// Common colours for labels.
namespace kit_colors {
QColor textPrimary(const KitContext& k);
QColor textSecondary(const KitContext& k);
QColor textMuted(const KitContext& k);
QColor accent(const KitContext& k);
}  // namespace kit_colors

}  // namespace velmora
