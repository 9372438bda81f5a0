/*
 * Copies the enclosing scope's colour tokens and keeps a pointer to that scope.
 */
#include "theme/app_colors.h"

#include "theme/app_theme.h"

namespace velmora {

AppColors AppColors::of(const QWidget* context) {
    VelmThemeScope& scope = VelmThemeScope::scopeOf(context);
    return AppColors(scope.tokens(), &scope);
}

}  // namespace velmora
