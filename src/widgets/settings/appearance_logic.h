// The appearance settings' rules that need no widget: hexadecimal colour texts, the slider
// geometry of the colour picker, the scale choices, the icon preview's zoom, and theme files in
// and out.
#pragma once

#include "i18n/s.h"
#include "theme/color_math.h"

#include <QString>
#include <QStringList>

#include <array>
#include <optional>

namespace velmora {

class ThemeProvider;

// ---- colour ------------------------------------------------------------------------------------

// Every "#" removed and the rest trimmed: exactly six hex digits, either case; an opaque colour.
std::optional<Argb> parseHexColor(const QString& text);
// "3B82F6": red, green and blue in upper case, without "#".
QString colorToHex(Argb color);

// A slider's value for a pointer at `x` on a track `width` wide: 0..1.
double sliderValueAt(double x, double width);
// The left edge of the 16 px thumb for a value 0..1, kept on the track.
double sliderThumbLeft(double value, double width);
constexpr double kSliderThumb = 16;

// ---- scale and icon ----------------------------------------------------------------------------

inline constexpr std::array<double, 7> kUiScaleChoices = {0.8, 0.9, 1.0, 1.1, 1.2, 1.3, 1.5};
// "130%".
QString uiScaleLabel(double factor);
bool uiScaleChosen(double factor, double current);

constexpr double kIconZoomMin = 0.25;
constexpr double kIconZoomMax = 6.0;
constexpr double kIconZoomStep = 1.15;
constexpr double kIconPreviewBase = 160;
// A scroll delta below zero (upward) zooms in; anything else, zero included, zooms out.
double iconZoomAfterWheel(double zoom, int deltaY);

// ---- theme files -------------------------------------------------------------------------------

// The name with everything but ASCII letters, digits, "_" and "-" as "_", lower-cased, ".json".
QString themeExportFileName(const QString& themeName);

struct ThemeImportResult {
    int imported = 0;
    // "name.json: why", one per file that failed.
    QStringList failures;
};
// Reads each file as a theme file and adds it; a failed file is skipped with a readable reason.
ThemeImportResult importThemeFiles(ThemeProvider& theme, const QStringList& paths, const S& s);
// "Themes imported (3)".
QString themeImportSuccessText(const S& s, int count);

}  // namespace velmora
