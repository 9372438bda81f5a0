/*
 * Describes the theme settings as sync entries, each a key with a reader and a writer. Readers
 * encode the provider's present state as JSON. Writers check the type, decode the text and call
 * the provider's setters; a value they cannot use goes to `skipSyncValue` with the reason, and
 * nothing is set. The text forms of a theme selection and a mode are decoded here too, without
 * touching the provider.
 */
#include "theme/sync_catalog_builder.h"

#include "i18n/i18n_store.h"
#include "i18n/locale_provider.h"
#include "models/settings_provider.h"

namespace velmora {

namespace {

// The prefixes are part of the synced value: after a change to one, `decodeThemeSelection` would
// reject values written with the old form.
const QString kCustomPrefix = QStringLiteral("custom:");
const QString kBuiltinPrefix = QStringLiteral("builtin:");

QString quoted(const QString& text) {
    return u'"' + text + u'"';
}

// Has to run before `textOf` in a writer, because reading a string out of any other JSON type
// throws.
bool expectString(const QString& key, const Json& v) {
    if (v.is_string())
        return true;
    return skipSyncValue(QStringLiteral("skip ") + key + QStringLiteral(": expected string, got ") +
                         syncTypeName(v));
}

QString textOf(const Json& v) {
    return QString::fromStdString(v.get<std::string>());
}

SyncEntry themeModeEntry(ThemeProvider& theme) {
    const QString key = QStringLiteral("appearance.theme_mode");
    // The lambdas outlive this call, so the key is captured by value and the provider by
    // reference.
    return {key, [&theme] { return Json(themeModeName(theme.themeMode()).toStdString()); },
            [&theme, key](const Json& v) {
                if (!expectString(key, v))
                    return false;
                const std::optional<ThemeMode> mode = decodeThemeMode(textOf(v));
                if (!mode)
                    return skipSyncValue(QStringLiteral("skip ") + key +
                                         QStringLiteral(": unknown value ") + quoted(textOf(v)));
                theme.setThemeMode(*mode);
                return true;
            }};
}

// Serves both theme entries; `dark` selects the key, the state that is read and the built-in
// setter.
SyncEntry themeSelectionEntry(ThemeProvider& theme, bool dark) {
    const QString key =
        dark ? QStringLiteral("appearance.dark_theme") : QStringLiteral("appearance.light_theme");
    auto read = [&theme, dark] {
        // A selected id whose theme is no longer in the imported list does not count as active, so
        // the built-in theme is reported in its place.
        const bool customActive = dark ? theme.isCustomDarkActive() : theme.isCustomLightActive();
        const std::optional<QString> id =
            customActive ? (dark ? theme.selectedCustomDarkId() : theme.selectedCustomLightId())
                         : std::nullopt;
        return Json(
            encodeThemeSelection(dark ? theme.darkTheme() : theme.lightTheme(), id).toStdString());
    };
    return {key, read, [&theme, key, dark](const Json& v) {
                if (!expectString(key, v))
                    return false;
                const std::optional<ThemeSelection> selection = decodeThemeSelection(textOf(v));
                if (!selection)
                    return skipSyncValue(QStringLiteral("skip ") + key +
                                         QStringLiteral(": malformed value ") + quoted(textOf(v)));
                // `decodeThemeSelection` fills exactly one of the two members, which is why
                // `customId` can be dereferenced after this branch.
                if (selection->builtin) {
                    // These setters also drop the imported selection of the same side, so
                    // receiving "builtin:nord" for the dark theme replaces an imported dark theme.
                    if (dark)
                        theme.setDarkTheme(*selection->builtin);
                    else
                        theme.setLightTheme(*selection->builtin);
                    return true;
                }
                const QString id = *selection->customId;
                // `selectImportedTheme` returns silently on an unknown id. Looking the id up first
                // lets the entry report a theme that exists only on another device.
                for (const ImportedThemeEntry& entry : theme.importedThemes()) {
                    if (entry.id == id) {
                        theme.selectImportedTheme(id);
                        return true;
                    }
                }
                return skipSyncValue(QStringLiteral("skip ") + key +
                                     QStringLiteral(": imported theme ") + quoted(id) +
                                     QStringLiteral(" not found locally"));
            }};
}

SyncEntry colorSchemeEntry(ThemeProvider& theme) {
    const QString key = QStringLiteral("appearance.color_scheme");
    return {key, [&theme] { return Json(colorSchemeName(theme.colorScheme()).toStdString()); },
            [&theme, key](const Json& v) {
                if (!expectString(key, v))
                    return false;
                // A scheme missing from this list is refused as unknown even if `colorSchemeName`
                // has a name for it, so a new scheme has to be added here as well.
                for (AppColorScheme scheme :
                     {AppColorScheme::blue, AppColorScheme::green, AppColorScheme::violet,
                      AppColorScheme::rose, AppColorScheme::custom}) {
                    if (colorSchemeName(scheme) == textOf(v)) {
                        theme.setColorScheme(scheme);
                        return true;
                    }
                }
                return skipSyncValue(QStringLiteral("skip ") + key +
                                     QStringLiteral(": unknown value ") + quoted(textOf(v)));
            }};
}

// The colour travels as an unsigned number: 0xFF6366F1 is sent as 4284704497. On the way in only
// the low 32 bits are kept, so -1 becomes 0xFFFFFFFF.
SyncEntry customColorEntry(ThemeProvider& theme) {
    return intSyncEntry(
        QStringLiteral("appearance.custom_color"), [&theme] { return qint64(theme.customColor()); },
        [&theme](qint64 argb) { theme.setCustomColor(Argb(quint64(argb) & 0xFFFFFFFFu)); });
}

}  // namespace

// The built-in id is ignored when a custom id is given.
QString encodeThemeSelection(BuiltinThemeId builtin, const std::optional<QString>& customId) {
    if (customId)
        return kCustomPrefix + *customId;
    return kBuiltinPrefix + builtinThemeName(builtin);
}

// Checks the form only; whether the imported theme exists is left to the caller. Only the leading
// prefix is cut, so "custom:a:b" gives the id "a:b", while a bare "custom:" is rejected. Built-in
// names must match exactly, including case.
std::optional<ThemeSelection> decodeThemeSelection(const QString& text) {
    if (text.startsWith(kCustomPrefix)) {
        const QString id = text.mid(kCustomPrefix.size());
        if (id.isEmpty())
            return std::nullopt;
        return ThemeSelection{.customId = id, .builtin = std::nullopt};
    }
    if (text.startsWith(kBuiltinPrefix)) {
        const QString name = text.mid(kBuiltinPrefix.size());
        for (const BuiltinThemeEntry& entry : builtinThemes()) {
            if (builtinThemeName(entry.id) == name)
                return ThemeSelection{.customId = std::nullopt, .builtin = entry.id};
        }
    }
    return std::nullopt;
}

// Compares with the same names that the reader sends, so each mode decodes back to itself; the
// match is case-sensitive.
std::optional<ThemeMode> decodeThemeMode(const QString& text) {
    for (ThemeMode mode : {ThemeMode::system, ThemeMode::light, ThemeMode::dark}) {
        if (themeModeName(mode) == text)
            return mode;
    }
    return std::nullopt;
}

SyncCatalog buildSyncCatalog(LocaleNotifier& locale, SettingsProvider& settings,
                             ThemeProvider& theme) {
    SyncCatalog catalog;
    // The order of the entries is fixed: mode, dark theme, light theme, colour scheme, custom
    // colour, language. The available languages are passed as a function, so they can be read when
    // needed and are not fixed at build time.
    catalog.entries = {themeModeEntry(theme),
                       themeSelectionEntry(theme, true),
                       themeSelectionEntry(theme, false),
                       colorSchemeEntry(theme),
                       customColorEntry(theme),
                       localeSyncEntry(locale, [] { return I18nStore::main().available(); })};
    catalog.entries.append(engineSyncEntries(settings));
    // Plain pointers to the caller's objects; the catalogue does not own them.
    catalog.sources = {&settings, &theme, &locale};
    return catalog;
}

}  // namespace velmora
