/*
 * Copies the enclosing scope's metric tokens and scale, so later changes need a new object.
 */
#include "theme/app_metrics.h"

#include "theme/app_theme.h"

namespace velmora {

AppMetrics AppMetrics::of(const QWidget* context) {
    const VelmThemeScope& scope = VelmThemeScope::scopeOf(context);
    return AppMetrics(scope.tokens().metrics, scope.uiScale());
}

}  // namespace velmora
