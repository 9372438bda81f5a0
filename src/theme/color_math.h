// Colour arithmetic shared by the themes: 32-bit ARGB values (0xAARRGGBB), the hue, saturation
// and lightness model, and the WCAG 2.0 relative luminance.
#pragma once

#include <QColor>
#include <QtGlobal>

namespace velmora {

using Argb = quint32;

struct Hsl {
    double alpha = 1;       // 0..1
    double hue = 0;         // degrees, 0..360
    double saturation = 0;  // 0..1
    double lightness = 0;   // 0..1
};

// The colour with its alpha channel set to a × 255, rounded half away from zero.
Argb withAlpha(Argb color, double alpha);
Hsl toHsl(Argb color);
// 8-bit channels, rounded.
Argb fromHsl(const Hsl& hsl);
// WCAG 2.0 relative luminance, 0..1.
double relativeLuminance(Argb color);
// (Lmax + 0.05) / (Lmin + 0.05).
double contrastRatio(Argb a, Argb b);

inline QColor toQColor(Argb color) {
    return QColor::fromRgba(color);
}

}  // namespace velmora
