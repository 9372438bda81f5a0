#include "widgets/floating_ball/ball_render.h"

#include <QBuffer>

#include <gtest/gtest.h>

namespace velmora {
namespace {

QColor pixelAt(const BallImage& image, int x, int y) {
    const auto* p = reinterpret_cast<const uchar*>(image.bytes.constData()) +
                    (qsizetype(y) * image.width + x) * 4;
    return QColor::fromRgba(qUnpremultiply(qRgba(p[0], p[1], p[2], p[3])));
}

BallLook look(BallVariant variant, double ratio = 2.0) {
    BallLook l;
    l.variant = variant;
    l.ratio = ratio;
    if (variant == BallVariant::active)
        l.spec = BallActiveSpec{"1.5 MB/s", 3, 0.5};
    return l;
}

TEST(BallRender, SizeAndFormatFollowTheRatio) {
    const auto tokens = VelmThemeTokens::defaultLight();
    for (double ratio : {1.0, 2.0}) {
        const BallImage image = renderBallImage(tokens, look(BallVariant::idle, ratio), {});
        EXPECT_EQ(image.width, 56 * ratio);
        EXPECT_EQ(image.height, 56 * ratio);
        EXPECT_EQ(image.bytes.size(), qsizetype(image.width) * image.height * 4);
    }
}

TEST(BallRender, LooksPaintTheirDisc) {
    const auto tokens = VelmThemeTokens::defaultLight();
    const BallImage idle = renderBallImage(tokens, look(BallVariant::idle), {});
    const BallImage drag = renderBallImage(tokens, look(BallVariant::dragTarget), {});
    // Outside the disc and its shadow nothing is drawn; premultiplied zero is all zero.
    EXPECT_EQ(pixelAt(idle, 0, 0), QColor(0, 0, 0, 0));
    // Between the centre glyph and the rim: the disc's own fill.
    const QColor surface = toQColor(tokens.surface1);
    EXPECT_EQ(pixelAt(idle, 56, 30).rgb(), surface.rgb());
    // The drop look is the accent at 0.92 over the shadow.
    const QColor dragFill = pixelAt(drag, 56, 30);
    const QColor accent = toQColor(tokens.accent);
    EXPECT_GE(dragFill.alpha(), qFloor(255 * 0.92));
    EXPECT_NEAR(dragFill.red(), accent.red() * 0.95, 14);
    EXPECT_NEAR(dragFill.blue(), accent.blue() * 0.95, 14);
}

TEST(BallRender, WaveFillsFromTheBottom) {
    const auto tokens = VelmThemeTokens::defaultLight();
    BallLook low = look(BallVariant::active);
    low.waveLevel = 0.0;
    BallLook high = low;
    high.waveLevel = 1.0;
    const BallImage empty = renderBallImage(tokens, low, {});
    const BallImage full = renderBallImage(tokens, high, {});
    // Near the top of the disc, left of the badge: water only when the level is full.
    EXPECT_EQ(pixelAt(empty, 40, 20).rgb(), toQColor(tokens.surface1).rgb());
    EXPECT_NE(pixelAt(full, 40, 20).rgb(), toQColor(tokens.surface1).rgb());
}

// The active look keeps its still parts between frames: a frame after another one must show its
// own theme, speed, count and wave, and the same frame drawn again must come out the same.
TEST(BallRender, ActiveFramesNeverShowAnotherFramesParts) {
    const auto light = VelmThemeTokens::defaultLight();
    const auto dark = VelmThemeTokens::defaultDark();
    const BallLook base = look(BallVariant::active);
    struct Case {
        const char* name;
        bool darkTheme;
        BallActiveSpec spec;
        double phase;
    } cases[] = {
        {"count", false, {"1.5 MB/s", 4, 0.5}, 0},
        {"speed", false, {"2.5 MB/s", 3, 0.5}, 0},
        {"theme", true, {"1.5 MB/s", 3, 0.5}, 0},
        {"wave", false, {"1.5 MB/s", 3, 0.5}, 1.0},
    };
    const BallImage first = renderBallImage(light, base, {});
    for (const auto& c : cases) {
        BallLook other = base;
        other.spec = c.spec;
        other.wavePhase = c.phase;
        const BallImage changed = renderBallImage(c.darkTheme ? dark : light, other, {});
        EXPECT_NE(changed.bytes, first.bytes) << c.name;
        EXPECT_EQ(renderBallImage(light, base, {}).bytes, first.bytes) << c.name;
    }
}

TEST(BallRender, TextRules) {
    EXPECT_EQ(ballBadgeText(3), "3");
    EXPECT_EQ(ballBadgeText(99), "99");
    EXPECT_EQ(ballBadgeText(120), "99+");
    EXPECT_EQ(ballSpeedLabel("1.5 MB/s"), "1.5M");
    EXPECT_EQ(ballSpeedLabel("512 B/s"), "512");
    EXPECT_EQ(ballSpeedLabel("—"), "—");
    EXPECT_EQ(ballContrastOn(0xFFFEF08A), QColor::fromRgba(0xFF18181B));
    EXPECT_EQ(ballContrastOn(0xFF1E3A8A), QColor(Qt::white));
}

TEST(BallRender, WaterLineClampsTheLevel) {
    struct Case {
        double level, y0, amplitude;
    } cases[] = {{1.4, 0, 0.6}, {0, 44, 0.6}, {0.5, 22, 3.0}, {-1, 44, 0.6}};
    for (const auto& c : cases) {
        const auto [y0, a] = ballWaterLine(c.level, 44);
        EXPECT_NEAR(y0, c.y0, 1e-9) << c.level;
        EXPECT_NEAR(a, c.amplitude, 1e-9) << c.level;
    }
}

TEST(BallRender, LogoIsDecoded102Wide) {
    QImage source(204, 204, QImage::Format_ARGB32);
    source.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    source.save(&buffer, "PNG");
    EXPECT_EQ(decodeBallLogo(png).size(), QSize(102, 102));
    EXPECT_TRUE(decodeBallLogo("not an image").isNull());
}

}  // namespace
}  // namespace velmora
