// The floating ball's pictures, drawn off-screen with QPainter and handed to the host as raw
// premultiplied RGBA.
#pragma once

#include "services/floating_ball/floating_ball_service.h"
#include "theme/color_math.h"
#include "theme/velm_theme_tokens.h"

#include <QImage>

namespace velmora {

inline constexpr int kBallRasterSize = 56;
inline constexpr int kBallDiscSize = 44;

// One look at the look's ratio (56 × 56 logical pixels). A null `logo` gives the idle look's
// fallback glyph.
QImage renderBallPicture(const VelmThemeTokens& tokens, const BallLook& look, const QImage& logo);
BallImage renderBallImage(const VelmThemeTokens& tokens, const BallLook& look, const QImage& logo);

// "3", "99", "99+".
QString ballBadgeText(int count);
// The speed without "/s", spaces and "B": "1.5 MB/s" shows as "1.5M".
QString ballSpeedLabel(const QString& speedText);
// Dark ink on light colours, white on dark ones.
QColor ballContrastOn(Argb color);
// Level clamped to 0..1 → (water line from the top, amplitude) for a square of height `h`.
std::pair<double, double> ballWaterLine(double level, double h);

// The logo the idle look shows, decoded 102 pixels wide; null when the bytes do not decode.
QImage decodeBallLogo(const QByteArray& bytes);

}  // namespace velmora
