/*
 * Checks how a token set becomes what widgets paint with. Tokens go through makeAppTheme or
 * AppThemeCache to an AppTheme, and through AppColors to the segment colours. VelmThemeScope ties
 * one token set to a window, where the lookups by widget find it. The scope tests change tokens,
 * scale, theme mode or platform appearance and then read the result back through the widget or the
 * scope.
 */
#include "theme/app_theme.h"
#include "base/kv_store.h"
#include "platform/appearance.h"
#include "theme/app_colors.h"
#include "theme/app_metrics.h"
#include "theme/segment_palette.h"
#include "theme/theme_provider.h"

#include <nlohmann/json.hpp>

#include <QFontDatabase>
#include <QFontInfo>
#include <QWidget>

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

namespace velmora {
namespace {

TEST(AppTheme, EqualTokenSetsGiveTheSameThemeObject) {
    // Addresses are compared, not contents. The two token sets are built separately, so the cache
    // can only match them by value.
    AppThemeCache cache;
    const auto first = cache.buildThemeFromTokens(VelmThemeTokens::nord(0xFF22C55E));
    const auto second = cache.buildThemeFromTokens(VelmThemeTokens::nord(0xFF22C55E));
    EXPECT_EQ(first.get(), second.get());
    EXPECT_NE(cache.buildThemeFromTokens(VelmThemeTokens::nord()).get(), first.get());
}

TEST(AppTheme, RolesComeFromTheTokens) {
    const VelmThemeTokens t = VelmThemeTokens::midnightBlue();
    const AppTheme theme = makeAppTheme(t);
    EXPECT_EQ(theme.colors.background, toQColor(t.background));
    EXPECT_EQ(theme.colors.muted, toQColor(t.surface2));
    EXPECT_EQ(theme.colors.primaryForeground, toQColor(t.accentForeground));
    // Checked against a fixed red, unlike the neighbouring roles, which are checked against a
    // token.
    EXPECT_EQ(theme.colors.destructive, QColor(0xEF, 0x44, 0x44));
    EXPECT_EQ(theme.palette.color(QPalette::Window), toQColor(t.background));
    EXPECT_EQ(theme.palette.color(QPalette::Highlight), toQColor(t.elementSelected));
    EXPECT_EQ(theme.palette.color(QPalette::Disabled, QPalette::Text), toQColor(t.textDisabled));
    EXPECT_EQ(theme.buttonRegular.height, t.metrics.buttonHeightMd());
    EXPECT_EQ(theme.field.radius, t.metrics.radiusInput());
    EXPECT_EQ(theme.ghostHover, toQColor(t.elementHover));
}

TEST(AppTheme, DarkDialogsUseTheTokensLightOnesKeepTheKitLook) {
    const VelmThemeTokens dark = VelmThemeTokens::nord();
    const AppTheme darkTheme = makeAppTheme(dark);
    EXPECT_EQ(darkTheme.dialog.background, toQColor(dark.dialogBackground));
    EXPECT_EQ(darkTheme.dialog.border, toQColor(dark.borderDefault));
    EXPECT_EQ(darkTheme.switches.thumb, toQColor(dark.switchThumb));
    // 0.25 * 255 = 63.75, which rounds to 64.
    EXPECT_EQ(darkTheme.dialog.shadow.color.alpha(), 64);  // 0.25

    VelmThemeTokens light = VelmThemeTokens::defaultLight();
    // A colour set only here, so a match further down can come from nowhere but this token: the
    // light dialog must not show it, the light toast must.
    light.dialogBackground = 0xFF123456;
    const AppTheme lightTheme = makeAppTheme(light);
    EXPECT_NE(lightTheme.dialog.background, toQColor(light.dialogBackground));
    // Toasts follow the tokens in both.
    EXPECT_EQ(lightTheme.toast.normal.background, toQColor(light.dialogBackground));
    EXPECT_EQ(darkTheme.toast.normal.description, toQColor(dark.textSecondary));
    // The destructive red EF4444 at half alpha: 0.5 * 255 = 127.5, rounded up to 128 or 0x80.
    EXPECT_EQ(lightTheme.toast.destructive.border, QColor::fromRgba(0x80EF4444));
}

// --- Segment colours --------------------------------------------------------------------------

TEST(AppTheme, TextFontIsThePlatformsWithAnInstalledChineseFont) {
    // Only families the system has: a missing first family would leave the choice to chance.
    const QStringList families = uiFontFamilies();
    ASSERT_FALSE(families.isEmpty());
    // QFontInfo gives the family really in use, which may differ from the one the system font asks
    // for.
    EXPECT_EQ(families.first(),
              QFontInfo(QFontDatabase::systemFont(QFontDatabase::GeneralFont)).family());
    const QFont font = makeAppTheme(VelmThemeTokens::defaultLight()).baseFont();
    EXPECT_EQ(font.families(), families);
    // Latin text in the platform's font, not in the Chinese one.
    EXPECT_EQ(QFontInfo(font).family(), families.first());
    // Where this font is not installed the glyph check is left out and the rest of the test still
    // counts.
    if (QFontDatabase::families().contains(QStringLiteral("WenQuanYi Micro Hei"))) {
        QFont chinese(QStringLiteral("WenQuanYi Micro Hei"));
        EXPECT_TRUE(QFontMetrics(chinese).inFont(QChar(0x4E0B)));  // 下
    }
}

TEST(SegmentColors, BuiltinThemesStartWithTheAccentThenGoldenAngleHues) {
    const VelmThemeTokens t = VelmThemeTokens::defaultDark();
    const QList<Argb> colors = SegmentPalette::of(AppColors(t));
    ASSERT_EQ(colors.size(), 256);
    EXPECT_EQ(colors[0], SegmentPalette::ensureContrast(t.accent, t.surface1, true));
    const double h0 = toHsl(t.accent).hue;
    const double lightness[] = {0.66, 0.74, 0.56};
    // These indices reach both saturations and all three lightnesses: 1 gives 0.78 and 0.74, 2
    // gives 0.6 and 0.56, 5 gives 0.78 and 0.56, 255 gives 0.78 and 0.66. At 255 the hue has also
    // wrapped many times: 35064.48 mod 360 = 144.48 before the accent's hue is added and the sum
    // is wrapped.
    for (int i : {1, 2, 5, 255}) {
        const Argb base = fromHsl({1.0, std::fmod(i * 137.50776405003785 + h0, 360.0),
                                   i % 2 ? 0.78 : 0.6, lightness[i % 3]});
        EXPECT_EQ(colors[i], SegmentPalette::ensureContrast(base, t.surface1, true)) << i;
    }
}

TEST(SegmentColors, AFilePaletteEqualToTheDefaultIsStillTheThemesOwn) {
    // Writing to JSON and reading back keeps the colour values but makes the palette count as the
    // file's own, so the accent and golden-angle rule no longer applies.
    const VelmThemeTokens t = VelmThemeTokens::fromJson(VelmThemeTokens::warmLight().toJson());
    const QList<Argb> colors = SegmentPalette::of(AppColors(t));
    const QList<Argb>& palette = *VelmThemeTokens::defaultSegmentPalette();
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(colors[i], SegmentPalette::ensureContrast(palette[i], t.surface1, false)) << i;
    }
    // Entry 0 is where the two rules differ: a theme without a palette of its own would start with
    // the accent.
    EXPECT_NE(colors[0], SegmentPalette::ensureContrast(t.accent, t.surface1, false));
}

// The last argument picks the direction: true raises the lightness, false lowers it. It is the
// caller's choice and is not worked out from the background, which is why a dark colour on black
// can be sent the wrong way below.
TEST(SegmentColors, ContrastFloorMovesLightnessInBoundedSteps) {
    // White on white: darkened until the ratio reaches 1.6.
    const Argb darkened = SegmentPalette::ensureContrast(0xFFFFFFFF, 0xFFFFFFFF, false);
    EXPECT_GE(contrastRatio(darkened, 0xFFFFFFFF), 1.6);
    EXPECT_GE(toHsl(darkened).lightness, 0.05);
    // Black on black is lifted in steps of 0.06 until it passes: four steps.
    const Argb lifted = SegmentPalette::ensureContrast(0xFF000000, 0xFF000000, true);
    // By the WCAG formula grey at lightness 0.18 has a ratio of about 1.54 to black and at 0.24
    // about 1.94, so the floor of 1.6 is first met at the fourth step.
    EXPECT_NEAR(toHsl(lifted).lightness, 0.24, 0.01);  // 8-bit rounding at each step
    // Moving the wrong way the lightness stops at 0.05, and after six steps the colour is used
    // even below the floor.
    const Argb floored = SegmentPalette::ensureContrast(0xFF0A0A0A, 0xFF000000, false);
    // The start, 10 / 255 = 0.039, already lies under the lower bound, so the result is lighter
    // than the input. The tolerance is half of one 8-bit step.
    EXPECT_NEAR(toHsl(floored).lightness, 0.05, 0.5 / 255);
    EXPECT_LT(contrastRatio(floored, 0xFF000000), 1.6);
    // A colour that already meets the floor stays as it is.
    EXPECT_EQ(SegmentPalette::ensureContrast(0xFFFAFAFA, 0xFF111111, true), 0xFFFAFAFAu);
}

// --- Scope and accessors ----------------------------------------------------------------------

TEST(ThemeScope, EachUiInstanceHasItsOwnTokens) {
    QWidget mainWindow, popupWindow;
    // The child has no scope of its own, so the lookup has to reach the one on its window.
    QWidget* child = new QWidget(&mainWindow);
    new VelmThemeScope(&mainWindow, VelmThemeTokens::defaultDark());
    new VelmThemeScope(&popupWindow, VelmThemeTokens::warmLight());
    EXPECT_EQ(VelmThemeScope::of(child).name, "Default Dark");
    EXPECT_EQ(VelmThemeScope::of(&popupWindow).name, "Warm Light");
    EXPECT_EQ(mainWindow.palette().color(QPalette::Window),
              toQColor(VelmThemeTokens::defaultDark().background));
    QWidget orphan;
    // Without a scope the lookup throws; it does not fall back to some default theme.
    EXPECT_THROW(VelmThemeScope::of(&orphan), std::logic_error);
}

TEST(ThemeScope, NotifiesOnlyForTokensThatDifferByValue) {
    QWidget window;
    auto* scope = new VelmThemeScope(&window, VelmThemeTokens::nord());
    const AppTheme* before = &scope->appTheme();
    int rebuilds = 0;
    auto* dependent = new QWidget(&window);
    VelmThemeScope::watch(dependent, [&] { ++rebuilds; });
    // A fresh but equal token set: no watcher runs and the AppTheme stays the same object, so
    // references to it remain good.
    scope->setTokens(VelmThemeTokens::nord());
    EXPECT_EQ(rebuilds, 0);
    EXPECT_EQ(&scope->appTheme(), before);
    scope->setTokens(VelmThemeTokens::nord(0xFF22C55E));
    EXPECT_EQ(rebuilds, 1);
    // Deleting the watching widget ends its watch. Otherwise the change on the next line would run
    // the callback and the count would be 2.
    delete dependent;
    scope->setTokens(VelmThemeTokens::nord());
    EXPECT_EQ(rebuilds, 1);
}

TEST(ThemeScope, SegmentColorsAreCachedPerInstanceByAccentSurfaceAndPalette) {
    QWidget window;
    auto* scope = new VelmThemeScope(&window, VelmThemeTokens::defaultDark(0xFF22C55E));
    const QList<Argb> first = SegmentPalette::of(AppColors::of(&window));
    // Another theme with the same accent, surface 1 and no palette of its own reuses the list.
    VelmThemeTokens sameKey = VelmThemeTokens::midnightBlue(0xFF22C55E);
    // Makes the second part of the cache key equal as well. The themes still differ in their other
    // tokens, which must not matter.
    sameKey.surface1 = VelmThemeTokens::defaultDark().surface1;
    scope->setTokens(sameKey);
    // Lists that share one buffer have the same constData(), so this shows the cached list was
    // reused, where a plain comparison would also accept a recomputed one.
    EXPECT_EQ(SegmentPalette::of(AppColors::of(&window)).constData(), first.constData());
    scope->setTokens(VelmThemeTokens::defaultDark(0xFFF43F5E));
    EXPECT_NE(SegmentPalette::of(AppColors::of(&window))[0], first[0]);
}

TEST(ThemeScope, MetricsApplyTheInterfaceScale) {
    QWidget window;
    auto* scope = new VelmThemeScope(&window, VelmThemeTokens::nord(), 1.2);
    const AppMetrics m = AppMetrics::of(&window);
    // The token is 6, and 6 * 1.2 = 7.2. Reading through the widget applies the scale; fromTokens,
    // used below, gives the plain 6.
    EXPECT_DOUBLE_EQ(m.brMd(), 7.2);
    EXPECT_DOUBLE_EQ(m.brPill(), 999 * 1.2);
    EXPECT_EQ(m.soft(QColor(Qt::red)), QColor::fromRgba(0x1AFF0000));
    EXPECT_EQ(m.borderFade(0xFF000000u), 0x80000000u);
    // Alphas are ratios and stay as they are at any interface scale.
    EXPECT_DOUBLE_EQ(m.alphaActive(), 0.18);
    EXPECT_DOUBLE_EQ(AppMetrics::fromTokens(scope->tokens()).brMd(), 6.0);
    // 14 * 1.2 = 16.8, so the font gets 17 whole pixels.
    EXPECT_EQ(window.font().pixelSize(), qRound(14 * 1.2));
}

TEST(ThemeScope, FollowsTheProviderAndThePlatform) {
    // The store and the platform override are shared by the whole process, so both are set to a
    // known state before the provider exists.
    KvStore::resetForTests();
    PlatformAppearance::instance().setOverride(false);
    ThemeProvider provider;
    QWidget window;
    auto* scope = new VelmThemeScope(&window, VelmThemeTokens::nord());
    scope->follow(provider);
    // Following replaces the scope's own Nord tokens at once, without waiting for a change. The
    // provider is in system mode and the platform reads as light.
    EXPECT_EQ(scope->tokens(), VelmThemeTokens::defaultLight());
    provider.setUiScale(1.3);
    EXPECT_DOUBLE_EQ(scope->uiScale(), 1.3);
    PlatformAppearance::instance().setOverride(true);
    EXPECT_EQ(scope->tokens(), VelmThemeTokens::defaultDark());
    provider.setThemeMode(ThemeMode::light);
    // The platform is still overridden to dark here, so a light result shows that a fixed mode
    // wins over it.
    EXPECT_FALSE(scope->tokens().isDark());
    // Leaves no override behind for the tests that run after this one.
    PlatformAppearance::instance().setOverride(std::nullopt);
}

}  // namespace
}  // namespace velmora
