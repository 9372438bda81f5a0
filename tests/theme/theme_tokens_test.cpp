/*
 * Checks the token set as a value: how colours are read, how a theme file becomes tokens and is
 * written again, and what the built-in factories derive from an accent. Reading is forgiving field
 * by field, with the defaults of the file's appearance filling the gaps, but text that is not one
 * JSON object is refused. Equality and hash work on the values after clamping, which is what lets
 * an exported theme compare equal when read back.
 */
#include "theme/velm_theme_tokens.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <cmath>

namespace velmora {
namespace {

using Json = nlohmann::ordered_json;

TEST(ThemeColors, HexTextsParseAndPrint) {
    // Six digits get full alpha; eight carry the alpha first. One leading # is optional and outer
    // spaces are ignored, but the three-digit CSS form is refused. A number is refused even when
    // it is the right value: 4282090230 is 0xFF3B82F6.
    const std::pair<Json, std::optional<Argb>> cases[] = {
        {"#3B82F6", 0xFF3B82F6},      {"3b82f6", 0xFF3B82F6},    {"  #ff3b82f6 ", 0xFF3B82F6},
        {"#1a000000", 0x1A000000},    {"#fff", std::nullopt},    {"##3b82f6", std::nullopt},
        {"rgb(1,2,3)", std::nullopt}, {"#3b82g6", std::nullopt}, {4282090230u, std::nullopt},
        {nullptr, std::nullopt},
    };
    for (const auto& [value, expected] : cases) {
        EXPECT_EQ(VelmThemeTokens::tryParseHexColor(value), expected) << value.dump();
    }
    // Printing gives eight lower-case digits with the alpha first and no #, a form the parser
    // accepts.
    EXPECT_EQ(VelmThemeTokens::hexColor(0xFF3B82F6), "ff3b82f6");
    EXPECT_EQ(VelmThemeTokens::hexColor(0x1A000000), "1a000000");
    // The alpha is rounded, not cut: 0.08 * 255 = 20.4 gives 0x14, while 0.1 * 255 = 25.5 gives
    // 0x1A, where cutting would give 0x19. The colour's former alpha is replaced, not multiplied.
    EXPECT_EQ(withAlpha(0xFF000000, 0.08), 0x14000000u);
    EXPECT_EQ(withAlpha(0xFF000000, 0.1), 0x1A000000u);
    EXPECT_EQ(withAlpha(0xFF000000, 0.15), 0x26000000u);
    EXPECT_EQ(withAlpha(0xFF000000, 0.18), 0x2E000000u);
    EXPECT_EQ(withAlpha(0xFF123456, 0.5), 0x80123456u);
}

TEST(ThemeFile, EmptyObjectReadsAsDefaultLight) {
    const VelmThemeTokens t = VelmThemeTokens::fromJson(Json::object());
    EXPECT_EQ(t, VelmThemeTokens::defaultLight());
    EXPECT_EQ(t.name, "Default Light");
    EXPECT_EQ(t.accent, 0xFF3B82F6u);
    EXPECT_FALSE(t.author.has_value());
    EXPECT_TRUE(t.usesDefaultPalette());
    EXPECT_EQ(t.metrics, VelmMetricTokens());
}

TEST(ThemeFile, TextThatIsNotOneObjectIsRefused) {
    // Besides empty and broken text this covers valid JSON that is not an object, a second object
    // after the first, and a trailing comma.
    for (const char* text : {"", "[]", "\"dark\"", "{\"name\":", "{} {}", "{\"a\":1,}"}) {
        EXPECT_FALSE(VelmThemeTokens::fromThemeFile(QByteArray(text)).has_value()) << text;
    }
    // White space around the object is allowed, and the appearance alone is enough to pick the
    // full set of dark defaults.
    const auto file = VelmThemeTokens::fromThemeFile(QByteArray(R"( {"appearance":"dark"} )"));
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ(*file, VelmThemeTokens::defaultDark());
}

TEST(ThemeFile, OnlyTheExactTextDarkMeansDark) {
    EXPECT_TRUE(VelmThemeTokens::fromJson({{"appearance", "dark"}}).isDark());
    EXPECT_FALSE(VelmThemeTokens::fromJson({{"appearance", "Dark"}}).isDark());
    EXPECT_FALSE(VelmThemeTokens::fromJson({{"appearance", true}}).isDark());
    // A name of the wrong type falls back to the default name for the appearance. An empty string,
    // tested next, is a valid name and is kept.
    EXPECT_EQ(VelmThemeTokens::fromJson({{"appearance", "dark"}, {"name", 5}}).name,
              "Default Dark");
    EXPECT_EQ(VelmThemeTokens::fromJson({{"name", ""}}).name, "");
}

TEST(ThemeFile, WrongTypedGroupsKeepTheirDefaults) {
    const VelmThemeTokens arrayColors =
        VelmThemeTokens::fromJson(Json::parse(R"({"appearance":"dark","colors":[1,2]})"));
    EXPECT_EQ(arrayColors, VelmThemeTokens::defaultDark());

    // "surface" should be a group but is a string, so the whole group keeps its defaults. In
    // "text" only the faulty muted entry does, and the good ones beside it are still read.
    const VelmThemeTokens t = VelmThemeTokens::fromJson(Json::parse(
        R"({"colors":{"surface":"x","text":{"primary":"#010203","muted":5},"shadow":"#11223344"}})"));
    const VelmThemeTokens d = VelmThemeTokens::defaultLight();
    EXPECT_EQ(t.background, d.background);
    EXPECT_EQ(t.surface1, d.surface1);
    EXPECT_EQ(t.textPrimary, 0xFF010203u);
    EXPECT_EQ(t.textMuted, d.textMuted);
    EXPECT_EQ(t.shadow, 0x11223344u);
}

TEST(ThemeFile, SegmentPaletteRules) {
    // Forty distinct colours, each holding its own index, so that the last one kept shows where
    // the list was cut: index 31 is 0x1F.
    Json forty = Json::array();
    for (int i = 0; i < 40; ++i)
        forty.push_back(VelmThemeTokens::hexColor(0xFF000000 + i).toStdString());
    const auto read = [](const Json& palette) {
        return VelmThemeTokens::fromJson({{"colors", {{"segmentPalette", palette}}}});
    };
    const VelmThemeTokens cut = read(forty);
    ASSERT_EQ(cut.segmentPalette->size(), 32);
    EXPECT_EQ(cut.segmentPalette->at(31), 0xFF00001Fu);
    // A list with no usable colour counts as no palette. The same goes for an empty list and for a
    // single colour not put in a list.
    EXPECT_TRUE(read(Json::parse(R"(["nope", 3, null])")).usesDefaultPalette());
    EXPECT_TRUE(read(Json::array()).usesDefaultPalette());
    EXPECT_TRUE(read("#22c55e").usesDefaultPalette());
    const VelmThemeTokens one = read(Json::parse(R"(["#22c55e"])"));
    // One valid colour is enough for a palette of its own; it is not filled up from the default
    // one.
    EXPECT_EQ(*one.segmentPalette, QList<Argb>{0xFF22C55E});
}

TEST(ThemeFile, MetricsAreClampedWhenReadAndWritten) {
    // Radius 5000 is cut to 2000 and alpha -1 is raised to 0. The text "2" is not converted to a
    // number, so thin keeps its default of 1, while thick takes the 3 beside it.
    const VelmThemeTokens t = VelmThemeTokens::fromJson(Json::parse(
        R"({"metrics":{"radius":{"md":5000},"alpha":{"scrim":-1},"stroke":{"thin":"2","thick":3}}})"));
    EXPECT_EQ(t.metrics.radiusMd(), 2000.0);
    EXPECT_EQ(t.metrics.alphaScrim(), 0.0);
    EXPECT_EQ(t.metrics.strokeThin(), 1.0);
    EXPECT_EQ(t.metrics.strokeThick(), 3.0);
    const std::string text = t.toJson().dump();
    // The text is searched, not the parsed values, because only the text shows that whole numbers
    // are written with a decimal.
    EXPECT_NE(text.find(R"("md":2000.0)"), std::string::npos);
    EXPECT_NE(text.find(R"("pill":999.0)"), std::string::npos);
    EXPECT_NE(text.find(R"("subtle":0.08)"), std::string::npos);
    // Clamped values are what equality sees.
    EXPECT_EQ(VelmMetricTokens({.radiusMd = 5000}), VelmMetricTokens({.radiusMd = 2001}));
    // Both radii end up as 2000 and so compare equal; equal values must have equal hashes to work
    // as keys.
    EXPECT_EQ(VelmMetricTokens({.radiusMd = 5000}).hash(),
              VelmMetricTokens({.radiusMd = 2001}).hash());
}

TEST(ThemeFile, WrittenInTheFixedOrder) {
    VelmThemeTokens t = VelmThemeTokens::nord();
    // The author is optional and is written only when set, so it needs a value here for its place
    // in the order to show.
    t.author = "me";
    // Json is ordered_json, which keeps the order of insertion. The plain json type sorts its keys
    // and would hide a wrong order.
    const Json json = t.toJson();
    std::vector<std::string> top;
    for (const auto& [key, value] : json.items())
        top.push_back(key);
    EXPECT_EQ(top, (std::vector<std::string>{"name", "author", "appearance", "colors", "metrics",
                                             "schemaVersion"}));
    std::vector<std::string> groups;
    for (const auto& [key, value] : json["colors"].items())
        groups.push_back(key);
    EXPECT_EQ(groups,
              (std::vector<std::string>{"surface", "element", "text", "border", "accent", "input",
                                        "dialog", "switch", "shadow", "status", "segmentPalette"}));
    std::vector<std::string> metricGroups;
    for (const auto& [key, value] : json["metrics"].items())
        metricGroups.push_back(key);
    EXPECT_EQ(metricGroups, (std::vector<std::string>{"radius", "stroke", "spacing", "button",
                                                      "alpha", "mobile"}));
    EXPECT_EQ(json["colors"]["accent"]["color"], "ff88c0d0");
    EXPECT_EQ(json["schemaVersion"], 2);
    EXPECT_FALSE(VelmThemeTokens::nord().toJson().contains("author"));
}

TEST(ThemeFile, ExportedBuiltinReadsBackEqualWithAPaletteOfItsOwn) {
    // A function pointer carries no default arguments, so the accent has to be passed in the call.
    for (auto make : {&VelmThemeTokens::defaultDark, &VelmThemeTokens::warmLight}) {
        const VelmThemeTokens original = make(0xFF8B5CF6);
        Json json = original.toJson();
        const VelmThemeTokens back = VelmThemeTokens::fromJson(json);
        EXPECT_EQ(back, original);
        EXPECT_EQ(back.hash(), original.hash());
        // The export writes the default palette out in full. Read back, it has equal colours, so
        // the sets are equal, but it counts as the theme's own, and segment colours then follow it
        // instead of the accent.
        EXPECT_FALSE(back.usesDefaultPalette());
        // The version does not change how a file is read: an older number or none at all gives the
        // same tokens.
        json["schemaVersion"] = 1;
        EXPECT_EQ(VelmThemeTokens::fromJson(json), original);
        json.erase("schemaVersion");
        EXPECT_EQ(VelmThemeTokens::fromJson(json), original);
    }
}

// --- Built-in themes ---------------------------------------------------------------------------

TEST(BuiltinThemes, ForegroundFollowsTheAccentsLuminanceExceptInNord) {
    EXPECT_EQ(VelmThemeTokens::defaultLight(0xFF3B82F6).accentForeground, 0xFFFFFFFFu);
    EXPECT_EQ(VelmThemeTokens::defaultLight(0xFFF5F5F7).accentForeground, 0xFF09090Bu);
    EXPECT_EQ(VelmThemeTokens::defaultDark(0xFFF5F5F7).accentForeground, 0xFF09090Bu);
    // Nord keeps its own dark foreground both on a near-white accent and, on the next line, on a
    // dark navy one.
    EXPECT_EQ(VelmThemeTokens::nord(0xFFF5F5F7).accentForeground, 0xFF2E3440u);
    EXPECT_EQ(VelmThemeTokens::nord(0xFF000080).accentForeground, 0xFF2E3440u);
}

TEST(BuiltinThemes, HoverRaisesLightnessByAppearance) {
    const Argb accent = 0xFF3B82F6;
    const Hsl base = toHsl(accent);
    const Hsl dark = toHsl(VelmThemeTokens::midnightBlue(accent).accentHover);
    const Hsl light = toHsl(VelmThemeTokens::warmLight(accent).accentHover);
    // The hover colour is stored in 8-bit channels, so its lightness can be off by a rounding
    // step.
    EXPECT_NEAR(dark.lightness, base.lightness + 0.08, 1.0 / 255);
    EXPECT_NEAR(light.lightness, base.lightness + 0.06, 1.0 / 255);
    EXPECT_NEAR(dark.hue, base.hue, 1.0);
    // Already very light: clamped to white at the accent's own alpha.
    EXPECT_EQ(VelmThemeTokens::defaultDark(0x80F0F0F0).accentHover, 0x80FFFFFFu);   // l = 0.94
    // 0.96 + 0.06 = 1.02, which is clamped to 1 and so gives white.
    EXPECT_EQ(VelmThemeTokens::defaultLight(0xFFF5F5F5).accentHover, 0xFFFFFFFFu);  // l = 0.96
    // 0.92 + 0.06 = 0.98 stays below 1, so the result is not yet white.
    EXPECT_NE(VelmThemeTokens::defaultLight(0xFFEBEBEB).accentHover, 0xFFFFFFFFu);  // l = 0.92
}

TEST(BuiltinThemes, DerivedTokensFollowTheAccent) {
    const VelmThemeTokens midnight = VelmThemeTokens::midnightBlue();
    EXPECT_EQ(midnight.accent, 0xFF60A5FAu);
    // Here and in the next two lines the accent's RGB is kept and only the alpha differs: 0x26 is
    // 0.15, 0x2E is 0.18 and 0x14 is 0.08.
    EXPECT_EQ(midnight.accentBackground, 0x2660A5FAu);
    EXPECT_EQ(midnight.elementActive, 0x2E60A5FAu);
    EXPECT_EQ(midnight.inputFocusBackground, 0x1460A5FAu);
    const VelmThemeTokens warm = VelmThemeTokens::warmLight();
    EXPECT_EQ(warm.elementSelected, 0x1AE11D48u);
    // Warm Light focuses an input on opaque white, not on a tint of the accent as Midnight Blue
    // does.
    EXPECT_EQ(warm.inputFocusBackground, 0xFFFFFFFFu);
    EXPECT_EQ(warm.borderFocused, 0xFFE11D48u);
    EXPECT_EQ(VelmThemeTokens::defaultDark().textDisabled, 0x808E8E93u);
    EXPECT_EQ(VelmThemeTokens::nord().success, 0xFFA3BE8Cu);
    EXPECT_EQ(VelmThemeTokens::defaultDark().dialogBarrier, 0x40000000u);
}

TEST(BuiltinThemes, FactoriesArePureAndShareTheDefaultPalette) {
    const VelmThemeTokens a = VelmThemeTokens::nord(0xFF22C55E);
    const VelmThemeTokens b = VelmThemeTokens::nord(0xFF22C55E);
    EXPECT_EQ(a, b);
    // The palette is held through a pointer, so this checks that both sets refer to one list and
    // not merely to equal ones.
    EXPECT_EQ(a.segmentPalette, b.segmentPalette);
    EXPECT_TRUE(a.usesDefaultPalette());
    EXPECT_FALSE(a.author.has_value());
    EXPECT_NE(a, VelmThemeTokens::nord());
}

}  // namespace
}  // namespace velmora
