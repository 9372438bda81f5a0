// The geometry and opacities of a theme: 55 numbers for corner radii, stroke widths, spacings,
// button heights, opacities and mobile sizes. Values are kept as given and clamped whenever they
// are read, so screens, the theme file, equality and hashing all see clamped values.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstddef>

namespace velmora {

// X(getter, "group", "key", default, range) with range Size (0..2000), Stroke (0..8) or
// Alpha (0..1). Declaration order is the theme file's order.
#define VELM_METRIC_TOKENS(X)                                      \
    X(radiusProgress, "radius", "progress", 1.5, Size)             \
    X(radiusXs, "radius", "xs", 2.0, Size)                         \
    X(radiusSegmentCell, "radius", "segmentCell", 2.5, Size)       \
    X(radiusSm, "radius", "sm", 4.0, Size)                         \
    X(radiusMd, "radius", "md", 6.0, Size)                         \
    X(radiusInput, "radius", "input", 8.0, Size)                   \
    X(radiusCard, "radius", "card", 8.0, Size)                     \
    X(radiusIconTile, "radius", "iconTile", 9.0, Size)             \
    X(radiusDialog, "radius", "dialog", 10.0, Size)                \
    X(radiusFieldMobile, "radius", "fieldMobile", 11.0, Size)      \
    X(radiusChipLg, "radius", "chipLg", 12.0, Size)                \
    X(radiusChipXl, "radius", "chipXl", 14.0, Size)                \
    X(radiusBadge, "radius", "badge", 18.0, Size)                  \
    X(radiusPill, "radius", "pill", 999.0, Size)                   \
    X(radiusSheet, "radius", "sheet", 26.0, Size)                  \
    X(strokeThin, "stroke", "thin", 1.0, Stroke)                   \
    X(strokeThick, "stroke", "thick", 1.5, Stroke)                 \
    X(spacingXs, "spacing", "xs", 4.0, Size)                       \
    X(spacingSm, "spacing", "sm", 8.0, Size)                       \
    X(spacingMd, "spacing", "md", 12.0, Size)                      \
    X(spacingLg, "spacing", "lg", 16.0, Size)                      \
    X(spacingXl, "spacing", "xl", 24.0, Size)                      \
    X(buttonHeightSm, "button", "heightSm", 28.0, Size)            \
    X(buttonHeightMd, "button", "heightMd", 32.0, Size)            \
    X(buttonHeightLg, "button", "heightLg", 36.0, Size)            \
    X(alphaSubtle, "alpha", "subtle", 0.08, Alpha)                 \
    X(alphaSoft, "alpha", "soft", 0.1, Alpha)                      \
    X(alphaMuted, "alpha", "muted", 0.12, Alpha)                   \
    X(alphaMutedStrong, "alpha", "mutedStrong", 0.14, Alpha)       \
    X(alphaActive, "alpha", "active", 0.18, Alpha)                 \
    X(alphaSelectedBorder, "alpha", "selectedBorder", 0.35, Alpha) \
    X(alphaScrim, "alpha", "scrim", 0.45, Alpha)                   \
    X(alphaBorder, "alpha", "border", 0.5, Alpha)                  \
    X(alphaBorderStrong, "alpha", "borderStrong", 0.8, Alpha)      \
    X(alphaDisabled, "alpha", "disabled", 0.5, Alpha)              \
    X(alphaGlass, "alpha", "glass", 0.72, Alpha)                   \
    X(alphaFocusRing, "alpha", "focusRing", 0.6, Alpha)            \
    X(alphaShadowStrong, "alpha", "shadowStrong", 0.25, Alpha)     \
    X(alphaShadowSoft, "alpha", "shadowSoft", 0.16, Alpha)         \
    X(alphaShadowFaint, "alpha", "shadowFaint", 0.08, Alpha)       \
    X(alphaFaint, "alpha", "faint", 0.06, Alpha)                   \
    X(alphaTextSelection, "alpha", "textSelection", 0.25, Alpha)   \
    X(alphaBorderSubtle, "alpha", "borderSubtle", 0.3, Alpha)      \
    X(alphaBorderFaint, "alpha", "borderFaint", 0.4, Alpha)        \
    X(alphaBorderMedium, "alpha", "borderMedium", 0.6, Alpha)      \
    X(alphaEmphasis, "alpha", "emphasis", 0.7, Alpha)              \
    X(alphaGlassSubtle, "alpha", "glassSubtle", 0.55, Alpha)       \
    X(mobilePageMargin, "mobile", "pageMargin", 16.0, Size)        \
    X(mobileCardRadius, "mobile", "cardRadius", 12.0, Size)        \
    X(mobileCardGap, "mobile", "cardGap", 10.0, Size)              \
    X(mobileAppBarHeight, "mobile", "appBarHeight", 56.0, Size)    \
    X(mobileTabsHeight, "mobile", "tabsHeight", 44.0, Size)        \
    X(mobileDockBottomGap, "mobile", "dockBottomGap", 16.0, Size)  \
    X(mobileFabSize, "mobile", "fabSize", 46.0, Size)              \
    X(mobileScrollBottomPadding, "mobile", "scrollBottomPadding", 120.0, Size)

// The raw numbers; any subset can be given with designated initialisers, the rest default.
struct VelmMetricValues {
// Pastes each row's default in as the member initialiser, for example double strokeThick = 1.5, so
// the struct stays an aggregate and a value left out takes the number in the list.
#define VELM_METRIC_FIELD(name, group, key, def, range) double name = def;
    VELM_METRIC_TOKENS(VELM_METRIC_FIELD)
#undef VELM_METRIC_FIELD
};

// Wraps the raw numbers so that other code reads them only through clamping getters; there are no
// setters, so a changed set means building a new object from VelmMetricValues. Equality, hashing
// and the JSON writer use the same getters, so two sets that differ only beyond a limit count as
// the same: strokes of 9 and 12 both read as 8.
class VelmMetricTokens {
public:
    // Each metric takes its default from the list; the defaults all lie within their ranges, so
    // clamping leaves them as they are.
    VelmMetricTokens() = default;
    // Accepts out-of-range numbers without changing them; the limits apply later, in the getters.
    explicit VelmMetricTokens(const VelmMetricValues& values) : values_(values) {}

// Joins clamp with the row's range word, so Stroke calls clampStroke and an alphaSoft of 1.4 reads
// as 1.0. A new range word therefore needs a static clamp function of that name in this class, or
// the getters do not compile.
#define VELM_METRIC_GETTER(name, group, key, def, range) \
    double name() const {                                \
        return clamp##range(values_.name);               \
    }
    VELM_METRIC_TOKENS(VELM_METRIC_GETTER)
#undef VELM_METRIC_GETTER

    // The "metrics" object of a theme file; missing or non-numeric values take their defaults.
    static VelmMetricTokens fromJson(const nlohmann::ordered_json& object);
    // Writes every metric, defaults included, as nested group objects holding clamped numbers, so
    // reading the result back gives an equal set.
    nlohmann::ordered_json toJson() const;

    // Compares doubles exactly, without a tolerance: 0.1 and 0.1000001 differ.
    bool operator==(const VelmMetricTokens& other) const;
    // Agrees with operator==, since both use clamped values; hashing values_ directly could give
    // equal sets different hashes.
    std::size_t hash() const;

private:
    // The upper limit of 2000 leaves the 999 of radiusPill unchanged, while a negative size
    // becomes 0.
    static double clampSize(double v);
    static double clampStroke(double v);
    static double clampAlpha(double v);

    // Kept as given, possibly out of range; read it through the getters.
    VelmMetricValues values_;
};

}  // namespace velmora
