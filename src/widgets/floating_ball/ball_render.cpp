/*
 * Paints the floating ball in logical pixels and returns it as premultiplied RGBA. An active look
 * with a spec goes to renderActive, which copies a cached layer, paints two waves on it and lays a
 * second cached layer on top; other looks are drawn from scratch by renderStill. Both paths share
 * paintUnder and paintOver, so the order is shadow and fill, content, then text, rim and badge.
 * The shadow and layer caches are function statics without a lock, so rendering has to stay on one
 * thread.
 */
#include "widgets/floating_ball/ball_render.h"

#include "theme/color_math.h"
#include "widgets/kit/icon.h"

#include <QBuffer>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QHash>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <numbers>

namespace velmora {

namespace {

constexpr double kDiscInset = (kBallRasterSize - kBallDiscSize) / 2.0;
const QRectF kDisc(kDiscInset, kDiscInset, kBallDiscSize, kBallDiscSize);

// The opacity multiplies the colour's own alpha instead of replacing it: 0.36 on a colour of alpha
// 0.5 gives 0.18.
QColor colorOf(Argb argb, double opacity = 1.0) {
    QColor c = toQColor(argb);
    c.setAlphaF(c.alphaF() * opacity);
    return c;
}

// Three box passes approximate a Gaussian; only alpha matters for a black shadow.
void blurAlpha(QImage& image, int radius) {
    const int w = image.width();
    const int h = image.height();
    std::vector<int> alpha(static_cast<size_t>(w * h));
    for (int y = 0; y < h; ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < w; ++x)
            alpha[static_cast<size_t>(y * w + x)] = qAlpha(line[x]);
    }
    std::vector<int> tmp(alpha.size());
    // Each pass reads alpha, writes tmp and swaps the two, so the next pass blurs the result of
    // the one before. Writing in place would feed blurred values back into the running sum.
    const auto pass = [&](bool horizontal) {
        const int n = horizontal ? w : h;
        const int lines = horizontal ? h : w;
        for (int l = 0; l < lines; ++l) {
            const auto at = [&](int i) -> int& {
                return horizontal ? alpha[static_cast<size_t>(l * w + i)]
                                  : alpha[static_cast<size_t>(i * w + l)];
            };
            int sum = 0;
            for (int i = -radius; i <= radius; ++i)
                sum += (i >= 0 && i < n) ? at(i) : 0;
            for (int i = 0; i < n; ++i) {
                const size_t out =
                    horizontal ? static_cast<size_t>(l * w + i) : static_cast<size_t>(i * w + l);
                tmp[out] = sum / (2 * radius + 1);
                // The window slides by one: with radius 3, going from pixel 0 to 1 adds pixel 4
                // and would drop pixel -3, which is outside and counts 0. The cost per pixel thus
                // does not grow with the radius.
                const int in = i + radius + 1;
                const int gone = i - radius;
                sum += (in < n ? at(in) : 0) - (gone >= 0 ? at(gone) : 0);
            }
        }
        alpha.swap(tmp);
    };
    for (int i = 0; i < 3; ++i) {
        pass(true);
        pass(false);
    }
    for (int y = 0; y < h; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < w; ++x)
            line[x] = qRgba(0, 0, 0, alpha[static_cast<size_t>(y * w + x)]);
    }
}

// A transparent raster of the look's ratio. Painting happens in Qt's native premultiplied
// format, whose fills and blends take the fast paths; the bytes are put in RGBA order once, at
// the end.
QImage blankRaster(double ratio) {
    const int side = qCeil(kBallRasterSize * ratio);
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

// The disc's soft shadow, made once per ratio, in device pixels.
const QImage& discShadow(double ratio) {
    static QHash<int, QImage> cache;
    // Ratios are keyed in hundredths, 1.25 as 125, so rounding noise in the double makes no second
    // entry. The result refers into the hash and a later insert may move it: use it before asking
    // for another ratio.
    const int key = qRound(ratio * 100);
    if (const auto it = cache.constFind(key); it != cache.constEnd())
        return it.value();
    QImage image = blankRaster(ratio);
    {
        // The inner block ends the painter before blurAlpha reads and writes the pixels directly.
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.scale(ratio, ratio);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 0, 0, qRound(255 * 0.25)));
        p.drawEllipse(kDisc.translated(0, 2));
    }
    // A blur radius of 8 is a sigma of about 5; three box passes of radius r give sigma ≈ r.
    blurAlpha(image, qMax(1, qRound(5 * ratio / 1.7)));
    return cache.insert(key, image).value();
}

// The platform's UI font: the design's own family is not shipped on Linux.
QFont ballFont(double pixelSize) {
    QFont font = QGuiApplication::font();
    font.setPixelSize(qMax(1, qRound(pixelSize)));
    font.setWeight(QFont::DemiBold);
    return font;
}

// The water below a wave, cut to the disc without path boolean operations: columns from the
// left rim to the right one, denser near the rims where the circle is steep. Each column runs
// from the wave (held inside the circle) down to the circle's bottom.
void paintWave(QPainter& p, const QRectF& r, const QColor& color, double y0, double amplitude,
               double phase, double cycles) {
    constexpr int kColumns = 64;
    const double radius = r.width() / 2;
    const QPointF c = r.center();
    // 65 columns with two points each. The first half holds the wave from left to right, the
    // second is filled from the back with the circle's lower edge: column 0 takes slots 0 and 129,
    // column 64 slots 64 and 65. The outline therefore runs round once without crossing itself.
    std::array<QPointF, 2 * (kColumns + 1)> points;
    for (int i = 0; i <= kColumns; ++i) {
        const double angle = std::numbers::pi * i / kColumns;
        const double x = c.x() - radius * std::cos(angle);
        const double half = radius * std::sin(angle);
        const double wave =
            r.top() + y0 +
            amplitude *
                std::sin(2 * std::numbers::pi * cycles * (x - r.left()) / r.width() + phase);
        // Water above the circle is held to its upper rim, and water below it collapses to no
        // height. The angle stays within 0 to π, so half is not negative and the clamp's bounds
        // stay in order.
        points[size_t(i)] = {x, std::clamp(wave, c.y() - half, c.y() + half)};
        points[points.size() - 1 - size_t(i)] = {x, c.y() + half};
    }
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawPolygon(points.data(), int(points.size()));
}

void paintSpeed(QPainter& p, const QString& text, const QColor& color) {
    QFont font = ballFont(13);
    const QRectF box = kDisc.adjusted(4, 0, -4, 0);
    const double width = QFontMetricsF(font).horizontalAdvance(text);
    // Shrinks a long text to the 36 wide box: 48 wide at size 13 gives 9.75, rounded down to 9 so
    // that it does not overflow again.
    if (width > box.width())
        font.setPixelSize(qMax(1, qFloor(13 * box.width() / width)));
    p.setFont(font);
    p.setPen(color);
    p.drawText(box, Qt::AlignCenter, text);
}

void paintBadge(QPainter& p, const VelmThemeTokens& t, int count) {
    const QString text = ballBadgeText(count);
    const QFont font = ballFont(10);
    const double textWidth = QFontMetricsF(font).horizontalAdvance(text);
    const double height = 10 * 1.3 + 2;
    const double width = qMax(18.0, textWidth + 10);
    // The right edge is fixed at 54, still inside the raster, and a longer text grows to the left:
    // 16 of text makes a badge 26 wide, from 28 to 54.
    const QRectF badge(kDisc.right() + 4 - width, kDisc.top() - 4, width, height);
    p.setPen(QPen(colorOf(t.surface1), 1.5));
    p.setBrush(colorOf(t.accent));
    p.drawRoundedRect(badge.adjusted(0.75, 0.75, -0.75, -0.75), 9, 9);
    p.setFont(font);
    p.setPen(ballContrastOn(t.accent));
    p.drawText(badge, Qt::AlignCenter, text);
}

bool showsLogo(const BallLook& look, const QImage& logo) {
    return look.variant == BallVariant::idle && !logo.isNull();
}
// Guards the use of look.spec in activeLayers and, for the speed, in paintOver. An active look
// without a spec goes to renderStill and ends up as a bare disc with its rim.
bool showsWave(const BallLook& look) {
    return look.variant == BallVariant::active && look.spec.has_value();
}

void beginPainting(QPainter& p, double ratio) {
    p.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing |
                     QPainter::SmoothPixmapTransform);
    p.scale(ratio, ratio);
}

// Below the look's content: the shadow and the disc's fill.
void paintUnder(QPainter& p, const VelmThemeTokens& t, const BallLook& look, bool withLogo,
                double ratio) {
    // The shadow raster is already in device pixels; under the painter's scale a ratio of 2 would
    // draw it twice as large.
    p.save();
    p.resetTransform();
    p.drawImage(QPoint(0, 0), discShadow(ratio));
    p.restore();
    if (withLogo)
        return;
    p.setPen(Qt::NoPen);
    p.setBrush(look.variant == BallVariant::dragTarget ? colorOf(t.accent, 0.92)
                                                       : colorOf(t.surface1));
    p.drawEllipse(kDisc);
}

// Above the look's content: the speed, the rim and the count badge.
void paintOver(QPainter& p, const VelmThemeTokens& t, const BallLook& look, bool withLogo) {
    const bool dragging = look.variant == BallVariant::dragTarget;
    // The text box sits inside the disc's widest band: no clip needed.
    if (showsWave(look))
        paintSpeed(p, ballSpeedLabel(look.spec->speedText), colorOf(t.textPrimary));
    if (!withLogo) {
        const double width = dragging ? 2.0 : 1.0;
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(dragging ? colorOf(t.accent) : colorOf(t.borderDefault, 0.8), width));
        p.drawEllipse(kDisc.adjusted(width / 2, width / 2, -width / 2, -width / 2));
    }
    if (look.variant == BallVariant::active && look.spec && look.spec->activeCount > 0)
        paintBadge(p, t, look.spec->activeCount);
}

// The active look changes every wave tick, its layers only with the theme, the speed or the
// count: both are kept for the last key and the waves alone are drawn per frame.
struct ActiveLayerKey {
    Argb accent = 0, surface = 0, border = 0, text = 0;
    double ratio = 0;
    QString label;
    int count = -1;
    bool operator==(const ActiveLayerKey&) const = default;
};

struct ActiveLayers {
    ActiveLayerKey underKey, overKey;
    QImage under, over;
};

const ActiveLayers& activeLayers(const VelmThemeTokens& t, const BallLook& look, double ratio) {
    static ActiveLayers layers;
    // The under key leaves label and count at fixed values. The over key below starts as its copy,
    // so a change of theme or ratio redraws both layers while a new speed or count redraws the
    // upper one alone.
    ActiveLayerKey under{t.accent, t.surface1, t.borderDefault, t.textPrimary, ratio, {}, -1};
    if (layers.under.isNull() || !(layers.underKey == under)) {
        layers.under = blankRaster(ratio);
        QPainter p(&layers.under);
        beginPainting(p, ratio);
        paintUnder(p, t, look, false, ratio);
        layers.underKey = under;
    }
    ActiveLayerKey over = under;
    over.label = look.spec->speedText;
    over.count = look.spec->activeCount;
    if (layers.over.isNull() || !(layers.overKey == over)) {
        layers.over = blankRaster(ratio);
        QPainter p(&layers.over);
        beginPainting(p, ratio);
        paintOver(p, t, look, false);
        layers.overKey = over;
    }
    return layers;
}

void paintWaves(QPainter& p, const VelmThemeTokens& t, const BallLook& look) {
    const auto [y0, amplitude] = ballWaterLine(look.waveLevel, kDisc.height());
    // The second wave is 1 higher, flatter and of another length and phase, so the crests do not
    // move as one. Where both cover, an opaque accent adds up to 1 - 0.64 × 0.4 = 0.744.
    paintWave(p, kDisc, colorOf(t.accent, 0.36), y0, amplitude, look.wavePhase, 1.1);
    paintWave(p, kDisc, colorOf(t.accent, 0.6), y0 - 1, 0.78 * amplitude,
              look.wavePhase + 0.85 * std::numbers::pi, 1.6);
}

QImage renderActive(const VelmThemeTokens& t, const BallLook& look, double ratio) {
    const ActiveLayers& layers = activeLayers(t, look, ratio);
    QImage image = layers.under.copy();
    QPainter p(&image);
    beginPainting(p, ratio);
    paintWaves(p, t, look);
    p.resetTransform();
    p.drawImage(QPoint(0, 0), layers.over);
    return image;
}

QImage renderStill(const VelmThemeTokens& t, const BallLook& look, const QImage& logo,
                   double ratio) {
    QImage image = blankRaster(ratio);
    QPainter p(&image);
    beginPainting(p, ratio);
    const bool withLogo = showsLogo(look, logo);
    paintUnder(p, t, look, withLogo, ratio);
    if (withLogo) {
        QPainterPath circle;
        circle.addEllipse(kDisc);
        p.save();
        p.setClipPath(circle);
        // The larger factor covers the disc and the clip cuts the rest: a logo of 102 × 51 gives
        // 0.43 and 0.86, is drawn 88 × 44 and loses 22 on each side.
        const double scale = std::max(kDisc.width() / logo.width(), kDisc.height() / logo.height());
        const QSizeF size(logo.width() * scale, logo.height() * scale);
        p.drawImage(QRectF(kDisc.center() - QPointF(size.width() / 2, size.height() / 2), size),
                    logo);
        p.restore();
    } else if (look.variant == BallVariant::dragTarget) {
        Icon("plus").paint(p, kDisc, 20, ballContrastOn(t.accent));
    } else if (look.variant == BallVariant::idle) {
        Icon("download").paint(p, kDisc, 18, colorOf(t.textMuted));
    }
    paintOver(p, t, look, withLogo);
    return image;
}

}  // namespace

QString ballBadgeText(int count) {
    return count >= 100 ? QStringLiteral("99+") : QString::number(count);
}

QString ballSpeedLabel(const QString& speedText) {
    QString label = speedText;
    label.remove(QStringLiteral("/s")).remove(QLatin1Char(' ')).remove(QLatin1Char('B'));
    return label;
}

QColor ballContrastOn(Argb color) {
    return relativeLuminance(color) > 0.5 ? QColor::fromRgba(0xFF18181B) : QColor(Qt::white);
}

std::pair<double, double> ballWaterLine(double level, double h) {
    // The amplitude is 0.6 when empty or full and peaks at 3 when half full, so the ripple calms
    // near the ends. Level 0.25 in a height of 44 puts the line at 33 with an amplitude of about
    // 2.3.
    const double l = std::clamp(level, 0.0, 1.0);
    return {(1 - l) * h, 0.6 + 2.4 * std::sin(std::numbers::pi * l)};
}

QImage renderBallPicture(const VelmThemeTokens& t, const BallLook& look, const QImage& logo) {
    const double ratio = look.ratio > 0 ? look.ratio : 1.0;
    QImage image =
        showsWave(look) ? renderActive(t, look, ratio) : renderStill(t, look, logo, ratio);
    // Premultiplied RGBA is the host's format: its bytes go over unchanged.
    image.convertTo(QImage::Format_RGBA8888_Premultiplied);
    return image;
}

BallImage renderBallImage(const VelmThemeTokens& tokens, const BallLook& look, const QImage& logo) {
    const QImage image = renderBallPicture(tokens, look, logo);
    // The rows are packed without padding, whatever the stride of the QImage: 56 × 56 pixels make
    // 12544 bytes. The loop fills the whole uninitialised buffer.
    const qsizetype rowBytes = qsizetype(image.width()) * 4;
    QByteArray bytes(rowBytes * image.height(), Qt::Uninitialized);
    for (int y = 0; y < image.height(); ++y)
        std::memcpy(bytes.data() + y * rowBytes, image.constScanLine(y), size_t(rowBytes));
    return {image.width(), image.height(), std::move(bytes)};
}

QImage decodeBallLogo(const QByteArray& bytes) {
    QBuffer buffer;
    buffer.setData(bytes);
    QImageReader reader(&buffer);
    // The size is asked for before decoding, so the reader can scale while it reads: 408 × 204
    // becomes 102 × 51. If the size is unknown the image keeps its own, which renderStill scales
    // anyway.
    const QSize size = reader.size();
    if (size.isValid() && size.width() > 0)
        reader.setScaledSize(QSize(102, qMax(1, qRound(102.0 * size.height() / size.width()))));
    QImage image = reader.read();
    if (image.isNull())
        return {};
    return image.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
}

}  // namespace velmora
