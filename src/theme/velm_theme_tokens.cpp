/*
 * Builds the complete colour sets of the built-in themes and converts token sets to and from theme
 * files. A built-in theme is a constant recipe that build() combines with an accent, either the
 * caller's or the recipe's own. Reading a file starts from the default dark or light theme and
 * replaces only what the file gives in usable form, so the result is complete whatever is missing.
 * Writing, equality and hashing walk the same colour list as reading, which keeps them in step
 * when a colour is added.
 */
#include "theme/velm_theme_tokens.h"

#include <nlohmann/json.hpp>

#include <QHashFunctions>

#include <algorithm>
#include <string>

namespace velmora {

namespace {

using Json = nlohmann::ordered_json;

// Limit on the palette entries kept from a theme file; later ones are dropped.
constexpr int kMaxPaletteSize = 32;

// The reference points into object or at the static empty one, so object must outlive its use. A
// missing or wrongly typed member then reads like an empty group.
const Json& memberObject(const Json& object, const char* key) {
    static const Json empty = Json::object();
    if (!object.is_object())
        return empty;
    const auto it = object.find(key);
    return it != object.end() && it->is_object() ? *it : empty;
}

// Null means the key is absent or object is not an object; a JSON null still gives a pointer, so
// callers check the type themselves.
const Json* member(const Json& object, const char* key) {
    if (!object.is_object())
        return nullptr;
    const auto it = object.find(key);
    return it != object.end() ? &*it : nullptr;
}

// A colour token of a built-in theme: fixed, or the accent at an opacity.
struct Shade {
    Argb fixed = 0;
    double accentAlpha = -1;  // >= 0: the accent at that opacity

    // An opacity of 0 still selects the accent; only a negative one selects the fixed colour.
    Argb resolve(Argb accent) const {
        return accentAlpha >= 0 ? withAlpha(accent, accentAlpha) : fixed;
    }
};
constexpr Shade fixed(Argb color) {
    return {color, -1};
}
constexpr Shade accentAt(double alpha) {
    return {0, alpha};
}

// Everything a built-in theme does not derive from its accent.
struct Recipe {
    const char* name;
    Brightness brightness;
    Argb defaultAccent;
    // The recipes below fill these fields by position, so moving or inserting one shifts the
    // colours after it, often without a compile error.
    Argb background, surface1, surface2, surface3, elementHover;
    Shade elementSelected, elementActive;
    Argb textPrimary, textSecondary, textMuted, borderDefault;
    Shade accentBackground;
    std::optional<Argb> accentForeground;  // none: by the accent's luminance
    Argb inputBackground, inputBorder;
    Shade inputFocusBackground;
    Argb dialogBackground, dialogBarrier, switchTrack, switchThumb;
    Argb success, warning, error;
};

Argb hoverOf(Argb accent, Brightness brightness) {
    Hsl hsl = toHsl(accent);
    hsl.lightness =
        std::clamp(hsl.lightness + (brightness == Brightness::dark ? 0.08 : 0.06), 0.0, 1.0);
    return fromHsl(hsl);
}

// Near-black text on a bright accent, white otherwise; a luminance of exactly 0.5 gives white.
Argb foregroundOn(Argb accent) {
    return relativeLuminance(accent) > 0.5 ? 0xFF09090B : 0xFFFFFFFF;
}

// Copies the recipe's fixed colours and derives the rest from a single accent. Author, metrics and
// segment palette are not set here, so they keep the defaults of VelmThemeTokens.
VelmThemeTokens build(const Recipe& r, std::optional<Argb> accentArg) {
    const Argb a = accentArg.value_or(r.defaultAccent);
    VelmThemeTokens t;
    t.name = QString::fromLatin1(r.name);
    t.brightness = r.brightness;
    t.background = r.background;
    t.surface1 = r.surface1;
    t.surface2 = r.surface2;
    t.surface3 = r.surface3;
    t.elementHover = r.elementHover;
    t.elementSelected = r.elementSelected.resolve(a);
    t.elementActive = r.elementActive.resolve(a);
    t.textPrimary = r.textPrimary;
    t.textSecondary = r.textSecondary;
    t.textMuted = r.textMuted;
    // Derived from the muted text colour, so a recipe has no disabled colour of its own.
    t.textDisabled = withAlpha(r.textMuted, 0.5);
    t.borderDefault = r.borderDefault;
    t.borderFocused = a;
    t.accent = a;
    t.accentHover = hoverOf(a, r.brightness);
    t.accentBackground = r.accentBackground.resolve(a);
    // A recipe's own foreground wins even when the caller passes another accent.
    t.accentForeground = r.accentForeground.value_or(foregroundOn(a));
    t.inputBackground = r.inputBackground;
    t.inputBorder = r.inputBorder;
    t.inputFocusBorder = a;
    t.inputFocusBackground = r.inputFocusBackground.resolve(a);
    t.dialogBackground = r.dialogBackground;
    t.dialogBarrier = r.dialogBarrier;
    t.switchTrack = r.switchTrack;
    t.switchThumb = r.switchThumb;
    t.shadow = 0xFF000000;
    t.success = r.success;
    t.warning = r.warning;
    t.error = r.error;
    return t;
}

// The selected element is a fixed grey here, so a new accent changes the active element but not
// the selected one.
const Recipe kDefaultDark{
    "Default Dark", Brightness::dark, 0xFF3B82F6,        0xFF1C1C1E,     0xFF2C2C2E, 0xFF3A3A3C,
    0xFF48484A,     0xFF424245,       fixed(0xFF3A3A3C), accentAt(0.18), 0xFFF5F5F7, 0xFFA1A1A6,
    0xFF8E8E93,     0xFF48484A,       accentAt(0.18),    std::nullopt,   0xFF1C1C1E, 0xFF48484A,
    accentAt(0.08), 0xFF2C2C2E,       0x40000000,        0xFF636366,     0xFFFFFFFF, 0xFF22C55E,
    0xFFF59E0B,     0xFFEF4444};

// Unlike the dark default, selected and active elements are both the accent at 0.1, and a focused
// input has a fixed white background.
const Recipe kDefaultLight{
    "Default Light",   Brightness::light, 0xFF3B82F6,    0xFFF8F9FA,    0xFFFFFFFF, 0xFFF1F3F5,
    0xFFE9ECEF,        0xFFF1F3F5,        accentAt(0.1), accentAt(0.1), 0xFF09090B, 0xFF71717A,
    0xFFA1A1AA,        0xFFE4E4E7,        accentAt(0.1), std::nullopt,  0xFFF2F4F7, 0xFFE4E4E7,
    fixed(0xFFFFFFFF), 0xFFFFFFFF,        0x1A000000,    0xFFE5E5EA,    0xFFFFFFFF, 0xFF22C55E,
    0xFFF59E0B,        0xFFEF4444};

// Its barrier 0x50000000 is black at 80/255, about 31 percent, against about 25 percent for
// 0x40000000 in Default Dark.
const Recipe kMidnightBlue{
    "Midnight Blue", Brightness::dark, 0xFF60A5FA,        0xFF0F172A,     0xFF1E293B, 0xFF334155,
    0xFF475569,      0xFF334155,       fixed(0xFF334155), accentAt(0.18), 0xFFF1F5F9, 0xFF94A3B8,
    0xFF64748B,      0xFF334155,       accentAt(0.15),    std::nullopt,   0xFF0F172A, 0xFF334155,
    accentAt(0.08),  0xFF1E293B,       0x50000000,        0xFF475569,     0xFFFFFFFF, 0xFF22C55E,
    0xFFF59E0B,      0xFFEF4444};

// The only recipe with a fixed accent foreground, so foregroundOn() does not decide its text
// colour on the accent.
const Recipe kNord{
    "Nord",         Brightness::dark, 0xFF88C0D0,        0xFF2E3440,       0xFF3B4252, 0xFF434C5E,
    0xFF4C566A,     0xFF4C566A,       fixed(0xFF434C5E), accentAt(0.18),   0xFFECEFF4, 0xFFD8DEE9,
    0xFF7B88A1,     0xFF4C566A,       accentAt(0.15),    Argb(0xFF2E3440), 0xFF2E3440, 0xFF4C566A,
    accentAt(0.08), 0xFF3B4252,       0x50000000,        0xFF4C566A,       0xFFECEFF4, 0xFFA3BE8C,
    0xFFEBCB8B,     0xFFBF616A};

// Places its accent shades as Default Light does, but has its own success, warning and error
// colours.
const Recipe kWarmLight{
    "Warm Light",      Brightness::light, 0xFFE11D48,    0xFFFFFBEB,    0xFFFFFFFF, 0xFFFEF3C7,
    0xFFFDE68A,        0xFFFEF3C7,        accentAt(0.1), accentAt(0.1), 0xFF1C1917, 0xFF78716C,
    0xFFA8A29E,        0xFFE7E5E4,        accentAt(0.1), std::nullopt,  0xFFF9F5EA, 0xFFE7E5E4,
    fixed(0xFFFFFFFF), 0xFFFFFFFF,        0x1A000000,    0xFFE7E5E4,    0xFFFFFFFF, 0xFF16A34A,
    0xFFD97706,        0xFFDC2626};

}  // namespace

// Built once on first use. Copies of the pointer share one immutable list, so operator== can
// settle them without comparing colours.
const SegmentPaletteList& VelmThemeTokens::defaultSegmentPalette() {
    static const SegmentPaletteList palette = std::make_shared<const QList<Argb>>(
        QList<Argb>{0xFF22C55E, 0xFFF59E0B, 0xFFA855F7, 0xFF06B6D4, 0xFFEC4899, 0xFF14B8A6,
                    0xFFEF4444, 0xFF8B5CF6, 0xFFF97316, 0xFF10B981, 0xFFE11D48, 0xFF0EA5E9,
                    0xFFD946EF, 0xFF84CC16, 0xFF64748B, 0xFF3B82F6});
    return palette;
}

VelmThemeTokens VelmThemeTokens::defaultDark(std::optional<Argb> accent) {
    return build(kDefaultDark, accent);
}
VelmThemeTokens VelmThemeTokens::defaultLight(std::optional<Argb> accent) {
    return build(kDefaultLight, accent);
}
VelmThemeTokens VelmThemeTokens::midnightBlue(std::optional<Argb> accent) {
    return build(kMidnightBlue, accent);
}
VelmThemeTokens VelmThemeTokens::nord(std::optional<Argb> accent) {
    return build(kNord, accent);
}
VelmThemeTokens VelmThemeTokens::warmLight(std::optional<Argb> accent) {
    return build(kWarmLight, accent);
}

// Accepts six or eight hex digits, alpha first, with surrounding spaces and one leading # allowed.
// " #3B82F6 " becomes ff3B82F6 and then 0xFF3B82F6; the short form #FFF is refused.
std::optional<Argb> VelmThemeTokens::tryParseHexColor(const Json& value) {
    if (!value.is_string())
        return std::nullopt;
    QString text = QString::fromStdString(value.get<std::string>()).trimmed();
    if (text.startsWith(u'#'))
        text.remove(0, 1);
    // Six digits carry no alpha, so the colour is made opaque.
    if (text.size() == 6)
        text.prepend(QStringLiteral("ff"));
    if (text.size() != 8)
        return std::nullopt;
    // Checked before converting because toUInt reports no failure here; 0x123456 has eight
    // characters but is refused for its x.
    const bool allHex = std::all_of(text.begin(), text.end(), [](QChar c) {
        return c.isDigit() || (c.toLower() >= u'a' && c.toLower() <= u'f');
    });
    if (!allHex)
        return std::nullopt;
    return static_cast<Argb>(text.toUInt(nullptr, 16));
}

// Eight lower-case digits without a #. The zero padding matters: 0x00FFFFFF must be written as
// 00ffffff, since a bare ffffff would be read back as opaque white.
QString VelmThemeTokens::hexColor(Argb color) {
    return QStringLiteral("%1").arg(color, 8, 16, QLatin1Char('0'));
}

// Does not fail on odd content: a value that is not an object gives the default light theme.
// Colours are replaced one by one and nothing is derived again, so a file that sets only its
// accent keeps the default theme's hover colour.
VelmThemeTokens VelmThemeTokens::fromJson(const Json& object) {
    const Json* appearance = member(object, "appearance");
    // Must match exactly; "Dark" or a missing appearance gives light.
    const bool dark = appearance && appearance->is_string() && *appearance == "dark";
    VelmThemeTokens t = dark ? defaultDark() : defaultLight();

    const Json& colors = memberObject(object, "colors");
// An empty group means that the key sits directly under "colors". A value that does not parse
// leaves the base theme's colour in place.
#define VELM_THEME_COLOR_READ(field, group, key)                           \
    {                                                                      \
        const Json& place = *group ? memberObject(colors, group) : colors; \
        if (const Json* v = member(place, key))                            \
            t.field = tryParseHexColor(*v).value_or(t.field);              \
    }
    VELM_THEME_COLORS(VELM_THEME_COLOR_READ)
#undef VELM_THEME_COLOR_READ

    if (const Json* palette = member(colors, "segmentPalette"); palette && palette->is_array()) {
        // Entries that do not parse are skipped before the limit applies: 40 entries with 3 bad
        // ones leave 37, of which the first 32 are kept.
        QList<Argb> colorsRead;
        for (const Json& element : *palette) {
            if (auto color = tryParseHexColor(element))
                colorsRead.append(*color);
        }
        // With no usable entry the base theme's palette stays, so a file cannot produce an empty
        // one.
        if (!colorsRead.isEmpty()) {
            if (colorsRead.size() > kMaxPaletteSize)
                colorsRead.resize(kMaxPaletteSize);
            // Allocates a new list, leaving the palette shared with other token sets untouched.
            t.segmentPalette = std::make_shared<const QList<Argb>>(std::move(colorsRead));
        }
    }

    if (const Json* name = member(object, "name"); name && name->is_string()) {
        t.name = QString::fromStdString(name->get<std::string>());
    }
    if (const Json* author = member(object, "author"); author && author->is_string()) {
        t.author = QString::fromStdString(author->get<std::string>());
    }
    if (const Json* metrics = member(object, "metrics"); metrics && metrics->is_object()) {
        t.metrics = VelmMetricTokens::fromJson(*metrics);
    }
    return t;
}

// Returns nothing for text that is not JSON or whose top level is not an object, such as []. The
// optional error is written only then.
std::optional<VelmThemeTokens> VelmThemeTokens::fromThemeFile(QByteArrayView text,
                                                              ThemeFileError* error) {
    // The false turns off exceptions, so bad text yields a discarded value to test for.
    const Json object = Json::parse(text.begin(), text.end(), nullptr, false);
    if (object.is_discarded() || !object.is_object()) {
        if (error)
            *error = object.is_discarded() ? ThemeFileError::notJson : ThemeFileError::notObject;
        return std::nullopt;
    }
    return fromJson(object);
}

// Keys come out in insertion order. The palette pointer is dereferenced, so it must not be null.
Json VelmThemeTokens::toJson() const {
    Json out = Json::object();
    out["name"] = name.toStdString();
    if (author)
        out["author"] = author->toStdString();
    out["appearance"] = isDark() ? "dark" : "light";
    Json colors = Json::object();
#define VELM_THEME_COLOR_WRITE(field, group, key)           \
    if (*group) {                                           \
        colors[group][key] = hexColor(field).toStdString(); \
    } else {                                                \
        colors[key] = hexColor(field).toStdString();        \
    }
    VELM_THEME_COLORS(VELM_THEME_COLOR_WRITE)
#undef VELM_THEME_COLOR_WRITE
    Json palette = Json::array();
    for (Argb color : *segmentPalette)
        palette.push_back(hexColor(color).toStdString());
    colors["segmentPalette"] = std::move(palette);
    out["colors"] = std::move(colors);
    out["metrics"] = metrics.toJson();
    // fromJson does not look at this number.
    out["schemaVersion"] = 2;
    return out;
}

// Palettes match if they share one list or hold the same colours in the same order.
bool VelmThemeTokens::operator==(const VelmThemeTokens& other) const {
    if (name != other.name || author != other.author || brightness != other.brightness) {
        return false;
    }
#define VELM_THEME_COLOR_EQUAL(field, group, key) \
    if (field != other.field)                     \
        return false;
    VELM_THEME_COLORS(VELM_THEME_COLOR_EQUAL)
#undef VELM_THEME_COLOR_EQUAL
    return metrics == other.metrics &&
           (segmentPalette == other.segmentPalette || *segmentPalette == *other.segmentPalette);
}

std::size_t VelmThemeTokens::hash() const {
    // has_value() goes in separately so that an unset author and an empty one, which operator==
    // tells apart, feed different input to the hash.
    std::size_t h = qHashMulti(0, name, author.value_or(QString()), author.has_value(),
                               static_cast<int>(brightness));
#define VELM_THEME_COLOR_HASH(field, group, key) h = qHashMulti(h, field);
    VELM_THEME_COLORS(VELM_THEME_COLOR_HASH)
#undef VELM_THEME_COLOR_HASH
    return qHashMulti(h, metrics.hash(),
                      qHashRange(segmentPalette->begin(), segmentPalette->end()));
}

}  // namespace velmora
