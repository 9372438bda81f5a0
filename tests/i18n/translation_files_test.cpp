// The shipped translation files must carry exactly the key list, with the placeholders of every
// parameterised key.
#include "i18n/s.h"

#include <QFile>
#include <QLocale>
#include <QRegularExpression>
#include <QSet>

#include "i18n_fixture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace velmora {
namespace {

using Kind = TextKeyInfo::Kind;

std::map<QString, QString> readTable(const QString& code) {
    QFile file(QStringLiteral(":/assets/i18n/%1.json").arg(code));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    const auto json = nlohmann::ordered_json::parse(bytes.begin(), bytes.end());
    std::map<QString, QString> table;
    for (const auto& [key, value] : json.items()) {
        table[QString::fromStdString(key)] = QString::fromStdString(value.get<std::string>());
    }
    return table;
}

QSet<QString> placeholdersIn(const QString& text) {
    static const QRegularExpression re(QStringLiteral("\\{([A-Za-z]+)\\}"));
    QSet<QString> names;
    for (const auto& m : re.globalMatch(text))
        names.insert(m.captured(1));
    return names;
}

TEST(TextKeyList, HasEveryKeyOnceInOrder) {
    const auto& keys = textKeyList();
    ASSERT_EQ(keys.size(), 1701u);
    std::map<Kind, int> counts;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        ++counts[keys[i].kind];
        if (i > 0) {
            EXPECT_LT(keys[i - 1].key, keys[i].key);
        }
    }
    EXPECT_EQ(counts[Kind::Plain], 1401);
    EXPECT_EQ(counts[Kind::Parameterised], 262);
    EXPECT_EQ(counts[Kind::Words], 38);
}

class TranslationFile : public ::testing::TestWithParam<const char*> {};

TEST_P(TranslationFile, HasExactlyTheKeyList) {
    const auto table = readTable(GetParam());
    ASSERT_FALSE(table.empty());
    std::set<QString> expected{QStringLiteral("languageNativeName")};
    for (const auto& info : textKeyList())
        expected.insert(info.key);
    std::set<QString> actual;
    for (const auto& [key, text] : table)
        actual.insert(key);
    std::vector<QString> missing, extra;
    std::set_difference(expected.begin(), expected.end(), actual.begin(), actual.end(),
                        std::back_inserter(missing));
    std::set_difference(actual.begin(), actual.end(), expected.begin(), expected.end(),
                        std::back_inserter(extra));
    EXPECT_TRUE(missing.empty()) << "missing: " << missing.size() << ", first "
                                 << qPrintable(missing.empty() ? QString() : missing.front());
    EXPECT_TRUE(extra.empty()) << "extra: "
                               << qPrintable(extra.empty() ? QString() : extra.front());
    for (const auto& [key, text] : table) {
        EXPECT_FALSE(text.trimmed().isEmpty()) << qPrintable(key);
        EXPECT_NE(text, key) << "left as its key: " << qPrintable(key);
    }
}

TEST_P(TranslationFile, ParameterisedKeysCarryTheirPlaceholders) {
    const auto table = readTable(GetParam());
    for (const auto& info : textKeyList()) {
        if (info.kind != Kind::Parameterised)
            continue;
        const auto it = table.find(info.key);
        if (it == table.end())
            continue;  // reported by HasExactlyTheKeyList
        const QSet<QString> used = placeholdersIn(it->second);
        const QSet<QString> allowed(info.placeholders.begin(), info.placeholders.end());
        EXPECT_TRUE(allowed.contains(used)) << qPrintable(info.key + ": " + it->second);
        if (info.key == u"donateDate") {
            // The month shows either as its name or as its number.
            EXPECT_TRUE(used.contains("y") && used.contains("d") &&
                        (used.contains("month") || used.contains("m")))
                << qPrintable(it->second);
        } else {
            EXPECT_EQ(used, allowed) << qPrintable(info.key + ": " + it->second);
        }
    }
}

TEST_P(TranslationFile, ListsHaveTheirLength) {
    const auto table = readTable(GetParam());
    EXPECT_EQ(table.at("monthNames").split(u',').size(), 12);
    EXPECT_EQ(table.at("weekdaysShort").split(u',').size(), 7);
}

// Schedule chip i stands for bit i of the days mask, which the engine reads as Monday (0) to
// Sunday (6): every language lists the days from Monday.
TEST_P(TranslationFile, WeekdaysStartOnMonday) {
    const auto table = readTable(GetParam());
    const QStringList names = table.at("weekdaysShort").split(u',');
    ASSERT_EQ(names.size(), 7);
    const QLocale locale(QString::fromLatin1(GetParam()));
    for (int i = 0; i < names.size(); ++i) {
        EXPECT_TRUE(locale.standaloneDayName(i + 1, QLocale::LongFormat).contains(names[i]))
            << GetParam() << ": name " << i << " is " << names[i].toStdString();
    }
}

TEST(TranslationFiles, LoadThroughTheStore) {
    I18nStore store;
    store.load();
    EXPECT_EQ(store.available().mid(0, 2), QStringList({"en", "zh"}));
    EXPECT_EQ(store.nativeName("en"), "English");
    EXPECT_EQ(store.nativeName("zh"), "简体中文");
}

TEST(TranslationFiles, CountsOfOneReadTheSingularInEnglishOnly) {
    auto store = std::make_shared<I18nStore>();
    store->load();
    const S en = S::of(store, "en");
    const S zh = S::of(store, "zh");
    EXPECT_EQ(en.urlCount(1), "1 link");
    EXPECT_EQ(en.urlCount(2), "2 links");
    EXPECT_EQ(en.urlCount(11), "11 links");
    EXPECT_EQ(en.statusScopeSummary(1, "5.0 MB"), "1 task · 5.0 MB");
    EXPECT_EQ(en.statusScopeSummary(0, "0 B"), "0 tasks · 0 B");
    EXPECT_EQ(en.groupItemsCount(1), "1 file");
    EXPECT_EQ(en.detailSegsSummary(1, 1), "1 segment, 1 active");
    EXPECT_EQ(en.boostBannerActive("a.iso", 1), "Boosting a.iso · 1 other task paused");
    // Chinese has one form.
    EXPECT_EQ(zh.urlCount(1), zh.urlCount(2).replace(u'2', u'1'));
    // Every singular key has its plural beside it, with the same placeholders.
    std::map<QString, QStringList> placeholders;
    for (const auto& info : textKeyList())
        placeholders[info.key] = info.placeholders;
    for (const auto& [key, names] : placeholders) {
        if (!key.endsWith(u"One") || !placeholders.count(key.chopped(3)))
            continue;
        EXPECT_EQ(names, placeholders[key.chopped(3)]) << qPrintable(key);
    }
}

INSTANTIATE_TEST_SUITE_P(Shipped, TranslationFile, ::testing::Values("en", "zh"));

}  // namespace
}  // namespace velmora
