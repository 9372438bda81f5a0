// The small square marks of webhook presets: a drawn outline for a few services, a letter on a
// tint for the others.
#pragma once

#include <QColor>
#include <QPainterPath>
#include <QString>
#include <QTransform>
#include <QWidget>

namespace velmora {

struct WebhookPresetMark {
    QString letter;
    QColor color;

    // The row of the preset id; the grey "{}" of "custom" for any id the table lacks.
    static WebhookPresetMark of(const QString& presetId);
};

// The outline of a preset in a 24 × 24 box, or the empty text when it has none.
QString webhookBrandPath(const QString& presetId);

// Absolute M, L, C and Z commands; anything else ends the path where it stands.
QPainterPath parseBrandPath(const QString& text);

// Paints one parsed path in one colour, the 24 × 24 box centred and scaled into its space.
class BrandMarkPainter {
public:
    BrandMarkPainter(QPainterPath path, QColor color)
        : path_(std::move(path)), color_(std::move(color)) {}
    static QTransform transformFor(const QSizeF& space);
    void paint(QPainter& painter, const QSizeF& space) const;
    bool shouldRepaint(const BrandMarkPainter& old) const {
        return old.color_ != color_ || old.path_ != path_;
    }

private:
    QPainterPath path_;
    QColor color_;
};

class WebhookPresetTile : public QWidget {
public:
    WebhookPresetTile(const QString& presetId, double side, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    // Whether the tile draws an outline rather than a letter.
    bool drawsOutline() const { return !path_.isEmpty(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    WebhookPresetMark mark_;
    QPainterPath path_;
    double side_;
};

}  // namespace velmora
