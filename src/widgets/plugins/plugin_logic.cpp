/*
 * Turns plugin and market data into values, texts and decisions, with no widget involved. A
 * setting's starting value and its later checks both go by the field's declaration, and the number
 * formatter serves the range hint and the limit errors alike, so a limit reads the same in both.
 * User-facing wording comes from the S passed in, apart from names with no translation, which pass
 * through as given. The functions keep no state between calls; only the development folder object
 * does, and it needs a folder chosen, then started, before a result has any effect on it.
 */
#include "widgets/plugins/plugin_logic.h"

#include <algorithm>

#include <QRegularExpression>

#include <cmath>

namespace velmora {

using bindings::ConfigEntry;
using bindings::SettingFieldSignal;

QList<ConfigEntry> pluginInitialValues(const bindings::PluginInfoSignal& plugin) {
    QList<ConfigEntry> values;
    for (const SettingFieldSignal& field : plugin.settingFields) {
        // Optional, so that a key stored with an empty text stays distinct from a key not stored
        // at all: the first keeps its empty value, the second falls back to the default.
        std::optional<QString> stored;
        for (const ConfigEntry& entry : plugin.settingValues) {
            if (entry.key == field.key) {
                stored = entry.value;
                break;
            }
        }
        QString value = stored.value_or(field.defaultValue);
        if (!stored && value.isEmpty() && field.control == u"toggle")
            value = QStringLiteral("false");
        values.append(ConfigEntry{field.key, value});
    }
    return values;
}

QString trimPluginNumber(double value) {
    // Whole numbers go through an integer because the general format may put a large one in
    // exponent form. The 1e15 bound keeps the cast within qint64 and the value exact; infinities
    // and NaN are kept out of the cast too.
    if (std::isfinite(value) && value == std::trunc(value) && std::fabs(value) < 1e15)
        return QString::number(qint64(value));
    return QString::number(value, 'g', QLocale::FloatingPointShortest);
}

QString pluginRangeHint(const SettingFieldSignal& field) {
    if (field.hasMin && field.hasMax)
        return trimPluginNumber(field.min) + QStringLiteral(" – ") + trimPluginNumber(field.max);
    if (field.hasMin)
        return QStringLiteral("≥ ") + trimPluginNumber(field.min);
    if (field.hasMax)
        return QStringLiteral("≤ ") + trimPluginNumber(field.max);
    return {};
}

namespace {

// A decimal floating-point number: optional sign, digits with an optional fraction, optional
// exponent.
std::optional<double> parseDecimal(const QString& text) {
    static const QRegularExpression number(
        QStringLiteral("^[+-]?(?:\\d+\\.?\\d*|\\.\\d+)(?:[eE][+-]?\\d+)?$"));
    if (!number.match(text).hasMatch())
        return std::nullopt;
    // Text of the right shape can still be too large for a double: "1e999" matches above, but the
    // conversion fails and the result is none.
    bool ok = false;
    const double value = text.toDouble(&ok);
    return ok ? std::optional<double>(value) : std::nullopt;
}

// Whether the pattern matches part of the value; none when it does not compile or its matching
// fails. PCRE2 bounds its own work, so a catastrophic pattern ends in a failed match, never a hang.
std::optional<bool> patternFinds(const QString& pattern, const QString& value) {
    const QRegularExpression re(pattern);
    if (!re.isValid())
        return std::nullopt;
    const QRegularExpressionMatch match = re.match(value);
    if (!match.isValid())
        return std::nullopt;
    return match.hasMatch();
}

}  // namespace

// Checks run on the trimmed value and stop at the first failure. An empty value is decided by
// `required` alone, so an optional field left blank skips the number, pattern and option checks.
QString validatePluginField(const S& s, const SettingFieldSignal& field, const QString& raw) {
    const QString value = raw.trimmed();
    if (value.isEmpty())
        return field.required ? s.pluginErrRequired() : QString();
    if (field.type == u"number") {
        const std::optional<double> number = parseDecimal(value);
        if (!number)
            return s.pluginErrNumber();
        if (field.hasMin && *number < field.min)
            return s.pluginErrMin(trimPluginNumber(field.min));
        if (field.hasMax && *number > field.max)
            return s.pluginErrMax(trimPluginNumber(field.max));
    }
    // The comparison with false is deliberate: an absent result is not equal to false, so a
    // pattern that cannot be evaluated rejects nothing. The match is unanchored, so the pattern
    // "[0-9]" accepts "a1" unless it carries its own anchors.
    if (!field.pattern.isEmpty() && patternFinds(field.pattern, value) == false)
        return s.pluginErrPattern();
    if (field.control == u"select" && !field.options.isEmpty()) {
        bool known = false;
        for (const bindings::SettingOptionSignal& option : field.options)
            known = known || option.value == value;
        if (!known)
            return s.pluginErrSelect();
    }
    return {};
}

MarketView marketView(const QList<bindings::MarketEntrySignal>& entries, const QString& search,
                      int shownCount) {
    const QString query = search.trimmed().toLower();
    MarketView view;
    // The box appears from nine entries on. An active query keeps it visible in a shorter list
    // too, otherwise the user could not clear the filter.
    view.showSearch = entries.size() > kMarketSearchThreshold || !query.isEmpty();
    int matching = 0;
    for (int i = 0; i < entries.size(); ++i) {
        const bindings::MarketEntrySignal& e = entries[i];
        bool match = query.isEmpty() || e.name.toLower().contains(query) ||
                     e.id.toLower().contains(query) || e.description.toLower().contains(query) ||
                     e.author.toLower().contains(query);
        for (const QString& tag : e.tags)
            match = match || tag.toLower().contains(query);
        if (!match)
            continue;
        // Counting goes on after the page is full, since `more` needs the total: 120 matches with
        // a shown count of 50 give 50 indices and 70 more.
        ++matching;
        if (view.shown.size() < shownCount)
            view.shown.append(i);
    }
    view.more = matching - int(view.shown.size());
    return view;
}

std::optional<QString> marketYankedLabel(const S& s, const QString& yanked) {
    if (yanked == u"deprecated")
        return s.marketYankedDeprecated();
    if (yanked == u"vulnerable")
        return s.marketYankedVulnerable();
    if (yanked == u"malicious")
        return s.marketYankedMalicious();
    return std::nullopt;
}

std::optional<Toast> pluginOpResultToast(const S& s, const bindings::PluginOpResult& r) {
    const bool install = r.op == u"install" || r.op == u"market_install";
    if (r.op == u"save_settings")
        return std::nullopt;
    if (r.success) {
        if (install)
            return Toast{s.pluginOpInstallSuccess(), std::nullopt, ToastVariant::primary, 2000};
        if (r.op == u"uninstall")
            return Toast{s.pluginOpUninstallSuccess(), std::nullopt, ToastVariant::primary, 2000};
        return std::nullopt;
    }
    // An operation not named here still gets a toast when it fails, with the generic title; only
    // its success is silent.
    const QString title = install                  ? s.pluginOpInstallFailed(r.error)
                          : r.op == u"uninstall"   ? s.pluginOpUninstallFailed(r.error)
                          : r.op == u"set_enabled" ? s.pluginOpEnabledFailed(r.error)
                                                   : s.pluginOpGenericFailed(r.error);
    return Toast{title, std::nullopt, ToastVariant::destructive, std::nullopt};
}

QString pluginComponentDisplayName(const S& s, const QString& name) {
    if (name == u"ffmpeg")
        return s.componentsFfmpegTitle();
    if (name == u"ytdlp")
        return s.componentsYtdlpTitle();
    return name;
}

namespace {

// Holds member pointers rather than texts, so the constant table works with whichever S the caller
// passes.
struct KnownPermission {
    const char16_t* key;
    QString (S::*name)() const;
    QString (S::*desc)() const;
};

// The tools it may run and what the engine lets it reach.
constexpr KnownPermission kKnownPermissions[] = {
    {u"ffmpeg", &S::pluginPermFfmpegName, &S::pluginPermFfmpegDesc},
    {u"ytdlp", &S::pluginPermYtdlpName, &S::pluginPermYtdlpDesc},
    {u"network", &S::pluginPermNetworkName, &S::pluginPermNetworkDesc},
    {u"tasks.read", &S::pluginPermTasksReadName, &S::pluginPermTasksReadDesc},
    {u"tasks.write", &S::pluginPermTasksWriteName, &S::pluginPermTasksWriteDesc},
};

const KnownPermission* knownPermission(const QString& p) {
    for (const KnownPermission& known : kKnownPermissions) {
        if (p == QStringView(known.key))
            return &known;
    }
    return nullptr;
}

}  // namespace

QString pluginPermissionName(const S& s, const QString& p) {
    const KnownPermission* known = knownPermission(p);
    return known ? (s.*known->name)() : p;
}

QString pluginPermissionDesc(const S& s, const QString& p) {
    const KnownPermission* known = knownPermission(p);
    return known ? (s.*known->desc)() : s.pluginPermUnknownDesc();
}

bool pluginAwaitsConsent(const bindings::PluginInfoSignal& plugin) {
    // A non-empty reason means the plugin was switched off for a known cause, so no question is
    // due.
    return !plugin.enabled && plugin.disabledReason.isEmpty();
}

QString pluginConsentText(const S& s, const QStringList& permissions) {
    if (permissions.isEmpty())
        return s.pluginConsentNoPermissions();
    QStringList lines{s.pluginConsentBody()};
    for (const QString& p : permissions)
        lines << QStringLiteral("• ") + pluginPermissionName(s, p) + QStringLiteral(" — ") +
                     pluginPermissionDesc(s, p);
    return lines.join(u'\n');
}

// Extra agreed permissions do no harm, and an empty `asked` passes. With "network" agreed, asking
// for "network" and "ffmpeg" fails, as the second was not covered.
bool pluginPermissionsAgreed(const QStringList& asked, const QStringList& agreed) {
    return std::all_of(asked.begin(), asked.end(),
                       [&](const QString& p) { return agreed.contains(p); });
}

std::optional<QString> DevFolderInstall::start() {
    if (folder_.isEmpty())
        return std::nullopt;
    // Remembers what was sent apart from the current choice: if A is sent and B chosen meanwhile,
    // the success of A leaves B in place.
    sent_ = folder_;
    waiting_ = true;
    return folder_;
}

void DevFolderInstall::onResult(const bindings::PluginOpResult& result) {
    // Results carry no folder to compare here, so the operation name and the waiting flag decide.
    // A "market_install" result does not end the wait.
    if (!waiting_ || result.op != u"install")
        return;
    // Cleared on failure as well, while the folder stays, so start() can send it again.
    waiting_ = false;
    // A folder chosen since it was sent is the user's next one: it stays.
    if (result.success && folder_ == sent_)
        folder_.clear();
}

}  // namespace velmora
