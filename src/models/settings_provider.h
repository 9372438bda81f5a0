// The client's observable mirror of the engine configuration. Applies every configuration the
// engine reports, turns it into typed properties and writes each change back as one SaveConfig.
// Also follows the link-handler and file-association reports, the tracker and eD2k server
// subscription results and the launch-at-login state, and keeps the file categories.
#pragma once

#include "base/clock.h"
#include "base/launch_at_login.h"
#include "bindings/messages.h"
#include "bindings/signal_stream.h"
#include "models/custom_category.h"
#include "models/settings_keys.h"
#include "models/settings_webhooks.h"

#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace velmora {

namespace detail {
template <ConfigForm F>
struct ConfigFormTypes {
    using Value = QString;
    using Arg = const QString&;
};
#define VELM_CONFIG_FORM_TYPES(form, value, arg) \
    template <>                                  \
    struct ConfigFormTypes<ConfigForm::form> {   \
        using Value = value;                     \
        using Arg = arg;                         \
    };
VELM_CONFIG_FORM_TYPES(Flag, bool, bool)
VELM_CONFIG_FORM_TYPES(FlagUnlessFalse, bool, bool)
VELM_CONFIG_FORM_TYPES(DigitFlag, bool, bool)
VELM_CONFIG_FORM_TYPES(DigitFlagOne, bool, bool)
VELM_CONFIG_FORM_TYPES(TriFlag, std::optional<bool>, bool)
VELM_CONFIG_FORM_TYPES(Whole, qint64, qint64)
VELM_CONFIG_FORM_TYPES(NodeCount, qint64, qint64)
VELM_CONFIG_FORM_TYPES(ConnCaps, qint64, qint64)
VELM_CONFIG_FORM_TYPES(LineCount, qint64, qint64)
VELM_CONFIG_FORM_TYPES(CommaCount, qint64, qint64)
VELM_CONFIG_FORM_TYPES(Decimal, double, double)
VELM_CONFIG_FORM_TYPES(SeedRatio, double, double)
VELM_CONFIG_FORM_TYPES(SeedMinutes, qint64, qint64)
#undef VELM_CONFIG_FORM_TYPES
}  // namespace detail

// A local API token: 16 bytes of the system's secure random source as 32 lower-case hex digits.
QString generateHexToken();

// Properties of the list, marker and legacy keys are written by hand; every other row gets a
// getter named after its property.
#define VELM_CONFIG_GETTER(prop, form)                                     \
    detail::ConfigFormTypes<ConfigForm::form>::Value prop() const {        \
        return std::get<detail::ConfigFormTypes<ConfigForm::form>::Value>( \
            valueOf(ConfigKey::prop));                                     \
    }
#define VELM_CONFIG_GETTER_Flag VELM_CONFIG_GETTER
#define VELM_CONFIG_GETTER_FlagUnlessFalse VELM_CONFIG_GETTER
#define VELM_CONFIG_GETTER_DigitFlag VELM_CONFIG_GETTER
#define VELM_CONFIG_GETTER_DigitFlagOne VELM_CONFIG_GETTER
#define VELM_CONFIG_GETTER_TriFlag VELM_CONFIG_GETTER
#define VELM_CONFIG_GETTER_Whole VELM_CONFIG_GETTER
#define VELM_CONFIG_GETTER_NodeCount VELM_CONFIG_GETTER
#define VELM_CONFIG_GETTER_Decimal VELM_CONFIG_GETTER
#define VELM_CONFIG_GETTER_Text VELM_CONFIG_GETTER
#define VELM_CONFIG_GETTER_TextOr VELM_CONFIG_GETTER
#define VELM_CONFIG_GETTER_Choice VELM_CONFIG_GETTER
#define VELM_CONFIG_GETTER_SeedRatio VELM_CONFIG_GETTER
#define VELM_CONFIG_GETTER_SeedMinutes VELM_CONFIG_GETTER
#define VELM_CONFIG_GETTER_ConnCaps VELM_CONFIG_GETTER
#define VELM_CONFIG_GETTER_LineCount VELM_CONFIG_GETTER
#define VELM_CONFIG_GETTER_CommaCount VELM_CONFIG_GETTER
#define VELM_CONFIG_GETTER_EndpointList(prop, form)
#define VELM_CONFIG_GETTER_CategoryList(prop, form)
#define VELM_CONFIG_GETTER_Marker(prop, form)
#define VELM_CONFIG_GETTER_LegacyRevealCmd(prop, form)

// The common setters; keys with an operation of their own declare it by hand.
#define VELM_CONFIG_SETTER(prop, setter, form)                          \
    void setter(detail::ConfigFormTypes<ConfigForm::form>::Arg value) { \
        setConfig(ConfigKey::prop, value);                              \
    }
#define VELM_CONFIG_SETTER_Plain VELM_CONFIG_SETTER
#define VELM_CONFIG_SETTER_Clean VELM_CONFIG_SETTER
#define VELM_CONFIG_SETTER_Proxy VELM_CONFIG_SETTER
#define VELM_CONFIG_SETTER_Own(prop, setter, form)
#define VELM_CONFIG_SETTER_None(prop, setter, form)

class SettingsProvider : public QObject {
    Q_OBJECT

public:
    // The root application object passes false: its services need no association checks.
    explicit SettingsProvider(bool enableFileAssoc = true, QObject* parent = nullptr);
    ~SettingsProvider() override;

    // The instance constructed last, until it is disposed.
    static SettingsProvider* globalInstance();
    // The shell installs the operating system's service at start-up; without one, changing
    // launch at login fails.
    static void setLaunchAtLoginService(std::shared_ptr<LaunchAtLoginService> service);
    // Tests: forgets the shared configuration hash, the global instance and the service.
    static void resetForTests();

    // Stops listening and saving; pending proxy edits are sent first. Also run by the destructor.
    void dispose();
    bool isDisposed() const { return disposed_; }

    // --- Properties of the configuration keys ---------------------------------------------
#define VELM_CONFIG_DECLARE_GETTER(prop, setter, key, form, def, kept, sync, kind) \
    VELM_CONFIG_GETTER_##form(prop, form)
    VELM_CONFIG_KEYS(VELM_CONFIG_DECLARE_GETTER)
#undef VELM_CONFIG_DECLARE_GETTER

    const ConfigValue& valueOf(ConfigKey key) const;

    // Settings synchronisation goes through these for the keys the table gives a synced name:
    // the property (a seeding limit reads as its value while on and 0 while off), and a write
    // through the key's setter. A value of another type than the property's is ignored.
    ConfigValue syncedValue(ConfigKey key) const;
    void applySyncedValue(ConfigKey key, const ConfigValue& value);

    bool btSeedRatioEnabled() const {
        return seedLimit(ConfigKey::btSeedRatioLimit).enabled;
    }
    bool btSeedPostRatioEnabled() const {
        return seedLimit(ConfigKey::btSeedPostRatioLimit).enabled;
    }
    bool btSeedTimeEnabled() const {
        return seedLimit(ConfigKey::btSeedTimeLimitMinutes).enabled;
    }
    bool btSeedInactiveTimeEnabled() const {
        return seedLimit(ConfigKey::btSeedInactiveTimeLimitMinutes).enabled;
    }

    // True while the stored endpoint list is no JSON array (it reads as empty); the next change
    // writes the client's list over it.
    bool webhookEndpointsUnreadable() const {
        return webhooks_.unreadable;
    }
    const QList<WebhookEndpoint>& webhookEndpoints() const {
        return webhooks_.endpoints;
    }

    // --- State kept from engine reports ---------------------------------------------------
    bool isLoaded() const {
        return isLoaded_;
    }
    bool fileAssociationEnabled() const {
        return fileAssociationEnabled_;
    }
    bool magnetProtocolEnabled() const {
        return magnetProtocolEnabled_;
    }
    bool ed2kProtocolEnabled() const {
        return ed2kProtocolEnabled_;
    }
    bool trackerSubRefreshing() const {
        return tracker_.refreshing;
    }
    QString trackerSubError() const {
        return tracker_.error;
    }
    bool ed2kServerSubRefreshing() const {
        return ed2k_.refreshing;
    }
    QString ed2kServerSubError() const {
        return ed2k_.error;
    }

    // The last used folder when remembering it is on and one is recorded, else the default.
    QString effectiveDefaultSaveDir() const;

    // --- Setters ---------------------------------------------------------------------------
#define VELM_CONFIG_DECLARE_SETTER(prop, setter, key, form, def, kept, sync, kind) \
    VELM_CONFIG_SETTER_##kind(prop, setter, form)
    VELM_CONFIG_KEYS(VELM_CONFIG_DECLARE_SETTER)
#undef VELM_CONFIG_DECLARE_SETTER

    // Resolves true when launching at login is in the asked state; reverts and resolves false
    // when the service fails or disagrees. Saved only after the service confirms.
    void setAutoStartup(bool enable, std::function<void(bool)> done = {});
    // Saves both coordinates; listeners are not notified.
    void setFloatingBallPosition(double x, double y);
    // Ignored unless above 0; also sets the log files' size cap at once.
    void setLogMaxSizeMb(qint64 mb);
    void markTorrentAssocPrompted();
    // These three always act, also when unchanged.
    void setFileAssociation(bool enable);
    void setMagnetProtocolAssociation(bool enable);
    void setEd2kProtocolAssociation(bool enable);
    // An empty folder is ignored; saved in every other case.
    void recordLastSaveDir(const QString& dir);
    void clearDomainConnCaps();
    // A negative count becomes 0 (unlimited).
    void setBtSeedMaxActive(qint64 n);
    // Also mark the subscription as refreshing until the engine answers.
    void setBtTrackerSubUrls(const QString& text);
    void setEd2kServerSubUrls(const QString& text);
    void refreshTrackerSubscription();
    void refreshEd2kServerSubscription();
    // How long a refresh mark waits for the engine: its fetches of `urlCount` lists, each of
    // which it gives up after 30 s, one after another, and a margin.
    static int subscriptionTimeoutMs(int urlCount);

    // Seeding limits: a value set while its limit is off lives only in memory.
    void setBtSeedRatioLimit(double x) {
        setSeedLimitValue(ConfigKey::btSeedRatioLimit, x);
    }
    void setBtSeedPostRatioLimit(double x) {
        setSeedLimitValue(ConfigKey::btSeedPostRatioLimit, x);
    }
    void setBtSeedTimeLimitMinutes(qint64 n) {
        setSeedLimitValue(ConfigKey::btSeedTimeLimitMinutes, n);
    }
    void setBtSeedInactiveTimeLimitMinutes(qint64 n) {
        setSeedLimitValue(ConfigKey::btSeedInactiveTimeLimitMinutes, n);
    }
    void setBtSeedRatioEnabled(bool on) {
        setSeedLimitEnabled(ConfigKey::btSeedRatioLimit, on);
    }
    void setBtSeedPostRatioEnabled(bool on) {
        setSeedLimitEnabled(ConfigKey::btSeedPostRatioLimit, on);
    }
    void setBtSeedTimeEnabled(bool on) {
        setSeedLimitEnabled(ConfigKey::btSeedTimeLimitMinutes, on);
    }
    void setBtSeedInactiveTimeEnabled(bool on) {
        setSeedLimitEnabled(ConfigKey::btSeedInactiveTimeLimitMinutes, on);
    }
    // From settings synchronisation: above 0 means on with that value, else off.
    void applySyncedBtSeedRatioLimit(double x) {
        applySyncedSeedLimit(ConfigKey::btSeedRatioLimit, x);
    }
    void applySyncedBtSeedPostRatioLimit(double x) {
        applySyncedSeedLimit(ConfigKey::btSeedPostRatioLimit, x);
    }
    void applySyncedBtSeedTimeLimitMinutes(qint64 n) {
        applySyncedSeedLimit(ConfigKey::btSeedTimeLimitMinutes, n);
    }
    void applySyncedBtSeedInactiveTimeLimitMinutes(qint64 n) {
        applySyncedSeedLimit(ConfigKey::btSeedInactiveTimeLimitMinutes, n);
    }

    // Only ports 1024..65535.
    void setLocalServerPort(qint64 port);
    // Refuses texts shorter than kMinLocalServerTokenLength: the token guards the local API.
    void setLocalServerToken(const QString& token);
    // Switching on without a token first makes one.
    void setLocalServerApiEnabled(bool on);
    void setLocalServerMcpEnabled(bool on);
    // Empties the token and switches off the API and MCP endpoints that used it.
    void clearLocalServerToken();
    static constexpr int kMinLocalServerTokenLength = 16;

    void setWebhookEndpoints(const QList<WebhookEndpoint>& endpoints);
    void upsertWebhookEndpoint(const WebhookEndpoint& endpoint);
    void removeWebhookEndpoint(const QString& id);

    // --- File categories ---------------------------------------------------------------------
    // Empty only until the first configuration is applied.
    QList<CustomCategory> customCategories() const {
        return customCategories_;
    }
    // The visible categories by ascending position; equal positions keep their list order.
    QList<CustomCategory> visibleCategories() const;
    // The folder the categories give a download: the folder of the first visible category
    // (other than "all" and "other") that has one and matches the name, else that of "other"
    // when no category matches at all, else "". A name without a dot is taken from the link.
    QString resolveCategorySaveDir(const QString& fileName, const QString& link) const;

    // Gives a category's folder name; the settings page passes its shown label.
    using CategoryFolderName = std::function<QString(const CustomCategory&)>;
    // Whether every category that gets a folder under the default folder already has it.
    bool categorySaveDirsApplied(const CategoryFolderName& folderName) const;

    // Each of these saves the whole list after notifying.
    void addCustomCategory(const CustomCategory& category);
    void updateCustomCategory(const CustomCategory& category);
    void removeCustomCategory(const QString& id);
    // `to` counts the moved category: moving 0 to 3 of four puts it at index 2.
    void reorderCustomCategories(int from, int to);
    void resetBuiltinCategory(const QString& builtinType);
    void resetAllCategories();
    // Both return how many categories changed, and save only when some did.
    int applyCategorySaveDirs(const CategoryFolderName& folderName);
    int clearCategorySaveDirs();

    // Applies the entries of one ConfigLoaded; keys it does not carry keep their values.
    void applyLoadedConfig(const QList<bindings::ConfigEntry>& entries);

signals:
    void changed();

private:
    struct SeedLimitState {
        bool enabled = false;
        ConfigValue remembered;
        ConfigValue initialRemembered;  // what returns when a loaded limit is off
    };
    struct SubscriptionState {
        bool refreshing = false;
        QString error;
        // Ends a refresh the engine never answers.
        std::unique_ptr<Timer> timeout;
    };

    void notifyListeners();
    void saveToEngine(const QString& key, const QString& value);
    void saveKey(ConfigKey key);
    void storeValue(ConfigKey key, ConfigValue value) {
        values_[index(key)] = std::move(value);
    }
    static std::size_t index(ConfigKey key) {
        return static_cast<std::size_t>(key);
    }

    // The common setter rule for every row.
    void setConfig(ConfigKey key, ConfigValue value);
    void proxyEdited(ConfigKey key);
    void flushProxyEdits();

    const SeedLimitState& seedLimit(ConfigKey key) const {
        return seedLimits_.at(key);
    }
    void loadSeedLimit(ConfigKey key, const QString& text);
    void setSeedLimitValue(ConfigKey key, ConfigValue value);
    void setSeedLimitEnabled(ConfigKey key, bool on);
    void applySyncedSeedLimit(ConfigKey key, ConfigValue value);

    void setAssociation(const QString& logName, ConfigKey userDisabledKey, bool& effective,
                        bool enable, const std::function<void()>& sendChange);
    void handleAssociationStatus(const QString& logName, ConfigKey userDisabledKey, bool& effective,
                                 bool registered);
    void setSubscriptionUrls(ConfigKey key, SubscriptionState& state, const QString& text);
    template <class Request>
    void refreshSubscription(SubscriptionState& state, ConfigKey urlsKey);
    void markSubscriptionRefreshing(SubscriptionState& state, ConfigKey urlsKey);
    template <class Result>
    void handleSubscriptionResult(const QString& logName, SubscriptionState& state,
                                  ConfigKey countKey, ConfigKey updatedAtKey, const Result& r);
    void setLocalServerEndpointEnabled(ConfigKey key, bool on);

    void startListening();
    void syncAutoStartupState();
    void applyEntry(const ConfigKeySpec& spec, const QString& value);
    void completeCategories(bool migrationDone);
    void persistCategories();
    void categoriesChanged();

    bool enableFileAssoc_;
    bool disposed_ = false;
    std::array<ConfigValue, kConfigKeyCount> values_;
    std::map<ConfigKey, SeedLimitState> seedLimits_;
    StoredWebhookList webhooks_;
    QList<CustomCategory> customCategories_;

    bool isLoaded_ = false;
    bool fileAssociationEnabled_ = false;
    bool magnetProtocolEnabled_ = false;
    bool ed2kProtocolEnabled_ = false;
    SubscriptionState tracker_;
    SubscriptionState ed2k_;

    QList<ConfigKey> pendingProxyKeys_;  // in edit order, each once
    std::unique_ptr<Timer> proxySaveTimer_;

    bindings::Subscription configSub_;
    bindings::Subscription trackerSub_;
    bindings::Subscription ed2kSub_;
    bindings::Subscription fileAssocSub_;
    bindings::Subscription urlProtocolSub_;
};

}  // namespace velmora
