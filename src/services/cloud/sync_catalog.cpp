/*
 * Turns settings into named pairs of functions that read a value as JSON and apply a received one.
 * Each `apply` checks the JSON form first and calls the setter only on a match; a mismatch is
 * logged, gives false and leaves the setting as it was. The engine entries pick their typed
 * builder by the type of the key's default value, while the locale entry adds a check against a
 * list of codes. Entries hold the settings provider or the locale notifier by reference, so those
 * objects must outlive them.
 */
#include "services/cloud/sync_catalog.h"

#include "base/log.h"
#include "i18n/locale_provider.h"
#include "models/settings_keys.h"
#include "models/settings_provider.h"

#include <array>
#include <cmath>

namespace velmora {

namespace {

const QString kTag = QStringLiteral("SyncCatalog");

// Names the type of the refused value, not the value itself: a JSON string sent for a bool key `k`
// gives "skip k: expected bool, got string".
QString skipLine(const QString& key, const char* expected, const Json& value) {
    return QStringLiteral("skip ") + key + QStringLiteral(": expected ") +
           QLatin1StringView(expected) + QStringLiteral(", got ") + syncTypeName(value);
}

// The engine rows in the order the catalogue carries them; their sync names and forms come from
// the settings key table.
constexpr std::array kEngineOrder = {
    ConfigKey::updateChannel,
    ConfigKey::autoCheckUpdate,
    ConfigKey::clipboardWatchEnabled,
    ConfigKey::floatingBallEnabled,
    ConfigKey::floatingBallActiveOnly,
    ConfigKey::showSidebarStatus,
    ConfigKey::showSidebarQueues,
    ConfigKey::showSidebarCategory,
    ConfigKey::showSidebarRss,
    ConfigKey::showTitlebarPauseAll,
    ConfigKey::showTitlebarResumeAll,
    ConfigKey::showTitlebarSettings,
    ConfigKey::showTitlebarTheme,
    ConfigKey::maxConcurrentTasks,
    ConfigKey::defaultSegments,
    ConfigKey::autoMaxConnections,
    ConfigKey::cdnMultiEnabled,
    ConfigKey::cdnMaxNodes,
    ConfigKey::speedLimitBytes,
    ConfigKey::maxAutoRetries,
    ConfigKey::autoRetryDelaySecs,
    ConfigKey::autoResumeOnStart,
    ConfigKey::rememberLastSaveDir,
    ConfigKey::useServerTime,
    ConfigKey::globalUserAgent,
    ConfigKey::notifyOnComplete,
    ConfigKey::silentDownloadEnabled,
    ConfigKey::keepAwakeWhileDownloading,
    ConfigKey::btEnableDht,
    ConfigKey::btEnableUpnp,
    ConfigKey::btCustomTrackers,
    ConfigKey::btTrackerSubEnabled,
    ConfigKey::btTrackerSubUrls,
    ConfigKey::btSeedRatioLimit,
    ConfigKey::btSeedPostRatioLimit,
    ConfigKey::btSeedTimeLimitMinutes,
    ConfigKey::btSeedInactiveTimeLimitMinutes,
    ConfigKey::btSeedConditionsOperator,
    ConfigKey::btSeedThenAction,
    ConfigKey::btSeedMaxActive,
    ConfigKey::ed2kEnableKad,
    ConfigKey::ed2kEnableUpnp,
    ConfigKey::ed2kServerList,
    ConfigKey::ed2kServerSubEnabled,
    ConfigKey::ed2kServerSubUrls,
};

// The alternative held by the default value decides the entry's type. `syncedValue` must return
// that same alternative for the key, since `std::get` throws on any other.
SyncEntry engineEntry(SettingsProvider& s, ConfigKey id) {
    const ConfigKeySpec& spec = configKeySpec(id);
    QString key = QString::fromUtf8(spec.syncName.data(), qsizetype(spec.syncName.size()));
    // One setter serves the four builders because bool, qint64, double and QString each convert to
    // a ConfigValue. The id is copied, the provider is only referenced.
    auto set = [&s, id](ConfigValue v) { s.applySyncedValue(id, v); };
    const ConfigValue sample = defaultConfigValue(spec);
    if (std::holds_alternative<bool>(sample))
        return boolSyncEntry(
            key, [&s, id] { return std::get<bool>(s.syncedValue(id)); }, set);
    if (std::holds_alternative<qint64>(sample))
        return intSyncEntry(
            key, [&s, id] { return std::get<qint64>(s.syncedValue(id)); }, set);
    if (std::holds_alternative<double>(sample))
        return doubleSyncEntry(
            key, [&s, id] { return std::get<double>(s.syncedValue(id)); }, set);
    // Any default that is not a bool, integer or double ends up here and is treated as text.
    return stringSyncEntry(
        key, [&s, id] { return std::get<QString>(s.syncedValue(id)); },
        [set](const QString& v) { set(v); });
}

}  // namespace

// For example 3.9 gives 3 and -3.9 gives -3, while the JSON string "5" gives nothing.
std::optional<qint64> decodeInt(const Json& value) {
    if (value.is_number_integer())
        return value.is_number_unsigned() ? qint64(value.get<quint64>()) : value.get<qint64>();
    if (value.is_number_float()) {
        const double d = value.get<double>();
        // Converting a double outside the qint64 range, or a NaN, is undefined behaviour. The
        // bound sits a little below 2^63 (about 9.223e18), so whatever passes can be cast.
        if (!std::isfinite(d) || std::fabs(d) >= 9.2e18)
            return std::nullopt;
        return qint64(std::trunc(d));
    }
    return std::nullopt;
}

QString syncTypeName(const Json& value) {
    // Numbers are told apart here because the JSON library's own `type_name` says "number" for
    // both 5 and 5.0.
    if (value.is_number_integer())
        return QStringLiteral("int");
    if (value.is_number_float())
        return QStringLiteral("double");
    return QString::fromUtf8(value.type_name());
}

bool skipSyncValue(const QString& line) {
    logInfo(kTag, line);
    return false;
}

SyncEntry boolSyncEntry(QString key, std::function<bool()> read, std::function<void(bool)> set) {
    return {key, [read] { return Json(read()); },
            [key, set](const Json& v) {
                // Nothing is coerced: 0, 1 and the string "true" are all skipped.
                if (!v.is_boolean())
                    return skipSyncValue(skipLine(key, "bool", v));
                set(v.get<bool>());
                return true;
            }};
}

SyncEntry intSyncEntry(QString key, std::function<qint64()> read, std::function<void(qint64)> set) {
    return {key, [read] { return Json(read()); },
            [key, set](const Json& v) {
                // Fractions are accepted and cut, so 4.7 reaches the setter as 4, but the string
                // "4" is skipped.
                const std::optional<qint64> n = decodeInt(v);
                if (!n)
                    return skipSyncValue(skipLine(key, "int", v));
                set(*n);
                return true;
            }};
}

SyncEntry doubleSyncEntry(QString key, std::function<double()> read,
                          std::function<void(double)> set) {
    return {key, [read] { return Json(read()); },
            [key, set](const Json& v) {
                // Stays empty until a number has been obtained, so an unsuitable type and
                // unparsable text share the one skip path below.
                std::optional<double> d;
                if (v.is_number()) {
                    d = v.get<double>();
                } else if (v.is_string()) {
                    bool ok = false;
                    const double parsed =
                        QString::fromStdString(v.get<std::string>()).trimmed().toDouble(&ok);
                    if (ok)
                        d = parsed;
                }
                if (!d || !std::isfinite(*d))
                    return skipSyncValue(skipLine(key, "double", v));
                set(*d);
                return true;
            }};
}

SyncEntry stringSyncEntry(QString key, std::function<QString()> read,
                          std::function<void(const QString&)> set) {
    // Text crosses as UTF-8 in both directions, the encoding the JSON library expects in its
    // strings. It is not trimmed, and an empty string is passed on to the setter like any other.
    return {key, [read] { return Json(read().toStdString()); },
            [key, set](const Json& v) {
                if (!v.is_string())
                    return skipSyncValue(skipLine(key, "string", v));
                set(QString::fromStdString(v.get<std::string>()));
                return true;
            }};
}

QList<SyncEntry> engineSyncEntries(SettingsProvider& settings) {
    QList<SyncEntry> out;
    for (ConfigKey id : kEngineOrder)
        out.append(engineEntry(settings, id));
    return out;
}

SyncEntry localeSyncEntry(LocaleNotifier& locale, std::function<QStringList()> available) {
    const QString key = QStringLiteral("general.locale");
    return {key, [&locale] { return Json(locale.locale().toStdString()); },
            [&locale, key, available](const Json& v) {
                // A form error and an unknown code are logged with different lines; both leave the
                // locale unchanged.
                if (!v.is_string())
                    return skipSyncValue(skipLine(key, "string", v));
                const QString code = QString::fromStdString(v.get<std::string>());
                // The system choice is tested first, so it is accepted even when the list does not
                // contain it. `available` is called at each apply rather than once at
                // construction, so the code is compared with the list as it is then. The
                // comparison is case-sensitive.
                if (code != LocaleNotifier::kSystem && !available().contains(code))
                    return skipSyncValue(QStringLiteral("skip general.locale: unknown locale \"") +
                                         code + u'"');
                locale.setLocale(code);
                return true;
            }};
}

}  // namespace velmora
