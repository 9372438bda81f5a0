/*
 * Turns the configuration table into a lookup by id or stored key, and converts each setting
 * between its stored text and a typed value. The row's form drives both directions: reading picks
 * the parse rule and the variant alternative, and writing expects that same alternative back. Text
 * that a numeric or choice rule rejects falls back to the row's default text, read by the same
 * rule. The table and the key index are built on first use and then shared unchanged.
 */
#include "models/settings_keys.h"

#include "base/clock.h"
#include "base/number_text.h"

#include <QHash>
#include <QStringList>

#include <algorithm>
#include <cmath>

namespace velmora {

namespace {

QString toQString(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Matches whole entries, case-sensitively: with "hours|days", "days" is kept but "day" is not.
bool isKept(const ConfigKeySpec& spec, const QString& text) {
    const QStringList kept = toQString(spec.keptTexts).split(u'|', Qt::SkipEmptyParts);
    return kept.contains(text);
}

// Counts separators plus one after trimming the ends, so "a\nb\n" gives 2. Empty pieces in the
// middle still count: "a,,b" gives 3.
qint64 countPieces(const QString& text, QChar separator) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return 0;
    return trimmed.count(separator) + 1;
}

}  // namespace

const std::array<ConfigKeySpec, kConfigKeyCount>& configKeySpecs() {
    static const std::array<ConfigKeySpec, kConfigKeyCount> specs = {{
#define VELM_CONFIG_ROW(prop, setter, key, form, def, kept, sync, kind)                      \
    ConfigKeySpec{ConfigKey::prop,   #prop, #setter, key, ConfigForm::form, def, kept, sync, \
                  ConfigSetter::kind},
        VELM_CONFIG_KEYS(VELM_CONFIG_ROW)
#undef VELM_CONFIG_ROW
    }};
    return specs;
}

// Indexes directly by the enum value. This holds because the enum and the array expand from the
// same row list and so share one order.
const ConfigKeySpec& configKeySpec(ConfigKey id) {
    return configKeySpecs()[static_cast<std::size_t>(id)];
}

const ConfigKeySpec* findConfigKey(const QString& key) {
    // The stored pointers stay valid because they point into the static array, which is never
    // rebuilt.
    static const QHash<QString, const ConfigKeySpec*> byKey = [] {
        QHash<QString, const ConfigKeySpec*> map;
        for (const ConfigKeySpec& spec : configKeySpecs())
            map.insert(toQString(spec.key), &spec);
        return map;
    }();
    return byKey.value(key, nullptr);
}

QString configKeyName(ConfigKey id) {
    return toQString(configKeySpec(id).key);
}

ConfigValue readConfigValue(const ConfigKeySpec& spec, const QString& text) {
    // Re-enters this function with the default text, so the default of each numeric row must
    // itself parse; otherwise the recursion would not end.
    const auto fallback = [&] { return readConfigValue(spec, toQString(spec.defaultText)); };
    switch (spec.form) {
        case ConfigForm::Flag:
            return text == u"true";
        case ConfigForm::FlagUnlessFalse:
            return text != u"false";
        case ConfigForm::DigitFlag:
            return text != u"0";
        case ConfigForm::DigitFlagOne:
            return text == u"1" || text == u"true";
        // The results are wrapped explicitly so that the variant holds optional<bool>. A plain
        // bool would select another alternative, and writeConfigValue would throw on it.
        case ConfigForm::TriFlag:
            if (text == u"true")
                return std::optional<bool>(true);
            if (text == u"false")
                return std::optional<bool>(false);
            return std::optional<bool>();
        case ConfigForm::Whole:
        case ConfigForm::SeedMinutes:
            if (auto n = parseWhole(text))
                return *n;
            return fallback();
        case ConfigForm::NodeCount:
            if (auto n = parseWhole(text))
                return std::clamp<qint64>(*n, 0, 8);
            return fallback();
        case ConfigForm::Decimal:
        case ConfigForm::SeedRatio:
            if (auto d = parseDecimal(text))
                return *d;
            return fallback();
        case ConfigForm::Text:
            return text;
        case ConfigForm::TextOr:
            return text.isEmpty() ? toQString(spec.defaultText) : text;
        case ConfigForm::Choice:
            // The default need not be among the kept texts: "keep" with kept text "delete" is not
            // found, yet comes back as the default "keep".
            return isKept(spec, text) ? text : toQString(spec.defaultText);
        case ConfigForm::ConnCaps:
            // The clock gives milliseconds while the stored times are compared in seconds. The
            // result depends on the current time, so the same text can give a lower count later.
            return countLiveConnCaps(text, Clock::instance().nowMs() / 1000);
        case ConfigForm::LineCount:
            return countPieces(text, u'\n');
        case ConfigForm::CommaCount:
            return countPieces(text, u',');
        case ConfigForm::EndpointList:
        case ConfigForm::CategoryList:
        case ConfigForm::Marker:
        case ConfigForm::LegacyRevealCmd:
            return std::monostate{};
    }
    return std::monostate{};
}

ConfigValue defaultConfigValue(const ConfigKeySpec& spec) {
    return readConfigValue(spec, toQString(spec.defaultText));
}

// The value must hold the alternative that readConfigValue gives for this form; for the flag forms
// handled first, std::get throws on a mismatch.
QString writeConfigValue(const ConfigKeySpec& spec, const ConfigValue& value) {
    switch (spec.form) {
        // Digit flags need their own text: a DigitFlag saved as "false" would read back as true,
        // since only "0" reads as false.
        case ConfigForm::DigitFlag:
        case ConfigForm::DigitFlagOne:
            return std::get<bool>(value) ? QStringLiteral("1") : QStringLiteral("0");
        case ConfigForm::TriFlag: {
            // An unset flag is written as "false", so it reads back as false rather than unset.
            const auto flag = std::get<std::optional<bool>>(value);
            return flag.value_or(false) ? QStringLiteral("true") : QStringLiteral("false");
        }
        default:
            break;
    }
    if (const bool* flag = std::get_if<bool>(&value)) {
        return *flag ? QStringLiteral("true") : QStringLiteral("false");
    }
    if (const qint64* whole = std::get_if<qint64>(&value))
        return QString::number(*whole);
    if (const double* decimal = std::get_if<double>(&value))
        return formatDecimal(*decimal);
    if (const QString* text = std::get_if<QString>(&value))
        return *text;
    return {};
}

// Brings a new value to what reading its stored text would give: a node count of 12 becomes 8, and
// an unlisted unit such as "weeks" becomes "minutes".
ConfigValue cleanConfigValue(const ConfigKeySpec& spec, const ConfigValue& value) {
    if (spec.form == ConfigForm::NodeCount)
        return std::clamp<qint64>(std::get<qint64>(value), 0, 8);
    if (spec.form == ConfigForm::Choice)
        return readConfigValue(spec, std::get<QString>(value));
    return value;
}

bool sameConfigValue(const ConfigValue& a, const ConfigValue& b) {
    if (const double* x = std::get_if<double>(&a)) {
        const double* y = std::get_if<double>(&b);
        return y && !std::isnan(*x) && !std::isnan(*y) && *x == *y;
    }
    // Variants compare the held alternative first, so a whole 5 and a decimal 5.0 are different.
    return a == b;
}

bool isSecretConfigKey(const QString& key) {
    // Exact names are needed for keys that contain none of the fragments below, such as
    // "proxy_username" and "webhook.endpoints".
    static const QStringList named = {
        QStringLiteral("proxy_password"),
        QStringLiteral("proxy_username"),
        QStringLiteral("local_server_token"),
        QStringLiteral("site_auth_credentials"),
        QStringLiteral("local_server_takeover_key"),
        QStringLiteral("webhook.endpoints"),
    };
    static const QStringList parts = {QStringLiteral("password"), QStringLiteral("token"),
                                      QStringLiteral("secret"), QStringLiteral("credential")};
    if (named.contains(key))
        return true;
    // The fragments are lower case, so the key is lowered before the search; "API_Token" then
    // matches "token".
    const QString lower = key.toLower();
    return std::any_of(parts.begin(), parts.end(),
                       [&](const QString& part) { return lower.contains(part); });
}

qint64 countLiveConnCaps(const QString& text, qint64 nowSecs) {
    const QStringList lines = text.split(u'\n');
    // Splitting an empty text still yields one empty line, so it fails the header test here and
    // counts as 0.
    if (lines.isEmpty() || lines.first().trimmed() != u"v1")
        return 0;
    qint64 live = 0;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QStringList fields = lines[i].split(u'\t');
        if (fields.size() != 3 || fields[0].isEmpty())
            continue;
        const auto cap = parseWhole(fields[1]);
        const auto learnedAt = parseWhole(fields[2]);
        if (!cap || *cap < 1 || !learnedAt)
            continue;
        // An entry lives for less than a day: learned at 1000, it counts at 87399 but no longer at
        // 87400. A time ahead of the clock gives a negative age and also counts.
        if (nowSecs - *learnedAt < 86400)
            ++live;
    }
    return live;
}

}  // namespace velmora
