// What the kit's painted controls read from the theme in force, and the small painting helpers
// they share. Controls paint in logical pixels under a painter scaled by the interface scale, so
// every size in paint code is the logical size the screens are specified in.
#pragma once

#include "theme/app_colors.h"
#include "theme/app_metrics.h"
#include "theme/app_theme.h"

#include <QColor>
#include <QFont>
#include <QPainter>
#include <QRectF>
#include <QString>

#include <memory>
#include <optional>

class QScrollArea;
class QWidget;

namespace velmora {

// The fixed status colours that no theme changes.
namespace status_colors {
inline const QColor amber = QColor::fromRgba(0xFFF59E0B);
inline const QColor green = QColor::fromRgba(0xFF22C55E);
inline const QColor red = QColor::fromRgba(0xFFEF4444);
inline const QColor nearWhite = QColor::fromRgba(0xFFFAFAFA);
}  // namespace status_colors

// The theme in force for one widget, read once per paint or layout.
struct KitContext {
    AppColors colors;
    // Logical metrics: radii unscaled, since painting happens under the scaled painter.
    AppMetrics metrics;
    std::shared_ptr<const AppTheme> theme;
    double scale = 1.0;

    static KitContext of(const QWidget* widget);
    // Whether a theme scope encloses the widget (widgets not yet placed have none).
    static bool available(const QWidget* widget);
};

// The interface scale in force for the widget; 1 outside any theme scope.
double kitScale(const QWidget* widget);

// A text font of `pixelSize` logical pixels for painting on `widget` (or any device of its DPI).
QFont kitFont(const QWidget* widget, double pixelSize, int weight = QFont::Normal);
// The same for code without a widget: 96 logical DPI.
QFont kitFont(double pixelSize, int weight = QFont::Normal, int logicalDpi = 96);

// `color` at opacity `alpha` (0..1), like the theme's rule.
QColor withAlphaF(const QColor& color, double alpha);
// `top` composited over the opaque `bottom`.
QColor blendOver(const QColor& top, const QColor& bottom);
// The colour `t` (0..1) of the way from `from` to `to`, alpha included: a colour change in motion.
QColor mixColors(const QColor& from, const QColor& to, double t);

// A soft shadow of a rounded rectangle, drawn outside and under it; cached per size and colour.
void paintShadow(QPainter& painter, const QRectF& rect, double radius, const KitShadow& shadow,
                 double scale = 1.0);
void paintRoundedRect(QPainter& painter, const QRectF& rect, double radius, const QColor& fill,
                      const QColor& border = Qt::transparent, double borderWidth = 1.0);

// The box of a text field: the input colours, the focus colours while focused, and a red border
// while its content stops a submit. (Disabled fields paint it through a half-opacity KitPaint.)
struct FieldBoxState {
    bool focused = false;
    bool invalid = false;
};
void paintFieldBox(QPainter& painter, const KitContext& k, const QRectF& rect, FieldBoxState state);

// A painter on `widget` with antialiasing and the widget's interface scale applied; the
// logical rectangle to paint in.
struct KitPainter {
    explicit KitPainter(QWidget* widget);
    QPainter painter;
    double scale;
    QRectF rect;  // logical
    QPainter* operator->() { return &painter; }
    QPainter& operator*() { return painter; }
};

// The start of a kit widget's paintEvent. While no theme encloses the widget there is nothing to
// paint and the object tests false; otherwise it is a KitPainter on the widget with the theme in
// force, painting at `disabledOpacity` while the widget is disabled:
//     KitPaint p(this, 0.5);
//     if (!p)
//         return;
//     const KitContext& k = p.kit();
class KitPaint {
public:
    explicit KitPaint(QWidget* widget, double disabledOpacity = 1.0);
    explicit operator bool() const { return kit_.has_value(); }
    const KitContext& kit() const { return *kit_; }
    QPainter* operator->() { return &painter_->painter; }
    QPainter& operator*() { return painter_->painter; }

    double scale = 1.0;
    QRectF rect;  // logical

private:
    std::optional<KitContext> kit_;
    std::optional<KitPainter> painter_;
};

// Draws one line of text in `rect`, cut with an ellipsis (at `elide`) when it does not fit.
void drawElidedText(QPainter& painter, const QRectF& rect, const QString& text, const QFont& font,
                    const QColor& color, Qt::Alignment align = Qt::AlignLeft | Qt::AlignVCenter,
                    Qt::TextElideMode elide = Qt::ElideRight);
double textWidth(const QFont& font, const QString& text);

// Puts `content` in the scroll area so that the owner's painting shows behind it: neither the
// area, its viewport nor the content fills a background. (A translucent-background attribute on
// a child clears what its parent painted.)
void setSeeThroughContent(QScrollArea* area, QWidget* content);

}  // namespace velmora
