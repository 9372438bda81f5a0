#include "base/kv_store.h"
#include "i18n/i18n_instance.h"
#include "i18n/locale_provider.h"
#include "i18n/locale_scope.h"

#include "i18n_fixture.h"

#include <QSignalSpy>
#include <QWidget>

#include <gtest/gtest.h>

namespace velmora {
namespace {

using testing::memoryAssets;

class LocaleTest : public ::testing::Test {
protected:
    void SetUp() override {
        I18nInstance::resetMainForTests();
        resetLocaleNotifierForTests();
        KvStore::resetForTests();
        KvStore::instance().init();
        setSystemLocaleIdentifierForTests("de_DE");
    }
    void TearDown() override {
        setSystemLocaleIdentifierForTests({});
        resetLocaleNotifierForTests();
        I18nInstance::resetMainForTests();
    }
    static void loadMain(std::map<QString, QByteArray> files) {
        I18nStore::main().load(memoryAssets(std::move(files)));
    }
    static void loadEnZhDe() {
        loadMain({{"assets/i18n/en.json", R"({"cancel": "Cancel"})"},
                  {"assets/i18n/zh.json", R"({"cancel": "取消"})"},
                  {"assets/i18n/de.json", R"({"cancel": "Abbrechen"})"}});
    }
    static std::optional<QString> stored() {
        return KvStore::instance().getString(QStringLiteral("app_locale"));
    }
};

TEST_F(LocaleTest, FirstReadFollowsTheSystem) {
    loadEnZhDe();
    EXPECT_EQ(currentLocale(), "de");
    EXPECT_EQ(currentS().cancel(), "Abbrechen");
}

TEST_F(LocaleTest, InitAppliesAStoredChoiceSilently) {
    loadEnZhDe();
    struct Case {
        std::optional<QString> stored;
        const char* choice;
        const char* inForce;
    } cases[] = {
        {std::nullopt, "system", "de"},  {QString("system"), "system", "de"},
        {QString("zh"), "zh", "zh"},     {QString("ZH"), "system", "de"},  // exact match only
        {QString("fr"), "system", "de"},
    };
    for (const Case& c : cases) {
        KvStore::resetForTests();
        KvStore::instance().init();
        if (c.stored)
            KvStore::instance().setString(QStringLiteral("app_locale"), *c.stored);
        LocaleNotifier notifier;
        QSignalSpy spy(&notifier, &LocaleNotifier::changed);
        notifier.init();
        EXPECT_EQ(notifier.locale(), c.choice);
        EXPECT_EQ(currentLocale(), c.inForce);
        EXPECT_EQ(currentS().localeCode(), c.inForce);
        EXPECT_EQ(spy.count(), 0);
        EXPECT_EQ(stored(), c.stored);
    }
}

TEST_F(LocaleTest, InitAcceptsZhWithoutTables) {
    KvStore::instance().setString(QStringLiteral("app_locale"), "zh");
    LocaleNotifier notifier;
    notifier.init();
    EXPECT_EQ(notifier.locale(), "zh");
    EXPECT_EQ(currentLocale(), "zh");
}

TEST_F(LocaleTest, SetLocaleAppliesNotifiesAndStores) {
    loadEnZhDe();
    LocaleNotifier notifier;
    notifier.init();
    QSignalSpy spy(&notifier, &LocaleNotifier::changed);
    QString seenInListener;
    QObject::connect(&notifier, &LocaleNotifier::changed,
                     [&] { seenInListener = currentLocale(); });

    notifier.setLocale("zh");
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(seenInListener, "zh");  // in force before listeners run
    EXPECT_EQ(currentS().cancel(), "取消");
    EXPECT_EQ(stored(), "zh");

    notifier.setLocale("zh");
    EXPECT_EQ(spy.count(), 1);

    notifier.setLocale("pt_BR");  // not available: stored as given, in force resolved
    EXPECT_EQ(notifier.locale(), "pt_BR");
    EXPECT_EQ(stored(), "pt_BR");
    EXPECT_EQ(currentLocale(), "en");

    notifier.setLocale("system");
    EXPECT_EQ(currentLocale(), "de");
    EXPECT_EQ(spy.count(), 3);
}

TEST_F(LocaleTest, NotifierIsPublishedOnce) {
    EXPECT_EQ(localeNotifier(), nullptr);
    LocaleNotifier notifier;
    publishLocaleNotifier(&notifier);
    EXPECT_EQ(localeNotifier(), &notifier);
}

TEST_F(LocaleTest, ScopeHandsDownItsStringsAndRebuildsOnCodeChange) {
    loadEnZhDe();
    QWidget window;
    auto* child = new QWidget(&window);
    auto* scope = new LocaleScope(S::of("en"), &window);
    EXPECT_EQ(LocaleScope::of(child).cancel(), "Cancel");

    int rebuilds = 0;
    EXPECT_TRUE(LocaleScope::watch(child, [&] { ++rebuilds; }));
    scope->setStrings(S::of("en_US"));  // same code: nothing to rebuild
    EXPECT_EQ(rebuilds, 0);
    scope->setStrings(S::of("zh"));
    EXPECT_EQ(rebuilds, 1);
    EXPECT_EQ(LocaleScope::of(child).cancel(), "取消");

    delete child;  // a dead dependent is not called
    scope->setStrings(S::of("de"));
    EXPECT_EQ(rebuilds, 1);
}

TEST_F(LocaleTest, WithoutScopeOfGivesCurrentSAndWatchRegistersNothing) {
    loadEnZhDe();
    I18nInstance::main().setCurrent("zh");
    QWidget lone;
    EXPECT_EQ(LocaleScope::of(&lone).localeCode(), "zh");
    EXPECT_FALSE(LocaleScope::watch(&lone, [] {}));
}

// The quick popup is a second UI instance in the same thread: its tables and its language in
// force never touch the main instance's.
TEST_F(LocaleTest, SecondInstanceKeepsItsOwnTablesAndLanguage) {
    loadEnZhDe();
    LocaleNotifier notifier;
    notifier.init();
    notifier.setLocale("de");

    QWidget popupWindow;
    auto* popup = new I18nInstance(&popupWindow);
    popup->store().load(memoryAssets({{"assets/i18n/en.json", R"({"cancel": "Cancel!"})"},
                                      {"assets/i18n/zh.json", R"({"cancel": "取消!"})"}}));
    popup->setCurrent("zh");
    auto* field = new QWidget(&popupWindow);

    EXPECT_EQ(&I18nInstance::of(field), popup);
    EXPECT_EQ(currentS(field).cancel(), "取消!");
    EXPECT_EQ(currentLocale(field), "zh");
    EXPECT_EQ(LocaleScope::of(field).cancel(), "取消!");

    EXPECT_EQ(currentLocale(), "de");
    EXPECT_EQ(currentS().cancel(), "Abbrechen");
    EXPECT_EQ(I18nStore::main().available(), QStringList({"en", "zh", "de"}));
    EXPECT_EQ(popup->store().available(), QStringList({"en", "zh"}));

    QWidget mainWindow;
    EXPECT_EQ(&I18nInstance::of(&mainWindow), &I18nInstance::main());
}

TEST_F(LocaleTest, PopupSetsItsCodeAsReceived) {
    I18nInstance popup;
    popup.setCurrent("zh_CN");
    EXPECT_EQ(popup.currentLocale(), "zh_CN");
    EXPECT_EQ(popup.currentS().localeCode(), "zh");
}

}  // namespace
}  // namespace velmora
