// The user's theme choice: follow the system, always light or always dark; the built-in theme
// for each appearance; themes imported from theme files and the one selected per appearance; the
// accent colour scheme with its custom colour; and the interface scale. Kept in the local
// preference store and turned into the token set in force.
#pragma once

#include "i18n/s.h"
#include "theme/velm_theme_tokens.h"

#include <QList>
#include <QObject>
#include <QString>

#include <array>
#include <optional>

namespace velmora {

enum class ThemeMode { system, light, dark };

enum class BuiltinThemeId { defaultDark, defaultLight, midnightBlue, nord, warmLight };

struct BuiltinThemeEntry {
    BuiltinThemeId id;
    Brightness brightness;
    VelmThemeTokens (*factory)(std::optional<Argb> accent);

    // Without an accent, the theme's own default accent.
    VelmThemeTokens build(std::optional<Argb> accent = {}) const { return factory(accent); }
};

// The five built-in themes, in the order the settings list them.
const std::array<BuiltinThemeEntry, 5>& builtinThemes();
const BuiltinThemeEntry& builtinTheme(BuiltinThemeId id);

enum class AppColorScheme { blue, green, violet, rose, custom };

// The accent of a scheme; `custom` carries a placeholder, the provider uses its custom colour.
Argb colorSchemeColor(AppColorScheme scheme);

// The translated names the settings show; a token set's own name stays its fixed English text.
struct BuiltinThemeI18n {
    static QString label(BuiltinThemeId id, const S& s);
};
struct AppColorSchemeI18n {
    static QString label(AppColorScheme scheme, const S& s);
};

// Stored names.
QString themeModeName(ThemeMode mode);
QString builtinThemeName(BuiltinThemeId id);
QString colorSchemeName(AppColorScheme scheme);

struct ImportedThemeEntry {
    QString id;
    VelmThemeTokens tokens;

    nlohmann::ordered_json toJson() const;
};

class ThemeProvider : public QObject {
    Q_OBJECT

public:
    explicit ThemeProvider(QObject* parent = nullptr);

    // Loads the choice from the local preference store once, before the first build, and
    // migrates the version-1 custom themes. Keeps defaults for whatever fails.
    void init();

    ThemeMode themeMode() const { return themeMode_; }
    BuiltinThemeId darkTheme() const { return darkTheme_; }
    BuiltinThemeId lightTheme() const { return lightTheme_; }
    AppColorScheme colorScheme() const { return colorScheme_; }
    Argb customColor() const { return customColor_; }
    double uiScale() const { return uiScale_; }
    const std::optional<QString>& selectedCustomDarkId() const { return selectedCustomDarkId_; }
    const std::optional<QString>& selectedCustomLightId() const { return selectedCustomLightId_; }

    // Dark mode, or system mode while the platform is dark.
    bool isDark() const;
    // The token set in force for the current appearance; cached until a setter changes colours
    // or the appearance changes.
    const VelmThemeTokens& activeTokens();
    // The token set for one appearance, computed afresh.
    VelmThemeTokens tokensFor(bool dark) const;

    const QList<ImportedThemeEntry>& importedThemes() const { return imported_; }
    QList<ImportedThemeEntry> importedThemesFor(Brightness brightness) const;
    bool isCustomDarkActive() const;
    bool isCustomLightActive() const;

    // The theme file text of a token set, indented by two spaces.
    static QString exportThemeJson(const VelmThemeTokens& tokens);

    void setThemeMode(ThemeMode mode);
    void toggleTheme();
    void setColorScheme(AppColorScheme scheme);
    // Always acts; switches the scheme to custom.
    void setCustomColor(Argb color);
    // Clamped to 0.8..1.5 and rounded to one decimal.
    void setUiScale(double scale);
    void setDarkTheme(BuiltinThemeId id);
    void setLightTheme(BuiltinThemeId id);
    void selectImportedTheme(const QString& id);
    // Adds the theme, selects it for its appearance and returns its new id.
    QString addImportedTheme(const VelmThemeTokens& tokens);
    void removeImportedTheme(const QString& id);

signals:
    void changed();

private:
    void setBuiltinTheme(bool dark, BuiltinThemeId id);
    const ImportedThemeEntry* findImported(const std::optional<QString>& id) const;
    QString generateId() const;
    void loadImportedThemes();
    void migrateVersion1Themes();
    void writeImportedThemes();
    void writeSelectedTheme();
    void clearCache() { cachedTokens_.reset(); }

    ThemeMode themeMode_ = ThemeMode::system;
    BuiltinThemeId darkTheme_ = BuiltinThemeId::defaultDark;
    BuiltinThemeId lightTheme_ = BuiltinThemeId::defaultLight;
    AppColorScheme colorScheme_ = AppColorScheme::blue;
    Argb customColor_ = 0xFF6366F1;
    double uiScale_ = 1.0;
    QList<ImportedThemeEntry> imported_;
    std::optional<QString> selectedCustomDarkId_;
    std::optional<QString> selectedCustomLightId_;
    std::optional<VelmThemeTokens> cachedTokens_;
    bool cachedIsDark_ = false;
};

}  // namespace velmora
