// The plugin screens' rules: starting values, field checks, market paging and search, toasts per
// operation and which homepage addresses are ever opened.
#include "widgets/plugins/plugin_logic.h"
#include "services/desktop_actions.h"
#include "support/main_window_fixture.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

namespace velmora {
namespace {

using namespace bindings;

// The braces zero the flags and limits, so a field starts optional and without bounds; a test then
// sets only what it is about.
SettingFieldSignal field(const QString& key, const QString& control = "text",
                         const QString& type = "string") {
    SettingFieldSignal f{};
    f.key = key;
    f.control = control;
    f.type = type;
    return f;
}

// One value comes back per declared field, in field order. A stored value wins over the default
// even if it is empty, and a toggle with neither starts as "false". The stored key "stray" belongs
// to no field and is dropped, which leaves three values.
TEST(PluginLogic, InitialValuesFollowStoredThenDefaultThenToggleFalse) {
    PluginInfoSignal plugin{};
    SettingFieldSignal withDefault = field("a");
    withDefault.defaultValue = "def";
    SettingFieldSignal toggle = field("t", "toggle");
    SettingFieldSignal storedEmpty = field("e");
    storedEmpty.defaultValue = "ignored";
    plugin.settingFields = {withDefault, toggle, storedEmpty};
    plugin.settingValues = {{"stray", "x"}, {"e", ""}};
    const QList<ConfigEntry> values = pluginInitialValues(plugin);
    ASSERT_EQ(values.size(), 3);
    EXPECT_EQ(values[0].key, "a");
    EXPECT_EQ(values[0].value, "def");
    EXPECT_EQ(values[1].value, "false");
    EXPECT_EQ(values[2].value, "");  // a stored empty value stays empty
}

TEST(PluginLogic, FieldChecksTable) {
    const S s = test::englishTexts();
    SettingFieldSignal required = field("r");
    required.required = true;
    SettingFieldSignal number = field("n", "number", "number");
    // The limits count only while their flags are set, so a limit of zero can be told from no
    // limit. Both ends are inclusive: "1" and "10" pass.
    number.hasMin = true;
    number.min = 1;
    number.hasMax = true;
    number.max = 10;
    // The type decides whether a value must be a number, not the control. This field takes "abc"
    // although its control is "number", while the text control with the number type below refuses
    // it.
    SettingFieldSignal numberControlOnly = field("c", "number", "string");
    SettingFieldSignal textNumber = field("tn", "text", "number");
    SettingFieldSignal pattern = field("p");
    pattern.pattern = "^[a-z]+$";
    // A pattern that does not compile is skipped, so a plugin's mistake can't block its own
    // settings form.
    SettingFieldSignal badPattern = field("bp");
    badPattern.pattern = "([unclosed";
    SettingFieldSignal select = field("s", "select");
    select.options = {{"v1", "Label one"}, {"v2", "Label two"}};
    SettingFieldSignal emptySelect = field("es", "select");

    // An empty error means the value is accepted. Blank text fails a required field, but an empty
    // optional number is fine. Numbers are read without outer spaces and may have an exponent:
    // "-2e1" is -20 and so falls below 1. A select compares with the option's value and not its
    // label, and one without options accepts anything.
    const struct {
        const SettingFieldSignal* f;
        const char* value;
        QString error;
    } cases[] = {
        {&required, "   ", s.pluginErrRequired()},
        {&required, "x", ""},
        {&number, "", ""},
        {&number, " 5 ", ""},
        {&number, "10", ""},
        {&number, "1", ""},
        {&number, "10.5", s.pluginErrMax("10")},
        {&number, "0.5", s.pluginErrMin("1")},
        {&number, "-2e1", s.pluginErrMin("1")},
        {&number, "abc", s.pluginErrNumber()},
        {&number, "5x", s.pluginErrNumber()},
        {&numberControlOnly, "abc", ""},
        {&textNumber, "abc", s.pluginErrNumber()},
        {&pattern, "abc", ""},
        {&pattern, "ABC", s.pluginErrPattern()},
        {&badPattern, "anything", ""},
        {&select, "v2", ""},
        {&select, "Label one", s.pluginErrSelect()},
        {&emptySelect, "whatever", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(validatePluginField(s, *c.f, QString::fromUtf8(c.value)), c.error)
            << c.f->key.toStdString() << " '" << c.value << "'";

    // A field with only a lower bound gets the "≥" form, one with both bounds gets a range, and
    // one with neither gets no hint.
    SettingFieldSignal lower = field("l", "number", "number");
    lower.hasMin = true;
    lower.min = 0.5;
    EXPECT_EQ(pluginRangeHint(number), QStringLiteral("1 – 10"));
    EXPECT_EQ(pluginRangeHint(lower), QStringLiteral("≥ 0.5"));
    EXPECT_EQ(pluginRangeHint(field("x")), "");
    // Numbers are shown in their shortest form: 0.1 without binary rounding digits and -3.0
    // without its fraction.
    EXPECT_EQ(trimPluginNumber(0.1), "0.1");
    EXPECT_EQ(trimPluginNumber(-3.0), "-3");
}

TEST(PluginLogic, CatastrophicPatternOnAHostileValueEnds) {
    const S s = test::englishTexts();
    SettingFieldSignal f = field("p");
    // The nested repeats can split a run of letters in very many ways: "aaa" already has four, and
    // each further letter doubles that. The "!" after the run keeps the end anchor from matching
    // there, which pushes the matcher to try them.
    f.pattern = "(a+)+$";
    const QString hostile = QString(40000, u'a') + u'!';
    QElapsedTimer timer;
    timer.start();
    const QString error = validatePluginField(s, f, hostile);
    // Either PCRE2 finds the match at the end or gives up; it never hangs.
    EXPECT_TRUE(error.isEmpty() || error == s.pluginErrPattern());
    SUCCEED() << timer.elapsed() << " ms";
}

TEST(PluginLogic, MarketSearchAndPaging) {
    // The entries have no author or tags, so a search test can add these to single entries and
    // know which one must match.
    auto entries = [](int n) {
        QList<MarketEntrySignal> list;
        for (int i = 0; i < n; ++i) {
            MarketEntrySignal e{};
            e.id = QStringLiteral("id%1").arg(i);
            e.name = QStringLiteral("Plugin %1").arg(i);
            list.append(e);
        }
        return list;
    };
    // The search box appears from nine entries on, or whenever there is a query. Otherwise a short
    // list would hide the box while its text still filters the entries.
    EXPECT_FALSE(marketView(entries(8), "", 50).showSearch);
    EXPECT_TRUE(marketView(entries(8), "x", 50).showSearch);
    EXPECT_TRUE(marketView(entries(9), "", 50).showSearch);

    const auto many = entries(120);
    // The last argument of marketView is how many entries to show at most; the rest is reported as
    // more. Of 120 entries, a limit of 50 leaves 70, and a limit of 150 shows all 120 and leaves
    // none.
    const struct {
        int count, shown, more;
    } pages[] = {{50, 50, 70}, {100, 100, 20}, {150, 120, 0}};
    for (const auto& p : pages) {
        const MarketView v = marketView(many, "", p.count);
        EXPECT_EQ(v.shown.size(), p.shown);
        EXPECT_EQ(v.more, p.more);
    }

    auto tagged = entries(3);
    tagged[1].tags = {"Video-Tools"};
    tagged[2].author = "someone";
    // The query is trimmed, ignores case and may match part of a tag. The view returns positions
    // in the list passed in, not copies of the entries, so the match here is 1.
    const MarketView byTag = marketView(tagged, "  VIDEO ", 50);
    EXPECT_EQ(byTag.shown, QList<int>{1});
    EXPECT_EQ(marketView(tagged, "SomeOne", 50).shown, QList<int>{2});
    EXPECT_TRUE(marketView(tagged, "nothing", 50).shown.isEmpty());
}

TEST(PluginLogic, ToastPerOperation) {
    const S s = test::englishTexts();
    // No title means no toast. Switching a plugin speaks up only on failure, and saving settings
    // is silent both ways. A failed operation without its own text gets the generic one. The error
    // "e" must turn up in the failure titles.
    const struct {
        const char* op;
        bool ok;
        std::optional<QString> title;
    } cases[] = {
        {"install", true, s.pluginOpInstallSuccess()},
        {"market_install", true, s.pluginOpInstallSuccess()},
        {"uninstall", true, s.pluginOpUninstallSuccess()},
        {"set_enabled", true, std::nullopt},
        {"save_settings", true, std::nullopt},
        {"install", false, s.pluginOpInstallFailed("e")},
        {"market_install", false, s.pluginOpInstallFailed("e")},
        {"uninstall", false, s.pluginOpUninstallFailed("e")},
        {"set_enabled", false, s.pluginOpEnabledFailed("e")},
        {"save_settings", false, std::nullopt},
        {"reload", false, s.pluginOpGenericFailed("e")},
    };
    for (const auto& c : cases) {
        const auto toast = pluginOpResultToast(s, PluginOpResult{c.op, "id", c.ok, "e", "", {}});
        // Presence is compared first, because the lines below read both optionals.
        ASSERT_EQ(toast.has_value(), c.title.has_value()) << c.op;
        if (!toast)
            continue;
        EXPECT_EQ(toast->title, *c.title);
        EXPECT_EQ(toast->variant, c.ok ? ToastVariant::primary : ToastVariant::destructive);
    }
    // An unknown component falls back to its id. An unknown withdrawal reason has no label at all,
    // and the reason is case-sensitive.
    EXPECT_EQ(pluginComponentDisplayName(s, "ytdlp"), s.componentsYtdlpTitle());
    EXPECT_EQ(pluginComponentDisplayName(s, "aria"), "aria");
    EXPECT_EQ(marketYankedLabel(s, "malicious"), s.marketYankedMalicious());
    EXPECT_FALSE(marketYankedLabel(s, "Malicious").has_value());
}

// Follows a developer folder from choose() through start(), which hands out the folder and begins
// the wait, to onResult(). Only a successful install clears the folder, and only if it is still
// the one that was sent.
TEST(PluginLogic, DevFolderStaysUntilTheEngineInstalledIt) {
    const struct {
        const char* name;
        std::optional<PluginOpResult> result;
        const char* chosenAfterSend;  // "" = the user chose nothing new
        QString folderAfter;
        bool waitingAfter;
    } cases[] = {
        {"refused", PluginOpResult{"install", "", false, "no manifest.json", "", {}}, "", "/dev/p",
         false},
        {"installed", PluginOpResult{"install", "p", true, "", "", {}}, "", "", false},
        {"other op", PluginOpResult{"uninstall", "q", true, "", "", {}}, "", "/dev/p", true},
        {"no answer yet", std::nullopt, "", "/dev/p", true},
        {"chosen anew", PluginOpResult{"install", "p", true, "", "", {}}, "/dev/q", "/dev/q",
         false},
    };
    // The "chosen anew" row shows why the sent folder matters: /dev/p is sent, /dev/q is chosen,
    // then the install succeeds. The wait ends, but /dev/q stays because it has not been
    // installed. A result for another operation leaves both folder and wait alone.
    for (const auto& c : cases) {
        DevFolderInstall dev;
        dev.choose("/dev/p");
        ASSERT_EQ(dev.start(), QString("/dev/p")) << c.name;
        if (*c.chosenAfterSend)
            dev.choose(c.chosenAfterSend);
        if (c.result)
            dev.onResult(*c.result);
        EXPECT_EQ(dev.folder(), c.folderAfter) << c.name;
        EXPECT_EQ(dev.waiting(), c.waitingAfter) << c.name;
    }
    DevFolderInstall none;
    // Without a chosen folder there is nothing to send, so start() returns no value.
    EXPECT_FALSE(none.start().has_value());
    // A result nobody waits for (a zip install) leaves a chosen folder alone.
    none.choose("/dev/p");
    none.onResult(PluginOpResult{"install", "z", true, "", "", {}});
    EXPECT_EQ(none.folder(), "/dev/p");
}

TEST(PluginLogic, OnlyWebAddressesWithAHostAreOpened) {
    QList<QUrl> opened;
    // The replacement records addresses instead of opening a browser. It refers to the local list,
    // so it must be taken out again before the test returns.
    setUrlOpenerForTests([&](const QUrl& url) { opened << url; });
    const struct {
        const char* address;
        bool opens;
    } cases[] = {{"https://example.org/plugin", true},
                 {"http://example.org", true},
                 {"HTTPS://Example.org", true},
                 {"file:///etc/passwd", false},
                 {"javascript:alert(1)", false},
                 {"https:///no-host", false},
                 {"https:", false},
                 {"", false},
                 {"example.org", false}};
    for (const auto& c : cases) {
        EXPECT_EQ(isWebAddress(c.address), c.opens) << c.address;
        EXPECT_EQ(openWebAddress(c.address), c.opens) << c.address;
    }
    setUrlOpenerForTests({});
    // Only the three accepted rows may have reached the opener; returning false after opening an
    // address would show up here.
    EXPECT_EQ(opened.size(), 3);
}

}  // namespace
}  // namespace velmora
