// The whole settings sync catalogue: the five theme entries, the language and the engine
// settings, in their fixed order. The theme entries need the theme provider, which lives in this
// layer.
#pragma once

#include "services/cloud/sync_catalog.h"
#include "theme/theme_provider.h"

#include <optional>

namespace velmora {

// A theme entry's value: an imported theme's id or a built-in theme.
struct ThemeSelection {
    std::optional<QString> customId;
    std::optional<BuiltinThemeId> builtin;
};

// "custom:<id>" when an imported theme id is given, else "builtin:<member name>".
QString encodeThemeSelection(BuiltinThemeId builtin, const std::optional<QString>& customId);
std::optional<ThemeSelection> decodeThemeSelection(const QString& text);
std::optional<ThemeMode> decodeThemeMode(const QString& text);

// The 51 entries; they refer to the three state objects, which must outlive them.
SyncCatalog buildSyncCatalog(LocaleNotifier& locale, SettingsProvider& settings,
                             ThemeProvider& theme);

}  // namespace velmora
