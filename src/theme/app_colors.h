// The colour tokens in force for a widget, as screens read them.
#pragma once

#include "theme/velm_theme_tokens.h"

#include <QColor>

class QWidget;

namespace velmora {

class VelmThemeScope;

class AppColors {
public:
    explicit AppColors(VelmThemeTokens tokens, VelmThemeScope* scope = nullptr)
        : tokens_(std::move(tokens)), scope_(scope) {}

    // The tokens of the scope enclosing the widget (throws when there is none).
    static AppColors of(const QWidget* context);

    const VelmThemeTokens& tokens() const { return tokens_; }
    // The UI instance's scope the tokens came from; none for a free-standing token set.
    VelmThemeScope* scope() const { return scope_; }
    bool isDark() const { return tokens_.isDark(); }

#define VELM_APP_COLOR(field, group, key) \
    QColor field() const {                \
        return toQColor(tokens_.field);   \
    }
    VELM_THEME_COLORS(VELM_APP_COLOR)
#undef VELM_APP_COLOR

private:
    VelmThemeTokens tokens_;
    VelmThemeScope* scope_;
};

}  // namespace velmora
