/*
 * Builds a fixed-length list of colours for a given accent and surface. `of` takes its inputs from
 * the tokens and goes through the scope's cached palette when the colours have a scope; otherwise
 * it generates the list afresh. Whatever its source, an entry passes through `ensureContrast`
 * before it is stored.
 */
#include "theme/segment_palette.h"

#include "theme/app_colors.h"
#include "theme/app_theme.h"

#include <algorithm>
#include <cmath>

namespace velmora {

namespace {

constexpr double kGoldenAngle = 137.50776405003785;
constexpr double kMinContrast = 1.6;

std::optional<QList<Argb>> ownPalette(const VelmThemeTokens& tokens) {
    // An empty own palette counts as none, so the list then starts with the accent.
    if (tokens.usesDefaultPalette() || tokens.segmentPalette->isEmpty())
        return std::nullopt;
    return *tokens.segmentPalette;
}

}  // namespace

QList<Argb> SegmentPalette::of(const AppColors& colors) {
    const VelmThemeTokens& t = colors.tokens();
    if (VelmThemeScope* scope = colors.scope()) {
        return scope->segmentPalette().colorsFor(t.accent, t.surface1, ownPalette(t));
    }
    return generate(t.accent, t.surface1, ownPalette(t));
}

// The reference points at the cache, and its contents change on the next call with another key;
// `of` returns a copy.
const QList<Argb>& SegmentPalette::colorsFor(Argb accent, Argb surface,
                                             const std::optional<QList<Argb>>& own) {
    Key key{accent, surface, own};
    if (key_ != key || cache_.isEmpty()) {
        cache_ = generate(accent, surface, own);
        key_ = std::move(key);
    }
    return cache_;
}

QList<Argb> SegmentPalette::generate(Argb accent, Argb surface,
                                     const std::optional<QList<Argb>>& own) {
    const bool dark = relativeLuminance(surface) < 0.5;
    const double h0 = toHsl(accent).hue;
    // Three lightness and two saturation values alternate, so their pairing repeats after six
    // entries while the hue moves on.
    const double lightness[] = {dark ? 0.66 : 0.42, dark ? 0.74 : 0.34, dark ? 0.56 : 0.5};
    const double saturation[] = {dark ? 0.6 : 0.62, dark ? 0.78 : 0.82};
    QList<Argb> out;
    out.reserve(kSize);
    for (int i = 0; i < kSize; ++i) {
        Argb base;
        // With an own palette of 8 colours, entries 0 to 7 come from it and the accent is not
        // inserted. Entry 8 is generated: 8 × 137.508 is about 1100.06, or 20.06 degrees past the
        // accent's hue. An own palette longer than `kSize` is cut off.
        if (own && i < own->size()) {
            base = own->at(i);
        } else if (!own && i == 0) {
            base = accent;
        } else {
            base = fromHsl({1.0, std::fmod(i * kGoldenAngle + h0, 360.0), saturation[i % 2],
                            lightness[i % 3]});
        }
        out.append(ensureContrast(base, surface, dark));
    }
    return out;
}

// Lightens on a dark surface and darkens on a light one, by at most six steps of 0.06. The bound
// ends the loop even where the contrast is still under the minimum.
Argb SegmentPalette::ensureContrast(Argb color, Argb surface, bool darkSurface) {
    for (int step = 0; step < 6; ++step) {
        if (contrastRatio(color, surface) >= kMinContrast)
            break;
        Hsl hsl = toHsl(color);
        hsl.lightness = std::clamp(hsl.lightness + (darkSurface ? 0.06 : -0.06), 0.05, 0.95);
        color = fromHsl(hsl);
    }
    return color;
}

}  // namespace velmora
