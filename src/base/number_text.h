// Numbers as the engine configuration and the preference store keep them: whole numbers in
// decimal digits, floating-point numbers as the shortest text that reads back to the same value,
// with ".0" on whole values.
#pragma once

#include <QString>

#include <optional>

namespace velmora {

// "1.0", "2.5", "0.08", "-1.0"; "NaN", "Infinity" and "-Infinity" for the special values.
QString formatDecimal(double value);

// Surrounding white space is ignored; anything else that is not a decimal number gives none.
// "NaN" and "Infinity" (with an optional sign) read as those values.
std::optional<double> parseDecimal(const QString& text);

// Optional sign and decimal digits, surrounding white space ignored; none when the text is
// anything else or does not fit in 64 bits.
std::optional<qint64> parseWhole(const QString& text);

// Like parseWhole, but a whole number beyond 64 bits gives the nearest 64-bit bound instead of
// none, for fields that clamp what the user typed.
std::optional<qint64> parseWholeSaturating(const QString& text);

}  // namespace velmora
