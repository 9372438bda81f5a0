/*
 * Keeps the user's theme choices in memory and in the key-value store: the mode, a built-in theme
 * and an optional imported one for each of dark and light, the accent scheme and the interface
 * scale. `init` loads them without emitting `changed`; the setters update the member, emit
 * `changed` and write the store. `activeTokens` builds the token set for the brightness in force
 * on demand and caches it, so a setter that affects the tokens clears that cache before it emits.
 */
#include "theme/theme_provider.h"

#include "base/clock.h"
#include "base/kv_store.h"
#include "base/log.h"
#include "base/number_text.h"
#include "platform/appearance.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <exception>
#include <string>

namespace velmora {

namespace {

using Json = nlohmann::ordered_json;

// The three tables are indexed by enumerator value, so their order must follow the enums. The
// names are also what is stored, and renaming one makes saved settings fall back to the default.
const char* const kModeNames[] = {"system", "light", "dark"};
const char* const kThemeNames[] = {"defaultDark", "defaultLight", "midnightBlue", "nord",
                                   "warmLight"};
const char* const kSchemeNames[] = {"blue", "green", "violet", "rose", "custom"};

// The inverse of the name functions below. The index is cast straight to the enum, which relies on
// enumerators that count up from 0 without gaps. Matching is exact, and callers choose their own
// default for an unknown name.
template <class E, std::size_t N>
std::optional<E> fromName(const char* const (&names)[N], const QString& name) {
    for (std::size_t i = 0; i < N; ++i) {
        if (name == QLatin1StringView(names[i]))
            return static_cast<E>(i);
    }
    return std::nullopt;
}

namespace keys {
const QString themeMode = QStringLiteral("theme_mode");
const QString selectedTheme = QStringLiteral("selected_theme");
const QString colorScheme = QStringLiteral("color_scheme");
const QString customColor = QStringLiteral("custom_color");
const QString importedThemes = QStringLiteral("imported_themes_v2");
const QString selectedDark = QStringLiteral("selected_custom_dark_id");
const QString selectedLight = QStringLiteral("selected_custom_light_id");
const QString uiScale = QStringLiteral("ui_scale");
// Keys of the first storage version: `migrateVersion1Themes` removes them, and no setter writes
// them.
const QString v1Dark = QStringLiteral("custom_theme_dark_json");
const QString v1Light = QStringLiteral("custom_theme_light_json");
const QString v1UseDark = QStringLiteral("use_custom_dark");
const QString v1UseLight = QStringLiteral("use_custom_light");
}  // namespace keys

KvStore& store() {
    return KvStore::instance();
}

}  // namespace

// The entries stand in enumerator order because `builtinTheme` indexes by id. The last member is
// the function that builds the tokens from an accent.
const std::array<BuiltinThemeEntry, 5>& builtinThemes() {
    static const std::array<BuiltinThemeEntry, 5> entries = {{
        {BuiltinThemeId::defaultDark, Brightness::dark, &VelmThemeTokens::defaultDark},
        {BuiltinThemeId::defaultLight, Brightness::light, &VelmThemeTokens::defaultLight},
        {BuiltinThemeId::midnightBlue, Brightness::dark, &VelmThemeTokens::midnightBlue},
        {BuiltinThemeId::nord, Brightness::dark, &VelmThemeTokens::nord},
        {BuiltinThemeId::warmLight, Brightness::light, &VelmThemeTokens::warmLight},
    }};
    return entries;
}

const BuiltinThemeEntry& builtinTheme(BuiltinThemeId id) {
    return builtinThemes()[static_cast<std::size_t>(id)];
}

// `tokensFor` uses the user's own colour for `custom` and does not ask here. The return after the
// switch covers a value outside the enum.
Argb colorSchemeColor(AppColorScheme scheme) {
    switch (scheme) {
        case AppColorScheme::blue:
            return 0xFF3B82F6;
        case AppColorScheme::green:
            return 0xFF22C55E;
        case AppColorScheme::violet:
            return 0xFF8B5CF6;
        case AppColorScheme::rose:
            return 0xFFF43F5E;
        case AppColorScheme::custom:
            return 0xFF6366F1;
    }
    return 0xFF3B82F6;
}

QString BuiltinThemeI18n::label(BuiltinThemeId id, const S& s) {
    switch (id) {
        case BuiltinThemeId::defaultDark:
            return s.themeDefaultDark();
        case BuiltinThemeId::defaultLight:
            return s.themeDefaultLight();
        case BuiltinThemeId::midnightBlue:
            return s.themeMidnightBlue();
        case BuiltinThemeId::nord:
            return s.themeNord();
        case BuiltinThemeId::warmLight:
            return s.themeWarmLight();
    }
    return {};
}

QString AppColorSchemeI18n::label(AppColorScheme scheme, const S& s) {
    switch (scheme) {
        case AppColorScheme::blue:
            return s.colorBlue();
        case AppColorScheme::green:
            return s.colorGreen();
        case AppColorScheme::violet:
            return s.colorViolet();
        case AppColorScheme::rose:
            return s.colorRose();
        case AppColorScheme::custom:
            return s.colorCustom();
    }
    return {};
}

QString themeModeName(ThemeMode mode) {
    return QString::fromLatin1(kModeNames[static_cast<int>(mode)]);
}
QString builtinThemeName(BuiltinThemeId id) {
    return QString::fromLatin1(kThemeNames[static_cast<int>(id)]);
}
QString colorSchemeName(AppColorScheme scheme) {
    return QString::fromLatin1(kSchemeNames[static_cast<int>(scheme)]);
}

// The two pairs form a JSON object. `loadImportedThemes` looks for these same names and ends the
// list where one is absent.
Json ImportedThemeEntry::toJson() const {
    return Json{{"id", id.toStdString()}, {"tokens", tokens.toJson()}};
}

ThemeProvider::ThemeProvider(QObject* parent) : QObject(parent) {}

// The platform is asked on each call in system mode, so the answer can change without any setter
// running.
bool ThemeProvider::isDark() const {
    return themeMode_ == ThemeMode::dark ||
           (themeMode_ == ThemeMode::system && PlatformAppearance::instance().isDark());
}

const VelmThemeTokens& ThemeProvider::activeTokens() {
    const bool dark = isDark();
    // The brightness is compared as well, because a platform switch changes `isDark` without
    // clearing the cache. The returned reference points into that cache; copy the tokens to keep
    // them across a change.
    if (!cachedTokens_ || cachedIsDark_ != dark) {
        cachedIsDark_ = dark;
        cachedTokens_ = tokensFor(dark);
    }
    return *cachedTokens_;
}

// An imported theme selected for this brightness wins over the built-in one. If its id no longer
// resolves, the built-in theme is built with the accent, so a stale id does no harm.
VelmThemeTokens ThemeProvider::tokensFor(bool dark) const {
    if (const ImportedThemeEntry* entry =
            findImported(dark ? selectedCustomDarkId_ : selectedCustomLightId_)) {
        return entry->tokens;  // the accent scheme never tints an imported theme
    }
    const Argb accent =
        colorScheme_ == AppColorScheme::custom ? customColor_ : colorSchemeColor(colorScheme_);
    return builtinTheme(dark ? darkTheme_ : lightTheme_).build(accent);
}

// The pointer leads into `imported_` and must not be kept across an append or a removal. An unset
// id gives null.
const ImportedThemeEntry* ThemeProvider::findImported(const std::optional<QString>& id) const {
    if (!id)
        return nullptr;
    for (const ImportedThemeEntry& entry : imported_) {
        if (entry.id == *id)
            return &entry;
    }
    return nullptr;
}

QList<ImportedThemeEntry> ThemeProvider::importedThemesFor(Brightness brightness) const {
    QList<ImportedThemeEntry> out;
    for (const ImportedThemeEntry& entry : imported_) {
        if (entry.tokens.brightness == brightness)
            out.append(entry);
    }
    return out;
}

// True only when the selected id still resolves to an entry; a stored id alone is not enough.
bool ThemeProvider::isCustomDarkActive() const {
    return findImported(selectedCustomDarkId_);
}
bool ThemeProvider::isCustomLightActive() const {
    return findImported(selectedCustomLightId_);
}

QString ThemeProvider::exportThemeJson(const VelmThemeTokens& tokens) {
    return QString::fromStdString(tokens.toJson().dump(2));
}

// --- Setters -------------------------------------------------------------------------------

void ThemeProvider::setThemeMode(ThemeMode mode) {
    if (mode == themeMode_)
        return;
    themeMode_ = mode;
    // The cache has to be cleared before the signal, since directly connected listeners such as a
    // following scope call `activeTokens` while it is being emitted.
    clearCache();
    emit changed();
    store().setString(keys::themeMode, themeModeName(mode));
}

// Judges by the brightness in force, so toggling also leaves system mode: on a dark platform it
// fixes the mode to light.
void ThemeProvider::toggleTheme() {
    setThemeMode(isDark() ? ThemeMode::light : ThemeMode::dark);
}

void ThemeProvider::setColorScheme(AppColorScheme scheme) {
    if (scheme == colorScheme_)
        return;
    colorScheme_ = scheme;
    clearCache();
    emit changed();
    store().setString(keys::colorScheme, colorSchemeName(scheme));
}

// Picking a colour also switches the scheme to `custom`, so that the colour takes effect. There is
// no equality check: the same colour again still emits `changed`, and a scope that follows the
// provider filters it out by comparing tokens.
void ThemeProvider::setCustomColor(Argb color) {
    customColor_ = color;
    if (colorScheme_ != AppColorScheme::custom) {
        colorScheme_ = AppColorScheme::custom;
        store().setString(keys::colorScheme, colorSchemeName(AppColorScheme::custom));
    }
    clearCache();
    emit changed();
    store().setString(keys::customColor, VelmThemeTokens::hexColor(color));
}

void ThemeProvider::setUiScale(double scale) {
    // A NaN would pass through the clamp and compare unequal to any scale, so it would end up
    // stored.
    if (std::isnan(scale))
        return;
    // Clamps and then rounds to one decimal: 1.26 becomes 1.3 and 2.0 becomes 1.5. The token cache
    // is left alone, as tokens do not depend on the scale.
    const double value = std::round(std::clamp(scale, 0.8, 1.5) * 10) / 10;
    if (value == uiScale_)
        return;
    uiScale_ = value;
    emit changed();
    store().setString(keys::uiScale, formatDecimal(value));
}

void ThemeProvider::setDarkTheme(BuiltinThemeId id) {
    setBuiltinTheme(true, id);
}
void ThemeProvider::setLightTheme(BuiltinThemeId id) {
    setBuiltinTheme(false, id);
}

void ThemeProvider::setBuiltinTheme(bool dark, BuiltinThemeId id) {
    BuiltinThemeId& current = dark ? darkTheme_ : lightTheme_;
    std::optional<QString>& selected = dark ? selectedCustomDarkId_ : selectedCustomLightId_;
    // Choosing the built-in theme that is already current still has an effect while an imported
    // one is selected, because it clears that selection.
    if (id == current && !selected)
        return;
    current = id;
    selected.reset();
    store().remove(dark ? keys::selectedDark : keys::selectedLight);
    clearCache();
    emit changed();
    writeSelectedTheme();
}

// Writes both sides in one value, dark first, as in "nord:warmLight". `init` splits at the colon
// and wants exactly two parts, so a theme name must not contain one.
void ThemeProvider::writeSelectedTheme() {
    store().setString(keys::selectedTheme,
                      builtinThemeName(darkTheme_) + u':' + builtinThemeName(lightTheme_));
}

void ThemeProvider::selectImportedTheme(const QString& id) {
    const ImportedThemeEntry* entry = findImported(id);
    if (!entry)
        return;
    // The theme's own brightness decides which side it is selected for, not the mode in force. The
    // other side keeps its selection.
    const bool dark = entry->tokens.isDark();
    std::optional<QString>& selected = dark ? selectedCustomDarkId_ : selectedCustomLightId_;
    if (selected == id)
        return;
    selected = id;
    store().setString(dark ? keys::selectedDark : keys::selectedLight, id);
    clearCache();
    emit changed();
}

// The list size separates themes added within the same millisecond: with no themes yet, two in a
// row end in "_0" and "_1". This works only if the id is made before its entry is appended.
QString ThemeProvider::generateId() const {
    return QString::number(Clock::instance().nowMs()) + u'_' + QString::number(imported_.size());
}

// The new theme is selected at once for its own brightness. The mode stays as it is, so a light
// theme added while dark is in force is not visible until the mode changes.
QString ThemeProvider::addImportedTheme(const VelmThemeTokens& tokens) {
    const QString id = generateId();
    imported_.append({id, tokens});
    const bool dark = tokens.isDark();
    (dark ? selectedCustomDarkId_ : selectedCustomLightId_) = id;
    store().setString(dark ? keys::selectedDark : keys::selectedLight, id);
    writeImportedThemes();
    clearCache();
    emit changed();
    return id;
}

void ThemeProvider::removeImportedTheme(const QString& id) {
    imported_.removeIf([&](const ImportedThemeEntry& entry) { return entry.id == id; });
    // A side that had this theme selected falls back to its built-in theme. An unknown id leaves
    // the selections alone, but the list is still written and `changed` emitted.
    if (selectedCustomDarkId_ == id) {
        selectedCustomDarkId_.reset();
        store().remove(keys::selectedDark);
    }
    if (selectedCustomLightId_ == id) {
        selectedCustomLightId_.reset();
        store().remove(keys::selectedLight);
    }
    writeImportedThemes();
    clearCache();
    emit changed();
}

// Rewrites the whole list each time, so `imported_` must already hold the stored themes when this
// runs.
void ThemeProvider::writeImportedThemes() {
    Json array = Json::array();
    for (const ImportedThemeEntry& entry : imported_)
        array.push_back(entry.toJson());
    store().setString(keys::importedThemes, QString::fromStdString(array.dump()));
}

// --- Loading -------------------------------------------------------------------------------

void ThemeProvider::init() {
    // An exception ends the loading, and what was read before it stays in force. The token cache
    // is not cleared here, so this has to run before the first `activeTokens`.
    try {
        if (auto mode = store().getString(keys::themeMode)) {
            themeMode_ = fromName<ThemeMode>(kModeNames, *mode).value_or(ThemeMode::system);
        }
        if (auto selected = store().getString(keys::selectedTheme)) {
            const QStringList parts = selected->split(u':');
            // A value without exactly two parts leaves both built-in themes as they are; an
            // unknown name resets only its own side to the default.
            if (parts.size() == 2) {
                darkTheme_ = fromName<BuiltinThemeId>(kThemeNames, parts[0])
                                 .value_or(BuiltinThemeId::defaultDark);
                lightTheme_ = fromName<BuiltinThemeId>(kThemeNames, parts[1])
                                  .value_or(BuiltinThemeId::defaultLight);
            }
        }
        if (auto scheme = store().getString(keys::colorScheme)) {
            colorScheme_ =
                fromName<AppColorScheme>(kSchemeNames, *scheme).value_or(AppColorScheme::blue);
        }
        if (auto color = store().getString(keys::customColor)) {
            bool ok = false;
            // Read as hexadecimal and cut to 32 bits. Text that does not parse leaves the colour
            // unchanged.
            const qulonglong value = color->toULongLong(&ok, 16);
            if (ok)
                customColor_ = static_cast<Argb>(value & 0xFFFFFFFFu);
        }
        // The order matters. Migration appends to the loaded list and writes it back whole, so
        // running it first would overwrite the stored themes. It also writes the selection keys,
        // which are therefore read after it.
        loadImportedThemes();
        migrateVersion1Themes();
        selectedCustomDarkId_ = store().getString(keys::selectedDark);
        selectedCustomLightId_ = store().getString(keys::selectedLight);
        if (auto scale = store().getString(keys::uiScale)) {
            const auto value = parseDecimal(*scale);
            // A stored scale outside the range is ignored, not clamped as in `setUiScale`: 2.0
            // leaves the scale as it was.
            if (value && *value >= 0.8 && *value <= 1.5)
                uiScale_ = *value;
        }
    } catch (const std::exception& e) {
        logError(QStringLiteral("ThemeProvider"), QStringLiteral("init failed, using defaults"),
                 QString::fromUtf8(e.what()));
    }
}

void ThemeProvider::loadImportedThemes() {
    const auto text = store().getString(keys::importedThemes);
    if (!text)
        return;
    try {
        const Json array = Json::parse(text->toStdString());
        if (!array.is_array())
            return;
        for (const Json& element : array) {
            // An element that is no object is passed over and reading goes on, unlike an object
            // with damaged fields below.
            if (!element.is_object())
                continue;
            const auto id = element.find("id");
            const auto tokens = element.find("tokens");
            // A damaged entry ends the list; what was read before it stays.
            if (id == element.end() || !id->is_string() || tokens == element.end() ||
                !tokens->is_object()) {
                return;
            }
            imported_.append({QString::fromStdString(id->get<std::string>()),
                              VelmThemeTokens::fromJson(*tokens)});
        }
    } catch (const Json::exception&) {
    }
}

// Moves the two single themes of the old format into the imported list and selects them. On later
// starts the old keys are gone and the list is not written again.
void ThemeProvider::migrateVersion1Themes() {
    std::optional<QString> migratedDark;
    std::optional<QString> migratedLight;
    const auto migrate = [this](const QString& key, std::optional<QString>& selected) {
        const auto text = store().getString(key);
        if (!text)
            return;
        if (auto tokens = VelmThemeTokens::fromThemeFile(text->toUtf8())) {
            const QString id = generateId();
            imported_.append({id, std::move(*tokens)});
            selected = id;
        }
        // Removed even when the text could not be read as a theme, so a bad value is tried only
        // once.
        store().remove(key);
    };
    migrate(keys::v1Dark, migratedDark);
    migrate(keys::v1Light, migratedLight);
    store().remove(keys::v1UseDark);
    store().remove(keys::v1UseLight);
    // The list and the selections are written only if a theme was taken over; a side without one
    // keeps its stored selection.
    if (migratedDark || migratedLight) {
        writeImportedThemes();
        if (migratedDark)
            store().setString(keys::selectedDark, *migratedDark);
        if (migratedLight)
            store().setString(keys::selectedLight, *migratedLight);
    }
    store().flush();
}

}  // namespace velmora
