/*
 * Checks how the provider turns stored settings into the token set in force, and how changes are
 * written back and announced. The tests put raw texts into KvStore, create a provider with init()
 * and compare its getters, or call a setter and look at the stored text. A second provider on the
 * same store plays the part of a restart. Platform appearance is overridden, so system mode gives
 * the same result on any machine.
 */
#include "theme/theme_provider.h"
#include "base/kv_store.h"
#include "i18n/i18n_instance.h"
#include "platform/appearance.h"
#include "support/fake_clock.h"

#include <nlohmann/json.hpp>

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace velmora {
namespace {

class ThemeProviderTest : public ::testing::Test {
protected:
    // Runs before the test body creates its provider, so no setting or appearance left by an
    // earlier test can reach init().
    void SetUp() override {
        KvStore::resetForTests();
        PlatformAppearance::instance().setOverride(false);
    }
    void TearDown() override { PlatformAppearance::instance().setOverride(std::nullopt); }

    static KvStore& kv() { return KvStore::instance(); }
    static std::optional<QString> stored(const char* key) { return kv().getString(key); }

    // Stored values must be written before this call, since init() is what reads them. Calling it
    // again without resetting the store acts as a restart.
    std::unique_ptr<ThemeProvider> loaded() {
        auto provider = std::make_unique<ThemeProvider>();
        provider->init();
        return provider;
    }

    // Imported theme ids are made from the time, so the clock has to be under the test's control
    // for them to be predictable.
    test::FakeClock clock;
};

TEST_F(ThemeProviderTest, FirstStartHasTheDefaults) {
    auto p = loaded();
    EXPECT_EQ(p->themeMode(), ThemeMode::system);
    EXPECT_EQ(p->darkTheme(), BuiltinThemeId::defaultDark);
    EXPECT_EQ(p->lightTheme(), BuiltinThemeId::defaultLight);
    EXPECT_EQ(p->colorScheme(), AppColorScheme::blue);
    EXPECT_EQ(p->customColor(), 0xFF6366F1u);
    EXPECT_EQ(p->uiScale(), 1.0);
    EXPECT_TRUE(p->importedThemes().isEmpty());
    // The light theme, because the platform override is false, tinted with the blue scheme's
    // accent.
    EXPECT_EQ(p->activeTokens(), VelmThemeTokens::defaultLight(0xFF3B82F6));
}

TEST_F(ThemeProviderTest, StoredChoiceIsReadByItsRules) {
    struct Case {
        const char* selected;
        BuiltinThemeId dark, light;
    };
    // The text is "dark:light" and must have exactly two parts, so one part or three give both
    // defaults. An unknown name costs only its own slot: "solarized:warmLight" keeps warmLight.
    // The name's own appearance is not checked, so a light theme may sit in the dark slot.
    for (const Case& c :
         {Case{"nord", BuiltinThemeId::defaultDark, BuiltinThemeId::defaultLight},
          Case{"nord:warmLight:nord", BuiltinThemeId::defaultDark, BuiltinThemeId::defaultLight},
          Case{"solarized:warmLight", BuiltinThemeId::defaultDark, BuiltinThemeId::warmLight},
          Case{"warmLight:nord", BuiltinThemeId::warmLight, BuiltinThemeId::nord}}) {
        KvStore::resetForTests();
        kv().setString("selected_theme", c.selected);
        auto p = loaded();
        EXPECT_EQ(p->darkTheme(), c.dark) << c.selected;
        EXPECT_EQ(p->lightTheme(), c.light) << c.selected;
    }

    KvStore::resetForTests();
    kv().setString("theme_mode", "dark");
    // An unknown scheme name reads as blue, without disturbing the other settings.
    kv().setString("color_scheme", "teal");
    kv().setString("custom_color", "ff112233");
    // A stored scale is taken as it is, 1.25, whereas setUiScale(1.25) rounds to 1.3.
    kv().setString("ui_scale", "1.25");
    auto p = loaded();
    EXPECT_EQ(p->themeMode(), ThemeMode::dark);
    EXPECT_EQ(p->colorScheme(), AppColorScheme::blue);
    EXPECT_EQ(p->customColor(), 0xFF112233u);
    EXPECT_EQ(p->uiScale(), 1.25);
    EXPECT_TRUE(p->isDark());

    // Reading does not clamp: a stored "2" gives 1.0 and not the upper bound 1.5, just like text
    // that is no number.
    for (const char* scale : {"2", "wide", "0.7"}) {
        KvStore::resetForTests();
        kv().setString("ui_scale", scale);
        EXPECT_EQ(loaded()->uiScale(), 1.0) << scale;
    }
}

TEST_F(ThemeProviderTest, UiScaleIsClampedAndRoundedToOneDecimal) {
    auto p = loaded();
    // 1.25 rounds up to 1.3, 0.5 is raised to the lower bound 0.8, 1.04 rounds down to 1.0 and 9
    // is cut to 1.5. The stored text keeps its decimal even for a whole number.
    const std::tuple<double, double, const char*> cases[] = {
        {1.25, 1.3, "1.3"}, {0.5, 0.8, "0.8"}, {1.04, 1.0, "1.0"}, {9, 1.5, "1.5"}};
    for (const auto& [input, expected, text] : cases) {
        p->setUiScale(input);
        EXPECT_EQ(p->uiScale(), expected) << input;
        EXPECT_EQ(stored("ui_scale"), text) << input;
    }
    // Created after the loop, so it counts only the call below. That call is compared after
    // clamping and rounding, and 1.5 equals the value in force.
    QSignalSpy changed(p.get(), &ThemeProvider::changed);
    p->setUiScale(1.54);  // already 1.5
    EXPECT_EQ(changed.count(), 0);
}

TEST_F(ThemeProviderTest, CustomColorSwitchesTheSchemeAndNotifiesOnce) {
    auto p = loaded();
    // Moves away from custom first, so that setCustomColor has a scheme to switch. Colour and
    // scheme are stored as two keys but announced by one signal.
    p->setColorScheme(AppColorScheme::green);
    QSignalSpy changed(p.get(), &ThemeProvider::changed);
    p->setCustomColor(0xFF6366F1);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(p->colorScheme(), AppColorScheme::custom);
    EXPECT_EQ(stored("color_scheme"), "custom");
    EXPECT_EQ(stored("custom_color"), "ff6366f1");
    EXPECT_EQ(p->activeTokens().accent, 0xFF6366F1u);
}

TEST_F(ThemeProviderTest, ImportedThemesAreSelectedPerAppearanceAndNeverTinted) {
    auto p = loaded();
    const VelmThemeTokens darkFile =
        VelmThemeTokens::fromJson({{"name", "Ink"},
                                   {"appearance", "dark"},
                                   {"colors", {{"accent", {{"color", "#ff0000"}}}}}});
    // Adding a theme also selects it, in the slot of its appearance. The second file names none
    // and so goes to the light slot.
    const QString darkId = p->addImportedTheme(darkFile);
    EXPECT_EQ(darkId, QString::number(clock.nowMs()) + "_0");
    const QString lightId = p->addImportedTheme(VelmThemeTokens::fromJson({{"name", "Paper"}}));
    // The clock has not moved between the two imports; the number after the underscore keeps the
    // ids apart.
    EXPECT_EQ(lightId, QString::number(clock.nowMs()) + "_1");
    EXPECT_EQ(p->selectedCustomDarkId(), darkId);
    EXPECT_EQ(p->selectedCustomLightId(), lightId);
    EXPECT_EQ(p->importedThemesFor(Brightness::dark).size(), 1);

    p->setThemeMode(ThemeMode::dark);
    // The file's own accent, ff0000, stays: the scheme's blue is not applied to an imported theme.
    EXPECT_EQ(p->activeTokens(), darkFile);
    QSignalSpy changed(p.get(), &ThemeProvider::changed);
    p->setColorScheme(AppColorScheme::rose);
    // The signal comes although the active tokens do not change, so a listener must not take it as
    // proof of new colours.
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(p->activeTokens(), darkFile);

    // The list survives a restart.
    auto again = loaded();
    EXPECT_EQ(again->importedThemes().size(), 2);
    EXPECT_TRUE(again->isCustomDarkActive());
    EXPECT_EQ(again->tokensFor(true), darkFile);
}

TEST_F(ThemeProviderTest, RemovingOrOverridingTheSelectedImportFallsBackToTheBuiltin) {
    auto p = loaded();
    const QString id = p->addImportedTheme(VelmThemeTokens::fromJson({{"appearance", "dark"}}));
    p->setColorScheme(AppColorScheme::violet);
    // Removing the selected theme also clears its stored id. The built-in that takes over is
    // tinted with the current scheme, here violet.
    p->removeImportedTheme(id);
    EXPECT_FALSE(stored("selected_custom_dark_id").has_value());
    EXPECT_FALSE(p->isCustomDarkActive());
    EXPECT_EQ(p->tokensFor(true), VelmThemeTokens::defaultDark(0xFF8B5CF6));

    const QString again = p->addImportedTheme(VelmThemeTokens::fromJson({{"appearance", "dark"}}));
    EXPECT_TRUE(p->isCustomDarkActive());
    p->setDarkTheme(BuiltinThemeId::defaultDark);  // the same built-in: drops the selection
    EXPECT_FALSE(p->selectedCustomDarkId().has_value());
    EXPECT_EQ(stored("selected_theme"), "defaultDark:defaultLight");
    // Dropping the selection left the theme in the list, so it can be chosen again by its id.
    p->selectImportedTheme(again);
    EXPECT_EQ(p->selectedCustomDarkId(), again);
    EXPECT_EQ(stored("selected_custom_dark_id"), again);
}

TEST_F(ThemeProviderTest, SystemModeFollowsThePlatformAtTheNextRead) {
    auto p = loaded();
    EXPECT_FALSE(p->activeTokens().isDark());
    // activeTokens() returns a reference to a cached set, so comparing addresses shows whether
    // that cache was rebuilt.
    const VelmThemeTokens* lightCached = &p->activeTokens();
    EXPECT_TRUE(p->tokensFor(true).isDark());
    EXPECT_EQ(&p->activeTokens(), lightCached);  // tokensFor leaves the cache alone
    PlatformAppearance::instance().setOverride(true);
    EXPECT_TRUE(p->activeTokens().isDark());
    // System mode currently resolves to dark, so toggling goes to a fixed light mode, away from
    // what is shown.
    p->toggleTheme();
    EXPECT_EQ(p->themeMode(), ThemeMode::light);
}

TEST_F(ThemeProviderTest, DamagedImportListKeepsTheEntriesBeforeTheDamage) {
    // The two bad entries act differently. The bare 7 is skipped and reading goes on to "b", whose
    // empty tokens are accepted. The entry with a numeric id ends the reading, so "c" is lost
    // although it is well formed.
    kv().setString("imported_themes_v2",
                   R"([{"id":"a","tokens":{"name":"A"}},7,{"id":"b","tokens":{}},)"
                   R"({"id":3,"tokens":{}},{"id":"c","tokens":{}}])");
    auto p = loaded();
    ASSERT_EQ(p->importedThemes().size(), 2);
    EXPECT_EQ(p->importedThemes()[0].tokens.name, "A");
    EXPECT_EQ(p->importedThemes()[1].id, "b");

    KvStore::resetForTests();
    // Text that does not parse at all gives an empty list, and init() still succeeds.
    kv().setString("imported_themes_v2", "not json");
    EXPECT_TRUE(loaded()->importedThemes().isEmpty());
}

TEST_F(ThemeProviderTest, VersionOneThemesAreMigratedOnce) {
    kv().setString("custom_theme_dark_json", R"({"name":"Old dark","appearance":"light"})");
    // A theme that cannot be parsed is not imported, but its old key is removed all the same.
    kv().setString("custom_theme_light_json", "[broken");
    // The old flags do not decide the outcome: the dark theme is selected despite false, and the
    // light slot stays empty despite true, as there is no theme to put in it.
    kv().setBool("use_custom_dark", false);
    kv().setBool("use_custom_light", true);
    auto p = loaded();
    ASSERT_EQ(p->importedThemes().size(), 1);
    const QString id = p->importedThemes()[0].id;
    // Selected for the slot of its key, whatever its tokens declare.
    EXPECT_EQ(p->selectedCustomDarkId(), id);
    EXPECT_EQ(p->tokensFor(true).name, "Old dark");
    EXPECT_FALSE(p->selectedCustomLightId().has_value());
    for (const char* key : {"custom_theme_dark_json", "custom_theme_light_json"}) {
        EXPECT_FALSE(stored(key).has_value()) << key;
    }
    EXPECT_FALSE(kv().getBool("use_custom_dark").has_value());
    EXPECT_FALSE(kv().getBool("use_custom_light").has_value());
    EXPECT_EQ(stored("selected_custom_dark_id"), id);
    // The old keys are gone after the first start, so the second one finds nothing to import
    // again.
    EXPECT_EQ(loaded()->importedThemes().size(), 1);
}

TEST_F(ThemeProviderTest, ExportIsIndentedThemeFileText) {
    const QString text = ThemeProvider::exportThemeJson(VelmThemeTokens::nord());
    // Two spaces of indent, with name and appearance leading. No author line stands between them
    // because Nord has none.
    EXPECT_TRUE(text.startsWith("{\n  \"name\": \"Nord\",\n  \"appearance\": \"dark\""));
    EXPECT_EQ(VelmThemeTokens::fromJson(nlohmann::ordered_json::parse(text.toStdString())),
              VelmThemeTokens::nord());
}

TEST(ThemeLabels, ShowTheTranslatedNamesWhileTokenNamesStayEnglish) {
    // The main instance is global and this test has no fixture, so it is reset here and again at
    // the end.
    I18nInstance::resetMainForTests();
    I18nInstance::main().store().load();
    const S zh = S::of("zh");
    EXPECT_EQ(BuiltinThemeI18n::label(BuiltinThemeId::warmLight, zh), "暖光");
    EXPECT_EQ(AppColorSchemeI18n::label(AppColorScheme::rose, S::of("en")), "Rose");
    // The token name goes into theme files, so it must not depend on the interface language.
    EXPECT_EQ(builtinTheme(BuiltinThemeId::warmLight).build().name, "Warm Light");
    I18nInstance::resetMainForTests();
}

}  // namespace
}  // namespace velmora
