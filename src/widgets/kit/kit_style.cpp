/*
 * Turns the theme scope around a widget into colours, metrics, fonts and a scaled painter, and
 * draws the shapes and texts that the controls are built from. A paintEvent starts with KitPaint,
 * which looks up the scope, opens the painter and sets the logical rectangle; the helpers then
 * draw through that painter. Fonts, shadows and laid-out texts are kept in function-local static
 * caches without locks, so these helpers belong on one thread.
 */
#include "widgets/kit/kit_style.h"

#include <QScrollArea>

#include <QCache>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QHash>
#include <QImage>
#include <QPainterPath>
#include <QStaticText>
#include <QWidget>

#include <cmath>
#include <vector>

namespace velmora {

KitContext KitContext::of(const QWidget* widget) {
    // Callers check available() first, as KitPaint does. The metrics get a scale of 1.0 because
    // the painter already scales; passing uiScale() would enlarge radii twice.
    VelmThemeScope& scope = VelmThemeScope::scopeOf(widget);
    return KitContext{AppColors(scope.tokens(), &scope), AppMetrics(scope.tokens().metrics, 1.0),
                      scope.appThemePointer(), scope.uiScale()};
}

bool KitContext::available(const QWidget* widget) {
    return VelmThemeScope::find(widget);
}

double kitScale(const QWidget* widget) {
    const VelmThemeScope* scope = VelmThemeScope::find(widget);
    return scope ? scope->uiScale() : 1.0;
}

namespace {

QFont baseTextFont(double pixelSize, int weight, double dpi) {
    static const QStringList families = uiFontFamilies();
    // A font made once keeps its resolved engine; painting a list frame asks for the same few
    // fonts hundreds of times.
    static QHash<quint64, QFont> made;
    // Packs size in thousandths of a pixel above 12 bits of weight and 12 of DPI, so 12.5 px is
    // stored as 12500. Sizes that round to the same thousandth share a font.
    const quint64 key = (quint64(std::llround(pixelSize * 1000)) << 24) |
                        (quint64(weight & 0xFFF) << 12) | quint64(std::llround(dpi) & 0xFFF);
    if (auto it = made.constFind(key); it != made.constEnd())
        return *it;
    QFont font;
    font.setFamilies(families);
    // Points keep fractional sizes (12.5 px); the device's DPI turns them back into pixels.
    font.setPointSizeF(pixelSize * 72.0 / dpi);
    font.setWeight(static_cast<QFont::Weight>(weight));
    made.insert(key, font);
    return font;
}

}  // namespace

QFont kitFont(const QWidget* widget, double pixelSize, int weight) {
    return baseTextFont(pixelSize, weight, widget ? widget->logicalDpiY() : 96);
}

QFont kitFont(double pixelSize, int weight, int logicalDpi) {
    return baseTextFont(pixelSize, weight, logicalDpi);
}

QColor withAlphaF(const QColor& color, double alpha) {
    QColor c = color;
    // Replaces the colour's own alpha instead of multiplying it; 0.25 becomes 64 of 255.
    c.setAlpha(static_cast<int>(std::lround(std::clamp(alpha, 0.0, 1.0) * 255.0)));
    return c;
}

QColor blendOver(const QColor& top, const QColor& bottom) {
    // Half-transparent white over black gives mid grey. The result takes its alpha from bottom, so
    // an opaque bottom stays opaque.
    const double a = top.alphaF();
    return QColor::fromRgbF(top.redF() * a + bottom.redF() * (1 - a),
                            top.greenF() * a + bottom.greenF() * (1 - a),
                            top.blueF() * a + bottom.blueF() * (1 - a), bottom.alphaF());
}

QColor mixColors(const QColor& from, const QColor& to, double t) {
    // t is not clamped, so callers keep it within 0..1. At 0.25, channels 0.2 and 0.6 give 0.3.
    auto mix = [t](float a, float b) { return static_cast<float>(a + (b - a) * t); };
    return QColor::fromRgbF(mix(from.redF(), to.redF()), mix(from.greenF(), to.greenF()),
                            mix(from.blueF(), to.blueF()), mix(from.alphaF(), to.alphaF()));
}

namespace {

// Three box blurs approximate a Gaussian of the given radius; alpha only.
void blurAlpha(std::vector<float>& a, int w, int h, double blur) {
    // Each pass spreads the alpha by r pixels, so a blur of 12 gives r = 4, a window of 9 pixels
    // and a total reach of 12, which is the padding makeShadow() leaves. At least 1, so even a
    // tiny blur softens the edge.
    const int r = std::max(1, int(std::lround(blur / 3.0)));
    std::vector<float> tmp(a.size());
    for (int pass = 0; pass < 3; ++pass) {
        for (int y = 0; y < h; ++y) {
            float sum = 0;
            // Positions outside the image repeat the edge pixel, so each window sums exactly 2r +
            // 1 values.
            for (int x = -r; x <= r; ++x)
                sum += a[y * w + std::clamp(x, 0, w - 1)];
            for (int x = 0; x < w; ++x) {
                tmp[y * w + x] = sum / float(2 * r + 1);
                // Slides the window one pixel: the value entering on the right is added and the
                // one leaving on the left dropped, so the cost per pixel does not grow with r. The
                // vertical half does the same from tmp back into a.
                sum += a[y * w + std::min(x + r + 1, w - 1)] - a[y * w + std::max(x - r, 0)];
            }
        }
        for (int x = 0; x < w; ++x) {
            float sum = 0;
            for (int y = -r; y <= r; ++y)
                sum += tmp[std::clamp(y, 0, h - 1) * w + x];
            for (int y = 0; y < h; ++y) {
                a[y * w + x] = sum / float(2 * r + 1);
                sum += tmp[std::min(y + r + 1, h - 1) * w + x] - tmp[std::max(y - r, 0) * w + x];
            }
        }
    }
}

QImage makeShadow(int w, int h, double radius, double blur, const QColor& color) {
    // The image is larger than the box by pad on every side to hold the blurred edge.
    // paintShadow() works out the same pad to place it, so the two roundings must stay alike.
    const int pad = int(std::ceil(blur));
    const int iw = w + 2 * pad, ih = h + 2 * pad;
    QImage mask(iw, ih, QImage::Format_Alpha8);
    mask.fill(0);
    {
        // The enclosing block ends this painter before the mask's pixels are read.
        QPainter p(&mask);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::black);
        p.drawRoundedRect(QRectF(pad, pad, w, h), radius, radius);
    }
    std::vector<float> a(size_t(iw) * ih);
    for (int y = 0; y < ih; ++y) {
        const uchar* line = mask.constScanLine(y);
        for (int x = 0; x < iw; ++x)
            a[size_t(y) * iw + x] = line[x] / 255.0f;
    }
    // Needed because blurAlpha() uses a radius of at least 1 and would soften a shadow with no
    // blur.
    if (blur > 0)
        blurAlpha(a, iw, ih, blur);
    QImage out(iw, ih, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < ih; ++y) {
        auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < iw; ++x) {
            const double alpha = a[size_t(y) * iw + x] * color.alphaF();
            line[x] = qPremultiply(
                qRgba(color.red(), color.green(), color.blue(), int(std::lround(alpha * 255))));
        }
    }
    return out;
}

}  // namespace

void paintShadow(QPainter& painter, const QRectF& rect, double radius, const KitShadow& shadow,
                 double scale) {
    if (shadow.color.alpha() == 0 || rect.isEmpty())
        return;
    // Rendered at device size so that scaled painters get a sharp cache entry.
    const int w = int(std::lround(rect.width() * scale));
    const int h = int(std::lround(rect.height() * scale));
    if (w <= 0 || h <= 0 || w > 4000 || h > 4000)
        return;
    // Holds everything makeShadow() depends on. The offset is left out since it merely moves the
    // target, so shadows differing in offset share an image.
    const QString key = QStringLiteral("%1x%2 r%3 b%4 c%5")
                            .arg(w)
                            .arg(h)
                            .arg(radius * scale)
                            .arg(shadow.blur * scale)
                            .arg(shadow.color.rgba());
    static QCache<QString, QImage> cache(64);
    QImage* image = cache.object(key);
    if (!image) {
        image = new QImage(makeShadow(w, h, radius * scale, shadow.blur * scale, shadow.color));
        cache.insert(key, image);
    }
    // The image's pad in logical units: a blur of 5 at scale 1.5 is 7.5 pixels, rounded up to 8,
    // or 5.33 logical. Using 5 would shift the shadow against its box.
    const double pad = std::ceil(shadow.blur * scale) / scale;
    const QRectF target(rect.x() + shadow.offset.x() - pad, rect.y() + shadow.offset.y() - pad,
                        image->width() / scale, image->height() / scale);
    painter.drawImage(target, *image);
}

void paintFieldBox(QPainter& painter, const KitContext& k, const QRectF& rect,
                   FieldBoxState state) {
    // Invalid overrides the focus border below but not the focus background, so a focused invalid
    // field shows both states.
    QColor border = state.focused ? k.colors.inputFocusBorder() : k.colors.inputBorder();
    if (state.invalid)
        border = status_colors::red;
    paintRoundedRect(painter, rect, k.theme->field.radius,
                     state.focused ? k.colors.inputFocusBackground() : k.colors.inputBackground(),
                     border);
}

void paintRoundedRect(QPainter& painter, const QRectF& rect, double radius, const QColor& fill,
                      const QColor& border, double borderWidth) {
    // A radius above half the shorter side is cut down: 12 on a 40 by 16 box becomes 8, giving
    // round ends.
    const double r = std::min(radius, std::min(rect.width(), rect.height()) / 2.0);
    painter.save();
    if (border.alpha() > 0 && borderWidth > 0) {
        // A stroke is centred on its path, so the path moves in by half the width to keep the
        // border inside rect. With a width of 1 and radius 8, the path has radius 7.5 and the
        // outer edge 8.
        const double half = borderWidth / 2.0;
        const QRectF inner = rect.adjusted(half, half, -half, -half);
        const double ri = std::max(0.0, r - half);
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        if (fill.alpha() > 0)
            painter.drawRoundedRect(inner, ri, ri);
        QPen pen(border, borderWidth);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(inner, ri, ri);
    } else if (fill.alpha() > 0) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawRoundedRect(rect, r, r);
    }
    painter.restore();
}

KitPainter::KitPainter(QWidget* widget) : painter(widget), scale(kitScale(widget)) {
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.scale(scale, scale);
    rect = QRectF(0, 0, widget->width() / scale, widget->height() / scale);
}

KitPaint::KitPaint(QWidget* widget, double disabledOpacity) {
    // Without a theme both optionals stay empty, so kit(), * and -> may be used only after the
    // object has tested true.
    if (!KitContext::available(widget))
        return;
    kit_.emplace(KitContext::of(widget));
    painter_.emplace(widget);
    scale = painter_->scale;
    rect = painter_->rect;
    if (!widget->isEnabled() && disabledOpacity < 1.0)
        painter_->painter.setOpacity(disabledOpacity);
}

void drawElidedText(QPainter& painter, const QRectF& rect, const QString& text, const QFont& font,
                    const QColor& color, Qt::Alignment align, Qt::TextElideMode elide) {
    if (text.isEmpty() || rect.width() <= 0)
        return;
    // Shaping is most of the cost of a text; lists paint the same texts frame after frame, so
    // the cut and laid-out text is kept per font, device resolution and width.
    struct Laid {
        QStaticText text;
        QSizeF size;
    };
    // Bounded by what a window shows: a full screen of rows or cards draws a few hundred texts,
    // and progress replaces its byte, speed and time texts every frame, so a larger cache only
    // keeps texts nobody will draw again.
    static QCache<QString, Laid> laidOut(1024);
    const int dpi = painter.device() ? painter.device()->logicalDpiY() : 96;
    // The key covers what decides the cut and layout; colour and alignment are applied at drawing
    // time and left out. Width counts in quarter units, so 100.0 and 100.1 share an entry. The
    // separator keeps neighbouring fields from running together, and the free text comes last.
    QString key = font.key();
    key += QChar(0x1F);
    key += QString::number(dpi);
    key += QChar(0x1F);
    key += QString::number(qRound(rect.width() * 4));
    key += QChar(0x1F);
    key += QString::number(int(elide));
    key += QChar(0x1F);
    key += text;
    Laid* laid = laidOut.object(key);
    if (!laid) {
        const QFontMetricsF fm(font, painter.device());
        QString line = text;
        line.replace(QLatin1Char('\n'), QLatin1Char(' '))
            .replace(QChar::LineSeparator, QLatin1Char(' '));
        const QString shown = fm.elidedText(line, elide, rect.width());
        laid = new Laid;
        // Without this, QStaticText would guess the format and could treat text containing tags as
        // rich text.
        laid->text.setTextFormat(Qt::PlainText);
        laid->text.setText(shown);
        laid->text.prepare(painter.transform(), font);
        laid->size = QSizeF(fm.horizontalAdvance(shown), fm.height());
        // The cache owns the entry from here. Its cost of 1 is far below the limit, so laid stays
        // valid for the drawing below.
        laidOut.insert(key, laid);
    }
    double x = rect.left();
    if (align & Qt::AlignHCenter)
        x = rect.left() + (rect.width() - laid->size.width()) / 2;
    else if (align & Qt::AlignRight)
        x = rect.right() - laid->size.width();
    // Vertical centring is the default when neither top nor bottom is asked for, even if align
    // names just a horizontal side.
    double y = rect.top() + (rect.height() - laid->size.height()) / 2;
    if (align & Qt::AlignTop)
        y = rect.top();
    else if (align & Qt::AlignBottom)
        y = rect.bottom() - laid->size.height();
    painter.setFont(font);
    painter.setPen(color);
    painter.drawStaticText(QPointF(x, y), laid->text);
}

double textWidth(const QFont& font, const QString& text) {
    return QFontMetricsF(font).horizontalAdvance(text);
}

void setSeeThroughContent(QScrollArea* area, QWidget* content) {
    area->setAutoFillBackground(false);
    area->viewport()->setAutoFillBackground(false);
    // The scroll area takes ownership of content and deletes a widget it held before.
    area->setWidget(content);
    // setWidget turns the content's background filling on.
    content->setAutoFillBackground(false);
}

}  // namespace velmora
