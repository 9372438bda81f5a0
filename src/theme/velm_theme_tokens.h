// One theme: a name, an optional author, an appearance, 29 colour tokens, a palette for download
// segments and the metric tokens. Built-in themes are made by factories from an accent colour;
// other themes live as theme files (JSON) read and written here.
#pragma once

#include "theme/color_math.h"
#include "theme/velm_metric_tokens.h"

#include <nlohmann/json_fwd.hpp>

#include <QByteArrayView>
#include <QList>
#include <QString>

#include <cstddef>
#include <memory>
#include <optional>

namespace velmora {

enum class Brightness { light, dark };

// X(field, "group", "key"): the colour tokens in declaration order with their place under
// "colors" in a theme file. An empty group puts the key directly under "colors".
#define VELM_THEME_COLORS(X)                            \
    X(background, "surface", "background")              \
    X(surface1, "surface", "surface1")                  \
    X(surface2, "surface", "surface2")                  \
    X(surface3, "surface", "surface3")                  \
    X(elementHover, "element", "hover")                 \
    X(elementSelected, "element", "selected")           \
    X(elementActive, "element", "active")               \
    X(textPrimary, "text", "primary")                   \
    X(textSecondary, "text", "secondary")               \
    X(textMuted, "text", "muted")                       \
    X(textDisabled, "text", "disabled")                 \
    X(borderDefault, "border", "default")               \
    X(borderFocused, "border", "focused")               \
    X(accent, "accent", "color")                        \
    X(accentHover, "accent", "hover")                   \
    X(accentBackground, "accent", "background")         \
    X(accentForeground, "accent", "foreground")         \
    X(inputBackground, "input", "background")           \
    X(inputBorder, "input", "border")                   \
    X(inputFocusBorder, "input", "focusBorder")         \
    X(inputFocusBackground, "input", "focusBackground") \
    X(dialogBackground, "dialog", "background")         \
    X(dialogBarrier, "dialog", "barrier")               \
    X(switchTrack, "switch", "track")                   \
    X(switchThumb, "switch", "thumb")                   \
    X(shadow, "", "shadow")                             \
    X(success, "status", "success")                     \
    X(warning, "status", "warning")                     \
    X(error, "status", "error")

// The palette list is shared: a theme without a palette of its own refers to the one default
// list, and that identity (not the colours) tells the segment colours to generate their own.
using SegmentPaletteList = std::shared_ptr<const QList<Argb>>;

// Why a text is not a theme file.
enum class ThemeFileError { notJson, notObject };

struct VelmThemeTokens {
    QString name;
    std::optional<QString> author;
    Brightness brightness = Brightness::light;
#define VELM_THEME_COLOR_FIELD(field, group, key) Argb field = 0xFF000000;
    VELM_THEME_COLORS(VELM_THEME_COLOR_FIELD)
#undef VELM_THEME_COLOR_FIELD
    SegmentPaletteList segmentPalette = defaultSegmentPalette();
    VelmMetricTokens metrics;

    // The 16 default segment colours, one shared list.
    static const SegmentPaletteList& defaultSegmentPalette();
    bool usesDefaultPalette() const {
        return segmentPalette == defaultSegmentPalette();
    }
    bool isDark() const {
        return brightness == Brightness::dark;
    }

    // Any JSON object reads as a complete token set: what is missing or unreadable takes the
    // default of Default Dark or Default Light, by the declared appearance.
    static VelmThemeTokens fromJson(const nlohmann::ordered_json& object);
    // The token set of a theme file's text; none when the text is not JSON or its top level is
    // not an object (which `error`, when given, then says).
    static std::optional<VelmThemeTokens> fromThemeFile(QByteArrayView text,
                                                        ThemeFileError* error = nullptr);
    nlohmann::ordered_json toJson() const;
    // "#3b82f6", "3B82F6", "ff3b82f6" with optional spaces; anything else, or a non-text, is none.
    static std::optional<Argb> tryParseHexColor(const nlohmann::ordered_json& value);
    static QString hexColor(Argb color);

    // The built-in themes; without an accent each uses its own default accent.
    static VelmThemeTokens defaultDark(std::optional<Argb> accent = {});
    static VelmThemeTokens defaultLight(std::optional<Argb> accent = {});
    static VelmThemeTokens midnightBlue(std::optional<Argb> accent = {});
    static VelmThemeTokens nord(std::optional<Argb> accent = {});
    static VelmThemeTokens warmLight(std::optional<Argb> accent = {});

    bool operator==(const VelmThemeTokens& other) const;
    std::size_t hash() const;
};

}  // namespace velmora
