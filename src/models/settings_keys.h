// The engine configuration as the client uses it: every key the settings object reads or writes,
// with the form of its stored text, the rule that reads it, the value used while it is missing,
// who writes it and its name in settings synchronisation. One row per key; the settings object's
// properties, setters, loading and change log are all driven by this table.
#pragma once

#include <QString>

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <variant>

namespace velmora {

// How a key's text is stored and read.
enum class ConfigForm {
    Flag,             // "true"/"false"; true only for "true"
    FlagUnlessFalse,  // "true"/"false"; false only for "false"
    DigitFlag,        // "1"/"0"; every text but "0" reads true
    DigitFlagOne,     // "1"/"0"; "1" and "true" read true
    TriFlag,          // "true", "false", anything else unset
    Whole,            // decimal digits, white space ignored
    NodeCount,        // whole, clamped to 0..8
    Decimal,          // shortest decimal text, ".0" on whole values
    Text,             // any text, unchanged
    TextOr,           // any text; the empty text reads as the default
    Choice,           // the listed texts stay, any other reads as the default
    SeedRatio,        // decimal seeding limit; 0 or less = off
    SeedMinutes,      // whole seeding limit in minutes; 0 or less = off
    ConnCaps,         // "v1" then domain TAB cap TAB learned-at lines; read as the live count
    LineCount,        // engine-written list, read as its number of lines
    CommaCount,       // engine-written list, read as its number of comma-separated pieces
    EndpointList,     // JSON list of webhook endpoints
    CategoryList,     // JSON list of categories
    Marker,           // presence alone means something
    LegacyRevealCmd,  // read only to fill the reveal command when that key is missing
};

// Who writes the key.
enum class ConfigSetter {
    Plain,  // the common setter: compare, store, notify, save one key
    Clean,  // the common setter after the reading rule is applied to the new value
    Proxy,  // the common setter with the debounced save
    Own,    // an operation of its own
    None,   // never written by the client
};

// X(property, setter, "key", form, "default as stored text", "kept texts", "synced as", setter
// kind). The property and setter names are those of the settings object; for keys of their own
// kind they name the operation that carries the key.
#define VELM_CONFIG_KEYS(X)                                                                        \
    /* Application and desktop */                                                                  \
    X(closeToTray, setCloseToTray, "close_to_tray", Flag, "true", "", "", Plain)                   \
    X(startMinimizedToTray, setStartMinimizedToTray, "start_minimized_to_tray", Flag, "false", "", \
      "", Plain)                                                                                   \
    X(autoStartup, setAutoStartup, "auto_startup", Flag, "false", "", "", Own)                     \
    X(autoCheckUpdate, setAutoCheckUpdate, "auto_check_update", Flag, "true", "",                  \
      "general.auto_check_update", Plain)                                                          \
    X(updateChannel, setUpdateChannel, "update_channel", TextOr, "stable", "",                     \
      "general.update_channel", Plain)                                                             \
    X(analyticsEnabled, setAnalyticsEnabled, "analytics_enabled", Flag, "true", "", "", Plain)     \
    X(keepAwakeWhileDownloading, setKeepAwakeWhileDownloading, "keep_awake_while_downloading",     \
      Flag, "false", "", "download.keep_awake", Plain)                                             \
    X(notifyOnComplete, setNotifyOnComplete, "notify_on_complete", FlagUnlessFalse, "true", "",    \
      "download.notify_on_complete", Plain)                                                        \
    X(clipboardWatchEnabled, setClipboardWatchEnabled, "clipboard_watch_enabled", Flag, "false",   \
      "", "general.clipboard_watch", Plain)                                                        \
    X(floatingBallEnabled, setFloatingBallEnabled, "floating_ball_enabled", Flag, "false", "",     \
      "general.floating_ball_enabled", Plain)                                                      \
    X(floatingBallActiveOnly, setFloatingBallActiveOnly, "floating_ball_active_only", Flag,        \
      "false", "", "general.floating_ball_active_only", Plain)                                     \
    X(floatingBallX, setFloatingBallPosition, "floating_ball_x", Decimal, "-1.0", "", "", Own)     \
    X(floatingBallY, setFloatingBallPosition, "floating_ball_y", Decimal, "-1.0", "", "", Own)     \
    X(logMaxSizeMb, setLogMaxSizeMb, "log_max_size_mb", Whole, "10", "", "", Own)                  \
    X(torrentAssocPrompted, markTorrentAssocPrompted, "torrent_assoc_prompted", Flag, "false", "", \
      "", Own)                                                                                     \
    X(torrentAssocUserDisabled, setFileAssociation, "torrent_assoc_user_disabled", Flag, "false",  \
      "", "", Own)                                                                                 \
    X(ed2kAssocUserDisabled, setEd2kProtocolAssociation, "ed2k_assoc_user_disabled", Flag,         \
      "false", "", "", Own)                                                                        \
    X(magnetAssocUserDisabled, setMagnetProtocolAssociation, "magnet_assoc_user_disabled", Flag,   \
      "false", "", "", Own)                                                                        \
    X(webhookEndpoints, setWebhookEndpoints, "webhook.endpoints", EndpointList, "", "", "", Own)   \
    /* Downloads */                                                                                \
    X(defaultSaveDir, setDefaultSaveDir, "default_save_dir", Text, "", "", "", Plain)              \
    X(defaultSegments, setDefaultSegments, "default_segments", Whole, "0", "",                     \
      "download.default_segments", Plain)                                                          \
    X(autoMaxConnections, setAutoMaxConnections, "auto_max_connections", Whole, "16", "",          \
      "download.auto_max_connections", Plain)                                                      \
    X(maxConcurrentTasks, setMaxConcurrentTasks, "max_concurrent_tasks", Whole, "5", "",           \
      "download.max_concurrent_tasks", Plain)                                                      \
    X(speedLimitBytes, setSpeedLimitBytes, "speed_limit_bytes", Whole, "0", "",                    \
      "download.speed_limit_bytes", Plain)                                                         \
    X(uploadLimitBytes, setUploadLimitBytes, "upload_limit_bytes", Whole, "0", "", "", Plain)      \
    X(maxAutoRetries, setMaxAutoRetries, "max_auto_retries", Whole, "3", "",                       \
      "download.max_auto_retries", Plain)                                                          \
    X(autoRetryDelaySecs, setAutoRetryDelaySecs, "auto_retry_delay_secs", Whole, "5", "",          \
      "download.auto_retry_delay_secs", Plain)                                                     \
    X(autoResumeOnStart, setAutoResumeOnStart, "auto_resume_on_start", Flag, "false", "",          \
      "download.auto_resume_on_start", Plain)                                                      \
    X(silentDownloadEnabled, setSilentDownloadEnabled, "silent_download_enabled", Flag, "false",   \
      "", "download.silent_download", Plain)                                                       \
    X(silentSkipSelection, setSilentSkipSelection, "silent_skip_selection", Flag, "false", "", "", \
      Plain)                                                                                       \
    X(useServerTime, setUseServerTime, "use_server_time", Flag, "false", "",                       \
      "download.use_server_time", Plain)                                                           \
    X(fileExistsBehavior, setFileExistsBehavior, "file_exists_behavior", TextOr, "rename", "", "", \
      Plain)                                                                                       \
    X(fileMissingAction, setFileMissingAction, "file_missing_action", Choice, "keep", "delete",    \
      "", Plain)                                                                                   \
    X(defaultQueueId, setDefaultQueueId, "default_queue_id", Text, "", "", "", Plain)              \
    X(globalUserAgent, setGlobalUserAgent, "global_user_agent", Text, "", "",                      \
      "download.global_user_agent", Plain)                                                         \
    X(rememberLastSaveDir, setRememberLastSaveDir, "remember_last_save_dir", Flag, "false", "",    \
      "download.remember_last_save_dir", Plain)                                                    \
    X(lastSaveDir, recordLastSaveDir, "last_save_dir", Text, "", "", "", Own)                      \
    X(lastDialogThreads, setLastDialogThreads, "last_dialog_threads", Text, "", "", "", Plain)     \
    X(lastTargetDevice, setLastTargetDevice, "last_target_device", Text, "", "", "", Plain)        \
    X(revealFileCmd, setRevealFileCmd, "reveal_file_cmd", Text, "", "", "", Plain)                 \
    X(openDirCmd, none, "open_dir_cmd", LegacyRevealCmd, "", "", "", None)                         \
    X(connPolicyCount, clearDomainConnCaps, "domain_conn_caps", ConnCaps, "", "", "", Own)         \
    X(cdnMultiEnabled, setCdnMultiEnabled, "cdn_multi_enabled", DigitFlagOne, "0", "",             \
      "download.cdn_multi_enabled", Plain)                                                         \
    X(cdnMaxNodes, setCdnMaxNodes, "cdn_max_nodes", NodeCount, "0", "", "download.cdn_max_nodes",  \
      Clean)                                                                                       \
    X(siteAuthCredentials, setSiteAuthCredentials, "site_auth_credentials", Text, "", "", "",      \
      Plain)                                                                                       \
    /* Window layout and categories */                                                             \
    X(showSidebarStatus, setShowSidebarStatus, "show_sidebar_status", FlagUnlessFalse, "true", "", \
      "ui.show_sidebar_status", Plain)                                                             \
    X(showSidebarQueues, setShowSidebarQueues, "show_sidebar_queues", FlagUnlessFalse, "true", "", \
      "ui.show_sidebar_queues", Plain)                                                             \
    X(showSidebarCategory, setShowSidebarCategory, "show_sidebar_category", FlagUnlessFalse,       \
      "true", "", "ui.show_sidebar_category", Plain)                                               \
    X(showSidebarRss, setShowSidebarRss, "show_sidebar_rss", FlagUnlessFalse, "true", "",          \
      "ui.show_sidebar_rss", Plain)                                                                \
    X(showSidebarDevice, setShowSidebarDevice, "show_sidebar_device", TriFlag, "", "", "", Plain)  \
    X(showTitlebarPauseAll, setShowTitlebarPauseAll, "show_titlebar_pause_all", FlagUnlessFalse,   \
      "true", "", "ui.show_titlebar_pause_all", Plain)                                             \
    X(showTitlebarResumeAll, setShowTitlebarResumeAll, "show_titlebar_resume_all",                 \
      FlagUnlessFalse, "true", "", "ui.show_titlebar_resume_all", Plain)                           \
    X(showTitlebarSettings, setShowTitlebarSettings, "show_titlebar_settings", FlagUnlessFalse,    \
      "true", "", "ui.show_titlebar_settings", Plain)                                              \
    X(showTitlebarTheme, setShowTitlebarTheme, "show_titlebar_theme", FlagUnlessFalse, "true", "", \
      "ui.show_titlebar_theme", Plain)                                                             \
    X(sidebarQueuesExpanded, setSidebarQueuesExpanded, "sidebar_queues_expanded", FlagUnlessFalse, \
      "true", "", "", Plain)                                                                       \
    X(sidebarCategoryExpanded, setSidebarCategoryExpanded, "sidebar_category_expanded", Flag,      \
      "false", "", "", Plain)                                                                      \
    X(sidebarRssExpanded, setSidebarRssExpanded, "sidebar_rss_expanded", FlagUnlessFalse, "true",  \
      "", "", Plain)                                                                               \
    X(sidebarDeviceExpanded, setSidebarDeviceExpanded, "sidebar_device_expanded", FlagUnlessFalse, \
      "true", "", "", Plain)                                                                       \
    X(customCategories, addCustomCategory, "custom_categories", CategoryList, "", "", "", Own)     \
    X(programCategoryMigrated, none, "program_category_migrated", Marker, "", "", "", Own)         \
    /* Proxy: saved 200 ms after the last edit */                                                  \
    X(proxyMode, setProxyMode, "proxy_mode", Text, "none", "", "", Proxy)                          \
    X(proxyType, setProxyType, "proxy_type", Text, "http", "", "", Proxy)                          \
    X(proxyHost, setProxyHost, "proxy_host", Text, "", "", "", Proxy)                              \
    X(proxyPort, setProxyPort, "proxy_port", Text, "", "", "", Proxy)                              \
    X(proxyUsername, setProxyUsername, "proxy_username", Text, "", "", "", Proxy)                  \
    X(proxyPassword, setProxyPassword, "proxy_password", Text, "", "", "", Proxy)                  \
    X(proxyNoList, setProxyNoList, "proxy_no_list", Text, "", "", "", Proxy)                       \
    /* BitTorrent */                                                                               \
    X(btEnableDht, setBtEnableDht, "bt_enable_dht", Flag, "true", "", "bt.enable_dht", Plain)      \
    X(btEnableUpnp, setBtEnableUpnp, "bt_enable_upnp", Flag, "true", "", "bt.enable_upnp", Plain)  \
    X(btPortStart, setBtPortStart, "bt_port_start", Whole, "6881", "", "", Plain)                  \
    X(btPortEnd, setBtPortEnd, "bt_port_end", Whole, "6891", "", "", Plain)                        \
    X(btCustomTrackers, setBtCustomTrackers, "bt_custom_trackers", Text, "", "",                   \
      "bt.custom_trackers", Plain)                                                                 \
    X(btSeedRatioLimit, setBtSeedRatioLimit, "bt_seed_ratio_limit", SeedRatio, "0.0", "",          \
      "bt.seed_ratio_limit", Own)                                                                  \
    X(btSeedPostRatioLimit, setBtSeedPostRatioLimit, "bt_seed_post_ratio_limit", SeedRatio, "0.0", \
      "", "bt.seed_post_ratio_limit", Own)                                                         \
    X(btSeedTimeLimitMinutes, setBtSeedTimeLimitMinutes, "bt_seed_time_limit_minutes",             \
      SeedMinutes, "0", "", "bt.seed_time_limit_minutes", Own)                                     \
    X(btSeedTimeLimitUnit, setBtSeedTimeLimitUnit, "bt_seed_time_limit_unit", Choice, "minutes",   \
      "hours|days", "", Clean)                                                                     \
    X(btSeedInactiveTimeLimitMinutes, setBtSeedInactiveTimeLimitMinutes,                           \
      "bt_seed_inactive_time_limit_minutes", SeedMinutes, "30", "",                                \
      "bt.seed_inactive_time_limit_minutes", Own)                                                  \
    X(btSeedInactiveTimeLimitUnit, setBtSeedInactiveTimeLimitUnit,                                 \
      "bt_seed_inactive_time_limit_unit", Choice, "minutes", "hours|days", "", Clean)              \
    X(btSeedConditionsOperator, setBtSeedConditionsOperator, "bt_seed_limit_operator", Choice,     \
      "or", "and", "bt.seed_limit_operator", Clean)                                                \
    X(btSeedThenAction, setBtSeedThenAction, "bt_seed_then_action", Choice, "stop",                \
      "delete|delete_files", "bt.seed_then_action", Clean)                                         \
    X(btSeedMaxActive, setBtSeedMaxActive, "bt_seed_max_active", Whole, "0", "",                   \
      "bt.seed_max_active", Own)                                                                   \
    X(btAutoReseed, setBtAutoReseed, "bt_auto_reseed", DigitFlag, "1", "", "", Plain)              \
    X(btSeedEnabled, setBtSeedEnabled, "bt_seed_enabled", DigitFlag, "1", "", "", Plain)           \
    X(btTrackerSubEnabled, setBtTrackerSubEnabled, "bt_tracker_sub_enabled", Flag, "true", "",     \
      "bt.tracker_sub_enabled", Plain)                                                             \
    X(btTrackerSubUrls, setBtTrackerSubUrls, "bt_tracker_sub_urls", Text, "", "",                  \
      "bt.tracker_sub_urls", Own)                                                                  \
    X(trackerSubCount, none, "bt_tracker_sub_cache", LineCount, "", "", "", None)                  \
    X(trackerSubUpdatedAt, none, "bt_tracker_sub_updated_at", Whole, "0", "", "", None)            \
    /* eD2k */                                                                                     \
    X(ed2kServerList, setEd2kServerList, "ed2k_server_list", Text, "", "", "ed2k.server_list",     \
      Plain)                                                                                       \
    X(ed2kServerSubEnabled, setEd2kServerSubEnabled, "ed2k_server_sub_enabled", Flag, "true", "",  \
      "ed2k.server_sub_enabled", Plain)                                                            \
    X(ed2kServerSubUrls, setEd2kServerSubUrls, "ed2k_server_sub_urls", Text, "", "",               \
      "ed2k.server_sub_urls", Own)                                                                 \
    X(ed2kServerSubCount, none, "ed2k_server_sub_cache", CommaCount, "", "", "", None)             \
    X(ed2kServerSubUpdatedAt, none, "ed2k_server_sub_updated_at", Whole, "0", "", "", None)        \
    X(ed2kEnableKad, setEd2kEnableKad, "ed2k_enable_kad", Flag, "true", "", "ed2k.enable_kad",     \
      Plain)                                                                                       \
    X(ed2kEnableUpnp, setEd2kEnableUpnp, "ed2k_enable_upnp", Flag, "true", "", "ed2k.enable_upnp", \
      Plain)                                                                                       \
    X(ed2kListenPort, setEd2kListenPort, "ed2k_listen_port", Whole, "0", "", "", Plain)            \
    /* Local API server of the engine */                                                           \
    X(localServerEnabled, setLocalServerEnabled, "local_server_enabled", Flag, "true", "", "",     \
      Plain)                                                                                       \
    X(localServerPort, setLocalServerPort, "local_server_port", Whole, "17800", "", "", Own)       \
    X(localServerToken, setLocalServerToken, "local_server_token", Text, "", "", "", Own)          \
    X(localServerTakeoverEnabled, setLocalServerTakeoverEnabled, "local_server_takeover_enabled",  \
      Flag, "true", "", "", Plain)                                                                 \
    X(localServerJsonrpcEnabled, setLocalServerJsonrpcEnabled, "local_server_jsonrpc_enabled",     \
      Flag, "true", "", "", Plain)                                                                 \
    X(localServerApiEnabled, setLocalServerApiEnabled, "local_server_api_enabled", Flag, "false",  \
      "", "", Own)                                                                                 \
    X(localServerMcpEnabled, setLocalServerMcpEnabled, "local_server_mcp_enabled", Flag, "false",  \
      "", "", Own)                                                                                 \
    X(localServerLanEnabled, setLocalServerLanEnabled, "local_server_lan_enabled", Flag, "false",  \
      "", "", Plain)                                                                               \
    X(localServerCorsAllowAll, setLocalServerCorsAllowAll, "local_server_cors_allow_all", Flag,    \
      "false", "", "", Plain)                                                                      \
    /* the takeover userscript's per-installation key, made by the engine */                      \
    X(localServerTakeoverKey, none, "local_server_takeover_key", Text, "", "", "", None)

enum class ConfigKey {
#define VELM_CONFIG_ENUM(prop, setter, key, form, def, kept, sync, kind) prop,
    VELM_CONFIG_KEYS(VELM_CONFIG_ENUM)
#undef VELM_CONFIG_ENUM
};

#define VELM_CONFIG_COUNT(prop, setter, key, form, def, kept, sync, kind) +1
inline constexpr std::size_t kConfigKeyCount = 0 VELM_CONFIG_KEYS(VELM_CONFIG_COUNT);
#undef VELM_CONFIG_COUNT

// One row of the table.
struct ConfigKeySpec {
    ConfigKey id;
    std::string_view property;
    std::string_view setter;  // "none" when nothing writes it
    std::string_view key;
    ConfigForm form;
    std::string_view defaultText;  // the default, as the stored text that reads as it
    std::string_view keptTexts;    // Choice: the texts kept as they are, separated by "|"
    std::string_view syncName;     // empty when the key is not synchronised
    ConfigSetter setterKind;
};

const std::array<ConfigKeySpec, kConfigKeyCount>& configKeySpecs();
const ConfigKeySpec& configKeySpec(ConfigKey id);
// The row of a stored key, or none for keys the settings object does not handle.
const ConfigKeySpec* findConfigKey(const QString& key);
QString configKeyName(ConfigKey id);

// The value a property holds. Flags are bool, whole numbers and counts qint64, decimals double,
// texts QString; a flag that may be unset is optional<bool>. List keys hold nothing here.
using ConfigValue =
    std::variant<std::monostate, bool, qint64, double, QString, std::optional<bool>>;

// Reads a stored text by the row's rule; text that does not parse gives the row's default.
ConfigValue readConfigValue(const ConfigKeySpec& spec, const QString& text);
ConfigValue defaultConfigValue(const ConfigKeySpec& spec);
// The text a setter saves for a value of the row's form.
QString writeConfigValue(const ConfigKeySpec& spec, const ConfigValue& value);
// A setter's value after the row's reading rule (clamps and kept texts); others unchanged.
ConfigValue cleanConfigValue(const ConfigKeySpec& spec, const ConfigValue& value);
// Setters compare by content; a decimal that is not a number never equals anything.
bool sameConfigValue(const ConfigValue& a, const ConfigValue& b);

// Keys whose values must never reach a log line in the clear.
bool isSecretConfigKey(const QString& key);

// Number of live per-domain connection caps in the text of "domain_conn_caps" at `nowSecs`.
qint64 countLiveConnCaps(const QString& text, qint64 nowSecs);

}  // namespace velmora
