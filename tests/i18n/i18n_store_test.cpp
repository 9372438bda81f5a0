/*
 * Loads translation tables from in-memory files and checks what the store makes of them. Loading
 * settles which language codes are available and logs the outcome, so a LogCapture has to exist
 * before the load. Lookup tries the requested language, then English, then returns the key itself.
 * Placeholders are filled by fill(), and resolve() maps a requested locale name onto an available
 * code.
 */
#include "i18n/i18n_store.h"

#include "i18n_fixture.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

using test::LogCapture;
using testing::memoryAssets;

I18nStore loaded(std::map<QString, QByteArray> files) {
    I18nStore store;
    store.load(memoryAssets(std::move(files)));
    return store;
}

TEST(I18nStoreLoad, NoFilesKeepsDefaultsAndLogs) {
    LogCapture log;
    // The file lies outside assets/i18n, so it is not counted. With no table loaded, the list
    // stays at the default en and zh.
    I18nStore store = loaded({{"assets/other/x.json", "{}"}});
    EXPECT_EQ(store.available(), QStringList({"en", "zh"}));
    EXPECT_EQ(store.lookup("en", "cancel"), "cancel");
    EXPECT_TRUE(log.contains("[I18nStore] loaded 0 locales: [en, zh]"));
}

TEST(I18nStoreLoad, OrdersEnZhThenOthersAndLowerCasesCodes) {
    LogCapture log;
    // Codes come from the path below assets/i18n in lower case, so a subfolder becomes part of the
    // code: sub/pt-BR.json gives sub/pt-br. The text file is ignored. After en and zh the order is
    // alphabetical.
    I18nStore store = loaded({{"assets/i18n/ja.json", "{}"},
                              {"assets/i18n/de.json", "{}"},
                              {"assets/i18n/zh.json", "{}"},
                              {"assets/i18n/EN.json", "{}"},
                              {"assets/i18n/sub/pt-BR.json", "{}"},
                              {"assets/i18n/notes.txt", "x"}});
    EXPECT_EQ(store.available(), QStringList({"en", "zh", "de", "ja", "sub/pt-br"}));
    EXPECT_TRUE(log.contains("loaded 5 locales: [en, zh, de, ja, sub/pt-br]"));
}

// A file must be one object holding only strings. In the "number" case the valid "a" is lost along
// with the bad "b".
TEST(I18nStoreLoad, BadFileIsSkippedWhole) {
    const std::pair<const char*, QByteArray> bad[] = {
        {"number", R"({"a": "x", "b": 1})"}, {"null", R"({"a": null})"}, {"array", R"(["a"])"},
        {"nested", R"({"a": {"b": "c"}})"},  {"broken", R"({"a": )"},    {"bool", R"({"a": true})"},
    };
    for (const auto& [name, content] : bad) {
        SCOPED_TRACE(name);
        LogCapture log;
        I18nStore store =
            loaded({{"assets/i18n/en.json", R"({"a": "A"})"}, {"assets/i18n/fr.json", content}});
        // The default zh is gone as well: once a table has loaded, only loaded codes are listed.
        EXPECT_EQ(store.available(), QStringList({"en"}));
        EXPECT_FALSE(store.hasTable("fr"));
        EXPECT_TRUE(log.contains("[I18nStore] ERROR: failed to load assets/i18n/fr.json"));
        EXPECT_EQ(store.lookup("en", "a"), "A");
    }
}

TEST(I18nStoreLoad, UnreadableAssetListIsLoggedAndDefaultsStay) {
    LogCapture log;
    I18nStore store;
    // The exception from listing the assets is caught inside load() and only logged, so the caller
    // sees no failure.
    store.load(AssetSource{[]() -> QStringList { throw std::runtime_error("gone"); },
                           [](const QString&) { return QByteArray(); }});
    EXPECT_EQ(store.available(), QStringList({"en", "zh"}));
    EXPECT_TRUE(log.contains("[I18nStore] ERROR: i18n load failed"));
    EXPECT_TRUE(log.contains("exception: gone"));
}

TEST(I18nStoreLookup, FallsBackToEnglishThenKey) {
    I18nStore store =
        loaded({{"assets/i18n/en.json", R"({"both": "Both", "enOnly": "English", "empty": "E"})"},
                {"assets/i18n/zh.json", R"({"both": "双", "empty": "", "blank": ""})"}});
    // An empty text counts as missing. For zh, "empty" falls back to the English "E", while
    // "blank" has no English text and comes back as the key. The unknown code xx goes straight to
    // English.
    struct Case {
        const char* code;
        const char* key;
        const char* expected;
    } cases[] = {
        {"zh", "both", "双"},     {"zh", "enOnly", "English"},  {"zh", "empty", "E"},
        {"zh", "blank", "blank"}, {"zh", "missing", "missing"}, {"xx", "both", "Both"},
        {"en", "blank", "blank"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(store.lookup(c.code, c.key), c.expected) << c.code << " " << c.key;
    }
}

TEST(I18nStoreFill, FillsPlaceholders) {
    struct Case {
        const char* text;
        TextParams params;
        const char* expected;
    } cases[] = {
        {"{count} of {count}", {{"count", 3}}, "3 of 3"},
        {"{count} files, {size}", {{"count", 2}}, "2 files, {size}"},
        {"no placeholder", {{"n", 1}}, "no placeholder"},
        {"{n}", {{"n", qint64(-12345678901)}}, "-12345678901"},
        {"{n}", {{"n", nullptr}}, "null"},
        {"{{n}}", {{"n", 7}}, "{7}"},
        {"{a{b}", {{"b", "x"}}, "{ax"},
        {"{open", {{"open", "x"}}, "{open"},
        {"{a}{b}", {{"a", "B"}, {"b", "2"}}, "B2"},
        // Values are never scanned again, whatever their order.
        {"{a} {b}", {{"a", "{b}"}, {"b", "x"}}, "{b} x"},
        {"{a} {b}", {{"a", "x"}, {"b", "{a}"}}, "x {a}"},
        {"{name}", {{"name", "{name}"}}, "{name}"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(I18nStore::fill(c.text, c.params), c.expected) << c.text;
    }
}

TEST(I18nStoreLookup, FillsTheFallbackKeyToo) {
    I18nStore store;
    // Parameters given with an untranslated key do no harm: without a placeholder in it, the key
    // comes back unchanged.
    EXPECT_EQ(store.lookup("en", "missingKey", {{"n", 1}}), "missingKey");
}

TEST(I18nStoreResolve, MapsRequestsOntoAvailableCodes) {
    I18nStore store = loaded({{"assets/i18n/en.json", "{}"},
                              {"assets/i18n/zh.json", "{}"},
                              {"assets/i18n/pt-br.json", "{}"},
                              {"assets/i18n/pt-pt.json", "{}"},
                              {"assets/i18n/sr-latn.json", "{}"}});
    struct Case {
        const char* requested;
        const char* expected;
    } cases[] = {
        {"zh_CN", "zh"},      {"EN", "en"},       {"", "en"},         {"fr_FR", "en"},
        {"pt", "pt-br"},      {"pt_PT", "pt-pt"}, {"PT-AO", "pt-br"}, {"sr_Latn_RS", "sr-latn"},
        {"zh-Hans-CN", "zh"}, {"C", "en"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(store.resolve(c.requested), c.expected) << c.requested;
}

TEST(I18nStoreResolve, WithoutTablesUsesTheDefaultList) {
    // This store was never loaded, so requests are matched against the default en and zh.
    I18nStore store;
    EXPECT_EQ(store.resolve("zh_TW"), "zh");
    EXPECT_EQ(store.resolve("de"), "en");
}

TEST(I18nStoreNativeName, ReadsTheLanguagesOwnTableOnly) {
    I18nStore store = loaded({{"assets/i18n/en.json", R"({"languageNativeName": "English"})"},
                              {"assets/i18n/zh.json", R"({"languageNativeName": ""})"},
                              {"assets/i18n/de.json", R"({"x": "y"})"}});
    EXPECT_EQ(store.nativeName("en"), "English");
    // An empty name, a table without the key and a missing table each give back the code. English
    // is not used as a fallback here, or de would be shown as "English".
    EXPECT_EQ(store.nativeName("zh"), "zh");
    EXPECT_EQ(store.nativeName("de"), "de");
    EXPECT_EQ(store.nativeName("fr"), "fr");
}

}  // namespace
}  // namespace velmora
