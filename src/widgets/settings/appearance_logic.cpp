/*
 * Holds the calculations behind the appearance controls: colour text to colour and back, slider
 * positions, zoom steps and theme file names. These are pure functions on logical units, which the
 * widgets call from their input and paint handlers. The exception is importThemeFiles(), which
 * reads files and adds each parsed theme to the provider.
 */
#include "widgets/settings/appearance_logic.h"

#include "theme/theme_provider.h"
#include "theme/velm_theme_tokens.h"

#include <QFile>

#include <algorithm>
#include <cmath>

namespace velmora {

std::optional<Argb> parseHexColor(const QString& text) {
    QString digits = text;
    digits.remove(QLatin1Char('#'));
    digits = digits.trimmed();
    if (digits.size() != 6)
        return std::nullopt;
    // The digits are checked by hand, so the conversion below cannot fail and needs no ok flag.
    // "#3b82f6" gives 0xFF3B82F6; the short form "#38f" is refused by the length test.
    for (QChar c : digits) {
        const char16_t u = c.unicode();
        if (!((u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F')))
            return std::nullopt;
    }
    return 0xFF000000u | digits.toUInt(nullptr, 16);
}

QString colorToHex(Argb color) {
    // The mask drops alpha and the zero padding keeps six digits: 0xFF00000A gives "00000A".
    return QStringLiteral("%1").arg(color & 0xFFFFFFu, 6, 16, QLatin1Char('0')).toUpper();
}

double sliderValueAt(double x, double width) {
    // Avoids a division by zero for a track that has no width yet.
    if (width <= 0)
        return 0;
    return std::clamp(x / width, 0.0, 1.0);
}

double sliderThumbLeft(double value, double width) {
    // On a 200 wide track, 0.5 gives 92, and 1.0 gives 192, held at 184. The inner max keeps the
    // upper bound from falling below zero on a track narrower than the thumb, which std::clamp
    // does not allow.
    return std::clamp(value * width - kSliderThumb / 2, 0.0, std::max(0.0, width - kSliderThumb));
}

QString uiScaleLabel(double factor) {
    return QString::number(std::lround(factor * 100)) + QLatin1Char('%');
}

bool uiScaleChosen(double factor, double current) {
    // Scales are doubles, so they are compared with a tolerance well below the 0.1 between
    // neighbouring choices.
    return std::abs(factor - current) < 0.01;
}

double iconZoomAfterWheel(double zoom, int deltaY) {
    const double next = deltaY < 0 ? zoom * kIconZoomStep : zoom / kIconZoomStep;
    return std::clamp(next, kIconZoomMin, kIconZoomMax);
}

QString themeExportFileName(const QString& themeName) {
    QString out;
    out.reserve(themeName.size() + 5);
    for (QChar c : themeName) {
        const char16_t u = c.unicode();
        const bool keep = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') ||
                          (u >= '0' && u <= '9') || u == '_' || u == '-';
        out += keep ? c : QLatin1Char('_');
    }
    return out.toLower() + QStringLiteral(".json");
}

ThemeImportResult importThemeFiles(ThemeProvider& theme, const QStringList& paths, const S& s) {
    ThemeImportResult result;
    for (const QString& path : paths) {
        // Without a slash lastIndexOf() gives -1, and the whole path is taken as the name.
        const QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            result.failures << name + QStringLiteral(": ") + s.settingsExtraThemeImportUnreadable();
            continue;
        }
        ThemeFileError error = ThemeFileError::notJson;
        const std::optional<VelmThemeTokens> tokens =
            VelmThemeTokens::fromThemeFile(file.readAll(), &error);
        if (!tokens) {
            result.failures << name + QStringLiteral(": ") +
                                   (error == ThemeFileError::notJson
                                        ? s.settingsExtraThemeImportNotJson()
                                        : s.settingsExtraThemeImportNotObject());
            continue;
        }
        theme.addImportedTheme(*tokens);
        ++result.imported;
    }
    return result;
}

QString themeImportSuccessText(const S& s, int count) {
    return s.themeImportSuccess() + QStringLiteral(" (") + QString::number(count) +
           QLatin1Char(')');
}

}  // namespace velmora
