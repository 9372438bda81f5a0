// The metric tokens in force for a widget, with the interface scale applied: corner radii and
// sizes in device-independent pixels, and colours at the opacities of the alpha metrics.
#pragma once

#include "theme/velm_theme_tokens.h"

#include <QColor>

class QWidget;

namespace velmora {

class AppMetrics {
public:
    explicit AppMetrics(VelmMetricTokens tokens, double scale = 1.0)
        : tokens_(std::move(tokens)), scale_(scale) {}

    // The metrics and scale of the scope enclosing the widget (throws when there is none).
    static AppMetrics of(const QWidget* context);
    // A token set's own metrics without any scope, e.g. to preview a theme in its geometry.
    static AppMetrics fromTokens(const VelmThemeTokens& tokens, double scale = 1.0) {
        return AppMetrics(tokens.metrics, scale);
    }

    const VelmMetricTokens& tokens() const { return tokens_; }
    double scale() const { return scale_; }
    // A size in logical pixels at the interface scale.
    double px(double logical) const { return logical * scale_; }

    // Corner radii, scaled.
#define VELM_APP_RADIUS(X)                                                                \
    X(brProgress, radiusProgress)                                                         \
    X(brSm, radiusSm) X(brMd, radiusMd) X(brInput, radiusInput) X(brCard, radiusCard)     \
        X(brIconTile, radiusIconTile) X(brDialog, radiusDialog) X(brChipLg, radiusChipLg) \
            X(brBadge, radiusBadge) X(brPill, radiusPill)
#define VELM_APP_RADIUS_GETTER(name, metric) \
    double name() const {                    \
        return px(tokens_.metric());         \
    }
    VELM_APP_RADIUS(VELM_APP_RADIUS_GETTER)
#undef VELM_APP_RADIUS_GETTER
#undef VELM_APP_RADIUS

    // A colour at the opacity of one alpha metric.
#define VELM_APP_ALPHA(X)                                                                       \
    X(subtle, alphaSubtle)                                                                      \
    X(soft, alphaSoft) X(muted, alphaMuted) X(active, alphaActive)                              \
        X(selectedBorder, alphaSelectedBorder) X(scrim, alphaScrim) X(borderFade, alphaBorder)  \
            X(borderStrong, alphaBorderStrong) X(disabled, alphaDisabled) X(glass, alphaGlass)  \
                X(focusRing, alphaFocusRing) X(shadowStrong, alphaShadowStrong)                 \
                    X(shadowSoft, alphaShadowSoft) X(faint, alphaFaint)                         \
                        X(textSelection, alphaTextSelection) X(borderSubtle, alphaBorderSubtle) \
                            X(borderFaint, alphaBorderFaint) X(borderMedium, alphaBorderMedium) \
                                X(emphasis, alphaEmphasis) X(glassSubtle, alphaGlassSubtle)
#define VELM_APP_ALPHA_GETTER(name, metric)        \
    QColor name(const QColor& color) const {       \
        return atAlpha(color, tokens_.metric());   \
    }                                              \
    Argb name(Argb color) const {                  \
        return withAlpha(color, tokens_.metric()); \
    }
    VELM_APP_ALPHA(VELM_APP_ALPHA_GETTER)
#undef VELM_APP_ALPHA_GETTER
#undef VELM_APP_ALPHA

    double alphaActive() const {
        return tokens_.alphaActive();
    }
    double alphaMuted() const {
        return tokens_.alphaMuted();
    }

private:
    static QColor atAlpha(const QColor& color, double alpha) {
        return toQColor(withAlpha(static_cast<Argb>(color.rgba()), alpha));
    }

    VelmMetricTokens tokens_;
    double scale_;
};

}  // namespace velmora
