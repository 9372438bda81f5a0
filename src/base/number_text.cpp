/*
 * Converts numbers to text and back with to_chars and from_chars, which ignore the locale, so the
 * text is the same on every system. The parsers trim the text, check signs themselves because
 * from_chars takes no plus, and accept a number only if it uses up the whole text.
 * parseWholeSaturating builds on parseWhole and looks at the text again only when that fails.
 */
#include "base/number_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>

namespace velmora {

QString formatDecimal(double value) {
    if (std::isnan(value))
        return QStringLiteral("NaN");
    if (std::isinf(value))
        return value > 0 ? QStringLiteral("Infinity") : QStringLiteral("-Infinity");
    char buffer[400];
    const double magnitude = std::fabs(value);
    // Plain digits in the usual range, exponent form for very large or very small values.
    const auto format = (magnitude == 0 || (magnitude >= 1e-6 && magnitude < 1e21))
                            ? std::chars_format::fixed
                            : std::chars_format::scientific;
    // Without a precision this writes the fewest digits that read back to the same value, which
    // fit easily in the buffer in both forms.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, format);
    std::string text(buffer, result.ptr);
    // 3 is written as "3" and becomes "3.0"; "1e+21" has an exponent and stays as it is.
    if (text.find_first_of(".e") == std::string::npos)
        text += ".0";
    return QString::fromStdString(text);
}

std::optional<double> parseDecimal(const QString& text) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    QStringView body = trimmed;
    double sign = 1.0;
    if (body.startsWith(u'-') || body.startsWith(u'+')) {
        if (body.front() == u'-')
            sign = -1.0;
        body = body.mid(1);
        // Without this check "+-5" would lose its plus below and be read as -5.
        if (body.startsWith(u'-') || body.startsWith(u'+'))
            return std::nullopt;
    }
    if (body == u"NaN")
        return std::nan("");
    if (body == u"Infinity")
        return sign * INFINITY;
    // Only digits, one point and an exponent: no hexadecimal or locale forms.
    for (QChar c : body) {
        // Also keeps out the "inf" and "nan" spellings that from_chars would accept.
        if (!(c.isDigit() || c == u'.' || c == u'e' || c == u'E' || c == u'+' || c == u'-')) {
            return std::nullopt;
        }
    }
    const std::string ascii = trimmed.toStdString();
    const char* begin = ascii.data();
    if (*begin == '+')
        ++begin;
    double out = 0;
    const auto result = std::from_chars(begin, ascii.data() + ascii.size(), out);
    // Both tests are needed: "5e" stops before the "e" with no error, while "1e400" is out of
    // range.
    if (result.ec != std::errc() || result.ptr != ascii.data() + ascii.size())
        return std::nullopt;
    return out;
}

std::optional<qint64> parseWhole(const QString& text) {
    const std::string ascii = text.trimmed().toStdString();
    if (ascii.empty())
        return std::nullopt;
    const char* begin = ascii.data();
    const char* end = begin + ascii.size();
    // from_chars takes a leading '-' but no '+'.
    if (*begin == '+') {
        ++begin;
        if (begin == end || *begin < '0' || *begin > '9')
            return std::nullopt;
    }
    qint64 out = 0;
    const auto result = std::from_chars(begin, end, out);
    if (result.ec != std::errc() || result.ptr != end)
        return std::nullopt;
    return out;
}

std::optional<qint64> parseWholeSaturating(const QString& text) {
    if (const auto value = parseWhole(text))
        return value;
    const QString trimmed = text.trimmed();
    const bool negative = trimmed.startsWith(u'-');
    const QStringView digits =
        QStringView(trimmed).mid(negative || trimmed.startsWith(u'+') ? 1 : 0);
    // The digits are compared with 0 to 9 because isDigit would let digits of other scripts pass
    // as an overflow. The empty test is separate since all_of is true for no digits, as in a lone
    // "-". So "9223372036854775808" gives the largest qint64 and "12a" gives none.
    if (digits.isEmpty() ||
        !std::all_of(digits.begin(), digits.end(), [](QChar c) { return c >= u'0' && c <= u'9'; }))
        return std::nullopt;
    // Only digits that overflowed reach this point.
    return negative ? std::numeric_limits<qint64>::min() : std::numeric_limits<qint64>::max();
}

}  // namespace velmora
