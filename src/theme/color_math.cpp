/*
 * Converts packed ARGB colours to and from hue, saturation and lightness, and computes luminance
 * and contrast. Channels are unpacked to doubles in 0..1, worked on there, and rounded back to
 * bytes on packing. The functions keep no state.
 */
#include "theme/color_math.h"

#include <algorithm>
#include <cmath>

namespace velmora {

namespace {

double channel(Argb color, int shift) {
    return ((color >> shift) & 0xFF) / 255.0;
}

// Rounds first and clamps after, so out-of-range input saturates: 0.5 gives 128, and 1.2 gives 306
// and then 255.
quint32 toByte(double value) {
    return static_cast<quint32>(std::clamp<long>(std::lround(value * 255.0), 0, 255));
}

double linearized(double c) {
    return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

// A remainder that is never negative, for hue arithmetic.
double positiveMod(double value, double modulus) {
    // `std::fmod` keeps the sign of its first argument: -1 modulo 6 is -1 there and 5 here.
    const double r = std::fmod(value, modulus);
    return r < 0 ? r + modulus : r;
}

}  // namespace

Argb withAlpha(Argb color, double alpha) {
    return (toByte(alpha) << 24) | (color & 0x00FFFFFF);
}

Hsl toHsl(Argb color) {
    const double r = channel(color, 16), g = channel(color, 8), b = channel(color, 0);
    const double max = std::max({r, g, b});
    const double min = std::min({r, g, b});
    const double delta = max - min;
    double hue = 0;
    if (delta > 0) {
        if (max == r) {
            // Magenta (r = 1, g = 0, b = 1) gives -1, which wraps to 5 and so to 300 degrees.
            // Greys skip this block and keep hue 0, which avoids dividing by a zero delta.
            hue = 60 * positiveMod((g - b) / delta, 6);
        } else if (max == g) {
            hue = 60 * ((b - r) / delta + 2);
        } else {
            hue = 60 * ((r - g) / delta + 4);
        }
    }
    const double lightness = (max + min) / 2;
    // The divisor is 0 for white and for black. White is caught here; black yields 0/0, a NaN that
    // the return statement turns into 0.
    const double saturation =
        lightness == 1.0 ? 0.0 : std::clamp(delta / (1.0 - std::fabs(2 * lightness - 1)), 0.0, 1.0);
    return {channel(color, 24), hue, std::isnan(saturation) ? 0.0 : saturation, lightness};
}

Argb fromHsl(const Hsl& hsl) {
    // The hue is not wrapped, so callers pass 0..360. Hue 120 at saturation 1 and lightness 0.5
    // gives chroma 1, h = 2, secondary 0 and match 0, which is pure green.
    const double chroma = (1 - std::fabs(2 * hsl.lightness - 1)) * hsl.saturation;
    const double h = hsl.hue / 60;
    const double secondary = chroma * (1 - std::fabs(positiveMod(h, 2) - 1));
    const double match = hsl.lightness - chroma / 2;
    double r = 0, g = 0, b = 0;
    if (h < 1) {
        r = chroma, g = secondary;
    } else if (h < 2) {
        r = secondary, g = chroma;
    } else if (h < 3) {
        g = chroma, b = secondary;
    } else if (h < 4) {
        g = secondary, b = chroma;
    } else if (h < 5) {
        r = secondary, b = chroma;
    } else {
        r = chroma, b = secondary;
    }
    return (toByte(hsl.alpha) << 24) | (toByte(r + match) << 16) | (toByte(g + match) << 8) |
           toByte(b + match);
}

double relativeLuminance(Argb color) {
    return 0.2126 * linearized(channel(color, 16)) + 0.7152 * linearized(channel(color, 8)) +
           0.0722 * linearized(channel(color, 0));
}

double contrastRatio(Argb a, Argb b) {
    const double la = relativeLuminance(a), lb = relativeLuminance(b);
    // The argument order does not matter, and the 0.05 keeps the divisor above zero. Black against
    // white gives 1.05 / 0.05 = 21.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

}  // namespace velmora
