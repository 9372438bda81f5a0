/*
 * Builds a catalog of synced settings and checks its entries against the live theme, locale and
 * settings objects behind them. Tests push a JSON value through an entry's apply() and then look
 * at the object, at the writes sent to the engine or at the log; read() is checked in the other
 * direction. A refused value makes apply() return false and leaves a skip line that names the key
 * and the reason. The fixture's setup must have run before an entry is looked up, because the
 * catalog is filled there.
 */
#include "theme/sync_catalog_builder.h"

#include "base/kv_store.h"
#include "i18n/locale_provider.h"
#include "platform/appearance.h"
#include "settings/settings_fixture.h"

#include <QSet>

#include <gtest/gtest.h>

namespace velmora {
namespace {

// The entries work on the very objects held here, not on a snapshot: tests change the theme or
// settings after the build and see the change through read(). The catalog is declared after the
// theme and the locale, so it is destroyed before them.
class SyncCatalogTest : public test::SettingsTest {
protected:
    // The base setup comes first and the build last, since the build dereferences settings. The
    // store is reset before theme.init(), so nothing an earlier test stored is there when the
    // theme starts, and the appearance is pinned so that the machine's own setting plays no part.
    void SetUp() override {
        SettingsTest::SetUp();
        KvStore::resetForTests();
        PlatformAppearance::instance().setOverride(false);
        theme.init();
        make();
        deliver({});
        catalog = buildSyncCatalog(locale, *settings, theme);
    }
    // The appearance override sits in a process-wide instance and would reach later tests if it
    // stayed. The store is reset after the base teardown, so that writes made during that teardown
    // are dropped too.
    void TearDown() override {
        PlatformAppearance::instance().setOverride(std::nullopt);
        SettingsTest::TearDown();
        KvStore::resetForTests();
    }

    // Takes the first entry with this key. An unknown key throws, which fails the running test, as
    // there is no entry to return a reference to. The reference points into the catalog and lasts
    // only as long as its list is unchanged.
    const SyncEntry& entry(const QString& key) const {
        for (const SyncEntry& e : catalog.entries) {
            if (e.key == key)
                return e;
        }
        throw std::runtime_error("no entry " + key.toStdString());
    }
    // Passes `value` to the entry of `key`; whether it was applied.
    bool apply(const QString& key, const Json& value) { return entry(key).apply(value); }

    ThemeProvider theme;
    LocaleNotifier locale;
    SyncCatalog catalog;
};

TEST_F(SyncCatalogTest, FiftyOneUniqueKeysInTableOrder) {
    // Fatal on purpose: the fixed positions below, up to 50, are valid only with the full list.
    ASSERT_EQ(catalog.entries.size(), 51);
    QSet<QString> keys;
    for (const SyncEntry& e : catalog.entries)
        keys.insert(e.key);
    // The set folds duplicates, so two entries sharing a key would give 50 here.
    EXPECT_EQ(keys.size(), 51);
    const QStringList expectAt = {"appearance.theme_mode",
                                  "appearance.dark_theme",
                                  "appearance.light_theme",
                                  "appearance.color_scheme",
                                  "appearance.custom_color",
                                  "general.locale",
                                  "general.update_channel",
                                  "general.auto_check_update",
                                  "general.clipboard_watch",
                                  "general.floating_ball_enabled",
                                  "general.floating_ball_active_only",
                                  "ui.show_sidebar_status"};
    for (int i = 0; i < expectAt.size(); ++i)
        EXPECT_EQ(catalog.entries[i].key, expectAt[i]) << i;
    // Spot positions past the first twelve. An entry inserted at 20, for example, would move
    // download.silent_download from 32 to 33 and fail here.
    EXPECT_EQ(catalog.entries[19].key, "download.max_concurrent_tasks");
    EXPECT_EQ(catalog.entries[32].key, "download.silent_download");
    EXPECT_EQ(catalog.entries[33].key, "download.keep_awake");
    EXPECT_EQ(catalog.entries[39].key, "bt.seed_ratio_limit");
    EXPECT_EQ(catalog.entries[45].key, "bt.seed_max_active");
    EXPECT_EQ(catalog.entries[50].key, "ed2k.server_sub_urls");
}

// In each row exactly one of saved and skip is set; a null skip is what marks the value as
// expected to be accepted.
struct FormCase {
    const char* key;
    Json value;
    // The engine write an accepted value causes, or the skip line of a refused one.
    const char* saved;
    // Given without the "[SyncCatalog] " prefix, which the check adds.
    const char* skip;
};

TEST_F(SyncCatalogTest, EachFormAcceptsItsValuesAndSkipsOthersWithTheirLine) {
    // Accepted values may be changed on the way: 7.9 is cut to 7, 20 nodes come out as 8, -4 as 0
    // and "xor" as "or". Text is refused for an int, yet the ratio takes "1.5" as text and refuses
    // "lots". Booleans are not written alike: one key gets "true", another "1".
    const FormCase cases[] = {
        {"general.clipboard_watch", true, "clipboard_watch_enabled=true", nullptr},
        {"general.clipboard_watch", "true", nullptr,
         "skip general.clipboard_watch: expected bool, got string"},
        {"download.max_concurrent_tasks", 7.9, "max_concurrent_tasks=7", nullptr},
        {"download.max_concurrent_tasks", "7", nullptr,
         "skip download.max_concurrent_tasks: expected int, got string"},
        {"download.cdn_max_nodes", 20, "cdn_max_nodes=8", nullptr},
        {"bt.seed_max_active", -4, "bt_seed_max_active=0", nullptr},
        {"bt.seed_ratio_limit", "1.5", "bt_seed_ratio_limit=1.5", nullptr},
        {"bt.seed_ratio_limit", "lots", nullptr,
         "skip bt.seed_ratio_limit: expected double, got string"},
        {"bt.seed_ratio_limit", 0, "bt_seed_ratio_limit=0", nullptr},
        {"bt.seed_limit_operator", "xor", "bt_seed_limit_operator=or", nullptr},
        {"bt.seed_then_action", "delete_files", "bt_seed_then_action=delete_files", nullptr},
        {"download.global_user_agent", "UA/1", "global_user_agent=UA/1", nullptr},
        {"download.global_user_agent", "", "global_user_agent=", nullptr},
        {"ed2k.server_list", 3, nullptr, "skip ed2k.server_list: expected string, got int"},
        {"download.cdn_multi_enabled", true, "cdn_multi_enabled=1", nullptr},
    };
    // Away from the defaults, so that the setters' clean-ups show in a write.
    settings->setBtSeedMaxActive(3);
    settings->setBtSeedConditionsOperator("and");
    for (const FormCase& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " " + c.value.dump());
        // Only the recorded writes and log lines are cleared per row; the settings carry over. The
        // ratio row with 0 therefore follows the accepted 1.5 and is a real change.
        engine->clearSent();
        log->lines.clear();
        const bool applied = apply(c.key, c.value);
        EXPECT_EQ(applied, c.skip == nullptr);
        QStringList written;
        for (const auto& [k, v] : saves())
            written.append(k + u'=' + v);
        if (c.saved) {
            // Looks for the pair among the writes rather than comparing the whole list, so further
            // writes by the same setter are allowed. A refused value must cause none at all.
            EXPECT_TRUE(written.contains(QString::fromUtf8(c.saved)))
                << written.join(u',').toStdString();
        } else {
            EXPECT_TRUE(written.isEmpty());
            EXPECT_TRUE(log->lines.contains(QStringLiteral("[SyncCatalog] ") + c.skip))
                << log->joined().toStdString();
        }
    }
}

TEST_F(SyncCatalogTest, SeedingLimitsReadFoldedAndApplyUnfolded) {
    const SyncEntry& minutes = entry("bt.seed_time_limit_minutes");
    settings->setBtSeedTimeLimitMinutes(90);
    // Storing 90 minutes does not switch the limit on. With the switch off, read() folds both
    // facts into one number and gives 0, not 90.
    ASSERT_FALSE(settings->btSeedTimeEnabled());
    EXPECT_EQ(minutes.read(), Json(0));

    EXPECT_TRUE(minutes.apply(45));
    EXPECT_TRUE(settings->btSeedTimeEnabled());
    EXPECT_EQ(minutes.read(), Json(45));
    EXPECT_EQ(saves().back(), test::KeyValue("bt_seed_time_limit_minutes", "45"));

    // Any synced number must carry the on/off state as well: 45 switched the limit on, and -1
    // switches it off and is written as 0.
    EXPECT_TRUE(minutes.apply(-1));
    EXPECT_FALSE(settings->btSeedTimeEnabled());
    EXPECT_EQ(minutes.read(), Json(0));
    EXPECT_EQ(saves().back(), test::KeyValue("bt_seed_time_limit_minutes", "0"));
}

TEST_F(SyncCatalogTest, ThemeSelections) {
    EXPECT_EQ(entry("appearance.dark_theme").read(), Json("builtin:defaultDark"));

    struct Case {
        const char* value;
        const char* skip;
    } cases[] = {
        {"custom:", "skip appearance.dark_theme: malformed value \"custom:\""},
        {"builtin:Nord", "skip appearance.dark_theme: malformed value \"builtin:Nord\""},
        {"custom:t-404", "skip appearance.dark_theme: imported theme \"t-404\" not found locally"},
    };
    // Three different refusals: a prefix with no id, a built-in name in the wrong case ("nord" is
    // the known spelling), and a well-formed id that no local theme has.
    for (const Case& c : cases) {
        log->lines.clear();
        EXPECT_FALSE(apply("appearance.dark_theme", c.value));
        EXPECT_TRUE(log->lines.contains(QStringLiteral("[SyncCatalog] ") + c.skip))
            << log->joined().toStdString();
    }
    EXPECT_FALSE(apply("appearance.light_theme", 1));
    // This check passes the text without the log prefix, while the lines.contains() checks above
    // need the whole line.
    EXPECT_TRUE(log->contains("skip appearance.light_theme: expected string, got int"));

    // A light built-in theme sent to the dark entry is still the dark choice.
    EXPECT_TRUE(apply("appearance.dark_theme", "builtin:warmLight"));
    EXPECT_EQ(theme.darkTheme(), BuiltinThemeId::warmLight);

    // The id is only known once the theme is imported, so the value to apply is put together from
    // it.
    const QString id = theme.addImportedTheme(builtinTheme(BuiltinThemeId::nord).build());
    EXPECT_TRUE(apply("appearance.dark_theme", ("custom:" + id).toStdString()));
    EXPECT_EQ(theme.selectedCustomDarkId(), id);
    EXPECT_EQ(entry("appearance.dark_theme").read(), Json(("custom:" + id).toStdString()));

    EXPECT_FALSE(apply("appearance.theme_mode", "Dark"));
    EXPECT_TRUE(log->contains("skip appearance.theme_mode: unknown value \"Dark\""));
    EXPECT_TRUE(apply("appearance.theme_mode", "dark"));
    EXPECT_EQ(theme.themeMode(), ThemeMode::dark);
    EXPECT_EQ(decodeThemeMode("light"), ThemeMode::light);
    EXPECT_EQ(encodeThemeSelection(BuiltinThemeId::nord, std::nullopt), "builtin:nord");
}

TEST_F(SyncCatalogTest, CustomColourSwitchesTheSchemeAndAPullCanSwitchItBack) {
    ASSERT_EQ(theme.colorScheme(), AppColorScheme::blue);
    theme.setColorScheme(AppColorScheme::green);
    theme.setCustomColor(0xFF000000u);
    // Back to green, so that the switch to custom checked below can only come from apply().
    theme.setColorScheme(AppColorScheme::green);

    // The colour travels as a plain decimal number: 4284704497 is 0xFF6366F1. That is above the
    // largest signed 32-bit value, 2147483647, hence the LL suffix.
    EXPECT_TRUE(apply("appearance.custom_color", 4284704497LL));
    EXPECT_EQ(theme.customColor(), 0xFF6366F1u);
    EXPECT_EQ(theme.colorScheme(), AppColorScheme::custom);
    EXPECT_EQ(entry("appearance.custom_color").read(), Json(4284704497LL));

    EXPECT_TRUE(apply("appearance.color_scheme", "rose"));
    EXPECT_EQ(theme.colorScheme(), AppColorScheme::rose);
    EXPECT_FALSE(apply("appearance.color_scheme", "teal"));
    EXPECT_TRUE(log->contains("skip appearance.color_scheme: unknown value \"teal\""));
    EXPECT_FALSE(apply("appearance.custom_color", "#fff"));
    EXPECT_TRUE(log->contains("skip appearance.custom_color: expected int, got string"));
}

TEST_F(SyncCatalogTest, LocaleTakesSystemAndLoadedCodesOnly) {
    EXPECT_TRUE(apply("general.locale", "zh"));
    EXPECT_EQ(locale.locale(), "zh");
    EXPECT_TRUE(apply("general.locale", "system"));
    EXPECT_EQ(locale.locale(), "system");
    EXPECT_FALSE(apply("general.locale", "xx"));
    EXPECT_TRUE(log->contains("skip general.locale: unknown locale \"xx\""));
    EXPECT_FALSE(apply("general.locale", false));
    EXPECT_TRUE(log->contains("skip general.locale: expected string, got boolean"));
    // Both refusals leave the last accepted choice, "system", in place.
    EXPECT_EQ(locale.locale(), "system");
}

TEST(SyncDecodeInt, TruncatesNumbersAndRefusesOthers) {
    EXPECT_EQ(decodeInt(Json(7)), 7);
    // Truncation goes towards zero, so -7.9 gives -7 and not -8. Text and null give no value
    // rather than 0.
    EXPECT_EQ(decodeInt(Json(-7.9)), -7);
    EXPECT_EQ(decodeInt(Json("7")), std::nullopt);
    EXPECT_EQ(decodeInt(Json(nullptr)), std::nullopt);
}

}  // namespace
}  // namespace velmora
