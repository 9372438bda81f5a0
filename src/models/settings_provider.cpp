/*
 * Keeps one typed value per configuration key in values_ and moves it between the engine, the
 * listeners and settings synchronisation. A loaded configuration passes through applyLoadedConfig
 * and applyEntry into values_, followed by a notification. A setter usually compares, stores,
 * notifies and then saves, so listeners that run inside the call already read the new value.
 * Seeding limits, subscriptions, associations and launch at login carry extra state beside the
 * value and take paths of their own. The global instance, the launch-at-login service and the last
 * configuration's hash are shared by all instances. Once disposed, notifyListeners and
 * saveToEngine do nothing.
 */
#include "models/settings_provider.h"

#include "base/log.h"
#include "base/number_text.h"
#include "bindings/bridge.h"
#include "i18n/locale_provider.h"

#include <QPointer>
#include <QRandomGenerator>

#include <exception>
#include <limits>
#include <utility>

namespace velmora {

using bindings::ConfigEntry;
using bindings::SaveConfig;
using bindings::SignalPack;

namespace {

const QString kTag = QStringLiteral("Settings");

SettingsProvider*& globalSlot() {
    static SettingsProvider* instance = nullptr;
    return instance;
}

// Shared by every instance: of two instances that receive one configuration, only the first
// logs it as changed.
std::optional<size_t>& lastConfigHash() {
    // Starts empty, and an empty optional is unequal to every hash, so the first configuration is
    // logged in full even if its hash is 0.
    static std::optional<size_t> hash;
    return hash;
}

std::shared_ptr<LaunchAtLoginService>& launchAtLogin() {
    static std::shared_ptr<LaunchAtLoginService> service;
    return service;
}

QString flagText(bool value) {
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// Makes a value fit for one log line. The secret check comes first, so no part of a secret value,
// nor its length, gets into the log.
QString shownValue(const QString& key, const QString& value) {
    if (isSecretConfigKey(key))
        return QStringLiteral("[REDACTED]");
    QString shown = value;
    // The pair has to go before the single line feed; the other way round, each CRLF would leave a
    // bare carriage return in the log.
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\\n"));
    shown.replace(QStringLiteral("\n"), QStringLiteral("\\n"));
    // The cut applies to the escaped text but the count is that of the original. A value of 119
    // letters and one line feed escapes to 121 characters, so it is cut to 120 and marked "(120
    // chars)".
    if (shown.size() > 120) {
        shown = shown.left(120) + QStringLiteral("…(") + QString::number(value.size()) +
                QStringLiteral(" chars)");
    }
    return shown;
}

// Each entry's hash seeds the next one, so the order of the entries counts as well as their
// content. The result only decides how much is logged; the entries are applied either way.
size_t hashEntries(const QList<ConfigEntry>& entries) {
    size_t hash = 0;
    for (const ConfigEntry& entry : entries)
        hash = qHashMulti(hash, entry.key, entry.value);
    return hash;
}

// Tells "on" from "off" for a seeding limit. A variant that holds neither a double nor a qint64
// counts as off.
bool isPositive(const ConfigValue& value) {
    if (const double* d = std::get_if<double>(&value))
        return *d > 0;  // NaN is not
    if (const qint64* n = std::get_if<qint64>(&value))
        return *n > 0;
    return false;
}

// Mebibytes as bytes, saturating instead of overflowing.
qint64 mebibytes(qint64 mb) {
    // The largest factor is 8796093022207, so bigger inputs give 1048576 bytes less than 2^63. An
    // input of 5 gives 5242880. Negative input is not clamped; both callers pass only values above
    // 0.
    return std::min(mb, std::numeric_limits<qint64>::max() / 1048576) * 1048576;
}

}  // namespace

QString generateHexToken() {
    QString token;
    token.reserve(32);
    for (int i = 0; i < 16; ++i) {
        const quint32 byte = QRandomGenerator::system()->bounded(256u);
        // The zero padding keeps two digits per byte: 10 becomes "0a". Without it the token's
        // length would vary with the random bytes.
        token += QStringLiteral("%1").arg(byte, 2, 16, QLatin1Char('0'));
    }
    return token;
}

// The order matters: the values and seeding limits are filled before the instance becomes
// reachable through globalInstance or can receive a report. The getters use std::get, which throws
// when a slot holds another type, so each slot needs a default of its key's type first.
SettingsProvider::SettingsProvider(bool enableFileAssoc, QObject* parent)
    : QObject(parent), enableFileAssoc_(enableFileAssoc) {
    for (const ConfigKeySpec& spec : configKeySpecs()) {
        values_[index(spec.id)] = defaultConfigValue(spec);
    }
    // Every limit starts switched off, with a value to use when it is first switched on: ratio
    // 1.0, 4320 minutes (three days) or 30 minutes.
    const auto seed = [this](ConfigKey key, ConfigValue remembered) {
        seedLimits_[key] = {false, remembered, remembered};
    };
    seed(ConfigKey::btSeedRatioLimit, 1.0);
    seed(ConfigKey::btSeedPostRatioLimit, 1.0);
    seed(ConfigKey::btSeedTimeLimitMinutes, qint64(4320));
    seed(ConfigKey::btSeedInactiveTimeLimitMinutes, qint64(30));

    logInfo(kTag, QStringLiteral("constructor, enableFileAssoc=") + flagText(enableFileAssoc) +
                      QStringLiteral(", setting globalInstance"));
    globalSlot() = this;
    startListening();
    syncAutoStartupState();
}

SettingsProvider::~SettingsProvider() {
    dispose();
}

SettingsProvider* SettingsProvider::globalInstance() {
    return globalSlot();
}

// Install the service before constructing a provider: the constructor asks it for the current
// state once, and a provider built earlier does not ask again by itself.
void SettingsProvider::setLaunchAtLoginService(std::shared_ptr<LaunchAtLoginService> service) {
    launchAtLogin() = std::move(service);
}

void SettingsProvider::resetForTests() {
    lastConfigHash().reset();
    globalSlot() = nullptr;
    launchAtLogin().reset();
}

// Can be called more than once; the destructor runs it again after an explicit call, and the
// second run returns at once.
void SettingsProvider::dispose() {
    if (disposed_)
        return;
    logInfo(kTag, QStringLiteral("dispose"));
    // Edits made just before the window closes must still reach the engine.
    flushProxyEdits();
    // Set only after the flush, because saveToEngine drops everything once this flag is true.
    disposed_ = true;
    configSub_.cancel();
    trackerSub_.cancel();
    ed2kSub_.cancel();
    fileAssocSub_.cancel();
    urlProtocolSub_.cancel();
    // A provider constructed later may have taken the slot, and disposing of this one must not
    // remove it.
    if (globalSlot() == this)
        globalSlot() = nullptr;
    disconnect(this, &SettingsProvider::changed, nullptr, nullptr);
}

const ConfigValue& SettingsProvider::valueOf(ConfigKey key) const {
    return values_[index(key)];
}

ConfigValue SettingsProvider::syncedValue(ConfigKey key) const {
    const ConfigForm form = configKeySpec(key).form;
    if (form == ConfigForm::SeedRatio || form == ConfigForm::SeedMinutes) {
        // values_ keeps the number of a limit that is off, so it can't be returned as it is. The
        // zero has the property's own type, double or qint64, because applySyncedValue ignores a
        // value whose variant index differs.
        if (!seedLimit(key).enabled)
            return form == ConfigForm::SeedRatio ? ConfigValue(0.0) : ConfigValue(qint64(0));
    }
    return valueOf(key);
}

// Sends keys with rules of their own to their own operations. Through plain setConfig a seeding
// limit would change its value but not its enabled state, a negative active count would not become
// 0, and a new URL list would not be marked as refreshing.
void SettingsProvider::applySyncedValue(ConfigKey key, const ConfigValue& value) {
    const ConfigKeySpec& spec = configKeySpec(key);
    if (spec.syncName.empty() || value.index() != valueOf(key).index())
        return;
    switch (key) {
        case ConfigKey::btSeedRatioLimit:
        case ConfigKey::btSeedPostRatioLimit:
        case ConfigKey::btSeedTimeLimitMinutes:
        case ConfigKey::btSeedInactiveTimeLimitMinutes:
            applySyncedSeedLimit(key, value);
            return;
        case ConfigKey::btSeedMaxActive:
            setBtSeedMaxActive(std::get<qint64>(value));
            return;
        case ConfigKey::btTrackerSubUrls:
            setBtTrackerSubUrls(std::get<QString>(value));
            return;
        case ConfigKey::ed2kServerSubUrls:
            setEd2kServerSubUrls(std::get<QString>(value));
            return;
        default:
            setConfig(key, value);
    }
}

QString SettingsProvider::effectiveDefaultSaveDir() const {
    if (rememberLastSaveDir() && !lastSaveDir().isEmpty())
        return lastSaveDir();
    return defaultSaveDir();
}

void SettingsProvider::notifyListeners() {
    if (!disposed_)
        emit changed();
}

// A failed send is logged and not passed on: the caller continues, and the value in memory stays
// as it was set.
void SettingsProvider::saveToEngine(const QString& key, const QString& value) {
    if (disposed_)
        return;
    try {
        bindings::sendToEngine(SaveConfig{key, value});
    } catch (const std::exception& e) {
        logError(kTag, QStringLiteral("save failed for ") + key, QString::fromUtf8(e.what()));
    }
}

// Reads the value at the moment of the call. If a listener changed the key again during the
// notification, the newer value is the one written.
void SettingsProvider::saveKey(ConfigKey key) {
    const ConfigKeySpec& spec = configKeySpec(key);
    saveToEngine(configKeyName(key), writeConfigValue(spec, valueOf(key)));
}

void SettingsProvider::setConfig(ConfigKey key, ConfigValue value) {
    const ConfigKeySpec& spec = configKeySpec(key);
    // A setter of this form takes a plain bool while its getter expects std::optional<bool>, so
    // the value is wrapped before it is compared and stored.
    if (spec.form == ConfigForm::TriFlag)
        value = std::optional<bool>(std::get<bool>(value));
    // Cleaning comes before the comparison, so input that cleans to the stored value counts as
    // unchanged and causes neither a notification nor a save.
    if (spec.setterKind == ConfigSetter::Clean)
        value = cleanConfigValue(spec, value);
    if (sameConfigValue(value, valueOf(key)))
        return;
    storeValue(key, std::move(value));
    notifyListeners();
    if (spec.setterKind == ConfigSetter::Proxy) {
        proxyEdited(key);
    } else {
        saveKey(key);
    }
}

// --- Proxy -------------------------------------------------------------------------------

void SettingsProvider::proxyEdited(ConfigKey key) {
    // Only the key is queued, not its value. Several edits of one key before the flush lead to one
    // save with the latest value, since saveKey reads values_ then.
    if (!pendingProxyKeys_.contains(key))
        pendingProxyKeys_.append(key);
    if (!proxySaveTimer_) {
        proxySaveTimer_ = Clock::instance().createTimer();
        proxySaveTimer_->setSingleShot(true);
        proxySaveTimer_->setCallback([this] { flushProxyEdits(); });
    }
    // The wait of 200 ms gathers the edits made while a proxy is being typed in, so that not every
    // keystroke is sent.
    proxySaveTimer_->start(200);
}

// Runs from the timer and from dispose. Stopping the timer keeps it from firing again after a
// direct call; with nothing pending, no save is made.
void SettingsProvider::flushProxyEdits() {
    if (proxySaveTimer_)
        proxySaveTimer_->stop();
    // The queue is emptied before the saves, so the loop walks a list that nothing else changes,
    // and later configurations may set these keys again.
    const QList<ConfigKey> pending = std::exchange(pendingProxyKeys_, {});
    for (ConfigKey key : pending)
        saveKey(key);
}

// --- Loading -----------------------------------------------------------------------------

void SettingsProvider::applyLoadedConfig(const QList<ConfigEntry>& entries) {
    if (disposed_)
        return;
    const size_t hash = hashEntries(entries);
    // An unchanged configuration is still applied in full; only the listing of its entries is left
    // out of the log.
    const bool changedConfig = lastConfigHash() != hash;
    lastConfigHash() = hash;
    logInfo(kTag, QStringLiteral("_onConfigLoaded: ") + QString::number(entries.size()) +
                      QStringLiteral(" entries") +
                      (changedConfig ? QString() : QStringLiteral(" (unchanged)")));

    bool hasRevealCmd = false;
    bool migrationMarked = false;
    std::optional<QString> openDirCmd;
    for (const ConfigEntry& entry : entries) {
        if (changedConfig) {
            logInfo(kTag, QStringLiteral("  config: ") + entry.key + u'=' +
                              shownValue(entry.key, entry.value));
        }
        const ConfigKeySpec* spec = findConfigKey(entry.key);
        if (!spec)
            continue;
        // A local proxy edit stands until it has been sent.
        if (spec->setterKind == ConfigSetter::Proxy && pendingProxyKeys_.contains(spec->id)) {
            continue;
        }
        if (spec->id == ConfigKey::revealFileCmd)
            hasRevealCmd = true;
        if (spec->id == ConfigKey::openDirCmd)
            openDirCmd = entry.value;
        if (spec->id == ConfigKey::programCategoryMigrated)
            migrationMarked = true;
        applyEntry(*spec, entry.value);
    }

    // Takes the older open-folder command over as the reveal command when the configuration has no
    // reveal entry. An entry that is present but empty counts as present and is not replaced. The
    // result is saved, so the next configuration should carry the key itself.
    if (!hasRevealCmd && openDirCmd && !openDirCmd->isEmpty()) {
        storeValue(ConfigKey::revealFileCmd, *openDirCmd);
        saveKey(ConfigKey::revealFileCmd);
    }

    // Set before the notification, so listeners that ask isLoaded during it get true.
    isLoaded_ = true;
    notifyListeners();
    completeCategories(migrationMarked);

    // The answers arrive later, in handlers that startListening registers under this same flag;
    // without them the answers would have no receiver here.
    if (enableFileAssoc_) {
        try {
            bindings::sendToEngine(bindings::CheckFileAssociation{});
            bindings::sendToEngine(bindings::CheckUrlProtocol{QStringLiteral("ed2k")});
            bindings::sendToEngine(bindings::CheckUrlProtocol{QStringLiteral("magnet")});
        } catch (const std::exception& e) {
            logError(kTag, QStringLiteral("association checks not sent"),
                     QString::fromUtf8(e.what()));
        }
    }
}

// Stores without notifying, so that a configuration of many entries doesn't wake the listeners for
// each one; applyLoadedConfig notifies after the last. Endpoint and category lists go to members
// of their own instead of values_.
void SettingsProvider::applyEntry(const ConfigKeySpec& spec, const QString& value) {
    switch (spec.form) {
        case ConfigForm::SeedRatio:
        case ConfigForm::SeedMinutes:
            loadSeedLimit(spec.id, value);
            return;
        case ConfigForm::EndpointList:
            webhooks_ = StoredWebhookList::decode(value);
            return;
        case ConfigForm::CategoryList:
            customCategories_ = CustomCategory::decodeList(value);
            return;
        // These forms store nothing here. applyLoadedConfig picks the entries it needs by their
        // key and acts on them after the loop.
        case ConfigForm::Marker:
        case ConfigForm::LegacyRevealCmd:
            return;
        default:
            break;
    }
    storeValue(spec.id, readConfigValue(spec, value));
    // The log service ignores an unchanged cap.
    if (spec.id == ConfigKey::logMaxSizeMb && logMaxSizeMb() > 0) {
        LogService::instance().setMaxTotalBytes(mebibytes(logMaxSizeMb()));
    }
}

// --- Seeding limits ----------------------------------------------------------------------

void SettingsProvider::loadSeedLimit(ConfigKey key, const QString& text) {
    // The engine has one number per limit and no separate switch, so the state is derived from it:
    // above 0 is on, anything else is off. Text that can't be parsed becomes 0 and therefore off.
    const ConfigValue value = configKeySpec(key).form == ConfigForm::SeedRatio
                                  ? ConfigValue(parseDecimal(text).value_or(0.0))
                                  : ConfigValue(parseWhole(text).value_or(0));
    SeedLimitState& state = seedLimits_[key];
    state.enabled = isPositive(value);
    // For btSeedTimeLimitMinutes, "90" gives an enabled limit that remembers 90. "0" gives a
    // disabled one that remembers 4320, and switching it on then stores and saves 4320.
    state.remembered = state.enabled ? value : state.initialRemembered;
    values_[index(key)] = value;
}

// The engine is told only while the limit is on. Saving a positive number for a limit that is off
// would make loadSeedLimit read it back as on.
void SettingsProvider::setSeedLimitValue(ConfigKey key, ConfigValue value) {
    if (sameConfigValue(value, valueOf(key)))
        return;
    SeedLimitState& state = seedLimits_[key];
    storeValue(key, value);
    if (state.enabled)
        state.remembered = value;
    notifyListeners();
    if (state.enabled)
        saveKey(key);
}

// Switching off leaves the number in values_ and remembers it, while the engine gets "0".
// Switching on puts the remembered number back and saves it. With 90 set, off sends "0" and on
// again sends 90.
void SettingsProvider::setSeedLimitEnabled(ConfigKey key, bool on) {
    SeedLimitState& state = seedLimits_[key];
    if (state.enabled == on)
        return;
    state.enabled = on;
    // Listeners run at once, so they must see the value that goes with the new state.
    if (on) {
        storeValue(key, state.remembered);
        notifyListeners();
        saveKey(key);
    } else {
        state.remembered = valueOf(key);
        notifyListeners();
        saveToEngine(configKeyName(key), QStringLiteral("0"));
    }
}

// Changes state and number in one step, so listeners are notified once and don't see the one
// without the other. With a limit that is off, 90 switches it on with 90; a following 0 switches
// it off, remembers 90 and sends "0". Negative numbers and NaN also mean off.
void SettingsProvider::applySyncedSeedLimit(ConfigKey key, ConfigValue value) {
    SeedLimitState& state = seedLimits_[key];
    if (isPositive(value)) {
        if (state.enabled && sameConfigValue(value, valueOf(key)))
            return;
        state.enabled = true;
        state.remembered = value;
        storeValue(key, value);
        notifyListeners();
        saveKey(key);
    } else {
        if (!state.enabled)
            return;
        state.enabled = false;
        state.remembered = valueOf(key);
        notifyListeners();
        saveToEngine(configKeyName(key), QStringLiteral("0"));
    }
}

// --- Operations of their own -------------------------------------------------------------

void SettingsProvider::setAutoStartup(bool enable, std::function<void(bool)> done) {
    const auto finish = [done](bool ok) {
        if (done)
            done(ok);
    };
    // Nothing to change: the callback gets true without the service being asked.
    if (enable == autoStartup()) {
        finish(true);
        return;
    }
    // Shown at once, before the service has answered, so a switch in the interface follows the
    // user without delay; fail takes it back.
    storeValue(ConfigKey::autoStartup, enable);
    notifyListeners();

    // The service may answer after this object is gone. The guarded pointer then reads as null,
    // and the callback still gets its result.
    QPointer<SettingsProvider> self(this);
    const auto fail = [self, enable, finish] {
        if (self && !self->disposed_) {
            // Going back to !enable restores the earlier state, since the check at the top has
            // ruled out that both were equal.
            self->storeValue(ConfigKey::autoStartup, !enable);
            self->notifyListeners();
        }
        finish(false);
    };
    const std::shared_ptr<LaunchAtLoginService> service = launchAtLogin();
    if (!service) {
        fail();
        return;
    }
    // Success is confirmed in two steps: the service reports that the change worked, then it is
    // asked for the actual state. The lambda holds its own reference to the service, so replacing
    // the installed one meanwhile doesn't destroy this one.
    service->setEnabled(enable, [self, service, enable, fail, finish](bool ok) {
        if (!ok) {
            fail();
            return;
        }
        service->isEnabled([self, enable, fail, finish](std::optional<bool> state) {
            // An empty state, meaning the service can't tell, is unequal to both true and false
            // and so counts as a failure.
            if (state != enable) {
                fail();
                return;
            }
            if (self)
                self->saveToEngine(QStringLiteral("auto_startup"), flagText(enable));
            finish(true);
        });
    });
}

// The state the service reports wins over the value held here, for example after the user changed
// it in the system's own settings. It is only stored and shown, not sent to the engine. An unknown
// state changes nothing.
void SettingsProvider::syncAutoStartupState() {
    const std::shared_ptr<LaunchAtLoginService> service = launchAtLogin();
    if (!service)
        return;
    QPointer<SettingsProvider> self(this);
    service->isEnabled([self](std::optional<bool> state) {
        if (!self || self->disposed_ || !state || *state == self->autoStartup())
            return;
        self->storeValue(ConfigKey::autoStartup, *state);
        self->notifyListeners();
    });
}

void SettingsProvider::setFloatingBallPosition(double x, double y) {
    if (sameConfigValue(x, floatingBallX()) && sameConfigValue(y, floatingBallY()))
        return;
    storeValue(ConfigKey::floatingBallX, x);
    storeValue(ConfigKey::floatingBallY, y);
    saveKey(ConfigKey::floatingBallX);
    saveKey(ConfigKey::floatingBallY);
}

void SettingsProvider::setLogMaxSizeMb(qint64 mb) {
    if (mb <= 0)
        return;
    // Read before setConfig, which overwrites it; afterwards the two numbers would be equal and
    // the new cap would not reach the log service.
    const qint64 before = logMaxSizeMb();
    setConfig(ConfigKey::logMaxSizeMb, mb);
    if (before != mb)
        LogService::instance().setMaxTotalBytes(mebibytes(mb));
}

void SettingsProvider::markTorrentAssocPrompted() {
    if (torrentAssocPrompted())
        return;
    setConfig(ConfigKey::torrentAssocPrompted, true);
}

// The reference leads to the member behind one association, which takes the wanted state at once.
// The stored flag has the opposite sense: enable=false stores true, so a later report that the
// association is still registered doesn't show it as on.
void SettingsProvider::setAssociation(const QString& logName, ConfigKey userDisabledKey,
                                      bool& effective, bool enable,
                                      const std::function<void()>& sendChange) {
    logInfo(kTag, logName + QStringLiteral(": enable=") + flagText(enable));
    effective = enable;
    storeValue(userDisabledKey, !enable);
    notifyListeners();
    saveKey(userDisabledKey);
    // A listener may have disposed of this object during the notification. saveKey checks that by
    // itself, but sendChange goes straight to the engine.
    if (disposed_)
        return;
    try {
        sendChange();
    } catch (const std::exception& e) {
        logError(kTag, logName + QStringLiteral(" not sent"), QString::fromUtf8(e.what()));
    }
}

void SettingsProvider::setFileAssociation(bool enable) {
    setAssociation(QStringLiteral("setFileAssociation"), ConfigKey::torrentAssocUserDisabled,
                   fileAssociationEnabled_, enable,
                   [enable] { bindings::sendToEngine(bindings::SetFileAssociation{enable}); });
}

void SettingsProvider::setMagnetProtocolAssociation(bool enable) {
    setAssociation(
        QStringLiteral("setMagnetProtocolAssociation"), ConfigKey::magnetAssocUserDisabled,
        magnetProtocolEnabled_, enable, [enable] {
            bindings::sendToEngine(bindings::SetUrlProtocol{QStringLiteral("magnet"), enable});
        });
}

void SettingsProvider::setEd2kProtocolAssociation(bool enable) {
    setAssociation(
        QStringLiteral("setEd2kProtocolAssociation"), ConfigKey::ed2kAssocUserDisabled,
        ed2kProtocolEnabled_, enable, [enable] {
            bindings::sendToEngine(bindings::SetUrlProtocol{QStringLiteral("ed2k"), enable});
        });
}

// An association counts as on only if the system has it registered and the user hasn't switched it
// off here. Registered with the user's flag set therefore gives false. Reports that don't alter
// this result cause no notification.
void SettingsProvider::handleAssociationStatus(const QString& logName, ConfigKey userDisabledKey,
                                               bool& effective, bool registered) {
    const bool nowEffective = registered && !std::get<bool>(valueOf(userDisabledKey));
    logInfo(kTag, logName + QStringLiteral(" status: ") + flagText(registered) +
                      QStringLiteral(" (effective: ") + flagText(nowEffective) + u')');
    if (nowEffective == effective)
        return;
    effective = nowEffective;
    notifyListeners();
}

void SettingsProvider::recordLastSaveDir(const QString& dir) {
    if (dir.isEmpty())
        return;
    const bool changedDir = dir != lastSaveDir();
    storeValue(ConfigKey::lastSaveDir, dir);
    // effectiveDefaultSaveDir uses this folder only while remembering is on, so with it off
    // listeners have nothing new to show.
    if (changedDir && rememberLastSaveDir())
        notifyListeners();
    saveKey(ConfigKey::lastSaveDir);
}

// The property is just a number, while the engine's entry is cleared with an empty text. That text
// is therefore sent directly instead of through saveKey.
void SettingsProvider::clearDomainConnCaps() {
    storeValue(ConfigKey::connPolicyCount, qint64(0));
    notifyListeners();
    saveToEngine(configKeyName(ConfigKey::connPolicyCount), QString());
}

void SettingsProvider::setBtSeedMaxActive(qint64 n) {
    setConfig(ConfigKey::btSeedMaxActive, std::max<qint64>(n, 0));
}

void SettingsProvider::setSubscriptionUrls(ConfigKey key, SubscriptionState& state,
                                           const QString& text) {
    if (text == std::get<QString>(valueOf(key)))
        return;
    // Stored before the mark, because markSubscriptionRefreshing counts the URLs of the stored
    // list to choose its timeout.
    storeValue(key, text);
    // The engine refreshes the subscription when its URL list changes and answers with a result.
    markSubscriptionRefreshing(state, key);
    notifyListeners();
    saveKey(key);
}

// One list gives 45000 ms and three give 105000 ms. An empty list is treated as one, so the wait
// is never below 45 seconds.
int SettingsProvider::subscriptionTimeoutMs(int urlCount) {
    return (30 * std::max(urlCount, 1) + 15) * 1000;
}

void SettingsProvider::markSubscriptionRefreshing(SubscriptionState& state, ConfigKey urlsKey) {
    state.refreshing = true;
    state.error.clear();
    // Blank lines don't count: two URLs with an empty line between them give 2, and so a wait of
    // 75000 ms.
    int urls = 0;
    for (const QString& line : std::get<QString>(valueOf(urlsKey)).split(u'\n'))
        urls += line.trimmed().isEmpty() ? 0 : 1;
    if (!state.timeout) {
        state.timeout = Clock::instance().createTimer();
        state.timeout->setSingleShot(true);
        // The pointer stays valid for the timer's life: the state is a member of this object and
        // owns the timer. The timer is made once and used again for later refreshes.
        SubscriptionState* st = &state;
        state.timeout->setCallback([this, st] {
            if (!st->refreshing || disposed_)
                return;
            logInfo(kTag, QStringLiteral("subscription refresh got no answer in time"));
            st->refreshing = false;
            st->error = currentS().subscriptionTimedOut();
            notifyListeners();
        });
    }
    state.timeout->start(subscriptionTimeoutMs(urls));
}

void SettingsProvider::setBtTrackerSubUrls(const QString& text) {
    setSubscriptionUrls(ConfigKey::btTrackerSubUrls, tracker_, text);
}

void SettingsProvider::setEd2kServerSubUrls(const QString& text) {
    setSubscriptionUrls(ConfigKey::ed2kServerSubUrls, ed2k_, text);
}

// A request made while a refresh is under way is ignored, so the engine isn't asked twice. If
// sending fails, the mark stays until its timeout ends it and sets the error text.
template <class Request>
void SettingsProvider::refreshSubscription(SubscriptionState& state, ConfigKey urlsKey) {
    if (state.refreshing)
        return;
    markSubscriptionRefreshing(state, urlsKey);
    notifyListeners();
    // Listeners have just run and may have disposed of this object, and this send doesn't pass
    // through the check in saveToEngine.
    if (disposed_)
        return;
    try {
        bindings::sendToEngine(Request{});
    } catch (const std::exception& e) {
        logError(kTag, QStringLiteral("subscription refresh not sent"),
                 QString::fromUtf8(e.what()));
    }
}

void SettingsProvider::refreshTrackerSubscription() {
    refreshSubscription<bindings::UpdateTrackerSubscription>(tracker_, ConfigKey::btTrackerSubUrls);
}

void SettingsProvider::refreshEd2kServerSubscription() {
    refreshSubscription<bindings::UpdateEd2kServerSubscription>(ed2k_,
                                                                ConfigKey::ed2kServerSubUrls);
}

// Serves both subscriptions. After a failure the earlier count and time stay, so the last good
// result remains visible beside the error. Count and time are only stored here, not saved back to
// the engine.
template <class Result>
void SettingsProvider::handleSubscriptionResult(const QString& logName, SubscriptionState& state,
                                                ConfigKey countKey, ConfigKey updatedAtKey,
                                                const Result& r) {
    logInfo(kTag, logName + QStringLiteral(" subscription result: success=") + flagText(r.success) +
                      QStringLiteral(", count=") + QString::number(r.count) +
                      QStringLiteral(", sources=") + QString::number(r.sourcesOk) + u'/' +
                      QString::number(r.sourcesTotal));
    // A late answer still applies, also after the mark timed out.
    state.refreshing = false;
    // There is no timer yet if a result arrives before any refresh was marked here.
    if (state.timeout)
        state.timeout->stop();
    if (r.success) {
        storeValue(countKey, qint64(r.count));
        storeValue(updatedAtKey, qint64(r.updatedAt));
        state.error.clear();
    } else {
        state.error = r.error;
    }
    notifyListeners();
}

void SettingsProvider::setLocalServerPort(qint64 port) {
    if (port < 1024 || port > 65535)
        return;
    setConfig(ConfigKey::localServerPort, port);
}

// An empty text is too short as well, so this can't remove the token; clearLocalServerToken does
// that.
void SettingsProvider::setLocalServerToken(const QString& token) {
    if (token.size() < kMinLocalServerTokenLength)
        return;
    setConfig(ConfigKey::localServerToken, token);
}

void SettingsProvider::setLocalServerEndpointEnabled(ConfigKey key, bool on) {
    if (on == std::get<bool>(valueOf(key)))
        return;
    storeValue(key, on);
    // An existing token is kept, so clients that use it go on working when a second endpoint is
    // switched on. A new one is saved before the switch itself, so the engine has the token when
    // it learns that the endpoint is on.
    if (on && localServerToken().isEmpty()) {
        storeValue(ConfigKey::localServerToken, generateHexToken());
        saveKey(ConfigKey::localServerToken);
    }
    notifyListeners();
    saveKey(key);
}

void SettingsProvider::setLocalServerApiEnabled(bool on) {
    setLocalServerEndpointEnabled(ConfigKey::localServerApiEnabled, on);
}

void SettingsProvider::setLocalServerMcpEnabled(bool on) {
    setLocalServerEndpointEnabled(ConfigKey::localServerMcpEnabled, on);
}

void SettingsProvider::clearLocalServerToken() {
    if (localServerToken().isEmpty() && !localServerApiEnabled() && !localServerMcpEnabled()) {
        return;
    }
    storeValue(ConfigKey::localServerToken, QString());
    saveKey(ConfigKey::localServerToken);
    // Only endpoints that are on are changed and saved. Storing directly instead of through the
    // setters lets one notification at the end cover the token and both switches.
    for (ConfigKey key : {ConfigKey::localServerApiEnabled, ConfigKey::localServerMcpEnabled}) {
        if (!std::get<bool>(valueOf(key)))
            continue;
        storeValue(key, false);
        saveKey(key);
    }
    notifyListeners();
}

// Replaces the whole list without comparing it with the old one, so each call notifies and saves,
// even with equal content.
void SettingsProvider::setWebhookEndpoints(const QList<WebhookEndpoint>& endpoints) {
    // An unreadable stored list reads as empty; the user's next change replaces it, so that
    // the list can be used again.
    if (webhooks_.unreadable) {
        logInfo(QStringLiteral("Webhook"),
                QStringLiteral("the unreadable stored endpoint list is replaced by the new one"));
        webhooks_.unreadable = false;
    }
    webhooks_.endpoints = endpoints;
    notifyListeners();
    saveToEngine(configKeyName(ConfigKey::webhookEndpoints), webhooks_.encode());
}

void SettingsProvider::upsertWebhookEndpoint(const WebhookEndpoint& endpoint) {
    QList<WebhookEndpoint> list = webhooks_.endpoints;
    // An endpoint with a known id is replaced in its place, so the order of the list stays; an
    // unknown id goes to the end.
    auto it = std::find_if(list.begin(), list.end(),
                           [&](const WebhookEndpoint& e) { return e.id == endpoint.id; });
    if (it != list.end()) {
        *it = endpoint;
    } else {
        list.append(endpoint);
    }
    setWebhookEndpoints(list);
}

// An unknown id removes nothing, but the list is still notified and saved.
void SettingsProvider::removeWebhookEndpoint(const QString& id) {
    QList<WebhookEndpoint> list = webhooks_.endpoints;
    list.removeIf([&](const WebhookEndpoint& e) { return e.id == id; });
    setWebhookEndpoints(list);
}

// --- Engine reports ----------------------------------------------------------------------

void SettingsProvider::startListening() {
    using namespace bindings;
    // The handlers capture this directly, so the subscriptions are kept in members and dispose
    // cancels them before the object goes away.
    configSub_ = signalStream<ConfigLoaded>().listen(
        [this](const SignalPack<ConfigLoaded>& pack) { applyLoadedConfig(pack.message.entries); });
    trackerSub_ = signalStream<TrackerSubscriptionResult>().listen(
        [this](const SignalPack<TrackerSubscriptionResult>& pack) {
            handleSubscriptionResult(QStringLiteral("tracker"), tracker_,
                                     ConfigKey::trackerSubCount, ConfigKey::trackerSubUpdatedAt,
                                     pack.message);
        });
    ed2kSub_ = signalStream<Ed2kServerSubscriptionResult>().listen(
        [this](const SignalPack<Ed2kServerSubscriptionResult>& pack) {
            handleSubscriptionResult(QStringLiteral("ed2k server"), ed2k_,
                                     ConfigKey::ed2kServerSubCount,
                                     ConfigKey::ed2kServerSubUpdatedAt, pack.message);
        });
    if (!enableFileAssoc_)
        return;
    fileAssocSub_ = signalStream<FileAssociationStatus>().listen(
        [this](const SignalPack<FileAssociationStatus>& pack) {
            handleAssociationStatus(QStringLiteral("file association"),
                                    ConfigKey::torrentAssocUserDisabled, fileAssociationEnabled_,
                                    pack.message.registered);
        });
    // One signal reports every URL protocol, so the name decides which flag it belongs to. The
    // names match those sent by applyLoadedConfig; other protocols are ignored.
    urlProtocolSub_ =
        signalStream<UrlProtocolStatus>().listen([this](const SignalPack<UrlProtocolStatus>& pack) {
            const UrlProtocolStatus& status = pack.message;
            if (status.protocol == u"ed2k") {
                handleAssociationStatus(QStringLiteral("ed2k protocol"),
                                        ConfigKey::ed2kAssocUserDisabled, ed2kProtocolEnabled_,
                                        status.registered);
            } else if (status.protocol == u"magnet") {
                handleAssociationStatus(QStringLiteral("magnet protocol"),
                                        ConfigKey::magnetAssocUserDisabled, magnetProtocolEnabled_,
                                        status.registered);
            }
        });
}

}  // namespace velmora
