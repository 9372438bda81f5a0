// S: the text accessor of one language. One member per text key, named like the key (the key
// "auto" is `auto_`), generated from the key list in text_keys.def, plus a few members that pick
// a key or a label for an identifier. No cache: every member reads the tables when called, so an
// S made before the tables loaded shows the loaded texts once they are there.
#pragma once

#include "i18n/i18n_store.h"

#include <QString>
#include <QStringList>

#include <initializer_list>
#include <memory>
#include <vector>

namespace velmora {

class S {
public:
    // An accessor over the main UI instance's tables; its code is `resolve(code)`.
    static S of(const QString& code);
    // An accessor over the given tables (another UI instance's).
    static S of(std::shared_ptr<const I18nStore> store, const QString& code);

    const QString& localeCode() const { return localeCode_; }

#define VELM_ARG_I qint64
#define VELM_ARG_T const QString&
#define VELM_TEXT(key) QString key() const;
#define VELM_TEXT_AS(member, key) QString member() const;
#define VELM_P1(key, t1, n1) QString key(VELM_ARG_##t1 n1) const;
#define VELM_P2(key, t1, n1, t2, n2) QString key(VELM_ARG_##t1 n1, VELM_ARG_##t2 n2) const;
#define VELM_P3(key, t1, n1, t2, n2, t3, n3) \
    QString key(VELM_ARG_##t1 n1, VELM_ARG_##t2 n2, VELM_ARG_##t3 n3) const;
#define VELM_P4(key, t1, n1, t2, n2, t3, n3, t4, n4) \
    QString key(VELM_ARG_##t1 n1, VELM_ARG_##t2 n2, VELM_ARG_##t3 n3, VELM_ARG_##t4 n4) const;
#define VELM_WORDS(key, ...) QStringList key() const;
#include "i18n/text_keys.def"
#undef VELM_ARG_I
#undef VELM_ARG_T

    // Keys whose members fill some placeholders themselves.
    // y, m, d: year, month 1..12, day; the month's name comes from monthNames.
    QString donateDate(qint64 y, qint64 m, qint64 d) const;
    QString donateBody(const QString& date) const;

    // Choosing and labelling members.
    QString batchDeleteConfirmTitle(bool withFiles) const;
    QString batchDeleteConfirmDesc(qint64 count, bool withFiles) const;
    QString deleteConfirmTitle(bool withFile) const;
    QString deleteConfirmDesc(const QString& fileName, bool withFile) const;
    // Diagnostics check, hint and level ids, webhook event names: their label, else the id.
    QString doctorCheckLabel(const QString& checkId) const;
    QString doctorHintLabel(const QString& hintId) const;
    QString doctorLevelLabel(const QString& level) const;
    QString webhookEventLabel(const QString& event) const;
    // "proxy:sampled:system" -> "<proxy sampled> · <via system>"; unknown routes stay as they are.
    QString taskRouteLabel(const QString& route) const;
    // The one proxy-test error that has a friendlier hint; other errors unchanged.
    QString translateProxyTestError(const QString& error) const;

private:
    S(std::shared_ptr<const I18nStore> store, QString localeCode);

    QString r(const QString& key, const TextParams& params = {}) const;
    struct NamedArg {
        const char16_t* name;
        TextArg value;
    };
    QString plain(const char16_t* key) const;
    QString withArgs(const char16_t* key, std::initializer_list<NamedArg> args) const;
    QStringList words(const QString& key, std::initializer_list<const char*> fixed) const;

    std::shared_ptr<const I18nStore> store_;
    QString localeCode_;
};

// The key list, for checks of the translation files.
struct TextKeyInfo {
    enum class Kind { Plain, Parameterised, Words };
    QString key;
    Kind kind;
    QStringList placeholders;  // in argument order
};
const std::vector<TextKeyInfo>& textKeyList();

}  // namespace velmora
