/*
 * Pins down how the settings provider turns stored text into typed values, which text its setters
 * send back, and when it must stay silent. Two tables cover single reads and writes, while the
 * other tests follow sequences such as debounced proxy edits, seeding limits, token handling,
 * association reports and webhook edits. Many checks compare the complete list of SaveConfig
 * messages, so both an extra save and a changed order fail them. Configuration enters either
 * directly through applyLoadedConfig() or through the engine's stream with deliver(), which is the
 * route that marks the provider loaded here.
 */
#include "settings_fixture.h"

#include <QRegularExpression>

#include <gmock/gmock.h>

namespace velmora::test {
namespace {

using bindings::ConfigEntry;
using ::testing::ElementsAre;
using ::testing::Pair;

// --- Reading rules and defaults ---------------------------------------------------------------

struct ReadCase {
    const char* key;
    const char* stored;
    // The type counts as well as the value, since ConfigValue is a variant and compares its
    // alternative first. That is why rows spell out qint64(80) or std::optional<bool>(false).
    ConfigValue expected;
};

// The parameter comes from the WithParamInterface mix-in because SettingsTest already brings the
// test base class.
class ReadingRules : public SettingsTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(ReadingRules, StoredTextReadsAsTheRowSays) {
    const ReadCase& c = GetParam();
    auto& s = make();
    s.applyLoadedConfig(entries({{c.key, c.stored}}));
    const ConfigKeySpec* spec = findConfigKey(c.key);
    // A mistyped key in a row stops the test here instead of dereferencing null on the next line.
    ASSERT_NE(spec, nullptr);
    EXPECT_EQ(s.valueOf(spec->id), c.expected) << c.key << "=" << c.stored;
}

// Flags lean different ways on odd text: close_to_tray reads "yes" as false, notify_on_complete
// reads "no" as true, and bt_auto_reseed is off for "0" but not for "false". Numbers that cannot
// be parsed take the default, so "many" tasks gives 5, while readable node counts are clamped, 12
// to 8 and -3 to 0. The tracker cache is a line count after trimming: "a", a blank line and "b"
// make 3. A loaded port of 80 is kept although the setter refuses it.
INSTANTIATE_TEST_SUITE_P(
    Table, ReadingRules,
    ::testing::Values(
        ReadCase{"close_to_tray", "yes", false}, ReadCase{"close_to_tray", "true", true},
        ReadCase{"notify_on_complete", "no", true}, ReadCase{"notify_on_complete", "false", false},
        ReadCase{"bt_auto_reseed", "false", true}, ReadCase{"bt_auto_reseed", "0", false},
        ReadCase{"bt_seed_enabled", "", true}, ReadCase{"cdn_multi_enabled", "true", true},
        ReadCase{"cdn_multi_enabled", "1", true}, ReadCase{"cdn_multi_enabled", "yes", false},
        ReadCase{"file_exists_behavior", "", QString("rename")},
        ReadCase{"file_exists_behavior", "skip", QString("skip")},
        ReadCase{"file_missing_action", "delete", QString("delete")},
        ReadCase{"file_missing_action", "remove", QString("keep")},
        ReadCase{"update_channel", "", QString("stable")},
        ReadCase{"update_channel", "frontier", QString("frontier")},
        ReadCase{"local_server_port", "80", qint64(80)},
        ReadCase{"bt_seed_max_active", "-1", qint64(-1)},
        ReadCase{"max_concurrent_tasks", "many", qint64(5)},
        ReadCase{"max_concurrent_tasks", " 7 ", qint64(7)},
        ReadCase{"bt_port_start", "1.5", qint64(6881)}, ReadCase{"cdn_max_nodes", "12", qint64(8)},
        ReadCase{"cdn_max_nodes", "-3", qint64(0)}, ReadCase{"log_max_size_mb", "x", qint64(10)},
        ReadCase{"floating_ball_x", "12.5", 12.5}, ReadCase{"floating_ball_y", "left", -1.0},
        ReadCase{"show_sidebar_device", "maybe", std::optional<bool>()},
        ReadCase{"show_sidebar_device", "false", std::optional<bool>(false)},
        ReadCase{"bt_seed_time_limit_unit", "weeks", QString("minutes")},
        ReadCase{"bt_seed_inactive_time_limit_unit", "days", QString("days")},
        ReadCase{"bt_seed_limit_operator", "AND", QString("or")},
        ReadCase{"bt_seed_then_action", "delete_files", QString("delete_files")},
        ReadCase{"bt_seed_then_action", "pause", QString("stop")},
        ReadCase{"bt_tracker_sub_cache", "  a\n\nb\n", qint64(3)},
        ReadCase{"bt_tracker_sub_cache", " \n ", qint64(0)},
        ReadCase{"ed2k_server_sub_cache", " a:1,b:2 ", qint64(2)},
        ReadCase{"ed2k_server_sub_updated_at", "soon", qint64(0)},
        ReadCase{"proxy_host", " spaced ", QString(" spaced ")}));

TEST_F(SettingsTest, DefaultsHoldBeforeTheFirstConfiguration) {
    auto& s = make();
    EXPECT_FALSE(s.isLoaded());
    EXPECT_TRUE(s.closeToTray());
    EXPECT_EQ(s.autoMaxConnections(), 16);
    EXPECT_EQ(s.maxConcurrentTasks(), 5);
    EXPECT_EQ(s.localServerPort(), 17800);
    EXPECT_EQ(s.btPortStart(), 6881);
    EXPECT_EQ(s.btPortEnd(), 6891);
    EXPECT_EQ(s.updateChannel(), "stable");
    EXPECT_EQ(s.proxyMode(), "none");
    EXPECT_EQ(s.proxyType(), "http");
    EXPECT_EQ(s.fileMissingAction(), "keep");
    EXPECT_EQ(s.floatingBallX(), -1.0);
    // An unset flag is a third state, distinct from a stored false.
    EXPECT_FALSE(s.showSidebarDevice().has_value());
    EXPECT_TRUE(s.btAutoReseed());
    EXPECT_FALSE(s.cdnMultiEnabled());
    // Limit and switch are read separately, so 30 minutes is reported even though the limit is
    // off.
    EXPECT_EQ(s.btSeedInactiveTimeLimitMinutes(), 30);
    EXPECT_FALSE(s.btSeedInactiveTimeEnabled());
    EXPECT_EQ(s.logMaxSizeMb(), 10);
}

TEST_F(SettingsTest, AbsentKeysKeepTheirValuesAndTheLaterDuplicateWins) {
    auto& s = make();
    // A configuration is a partial update. The 3 loaded here survives the next load, which does
    // not mention that key, and within that load the entries apply in list order, so "/c" replaces
    // "/b".
    s.applyLoadedConfig(entries({{"max_concurrent_tasks", "3"}, {"default_save_dir", "/a"}}));
    s.applyLoadedConfig(entries({{"default_save_dir", "/b"}, {"default_save_dir", "/c"}}));
    EXPECT_EQ(s.maxConcurrentTasks(), 3);
    EXPECT_EQ(s.defaultSaveDir(), "/c");
    EXPECT_TRUE(saves().empty());  // loading never writes back
}

// --- Setters ---------------------------------------------------------------------------------

TEST_F(SettingsTest, SetterSavesOneKeyOnChangeAndNothingWhenEqual) {
    auto& s = make();
    QSignalSpy changed(&s, &SettingsProvider::changed);
    // 5, true and the empty text are what a fresh provider already holds. Setters compare with the
    // current value before they notify or save, so all three calls leave no trace.
    s.setMaxConcurrentTasks(5);
    s.setCloseToTray(true);
    s.setGlobalUserAgent("");
    EXPECT_EQ(changed.count(), 0);
    EXPECT_TRUE(saves().empty());

    s.setMaxConcurrentTasks(8);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(s.maxConcurrentTasks(), 8);
    EXPECT_THAT(saves(), ElementsAre(Pair("max_concurrent_tasks", "8")));
}

struct WriteCase {
    const char* name;
    std::function<void(SettingsProvider&)> act;
    // Lists the saves in the order they are sent; an empty list asserts that the setter sent
    // nothing.
    std::vector<KeyValue> expected;
};

class WrittenForms : public SettingsTest, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(WrittenForms, SetterWritesTheStoredForm) {
    auto& s = make();
    GetParam().act(s);
    EXPECT_EQ(saves(), GetParam().expected) << GetParam().name;
}

// The empty rows have different causes. -2 nodes is clamped to 0 and "pause" becomes "stop", both
// already current, whereas ports 80 and 70000 are refused outright. Setting the sidebar flag to
// false does save, because it was unset before. Whole numbers given as positions gain a decimal, 3
// becoming "3.0", and a speed limit of -5 passes through without clamping. Clearing the connection
// caps saves even when they are already empty.
INSTANTIATE_TEST_SUITE_P(
    Table, WrittenForms,
    ::testing::Values(
        WriteCase{
            "digit flag", [](auto& s) { s.setBtSeedEnabled(false); }, {{"bt_seed_enabled", "0"}}},
        WriteCase{"digit flag on",
                  [](auto& s) { s.setCdnMultiEnabled(true); },
                  {{"cdn_multi_enabled", "1"}}},
        WriteCase{"negative whole",
                  [](auto& s) { s.setSpeedLimitBytes(-5); },
                  {{"speed_limit_bytes", "-5"}}},
        WriteCase{"unset flag set false",
                  [](auto& s) { s.setShowSidebarDevice(false); },
                  {{"show_sidebar_device", "false"}}},
        WriteCase{"decimals",
                  [](auto& s) { s.setFloatingBallPosition(3, 2.5); },
                  {{"floating_ball_x", "3.0"}, {"floating_ball_y", "2.5"}}},
        WriteCase{"same position", [](auto& s) { s.setFloatingBallPosition(-1, -1); }, {}},
        WriteCase{"clamped nodes", [](auto& s) { s.setCdnMaxNodes(12); }, {{"cdn_max_nodes", "8"}}},
        WriteCase{"clamp equals current", [](auto& s) { s.setCdnMaxNodes(-2); }, {}},
        WriteCase{"unknown action is stop", [](auto& s) { s.setBtSeedThenAction("pause"); }, {}},
        WriteCase{"operator",
                  [](auto& s) { s.setBtSeedConditionsOperator("and"); },
                  {{"bt_seed_limit_operator", "and"}}},
        WriteCase{"unknown unit", [](auto& s) { s.setBtSeedTimeLimitUnit("weeks"); }, {}},
        WriteCase{"negative max active", [](auto& s) { s.setBtSeedMaxActive(-4); }, {}},
        WriteCase{"port too low", [](auto& s) { s.setLocalServerPort(80); }, {}},
        WriteCase{"port too high", [](auto& s) { s.setLocalServerPort(70000); }, {}},
        WriteCase{
            "port", [](auto& s) { s.setLocalServerPort(18000); }, {{"local_server_port", "18000"}}},
        WriteCase{"log size zero", [](auto& s) { s.setLogMaxSizeMb(0); }, {}},
        WriteCase{"empty last dir", [](auto& s) { s.recordLastSaveDir(""); }, {}},
        WriteCase{"same last dir saved again",
                  [](auto& s) {
                      // Unlike an ordinary setter, recording a directory does not compare with the
                      // previous one, so the repeat is saved again.
                      s.recordLastSaveDir("/d");
                      s.recordLastSaveDir("/d");
                  },
                  {{"last_save_dir", "/d"}, {"last_save_dir", "/d"}}},
        WriteCase{"prompted once",
                  [](auto& s) {
                      // The second call finds the mark already set and sends nothing.
                      s.markTorrentAssocPrompted();
                      s.markTorrentAssocPrompted();
                  },
                  {{"torrent_assoc_prompted", "true"}}},
        WriteCase{"conn caps always",
                  [](auto& s) { s.clearDomainConnCaps(); },
                  {{"domain_conn_caps", ""}}}));

TEST_F(SettingsTest, LastSaveDirNotifiesOnlyWhileRemembered) {
    auto& s = make();
    QSignalSpy changed(&s, &SettingsProvider::changed);
    // Remembering is still off, so this is recorded without a notification. Switching it on gives
    // the first notification and "/b" the second, which makes the count of 2 below.
    s.recordLastSaveDir("/a");
    EXPECT_EQ(changed.count(), 0);
    s.setRememberLastSaveDir(true);
    s.recordLastSaveDir("/b");
    EXPECT_EQ(changed.count(), 2);
    EXPECT_EQ(s.effectiveDefaultSaveDir(), "/b");
}

TEST_F(SettingsTest, LogSizeCapFollowsSetterAndLoading) {
    auto& s = make();
    s.setLogMaxSizeMb(20);
    s.setLogMaxSizeMb(20);
    // The setting is in units of 1048576 bytes, so 20 becomes 20971520.
    EXPECT_EQ(LogService::instance().maxTotalBytes(), 20 * 1048576);
    s.applyLoadedConfig(entries({{"log_max_size_mb", "3"}}));
    EXPECT_EQ(LogService::instance().maxTotalBytes(), 3 * 1048576);
    // Unreadable text does not leave the previous cap of 3 in place; the value returns to its
    // default of 10 and the log service follows.
    s.applyLoadedConfig(entries({{"log_max_size_mb", "junk"}}));
    EXPECT_EQ(LogService::instance().maxTotalBytes(), 10 * 1048576);
    // One save for two equal setter calls, and none for the two loads.
    EXPECT_THAT(saves(), ElementsAre(Pair("log_max_size_mb", "20")));
}

// --- Proxy debounce ----------------------------------------------------------------------------

TEST_F(SettingsTest, ProxyEditsReachTheEngineOnce200msAfterTheLastEdit) {
    auto& s = make();
    // Each edit restarts the 200 ms wait. With edits at 0, 150 and 300 ms the batch is due at 500,
    // so advancing by 199 reaches 499 with nothing sent and the last millisecond releases it. The
    // host is sent once, with its final text.
    s.setProxyHost("a");
    clock->advance(150);
    s.setProxyPort("8080");
    clock->advance(150);
    s.setProxyHost("final");
    // A configuration arriving meanwhile does not undo the pending edits.
    s.applyLoadedConfig(entries({{"proxy_host", "engine"}, {"proxy_type", "socks5"}}));
    // Protection is per key: the pending host edit wins over the loaded text, while proxy_type,
    // which has no pending edit, takes the loaded one.
    EXPECT_EQ(s.proxyHost(), "final");
    EXPECT_EQ(s.proxyType(), "socks5");
    clock->advance(199);
    EXPECT_TRUE(saves().empty());
    clock->advance(1);
    EXPECT_THAT(saves(), ElementsAre(Pair("proxy_host", "final"), Pair("proxy_port", "8080")));
    // Once sent, the engine's value applies again.
    s.applyLoadedConfig(entries({{"proxy_host", "engine"}}));
    EXPECT_EQ(s.proxyHost(), "engine");
}

TEST_F(SettingsTest, ProxyEditsPendingAtDisposeAreSent) {
    auto& s = make();
    s.setProxyPassword("secret");
    clock->advance(50);
    // Disposing sends the pending edit at 50 ms rather than dropping it. The long advance
    // afterwards shows that the timer does not send it a second time.
    s.dispose();
    EXPECT_THAT(saves(), ElementsAre(Pair("proxy_password", "secret")));
    clock->advance(500);
    EXPECT_EQ(saves().size(), 1u);
}

// --- Applying a configuration -----------------------------------------------------------------

TEST_F(SettingsTest, EmptyConfigurationMarksLoadedNotifiesOnceAndSendsChecks) {
    auto& s = make();
    QSignalSpy changed(&s, &SettingsProvider::changed);
    // A configuration without entries still completes loading. The association checks follow from
    // it, and the whole list of sent messages is compared, so a stray save would fail the test.
    deliver({});
    EXPECT_TRUE(s.isLoaded());
    EXPECT_EQ(changed.count(), 1);
    EXPECT_THAT(engine->sentNames(), ElementsAre("engine_send_signal_check_file_association",
                                                 "engine_send_signal_check_url_protocol",
                                                 "engine_send_signal_check_url_protocol"));
    const auto protocols = engine->sentOf<bindings::CheckUrlProtocol>();
    EXPECT_EQ(protocols[0].protocol, "ed2k");
    EXPECT_EQ(protocols[1].protocol, "magnet");
}

TEST_F(SettingsTest, InstanceWithoutAssociationChecksSendsNoneAndIgnoresReports) {
    // With false, the provider neither asks about associations nor accepts a report about them,
    // even one saying that the association is on.
    auto& s = make(false);
    deliver({});
    post(bindings::FileAssociationStatus{true});
    EXPECT_TRUE(engine->sent.empty());
    EXPECT_FALSE(s.fileAssociationEnabled());
}

TEST_F(SettingsTest, ChangeLogWritesEachConfigurationOnceAcrossInstances) {
    SettingsProvider first(false);
    auto& second = make(false);
    (void)second;
    // Both providers receive this one delivery, hence two summary lines. The second finds the same
    // content already logged and adds "(unchanged)" instead of listing the entries, so the
    // comparison must be shared between instances and not kept in each.
    deliver({{"max_concurrent_tasks", "4"}});
    EXPECT_EQ(logCount("_onConfigLoaded: 1 entries"), 2);
    EXPECT_EQ(logCount("entries (unchanged)"), 1);
    EXPECT_EQ(logCount("  config: max_concurrent_tasks=4"), 1);
}

TEST_F(SettingsTest, ChangeLogShortensLongValuesAndShowsLineBreaks) {
    auto& s = make();
    const QString longValue(300, u'x');
    s.applyLoadedConfig(
        entries({{"bt_custom_trackers", longValue}, {"ed2k_server_list", "a\r\nb\nc"}}));
    // The log keeps the first 120 of the 300 characters and adds the full length, which still
    // tells a shortened value from a complete one.
    EXPECT_EQ(logCount("config: bt_custom_trackers=" + QString(120, u'x') + "…(300 chars)"), 1);
    // A carriage return with line feed and a lone line feed both appear as a backslash and an n,
    // so one entry stays on one log line.
    EXPECT_EQ(logCount("config: ed2k_server_list=a\\nb\\nc"), 1);
}

TEST_F(SettingsTest, ChangeLogMasksEverySecretValue) {
    auto& s = make();
    const QStringList secretKeys = {
        "proxy_password",    "proxy_username",  "local_server_token", "site_auth_credentials",
        "webhook.endpoints", "cloud_api_token", "smtp_secret_key"};
    QList<ConfigEntry> list;
    for (const QString& key : secretKeys)
        list.append({key, "hunter2-" + key});
    s.applyLoadedConfig(list);
    for (const QString& key : secretKeys) {
        EXPECT_EQ(logCount("config: " + key + "=[REDACTED]"), 1) << key.toStdString();
    }
    // Searching for the shared prefix covers every captured line, not only the "config:" lines
    // checked in the loop.
    EXPECT_FALSE(log->contains("hunter2"));
}

TEST_F(SettingsTest, RevealCommandIsMigratedFromTheOldKeyOnlyWhenMissing) {
    auto& s = make(false);
    // Here loading does write back: with only the old key present, its value is adopted and saved
    // under the new key, so that later configurations carry it there.
    s.applyLoadedConfig(entries({{"open_dir_cmd", "open -R"}}));
    EXPECT_EQ(s.revealFileCmd(), "open -R");
    EXPECT_THAT(saves(), ElementsAre(Pair("reveal_file_cmd", "open -R")));

    engine->clearSent();
    // When both keys are present the new one wins whatever the old one holds, and nothing needs
    // saving.
    s.applyLoadedConfig(entries({{"open_dir_cmd", "old"}, {"reveal_file_cmd", "new"}}));
    EXPECT_EQ(s.revealFileCmd(), "new");
    EXPECT_TRUE(saves().empty());
}

TEST_F(SettingsTest, DomainConnectionCapsCountOnlyLiveEntries) {
    auto& s = make();
    // The fake clock counts milliseconds while the stored stamps are in seconds.
    const qint64 now = clock->nowMs() / 1000;
    // Only example.com counts: its cap is above zero and its stamp is an hour old. old.com is two
    // days old, zero.com has a cap of 0, and the "bad" line lacks its third field. Such lines are
    // skipped one by one without spoiling the rest.
    const QString caps =
        QString("v1\nexample.com\t4\t%1\nold.com\t4\t%2\nzero.com\t0\t%1\nbad\t2\n")
            .arg(now - 3600)
            .arg(now - 2 * 86400);
    s.applyLoadedConfig(entries({{"domain_conn_caps", caps}}));
    EXPECT_EQ(s.connPolicyCount(), 1);
    // The first line must be "v1". Under another header the whole text counts as no entries, even
    // though this line would be live.
    s.applyLoadedConfig(
        entries({{"domain_conn_caps", "v2\nexample.com\t4\t" + QString::number(now)}}));
    EXPECT_EQ(s.connPolicyCount(), 0);
}

// --- Seeding limits -------------------------------------------------------------------------

TEST_F(SettingsTest, SeedTimeLimitStoredAsZeroIsOffAndSwitchingOnRestoresTheRememberedValue) {
    auto& s = make();
    s.applyLoadedConfig(entries({{"bt_seed_time_limit_minutes", "0"}}));
    EXPECT_FALSE(s.btSeedTimeEnabled());
    // There is no separate key for the switch: a stored 0 means off and a positive number means
    // on. Switching on therefore has to supply a number, here the remembered default of 4320
    // minutes, which is three days.
    s.setBtSeedTimeEnabled(true);
    EXPECT_EQ(s.btSeedTimeLimitMinutes(), 4320);
    EXPECT_THAT(saves(), ElementsAre(Pair("bt_seed_time_limit_minutes", "4320")));
}

TEST_F(SettingsTest, ValueSetWhileALimitIsOffLivesOnlyInMemory) {
    auto& s = make();
    s.setBtSeedRatioLimit(2.5);
    EXPECT_EQ(s.btSeedRatioLimit(), 2.5);
    EXPECT_TRUE(saves().empty());
    s.setBtSeedRatioEnabled(true);
    // The 2.5 typed while the limit was off is gone: switching on restores the last remembered
    // value, still the default 1.0. Only the 3.0 set while the limit is on becomes the remembered
    // one, so it returns after the off and on below.
    EXPECT_EQ(s.btSeedRatioLimit(), 1.0);
    s.setBtSeedRatioLimit(3.0);
    s.setBtSeedRatioEnabled(false);
    s.setBtSeedRatioEnabled(true);
    EXPECT_THAT(saves(),
                ElementsAre(Pair("bt_seed_ratio_limit", "1.0"), Pair("bt_seed_ratio_limit", "3.0"),
                            Pair("bt_seed_ratio_limit", "0"), Pair("bt_seed_ratio_limit", "3.0")));
}

TEST_F(SettingsTest, LoadedLimitsTurnOnAboveZero) {
    auto& s = make();
    s.applyLoadedConfig(entries({{"bt_seed_ratio_limit", "1.5"},
                                 {"bt_seed_post_ratio_limit", "NaN"},
                                 {"bt_seed_inactive_time_limit_minutes", "soon"}}));
    EXPECT_TRUE(s.btSeedRatioEnabled());
    EXPECT_EQ(s.btSeedRatioLimit(), 1.5);
    // "NaN" does not compare as above zero and must not switch the limit on.
    EXPECT_FALSE(s.btSeedPostRatioEnabled());
    EXPECT_FALSE(s.btSeedInactiveTimeEnabled());
    // An unreadable limit reads as 0, which means off, and not as its default. The default of 30
    // is still remembered and comes back when the limit is switched on.
    EXPECT_EQ(s.btSeedInactiveTimeLimitMinutes(), 0);
    s.setBtSeedInactiveTimeEnabled(true);
    EXPECT_EQ(s.btSeedInactiveTimeLimitMinutes(), 30);
}

TEST_F(SettingsTest, SyncedLimitsSwitchOnAndOff) {
    auto& s = make();
    QSignalSpy changed(&s, &SettingsProvider::changed);
    // Zero on a limit that is already off changes nothing. After that 2.0 switches the ratio on,
    // its repeat is silent, 60 switches the time limit on and -1 switches it off again, giving
    // three notifications. Any off state is stored as "0", so -1 never reaches the engine.
    s.applySyncedBtSeedRatioLimit(0);
    EXPECT_EQ(changed.count(), 0);
    s.applySyncedBtSeedRatioLimit(2.0);
    s.applySyncedBtSeedRatioLimit(2.0);
    s.applySyncedBtSeedTimeLimitMinutes(60);
    s.applySyncedBtSeedTimeLimitMinutes(-1);
    EXPECT_EQ(changed.count(), 3);
    EXPECT_TRUE(s.btSeedRatioEnabled());
    EXPECT_FALSE(s.btSeedTimeEnabled());
    EXPECT_THAT(saves(), ElementsAre(Pair("bt_seed_ratio_limit", "2.0"),
                                     Pair("bt_seed_time_limit_minutes", "60"),
                                     Pair("bt_seed_time_limit_minutes", "0")));
}

// --- Local API token -----------------------------------------------------------------------

TEST_F(SettingsTest, SwitchingTheApiOnWithoutATokenMakesOneFirst) {
    auto& s = make();
    s.setLocalServerApiEnabled(true);
    // 32 lowercase hex digits, which encode 16 bytes.
    EXPECT_TRUE(QRegularExpression("^[0-9a-f]{32}$").match(s.localServerToken()).hasMatch());
    const auto written = saves();
    ASSERT_EQ(written.size(), 2u);
    // The token is saved ahead of the switch, so the engine does not receive the enabled API
    // before the token that goes with it.
    EXPECT_EQ(written[0], KeyValue("local_server_token", s.localServerToken()));
    EXPECT_EQ(written[1], KeyValue("local_server_api_enabled", "true"));

    engine->clearSent();
    s.setLocalServerMcpEnabled(true);  // the token exists now
    EXPECT_THAT(saves(), ElementsAre(Pair("local_server_mcp_enabled", "true")));
}

TEST_F(SettingsTest, ClearingTheTokenSwitchesOffItsEndpointsAndNotifiesOnce) {
    auto& s = make();
    // Without a token there is nothing to clear, and nothing is sent.
    s.clearLocalServerToken();
    EXPECT_TRUE(saves().empty());
    s.setLocalServerApiEnabled(true);
    s.setLocalServerMcpEnabled(true);
    engine->clearSent();
    QSignalSpy changed(&s, &SettingsProvider::changed);
    s.clearLocalServerToken();
    // Three values change but listeners hear of it once, so they do not see a cleared token with
    // its endpoints still on.
    EXPECT_EQ(changed.count(), 1);
    EXPECT_THAT(saves(), ElementsAre(Pair("local_server_token", ""),
                                     Pair("local_server_api_enabled", "false"),
                                     Pair("local_server_mcp_enabled", "false")));
}

TEST_F(SettingsTest, TokenSetterRefusesEmptyAndShortTexts) {
    auto& s = make();
    s.setLocalServerApiEnabled(true);
    const QString generated = s.localServerToken();
    engine->clearSent();
    // The empty text is refused here because removing a token must also switch off its endpoints,
    // which is what clearLocalServerToken() does.
    s.setLocalServerToken("");
    s.setLocalServerToken("short");
    EXPECT_EQ(s.localServerToken(), generated);
    EXPECT_TRUE(saves().empty());
    // 16 characters are accepted and the 5 of "short" are not; the exact minimum between them is
    // not pinned by this test.
    s.setLocalServerToken("0123456789abcdef");
    EXPECT_THAT(saves(), ElementsAre(Pair("local_server_token", "0123456789abcdef")));
}

// --- Subscriptions and associations -----------------------------------------------------------

TEST_F(SettingsTest, TrackerSubscriptionRefreshIsSentOnceUntilTheResult) {
    auto& s = make();
    s.refreshTrackerSubscription();
    // Dropped because the first request is still unanswered. The result message ends the
    // refreshing state, whether it reports success or failure.
    s.refreshTrackerSubscription();
    EXPECT_EQ(engine->countOf<bindings::UpdateTrackerSubscription>(), 1);
    EXPECT_TRUE(s.trackerSubRefreshing());

    post(bindings::TrackerSubscriptionResult{true, 42, 2, 3, 1700000000, ""});
    EXPECT_FALSE(s.trackerSubRefreshing());
    EXPECT_EQ(s.trackerSubCount(), 42);
    EXPECT_EQ(s.trackerSubUpdatedAt(), 1700000000);
    EXPECT_EQ(logCount("tracker subscription result: success=true, count=42, sources=2/3"), 1);

    s.refreshTrackerSubscription();
    post(bindings::TrackerSubscriptionResult{false, 0, 0, 3, 0, "timeout"});
    EXPECT_EQ(s.trackerSubError(), "timeout");
    // The failed result carries a count of 0, which must not replace the 42 from the last success;
    // only the error text is taken over.
    EXPECT_EQ(s.trackerSubCount(), 42);
}

TEST_F(SettingsTest, ChangingSubscriptionUrlsMarksRefreshingWithoutARequest) {
    auto& s = make();
    // Saving the new addresses is the only message sent. The refreshing state is set at once, and
    // the result posted below ends it.
    s.setEd2kServerSubUrls("https://example.com/servers.met");
    EXPECT_TRUE(s.ed2kServerSubRefreshing());
    EXPECT_EQ(engine->countOf<bindings::UpdateEd2kServerSubscription>(), 0);
    EXPECT_THAT(saves(),
                ElementsAre(Pair("ed2k_server_sub_urls", "https://example.com/servers.met")));
    post(bindings::Ed2kServerSubscriptionResult{true, 7, 1, 1, 5, ""});
    EXPECT_FALSE(s.ed2kServerSubRefreshing());
    EXPECT_EQ(s.ed2kServerSubCount(), 7);
}

TEST_F(SettingsTest, ProtocolReportRespectsTheUserSwitch) {
    auto& s = make();
    s.applyLoadedConfig(entries({{"magnet_assoc_user_disabled", "true"}}));
    // The report says the association is on, but the user's switch has the last word, so the
    // effective state is off. ed2k has no such switch set and simply follows its report.
    post(bindings::UrlProtocolStatus{"magnet", true});
    post(bindings::UrlProtocolStatus{"ed2k", true});
    // A protocol other than the two handled ones must pass without disturbing their states.
    post(bindings::UrlProtocolStatus{"ftp", true});
    EXPECT_FALSE(s.magnetProtocolEnabled());
    EXPECT_TRUE(s.ed2kProtocolEnabled());
    EXPECT_EQ(logCount("magnet protocol status: true (effective: false)"), 1);
}

TEST_F(SettingsTest, AssociationSwitchesAlwaysActAndSendTheChange) {
    // Built without association checks, yet explicit switches must still work.
    auto& s = make(false);
    s.setMagnetProtocolAssociation(false);
    s.setMagnetProtocolAssociation(false);
    s.setFileAssociation(true);
    // The stored flag is the inverse of the switch: association off is saved as user_disabled
    // "true", and on as "false". The repeated call is not treated as unchanged, so it saves and
    // sends its request again.
    EXPECT_THAT(saves(), ElementsAre(Pair("magnet_assoc_user_disabled", "true"),
                                     Pair("magnet_assoc_user_disabled", "true"),
                                     Pair("torrent_assoc_user_disabled", "false")));
    EXPECT_EQ(engine->countOf<bindings::SetUrlProtocol>(), 2);
    const auto fileAssoc = engine->sentOf<bindings::SetFileAssociation>();
    ASSERT_EQ(fileAssoc.size(), 1u);
    EXPECT_TRUE(fileAssoc[0].enable);
    EXPECT_TRUE(s.fileAssociationEnabled());
}

// --- Launch at login --------------------------------------------------------------------------

class FakeLaunchAtLogin : public LaunchAtLoginService {
public:
    void isEnabled(std::function<void(std::optional<bool>)> done) override { done(state); }
    // Callbacks run before the call returns, so a test can read the outcome on the next line. A
    // refusal leaves the state as it was.
    void setEnabled(bool enable, std::function<void(bool)> done) override {
        if (accept)
            state = enable;
        done(accept);
    }
    std::optional<bool> state = false;
    bool accept = true;
};

TEST_F(SettingsTest, AutoStartupIsSavedOnlyAfterTheServiceConfirms) {
    auto service = std::make_shared<FakeLaunchAtLogin>();
    service->state = true;
    // Must come before make(), because the provider reads the current state while it is
    // constructed.
    SettingsProvider::setLaunchAtLoginService(service);
    auto& s = make();
    EXPECT_TRUE(s.autoStartup());  // taken from the service at construction, unsaved
    EXPECT_TRUE(saves().empty());

    std::optional<bool> result;
    s.setAutoStartup(false, [&](bool ok) { result = ok; });
    EXPECT_EQ(result, true);
    EXPECT_THAT(saves(), ElementsAre(Pair("auto_startup", "false")));

    service->accept = false;
    QSignalSpy changed(&s, &SettingsProvider::changed);
    s.setAutoStartup(true, [&](bool ok) { result = ok; });
    // The caller is told about the refusal, and the count of saves below stays at 1 because only a
    // confirmed change is written.
    EXPECT_EQ(result, false);
    EXPECT_FALSE(s.autoStartup());
    EXPECT_EQ(changed.count(), 2);  // moved at once, then reverted
    EXPECT_EQ(saves().size(), 1u);
}

TEST_F(SettingsTest, AutoStartupFailsWithoutTheService) {
    // setLaunchAtLoginService() is static, so this test depends on the reset between tests leaving
    // no service behind. The callback must still run, with false, or a caller would wait forever.
    auto& s = make();
    std::optional<bool> result;
    s.setAutoStartup(true, [&](bool ok) { result = ok; });
    EXPECT_EQ(result, false);
    EXPECT_FALSE(s.autoStartup());
}

// --- Settings synchronisation ----------------------------------------------------------------

TEST_F(SettingsTest, EverySyncedKeyReadsAndWritesThroughItsSetter) {
    // One provider serves the whole loop, so values changed for earlier keys stay in force while
    // later ones are tested.
    auto& s = make();
    int synced = 0;
    for (const ConfigKeySpec& spec : configKeySpecs()) {
        // An empty sync name marks a key that is not synchronised.
        if (spec.syncName.empty())
            continue;
        ++synced;
        const QString key = QString::fromUtf8(spec.key.data(), spec.key.size());
        const ConfigValue current = s.syncedValue(spec.id);
        ConfigValue next;
        if (const bool* flag = std::get_if<bool>(&current)) {
            next = !*flag;
        } else if (const qint64* whole = std::get_if<qint64>(&current)) {
            next = *whole + 2;
        } else if (const double* decimal = std::get_if<double>(&current)) {
            next = *decimal + 2.5;
        } else {
            const QString kept = QString::fromUtf8(spec.keptTexts.data(), spec.keptTexts.size());
            // A key with a fixed set of texts lists them separated by "|", and the first is taken:
            // "a|b" would give "a". That first text must differ from the current value, or the
            // save expected below would not come.
            next = kept.isEmpty() ? QString("x") : kept.section(u'|', 0, 0);
        }
        engine->clearSent();
        // Applying the value already held must not save, or synchronising would echo unchanged
        // settings back to the engine.
        s.applySyncedValue(spec.id, current);
        EXPECT_TRUE(saves().empty()) << key.toStdString();
        s.applySyncedValue(spec.id, next);
        EXPECT_EQ(s.syncedValue(spec.id), next) << key.toStdString();
        ASSERT_FALSE(saves().empty()) << key.toStdString();
        // Only the last save is compared, which leaves room for a setter that first saves another
        // key, as switching on the API does with its token.
        EXPECT_EQ(saves().back().first, key);
        engine->clearSent();
        // An empty variant stands for no value and is ignored rather than resetting the key.
        s.applySyncedValue(spec.id, std::monostate{});
        EXPECT_TRUE(saves().empty());
    }
    // Guards against a key silently gaining or losing its sync name; adding a synchronised key
    // means raising this number.
    EXPECT_EQ(synced, 45);
}

// --- Lifetime and webhooks ---------------------------------------------------------------------

TEST_F(SettingsTest, GlobalInstanceIsTheLastConstructedUntilItIsDisposed) {
    SettingsProvider first(false);
    EXPECT_EQ(SettingsProvider::globalInstance(), &first);
    auto& second = make();
    EXPECT_EQ(SettingsProvider::globalInstance(), &second);
    // Disposing a provider that is no longer the global one leaves the pointer alone.
    first.dispose();
    EXPECT_EQ(SettingsProvider::globalInstance(), &second);
    // Once the current one is disposed the pointer becomes null; it does not fall back to an
    // earlier instance.
    second.dispose();
    EXPECT_EQ(SettingsProvider::globalInstance(), nullptr);
}

TEST_F(SettingsTest, DisposedProviderIgnoresMessagesAndSendsNothing) {
    auto& s = make();
    QSignalSpy changed(&s, &SettingsProvider::changed);
    // With no proxy edit pending, disposing sends nothing either. Afterwards both directions are
    // closed: the delivered configuration is not taken in, and the setter neither notifies nor
    // saves.
    s.dispose();
    deliver({{"max_concurrent_tasks", "9"}});
    s.setMaxConcurrentTasks(7);
    EXPECT_FALSE(s.isLoaded());
    EXPECT_EQ(changed.count(), 0);
    EXPECT_TRUE(engine->sent.empty());
}

TEST_F(SettingsTest, WebhookEndpointsAreReplacedByIdAndStoredWhole) {
    auto& s = make();
    // Two of the three elements are endpoints. The bare 7 is not, so it is left out of the visible
    // list but held for writing back.
    s.applyLoadedConfig(entries(
        {{"webhook.endpoints", R"([{"id":"a","name":"A","signSecret":"s"},{"id":"b"},7])"}}));
    ASSERT_EQ(s.webhookEndpoints().size(), 2);

    WebhookEndpoint changedA = s.webhookEndpoints().first();
    changedA.name = "A2";
    s.upsertWebhookEndpoint(changedA);
    // Matching is by id, so this replaces "a" a second time, and the name "A2" from the previous
    // edit is carried along by the copy.
    s.upsertWebhookEndpoint(s.webhookEndpoints().first().copyWith(false));
    WebhookEndpoint c;
    c.id = "c";
    s.upsertWebhookEndpoint(c);
    s.removeWebhookEndpoint("b");
    // Two edits of "a", the new "c" and the removal of "b" make four saves. Each holds the
    // complete list, so decoding the last one is enough.
    ASSERT_EQ(saves().size(), 4u);
    // Edited in place, the new one appended, and the unreadable element written back as it was.
    const auto stored = StoredWebhookList::decode(saves().back().second);
    ASSERT_EQ(stored.endpoints.size(), 2);
    EXPECT_EQ(stored.endpoints[0].id, "a");
    EXPECT_EQ(stored.endpoints[0].name, "A2");
    EXPECT_FALSE(stored.endpoints[0].enabled);
    EXPECT_EQ(stored.endpoints[0].signSecret, "s");
    EXPECT_EQ(stored.endpoints[1].id, "c");
    ASSERT_EQ(stored.held.size(), 1);
    EXPECT_EQ(stored.held[0], 7);
}

// An unreadable stored list reads as empty and the user's next change replaces it: the list is
// usable again instead of refusing every change for good.
TEST_F(SettingsTest, AnUnreadableWebhookListIsReplacedByTheNextChange) {
    auto& s = make();
    // The text after the closing brace makes the whole value unparsable, so even the object before
    // it is not used.
    s.applyLoadedConfig(entries({{"webhook.endpoints", R"({"id":"a"} trailing)"}}));
    EXPECT_TRUE(s.webhookEndpointsUnreadable());
    EXPECT_TRUE(s.webhookEndpoints().isEmpty());
    WebhookEndpoint e;
    e.id = "n";
    s.upsertWebhookEndpoint(e);
    EXPECT_FALSE(s.webhookEndpointsUnreadable());
    ASSERT_EQ(saves().size(), 1u);
    const auto stored = StoredWebhookList::decode(saves().back().second);
    EXPECT_FALSE(stored.unreadable);
    ASSERT_EQ(stored.endpoints.size(), 1);
    EXPECT_EQ(stored.endpoints[0].id, "n");
    // Removing the last endpoint is saved as an empty list, which still decodes, so the stored
    // value does not keep the old entry.
    s.removeWebhookEndpoint("n");
    ASSERT_EQ(saves().size(), 2u);
    EXPECT_TRUE(StoredWebhookList::decode(saves().back().second).endpoints.isEmpty());
}

}  // namespace
}  // namespace velmora::test
