// Every engine configuration key the settings object handles, written down from the settings'
// documentation rather than from the key table: its default, how its stored text reads and the
// text its setter stores.
#include "settings_fixture.h"

#include <functional>

namespace velmora::test {
namespace {

// Names how the stored text of a key is read. A row picks one rule and probes() turns it into
// texts with expected values, so a new rule needs a case there: without one it yields no texts and
// its reading goes unchecked. Matching is by exact letter case, as the "TRUE", "FALSE" and
// upper-case choice probes show.
enum class Rule {
    Flag,            // true only for "true"
    OnUnlessFalse,   // false only for "false"
    DigitNotZero,    // "1"/"0" written; every text but "0" reads true
    DigitOneOrTrue,  // "1"/"0" written; "1" and "true" read true
    TriState,        // "true", "false", anything else unset
    Whole,           // decimal, white space ignored, else the default
    WholeTo8,        // whole, clamped to 0..8
    Decimal,         // a number, else the default
    Text,            // unchanged
    TextEmptyIsDefault,
    Choice,       // the kept texts stay, anything else is the default
    SeedRatio,    // decimal; 0 or less = off
    SeedMinutes,  // whole; 0 or less = off
    Lines,        // number of lines of the trimmed text
    Pieces,       // number of comma-separated pieces of the trimmed text
    LiveCaps,     // number of live entries; empty is none
};

// One documented key, filled in by position, so the order of the members matters to the table.
// Members left off at the end keep their defaults, and a row that sets a late member has to pass
// {} for the unused ones before it, as the seeding rows do to reach limitOn. Rows without a
// setter, such as auto_startup, skip the storing check.
struct Row {
    const char* key;
    Rule rule;
    // Has to hold the same kind of number as valueOf() returns, because the test compares printed
    // text: show() gives "0" for qint64(0) but "0.000000" for 0.0.
    ConfigValue defaultValue;
    // The key's setter changing the value, and the text that it stores.
    std::function<void(SettingsProvider&)> write = {};
    QString written = {};
    // Leaves out the default itself, which reads the same whether it is recognised or falls back:
    // for file_missing_action "keep" is the default and "delete" the one kept text.
    QStringList kept = {};      // Choice
    // Stays std::monostate where the default is also the fallback. Only
    // bt_seed_inactive_time_limit_minutes sets it: before a configuration arrives it reads 30, but
    // the stored text "x" reads 0.
    ConfigValue unparsed = {};  // when a text that does not parse gives another value
    // Set on the rows with the SeedRatio and SeedMinutes rules. Whether a limit is on is asked
    // separately because the value alone does not tell: the inactive time limit reads 30 by
    // default and is still off.
    std::function<bool(const SettingsProvider&)> limitOn = {};  // seeding limits
};

using S = SettingsProvider;
const QString kToken = QStringLiteral("0123456789abcdef0123456789abcdef");

// Builds the table that the main test walks. Keys must be distinct, since that test compares the
// number of rows with the number of handled keys and a double row would hide a missing one. Row
// order is free, as each row starts from its own make(). A setter that takes a value gets one that
// changes the setting, so the result does not hang on whether an unchanged value is saved.
std::vector<Row> documentedKeys() {
    return {
        // Application and desktop
        {"close_to_tray", Rule::Flag, true, [](S& s) { s.setCloseToTray(false); }, "false"},
        {"start_minimized_to_tray", Rule::Flag, false,
         [](S& s) { s.setStartMinimizedToTray(true); }, "true"},
        {"auto_startup", Rule::Flag, false},  // saved only once the login service confirms
        {"auto_check_update", Rule::Flag, true, [](S& s) { s.setAutoCheckUpdate(false); }, "false"},
        {"update_channel", Rule::TextEmptyIsDefault, QString("stable"),
         [](S& s) { s.setUpdateChannel("frontier"); }, "frontier"},
        {"analytics_enabled", Rule::Flag, true, [](S& s) { s.setAnalyticsEnabled(false); },
         "false"},
        {"keep_awake_while_downloading", Rule::Flag, false,
         [](S& s) { s.setKeepAwakeWhileDownloading(true); }, "true"},
        {"notify_on_complete", Rule::OnUnlessFalse, true,
         [](S& s) { s.setNotifyOnComplete(false); }, "false"},
        {"clipboard_watch_enabled", Rule::Flag, false,
         [](S& s) { s.setClipboardWatchEnabled(true); }, "true"},
        {"floating_ball_enabled", Rule::Flag, false, [](S& s) { s.setFloatingBallEnabled(true); },
         "true"},
        {"floating_ball_active_only", Rule::Flag, false,
         [](S& s) { s.setFloatingBallActiveOnly(true); }, "true"},
        {"floating_ball_x", Rule::Decimal, -1.0, [](S& s) { s.setFloatingBallPosition(3, 2.5); },
         "3.0"},
        {"floating_ball_y", Rule::Decimal, -1.0, [](S& s) { s.setFloatingBallPosition(3, 2.5); },
         "2.5"},
        {"log_max_size_mb", Rule::Whole, qint64(10), [](S& s) { s.setLogMaxSizeMb(20); }, "20"},
        {"torrent_assoc_prompted", Rule::Flag, false, [](S& s) { s.markTorrentAssocPrompted(); },
         "true"},
        {"torrent_assoc_user_disabled", Rule::Flag, false,
         [](S& s) { s.setFileAssociation(false); }, "true"},
        {"ed2k_assoc_user_disabled", Rule::Flag, false,
         [](S& s) { s.setEd2kProtocolAssociation(false); }, "true"},
        {"magnet_assoc_user_disabled", Rule::Flag, false,
         [](S& s) { s.setMagnetProtocolAssociation(false); }, "true"},
        // Downloads
        {"default_save_dir", Rule::Text, QString(""), [](S& s) { s.setDefaultSaveDir("/dl"); },
         "/dl"},
        {"default_segments", Rule::Whole, qint64(0), [](S& s) { s.setDefaultSegments(8); }, "8"},
        {"auto_max_connections", Rule::Whole, qint64(16), [](S& s) { s.setAutoMaxConnections(4); },
         "4"},
        {"max_concurrent_tasks", Rule::Whole, qint64(5), [](S& s) { s.setMaxConcurrentTasks(2); },
         "2"},
        {"speed_limit_bytes", Rule::Whole, qint64(0), [](S& s) { s.setSpeedLimitBytes(1024); },
         "1024"},
        {"upload_limit_bytes", Rule::Whole, qint64(0), [](S& s) { s.setUploadLimitBytes(512); },
         "512"},
        {"max_auto_retries", Rule::Whole, qint64(3), [](S& s) { s.setMaxAutoRetries(0); }, "0"},
        {"auto_retry_delay_secs", Rule::Whole, qint64(5), [](S& s) { s.setAutoRetryDelaySecs(30); },
         "30"},
        {"auto_resume_on_start", Rule::Flag, false, [](S& s) { s.setAutoResumeOnStart(true); },
         "true"},
        {"silent_download_enabled", Rule::Flag, false,
         [](S& s) { s.setSilentDownloadEnabled(true); }, "true"},
        {"silent_skip_selection", Rule::Flag, false, [](S& s) { s.setSilentSkipSelection(true); },
         "true"},
        {"use_server_time", Rule::Flag, false, [](S& s) { s.setUseServerTime(true); }, "true"},
        {"file_exists_behavior", Rule::TextEmptyIsDefault, QString("rename"),
         [](S& s) { s.setFileExistsBehavior("overwrite"); }, "overwrite"},
        {"file_missing_action",
         Rule::Choice,
         QString("keep"),
         [](S& s) { s.setFileMissingAction("delete"); },
         "delete",
         {"delete"}},
        {"default_queue_id", Rule::Text, QString(""), [](S& s) { s.setDefaultQueueId("later"); },
         "later"},
        {"global_user_agent", Rule::Text, QString(""), [](S& s) { s.setGlobalUserAgent("UA/1"); },
         "UA/1"},
        {"remember_last_save_dir", Rule::Flag, false, [](S& s) { s.setRememberLastSaveDir(true); },
         "true"},
        {"last_save_dir", Rule::Text, QString(""), [](S& s) { s.recordLastSaveDir("/last"); },
         "/last"},
        {"last_dialog_threads", Rule::Text, QString(""), [](S& s) { s.setLastDialogThreads("8"); },
         "8"},
        {"last_target_device", Rule::Text, QString(""),
         [](S& s) { s.setLastTargetDevice("dev-1"); }, "dev-1"},
        {"reveal_file_cmd", Rule::Text, QString(""),
         [](S& s) { s.setRevealFileCmd("nautilus {path}"); }, "nautilus {path}"},
        {"domain_conn_caps", Rule::LiveCaps, qint64(0), [](S& s) { s.clearDomainConnCaps(); }, ""},
        {"cdn_multi_enabled", Rule::DigitOneOrTrue, false, [](S& s) { s.setCdnMultiEnabled(true); },
         "1"},
        {"cdn_max_nodes", Rule::WholeTo8, qint64(0), [](S& s) { s.setCdnMaxNodes(12); }, "8"},
        {"site_auth_credentials", Rule::Text, QString(""),
         [](S& s) { s.setSiteAuthCredentials("{}"); }, "{}"},
        // Window layout
        {"show_sidebar_status", Rule::OnUnlessFalse, true,
         [](S& s) { s.setShowSidebarStatus(false); }, "false"},
        {"show_sidebar_queues", Rule::OnUnlessFalse, true,
         [](S& s) { s.setShowSidebarQueues(false); }, "false"},
        {"show_sidebar_category", Rule::OnUnlessFalse, true,
         [](S& s) { s.setShowSidebarCategory(false); }, "false"},
        {"show_sidebar_rss", Rule::OnUnlessFalse, true, [](S& s) { s.setShowSidebarRss(false); },
         "false"},
        {"show_sidebar_device", Rule::TriState, std::optional<bool>(),
         [](S& s) { s.setShowSidebarDevice(true); }, "true"},
        {"show_titlebar_pause_all", Rule::OnUnlessFalse, true,
         [](S& s) { s.setShowTitlebarPauseAll(false); }, "false"},
        {"show_titlebar_resume_all", Rule::OnUnlessFalse, true,
         [](S& s) { s.setShowTitlebarResumeAll(false); }, "false"},
        {"show_titlebar_settings", Rule::OnUnlessFalse, true,
         [](S& s) { s.setShowTitlebarSettings(false); }, "false"},
        {"show_titlebar_theme", Rule::OnUnlessFalse, true,
         [](S& s) { s.setShowTitlebarTheme(false); }, "false"},
        {"sidebar_queues_expanded", Rule::OnUnlessFalse, true,
         [](S& s) { s.setSidebarQueuesExpanded(false); }, "false"},
        {"sidebar_category_expanded", Rule::Flag, false,
         [](S& s) { s.setSidebarCategoryExpanded(true); }, "true"},
        {"sidebar_rss_expanded", Rule::OnUnlessFalse, true,
         [](S& s) { s.setSidebarRssExpanded(false); }, "false"},
        {"sidebar_device_expanded", Rule::OnUnlessFalse, true,
         [](S& s) { s.setSidebarDeviceExpanded(false); }, "false"},
        // Proxy, saved 200 ms after the last edit
        {"proxy_mode", Rule::Text, QString("none"), [](S& s) { s.setProxyMode("manual"); },
         "manual"},
        {"proxy_type", Rule::Text, QString("http"), [](S& s) { s.setProxyType("socks5"); },
         "socks5"},
        {"proxy_host", Rule::Text, QString(""), [](S& s) { s.setProxyHost("proxy.lan"); },
         "proxy.lan"},
        {"proxy_port", Rule::Text, QString(""), [](S& s) { s.setProxyPort("8080"); }, "8080"},
        {"proxy_username", Rule::Text, QString(""), [](S& s) { s.setProxyUsername("me"); }, "me"},
        {"proxy_password", Rule::Text, QString(""), [](S& s) { s.setProxyPassword("pw"); }, "pw"},
        {"proxy_no_list", Rule::Text, QString(""), [](S& s) { s.setProxyNoList("localhost"); },
         "localhost"},
        // BitTorrent
        {"bt_enable_dht", Rule::Flag, true, [](S& s) { s.setBtEnableDht(false); }, "false"},
        {"bt_enable_upnp", Rule::Flag, true, [](S& s) { s.setBtEnableUpnp(false); }, "false"},
        {"bt_port_start", Rule::Whole, qint64(6881), [](S& s) { s.setBtPortStart(7000); }, "7000"},
        {"bt_port_end", Rule::Whole, qint64(6891), [](S& s) { s.setBtPortEnd(7010); }, "7010"},
        {"bt_custom_trackers", Rule::Text, QString(""),
         [](S& s) { s.setBtCustomTrackers("udp://t:1"); }, "udp://t:1"},
        // Seeding limits are off by default; switching one on stores its remembered value.
        {"bt_seed_ratio_limit",
         Rule::SeedRatio,
         0.0,
         [](S& s) { s.setBtSeedRatioEnabled(true); },
         "1.0",
         {},
         {},
         [](const S& s) { return s.btSeedRatioEnabled(); }},
        {"bt_seed_post_ratio_limit",
         Rule::SeedRatio,
         0.0,
         [](S& s) { s.setBtSeedPostRatioEnabled(true); },
         "1.0",
         {},
         {},
         [](const S& s) { return s.btSeedPostRatioEnabled(); }},
        {"bt_seed_time_limit_minutes",
         Rule::SeedMinutes,
         qint64(0),
         [](S& s) { s.setBtSeedTimeEnabled(true); },
         "4320",
         {},
         {},
         [](const S& s) { return s.btSeedTimeEnabled(); }},
        {"bt_seed_time_limit_unit",
         Rule::Choice,
         QString("minutes"),
         [](S& s) { s.setBtSeedTimeLimitUnit("hours"); },
         "hours",
         {"hours", "days"}},
        {"bt_seed_inactive_time_limit_minutes",
         Rule::SeedMinutes,
         qint64(30),
         [](S& s) { s.setBtSeedInactiveTimeEnabled(true); },
         "30",
         {},
         qint64(0),
         [](const S& s) { return s.btSeedInactiveTimeEnabled(); }},
        {"bt_seed_inactive_time_limit_unit",
         Rule::Choice,
         QString("minutes"),
         [](S& s) { s.setBtSeedInactiveTimeLimitUnit("days"); },
         "days",
         {"hours", "days"}},
        {"bt_seed_limit_operator",
         Rule::Choice,
         QString("or"),
         [](S& s) { s.setBtSeedConditionsOperator("and"); },
         "and",
         {"and"}},
        {"bt_seed_then_action",
         Rule::Choice,
         QString("stop"),
         [](S& s) { s.setBtSeedThenAction("delete_files"); },
         "delete_files",
         {"delete", "delete_files"}},
        {"bt_seed_max_active", Rule::Whole, qint64(0), [](S& s) { s.setBtSeedMaxActive(3); }, "3"},
        {"bt_auto_reseed", Rule::DigitNotZero, true, [](S& s) { s.setBtAutoReseed(false); }, "0"},
        {"bt_seed_enabled", Rule::DigitNotZero, true, [](S& s) { s.setBtSeedEnabled(false); }, "0"},
        {"bt_tracker_sub_enabled", Rule::Flag, true, [](S& s) { s.setBtTrackerSubEnabled(false); },
         "false"},
        {"bt_tracker_sub_urls", Rule::Text, QString(""),
         [](S& s) { s.setBtTrackerSubUrls("https://a\nhttps://b"); }, "https://a\nhttps://b"},
        {"bt_tracker_sub_cache", Rule::Lines, qint64(0)},
        {"bt_tracker_sub_updated_at", Rule::Whole, qint64(0)},
        // eD2k
        {"ed2k_server_list", Rule::Text, QString(""),
         [](S& s) { s.setEd2kServerList("1.2.3.4:4661"); }, "1.2.3.4:4661"},
        {"ed2k_server_sub_enabled", Rule::Flag, true,
         [](S& s) { s.setEd2kServerSubEnabled(false); }, "false"},
        {"ed2k_server_sub_urls", Rule::Text, QString(""),
         [](S& s) { s.setEd2kServerSubUrls("https://s"); }, "https://s"},
        {"ed2k_server_sub_cache", Rule::Pieces, qint64(0)},
        {"ed2k_server_sub_updated_at", Rule::Whole, qint64(0)},
        {"ed2k_enable_kad", Rule::Flag, true, [](S& s) { s.setEd2kEnableKad(false); }, "false"},
        {"ed2k_enable_upnp", Rule::Flag, true, [](S& s) { s.setEd2kEnableUpnp(false); }, "false"},
        {"ed2k_listen_port", Rule::Whole, qint64(0), [](S& s) { s.setEd2kListenPort(4662); },
         "4662"},
        // Local API server of the engine
        {"local_server_enabled", Rule::Flag, true, [](S& s) { s.setLocalServerEnabled(false); },
         "false"},
        {"local_server_port", Rule::Whole, qint64(17800), [](S& s) { s.setLocalServerPort(18000); },
         "18000"},
        {"local_server_token", Rule::Text, QString(""), [](S& s) { s.setLocalServerToken(kToken); },
         kToken},
        {"local_server_takeover_enabled", Rule::Flag, true,
         [](S& s) { s.setLocalServerTakeoverEnabled(false); }, "false"},
        {"local_server_jsonrpc_enabled", Rule::Flag, true,
         [](S& s) { s.setLocalServerJsonrpcEnabled(false); }, "false"},
        {"local_server_api_enabled", Rule::Flag, false,
         [](S& s) { s.setLocalServerApiEnabled(true); }, "true"},
        {"local_server_mcp_enabled", Rule::Flag, false,
         [](S& s) { s.setLocalServerMcpEnabled(true); }, "true"},
        {"local_server_lan_enabled", Rule::Flag, false,
         [](S& s) { s.setLocalServerLanEnabled(true); }, "true"},
        {"local_server_cors_allow_all", Rule::Flag, false,
         [](S& s) { s.setLocalServerCorsAllowAll(true); }, "true"},
        // Made by the engine: the takeover userscript's key.
        {"local_server_takeover_key", Rule::Text, QString("")},
    };
}

// Stored texts and what each reads as, for a row.
std::vector<std::pair<QString, ConfigValue>> probes(const Row& row) {
    // Picks what text that does not parse should read as. For max_concurrent_tasks, unparsed is
    // empty and the result is the default 5; for bt_seed_inactive_time_limit_minutes it is 0,
    // although the default is 30.
    const ConfigValue fallback =
        std::holds_alternative<std::monostate>(row.unparsed) ? row.defaultValue : row.unparsed;
    switch (row.rule) {
        case Rule::Flag:
            // An empty stored text is not the same as a missing key: close_to_tray is true by
            // default, yet "" reads false.
            return {{"true", true}, {"false", false}, {"TRUE", false}, {"yes", false}, {"", false}};
        case Rule::OnUnlessFalse:
            return {{"false", false}, {"true", true}, {"FALSE", true}, {"no", true}, {"", true}};
        case Rule::DigitNotZero:
            // The two digit rules part on unknown text: "false" and "" read true here, while
            // DigitOneOrTrue reads "" and "yes" as false.
            return {{"0", false}, {"1", true}, {"false", true}, {"", true}};
        case Rule::DigitOneOrTrue:
            return {{"1", true}, {"true", true}, {"0", false}, {"yes", false}, {"", false}};
        case Rule::TriState:
            // The probe "maybe" follows "false" and must come back as an empty optional, which
            // show() prints as "unset", so the value read before has to be cleared.
            return {{"true", std::optional<bool>(true)},
                    {"false", std::optional<bool>(false)},
                    {"maybe", std::optional<bool>()}};
        case Rule::Whole:
            // White space around the digits is dropped and the sign kept, with no lower bound
            // applied: "-3" reads -3 even for a count or a port. "1.5" is not cut down to 1 but
            // refused as a whole, giving the fallback.
            return {{"42", qint64(42)}, {" 7 ", qint64(7)}, {"-3", qint64(-3)},
                    {"1.5", fallback},  {"x", fallback},    {"", fallback}};
        case Rule::WholeTo8:
            // Clamping is for numbers out of range, the fallback for text that is no number: 12
            // becomes 8 and -3 becomes 0, while "x" gives the default. The setter clamps too, as
            // setCdnMaxNodes(12) is expected to save "8".
            return {{"5", qint64(5)}, {"12", qint64(8)}, {"-3", qint64(0)}, {"x", fallback}};
        case Rule::Decimal:
            return {{"12.5", 12.5}, {"3", 3.0}, {"-2.0", -2.0}, {"left", fallback}};
        case Rule::Text:
            return {
                {" spaced ", QString(" spaced ")}, {"", QString("")}, {"a\nb", QString("a\nb")}};
        case Rule::TextEmptyIsDefault:
            return {{"", row.defaultValue}, {"other", QString("other")}, {" ", QString(" ")}};
        case Rule::Choice: {
            // For bt_seed_then_action this ends as six texts: "other" and "" read "stop", "delete"
            // and "delete_files" stay, and the upper-case "DELETE" and "DELETE_FILES" read "stop"
            // again.
            std::vector<std::pair<QString, ConfigValue>> out = {{"other", fallback},
                                                                {"", fallback}};
            for (const QString& kept : row.kept) {
                out.emplace_back(kept, kept);
                out.emplace_back(kept.toUpper(), fallback);
            }
            return out;
        }
        case Rule::SeedRatio:
            // Holds one positive number and one text that does not parse. The test derives the
            // expected on/off state from text != "x", so a probe of 0 or less would break that
            // check; such values are tried in a separate loop.
            return {{"2.5", 2.5}, {"x", fallback}};
        case Rule::SeedMinutes:
            return {{"90", qint64(90)}, {"x", fallback}};
        case Rule::Lines:
            // Trimming comes before counting, and empty lines in the middle count. "  a\n\nb\n"
            // trims to "a\n\nb", which is three lines; " \n " trims to nothing and gives 0, not 1.
            return {{"  a\n\nb\n", qint64(3)}, {"one", qint64(1)}, {" \n ", qint64(0)}};
        case Rule::Pieces:
            // Trimmed first, like the lines: " a:1,b:2 " has two pieces around one comma, and
            // blank text gives 0 where a plain split would give one empty piece.
            return {{" a:1,b:2 ", qint64(2)}, {"a:1", qint64(1)}, {"  ", qint64(0)}};
        case Rule::LiveCaps:
            return {{"", qint64(0)}, {"garbage", qint64(0)}};
    }
    return {};
}

// Turns a value into text that serves both the comparison and the failure message. Numbers of
// different kinds print differently, 3 as "3" and 3.0 as "3.000000", and doubles are told apart to
// six decimals.
std::string show(const ConfigValue& v) {
    return std::visit(
        [](const auto& x) -> std::string {
            using T = std::decay_t<decltype(x)>;
            // The kinds are told apart at compile time because std::to_string would not compile
            // for the first three. Quotes keep the text "unset" apart from an unset optional; a
            // plain bool falls through to std::to_string and prints as 1 or 0.
            if constexpr (std::is_same_v<T, std::monostate>)
                return "(nothing)";
            else if constexpr (std::is_same_v<T, QString>)
                return '"' + x.toStdString() + '"';
            else if constexpr (std::is_same_v<T, std::optional<bool>>)
                return x ? (*x ? "true" : "false") : "unset";
            else
                return std::to_string(x);
        },
        v);
}

// Takes each row through four steps: look up the key, compare the default, load the probe texts,
// then run the setter on the provider of a second make(). The final count turns the check round,
// so that a key in the table without a row fails too.
TEST_F(SettingsTest, EveryDocumentedKeyHasItsDefaultReadingRuleAndStoredForm) {
    const std::vector<Row> rows = documentedKeys();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.key);
        const ConfigKeySpec* spec = findConfigKey(QString::fromLatin1(row.key));
        // Ends the whole test, not just this row, because spec is dereferenced below. SCOPED_TRACE
        // puts the key into the failure output.
        ASSERT_NE(spec, nullptr) << "not handled";

        // The default, before any configuration arrives.
        auto& s = make();
        EXPECT_EQ(show(s.valueOf(spec->id)), show(row.defaultValue)) << "default";
        if (row.limitOn) {
            EXPECT_FALSE(row.limitOn(s)) << "a seeding limit is off by default";
        }

        // Each stored text reads by the key's rule.
        for (const auto& [text, expected] : probes(row)) {
            // The texts go one after another into the same object, so each must fully replace the
            // last. After "-3", the text "1.5" has to read the fallback rather than leave -3 in
            // place.
            s.applyLoadedConfig(entries({{QString::fromLatin1(row.key), text}}));
            EXPECT_EQ(show(s.valueOf(spec->id)), show(expected))
                << "stored \"" << text.toStdString() << '"';
            if (row.limitOn) {
                // The numbers among the seeding probes are above 0 and switch the limit on; "x" is
                // the one text that does not parse and must switch it off, although it follows a
                // valid number.
                EXPECT_EQ(row.limitOn(s), text != "x") << "stored \"" << text.toStdString() << '"';
            }
        }
        if (row.limitOn) {
            for (const char* off : {"0", "-1"}) {
                s.applyLoadedConfig(entries({{QString::fromLatin1(row.key), off}}));
                EXPECT_FALSE(row.limitOn(s)) << "stored \"" << off << "\" switches it off";
            }
        }

        // The setter stores its text once, proxy keys after their pause.
        if (row.write) {
            auto& fresh = make();
            // Drops what was sent before, so that saves() below holds just the effect of the
            // setter.
            engine->clearSent();
            row.write(fresh);
            // Moves the test clock past the 200 ms pause of the proxy keys; without it their rows
            // would count 0 saves.
            clock->advance(250);
            int stored = 0;
            // A setter may save more than one key: setFloatingBallPosition(3, 2.5) serves the rows
            // of both floating_ball_x and floating_ball_y. Each row looks at its own key and skips
            // the rest.
            for (const auto& [key, value] : saves()) {
                if (key != row.key)
                    continue;
                ++stored;
                EXPECT_EQ(value, row.written) << "stored form";
            }
            // Catches a setter that saves nothing, for which the loop above compares nothing and
            // would pass, as well as one that saves twice.
            EXPECT_EQ(stored, 1);
        }
    }
    // Every key of the table is documented here, except the lists, the marker and the old key
    // that are checked with their own operations.
    size_t handled = 0;
    for (const ConfigKeySpec& spec : configKeySpecs()) {
        const bool own = spec.key == "webhook.endpoints" || spec.key == "custom_categories" ||
                         spec.key == "program_category_migrated" || spec.key == "open_dir_cmd";
        handled += own ? 0 : 1;
    }
    // The lookups above prove that each row is in the table, so equal counts mean that no key
    // lacks a row, as long as no key has two. A new key needs a row or a place among the
    // exceptions.
    EXPECT_EQ(handled, rows.size());
}

// Unknown keys in a loaded configuration must be passed over without a save, so that their stored
// text is not overwritten. The cdn_ keys here sit beside handled ones such as cdn_max_nodes, so
// the lookup has to go by the whole key and not by its prefix.
TEST_F(SettingsTest, KeysOfOtherSubsystemsAreLeftAlone) {
    auto& s = make();
    for (const char* key :
         {"component.ffmpeg.path", "component.ytdlp.path", "cdn_resolver_endpoints",
          "cdn_ecs_subnets", "cdn_hints_base", "cdn_pending_reports"}) {
        SCOPED_TRACE(key);
        EXPECT_EQ(findConfigKey(QString::fromLatin1(key)), nullptr);
    }
    s.applyLoadedConfig(entries({{"cdn_pending_reports", "[1]"}, {"component.ffmpeg.path", "/x"}}));
    EXPECT_TRUE(saves().empty());
}

}  // namespace
}  // namespace velmora::test
