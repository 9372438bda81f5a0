/*
 * Answers text requests by key through the shared store, in the language code the accessor was
 * made for. The key list in `text_keys.def` is expanded twice: first into member functions, then
 * into the rows behind `textKeyList`. Generated members pass their key and named values to `r`,
 * which picks a singular key for a count of one and lets the store look up and fill the text.
 * Hand-written members build on these, choosing by a flag or by an id from the label tables.
 */
#include "i18n/s.h"

#include <QSet>

#include "bindings/message_codes.h"
#include "i18n/i18n_instance.h"

#include <array>
#include <utility>

namespace velmora {

S::S(std::shared_ptr<const I18nStore> store, QString localeCode)
    : store_(std::move(store)), localeCode_(std::move(localeCode)) {}

S S::of(const QString& code) {
    return of(I18nInstance::main().sharedStore(), code);
}

S S::of(std::shared_ptr<const I18nStore> store, const QString& code) {
    // Resolved in a statement of its own: inside the return, `store` could be moved from before
    // `resolve` is called on it.
    QString resolved = store->resolve(code);
    return S(std::move(store), std::move(resolved));
}

namespace {

// The count a text's noun agrees with: its "count", "n" or "total" placeholder.
const TextArg* countOf(const TextParams& params) {
    // The order of these names decides, not the order of the parameters: with total = 5 and n = 1
    // the count is n.
    for (const char* name : {"count", "n", "total"}) {
        for (const auto& [param, value] : params) {
            if (param == QLatin1StringView(name))
                return &value;
        }
    }
    return nullptr;
}

// A count of one reads the key's singular form ("1 link"), where the key list has one.
QString formFor(const QString& key, const TextParams& params) {
    // Built once from the key list. A key ending in "One" is a singular only if the rest is a key
    // too: "linkOne" counts when "link" is listed, and is an ordinary key otherwise.
    static const QSet<QString> singulars = [] {
        QSet<QString> all, keys;
        for (const TextKeyInfo& info : textKeyList())
            all.insert(info.key);
        for (const QString& key : all) {
            if (key.endsWith(QLatin1StringView("One")) && all.contains(key.chopped(3)))
                keys.insert(key);
        }
        return keys;
    }();
    const TextArg* count = countOf(params);
    // Compared as text, so the string "1" counts like the number 1, while 0, -1 and "01" keep the
    // base key.
    if (!count || count->text() != u"1")
        return key;
    const QString singular = key + QLatin1StringView("One");
    return singulars.contains(singular) ? singular : key;
}

}  // namespace

// The key list decides on the singular, not the table in use: where a language lacks the singular
// entry, the store falls back to the "en" one rather than to that language's own base text.
QString S::r(const QString& key, const TextParams& params) const {
    return store_->lookup(localeCode_, formFor(key, params), params);
}

// Splits at each comma and trims nothing, so spaces around commas become part of the words. The
// fixed words follow the translated ones, the same in each language.
QStringList S::words(const QString& key, std::initializer_list<const char*> fixed) const {
    QStringList list = r(key).split(u',');
    for (const char* word : fixed)
        list << QString::fromLatin1(word);
    return list;
}

QString S::plain(const char16_t* key) const {
    return r(QStringView(key).toString());
}

QString S::withArgs(const char16_t* key, std::initializer_list<NamedArg> args) const {
    TextParams params;
    params.reserve(args.size());
    for (const NamedArg& arg : args)
        params.emplace_back(QStringView(arg.name).toString(), arg.value);
    return r(QStringView(key).toString(), params);
}

// Each member's body is one call with literals: the texts are looked up out of line, which keeps
// this file of some two thousand members quick to compile.
#define VELM_NAME(n) u"" #n
#define VELM_ARG_I qint64
#define VELM_ARG_T const QString&
#define VELM_TEXT(key)                \
    QString S::key() const {          \
        return plain(VELM_NAME(key)); \
    }
#define VELM_TEXT_AS(member, key)     \
    QString S::member() const {       \
        return plain(VELM_NAME(key)); \
    }
// The parameter name doubles as the placeholder name, so it must match the braces in the texts: a
// parameter named size fills "{size}".
#define VELM_P1(key, t1, n1)                                    \
    QString S::key(VELM_ARG_##t1 n1) const {                    \
        return withArgs(VELM_NAME(key), {{VELM_NAME(n1), n1}}); \
    }
#define VELM_P2(key, t1, n1, t2, n2)                                                 \
    QString S::key(VELM_ARG_##t1 n1, VELM_ARG_##t2 n2) const {                       \
        return withArgs(VELM_NAME(key), {{VELM_NAME(n1), n1}, {VELM_NAME(n2), n2}}); \
    }
#define VELM_P3(key, t1, n1, t2, n2, t3, n3)                                              \
    QString S::key(VELM_ARG_##t1 n1, VELM_ARG_##t2 n2, VELM_ARG_##t3 n3) const {          \
        return withArgs(VELM_NAME(key),                                                   \
                        {{VELM_NAME(n1), n1}, {VELM_NAME(n2), n2}, {VELM_NAME(n3), n3}}); \
    }
#define VELM_P4(key, t1, n1, t2, n2, t3, n3, t4, n4)                                               \
    QString S::key(VELM_ARG_##t1 n1, VELM_ARG_##t2 n2, VELM_ARG_##t3 n3, VELM_ARG_##t4 n4) const { \
        return withArgs(                                                                           \
            VELM_NAME(key),                                                                        \
            {{VELM_NAME(n1), n1}, {VELM_NAME(n2), n2}, {VELM_NAME(n3), n3}, {VELM_NAME(n4), n4}}); \
    }
#define VELM_WORDS(key, ...)                                                 \
    QStringList S::key() const {                                             \
        return words(QStringView(VELM_NAME(key)).toString(), {__VA_ARGS__}); \
    }
#include "i18n/text_keys.def"
#undef VELM_ARG_I
#undef VELM_ARG_T

QString S::donateDate(qint64 y, qint64 m, qint64 d) const {
    // Month m sits at index m - 1, so 3 reads the third name. Both the number and the name are
    // passed on, and a text uses the one it needs.
    const QStringList months = monthNames().split(u',');
    // A month outside the list (bad input or a short table) shows as its number.
    const QString month = m >= 1 && m <= months.size() ? months.at(m - 1) : QString::number(m);
    return r(QStringLiteral("donateDate"), {{QStringLiteral("y"), y},
                                            {QStringLiteral("m"), m},
                                            {QStringLiteral("d"), d},
                                            {QStringLiteral("month"), month}});
}

QString S::donateBody(const QString& date) const {
    return r(QStringLiteral("donateBody"), {{QStringLiteral("date"), date},
                                            {QStringLiteral("releases"), 86},
                                            {QStringLiteral("commits"), 729}});
}

// Takes the same flag as `batchDeleteConfirmDesc`; a dialog has to pass one value to both, or
// title and description would contradict each other.
QString S::batchDeleteConfirmTitle(bool withFiles) const {
    return withFiles ? batchDeleteTaskAndFile() : batchDeleteTask();
}

QString S::batchDeleteConfirmDesc(qint64 count, bool withFiles) const {
    return withFiles ? batchDeleteConfirmDescWithFile(count)
                     : batchDeleteConfirmDescKeepFile(count);
}

QString S::deleteConfirmTitle(bool withFile) const {
    return withFile ? deleteTaskAndFile() : deleteTask();
}

QString S::deleteConfirmDesc(const QString& fileName, bool withFile) const {
    return withFile ? deleteConfirmDescWithFile(fileName) : deleteConfirmDescKeepFile(fileName);
}

namespace {

using Member = QString (S::*)() const;
// Holds a member pointer rather than a text, so that one table serves accessors of different
// languages.
struct Label {
    const char16_t* id;
    Member text;
};

// Ids are compared exactly, case included. An unlisted id is returned as it is, so a new one still
// shows something.
template <std::size_t N>
QString labelOf(const S& s, const std::array<Label, N>& table, const QString& id) {
    for (const Label& label : table) {
        if (id == QStringView(label.id))
            return (s.*label.text)();
    }
    return id;
}

// The size must equal the number of rows: with fewer rows the rest would hold null pointers, and
// an empty id would match one and call through it.
const std::array<Label, 9> kDoctorChecks{{
    {u"nmh_binary", &S::doctorCheckNmhBinary},
    {u"nmh_manifest", &S::doctorCheckNmhManifest},
    {u"nmh_browser", &S::doctorCheckNmhBrowser},
    {u"app_listener", &S::doctorCheckAppListener},
    {u"local_server", &S::doctorCheckLocalServer},
    {u"url_protocol", &S::doctorCheckUrlProtocol},
    {u"torrent_association", &S::doctorCheckTorrentAssociation},
    {u"log_dir", &S::doctorCheckLogDir},
    {u"ed2k_daemon", &S::doctorCheckEd2kDaemon},
}};

const std::array<Label, 8> kDoctorHints{{
    {u"reinstall_app", &S::doctorHintReinstallApp},
    {u"reregister_nmh", &S::doctorHintReregisterNmh},
    {u"restart_app", &S::doctorHintRestartApp},
    {u"enable_local_server", &S::doctorHintEnableLocalServer},
    {u"check_firewall", &S::doctorHintCheckFirewall},
    {u"enable_protocol", &S::doctorHintEnableProtocol},
    {u"protocol_claimed", &S::doctorHintProtocolClaimed},
    {u"check_disk", &S::doctorHintCheckDisk},
}};

const std::array<Label, 4> kDoctorLevels{{
    {u"ok", &S::doctorLevelOk},
    {u"warn", &S::doctorLevelWarn},
    {u"error", &S::doctorLevelError},
    {u"info", &S::doctorLevelInfo},
}};

const std::array<Label, 6> kWebhookEvents{{
    {u"task.created", &S::webhookEventCreated},
    {u"task.started", &S::webhookEventStarted},
    {u"task.completed", &S::webhookEventCompleted},
    {u"task.failed", &S::webhookEventFailed},
    {u"task.paused", &S::webhookEventPaused},
    {u"queue.drained", &S::webhookEventQueueDrained},
}};

}  // namespace

QString S::doctorCheckLabel(const QString& checkId) const {
    return labelOf(*this, kDoctorChecks, checkId);
}
QString S::doctorHintLabel(const QString& hintId) const {
    return labelOf(*this, kDoctorHints, hintId);
}
QString S::doctorLevelLabel(const QString& level) const {
    return labelOf(*this, kDoctorLevels, level);
}
QString S::webhookEventLabel(const QString& event) const {
    return labelOf(*this, kWebhookEvents, event);
}

// A text key, when there is one, wins over the ready-made label. With the label "A" and `system`,
// the result is "A", a spaced middle dot and the text of `taskRouteViaSystem`; with `none` it is
// just "A".
QString S::taskRouteLabel(const QString& route) const {
    const bindings::RouteLabelText text = bindings::describeRouteLabel(route);
    const QString label = text.textKey.isEmpty() ? text.label : r(text.textKey);
    switch (text.via) {
        case bindings::RouteLabelText::system:
            return label + QStringLiteral(" \u00B7 ") + taskRouteViaSystem();
        case bindings::RouteLabelText::manual:
            return label + QStringLiteral(" \u00B7 ") + taskRouteViaManual();
        case bindings::RouteLabelText::none:
            break;
    }
    return label;
}

// Errors that are not recognised pass through untranslated.
QString S::translateProxyTestError(const QString& error) const {
    return bindings::isTlsEndpointProxyError(error) ? proxyTestTlsEndpointHint() : error;
}

namespace {

// The key list as constant data, turned into TextKeyInfo once: placeholders comma-separated
// (a hand-written member's come quoted, as they stand in the key list).
struct KeyRow {
    const char16_t* key;
    TextKeyInfo::Kind kind;
    const char* placeholders;
};

// The second expansion of the key list. A VELM_TEXT_AS row records the key and drops the member
// name, since the list describes what the tables hold. Parameter names are joined at compile time:
// a and b become "a,b".
constexpr KeyRow kKeyRows[] = {
#define VELM_TEXT(key) {VELM_NAME(key), TextKeyInfo::Kind::Plain, ""},
#define VELM_TEXT_AS(member, key) VELM_TEXT(key)
#define VELM_P1(key, t1, n1) {VELM_NAME(key), TextKeyInfo::Kind::Parameterised, #n1},
#define VELM_P2(key, t1, n1, t2, n2) \
    {VELM_NAME(key), TextKeyInfo::Kind::Parameterised, #n1 "," #n2},
#define VELM_P3(key, t1, n1, t2, n2, t3, n3) \
    {VELM_NAME(key), TextKeyInfo::Kind::Parameterised, #n1 "," #n2 "," #n3},
#define VELM_P4(key, t1, n1, t2, n2, t3, n3, t4, n4) \
    {VELM_NAME(key), TextKeyInfo::Kind::Parameterised, #n1 "," #n2 "," #n3 "," #n4},
#define VELM_WORDS(key, ...) {VELM_NAME(key), TextKeyInfo::Kind::Words, ""},
#define VELM_OWN(key, ...) {VELM_NAME(key), TextKeyInfo::Kind::Parameterised, #__VA_ARGS__},
#include "i18n/text_keys.def"
};

}  // namespace

const std::vector<TextKeyInfo>& textKeyList() {
    static const std::vector<TextKeyInfo> list = [] {
        std::vector<TextKeyInfo> keys;
        keys.reserve(std::size(kKeyRows));
        for (const KeyRow& row : kKeyRows) {
            QString names = QString::fromLatin1(row.placeholders);
            // A hand-written member's `"a", "b"` becomes `a,b` here, the form the generated rows
            // already have.
            names.remove(u'"').remove(u' ');
            // Splitting an empty string would give a list with one empty name, hence the explicit
            // empty list.
            keys.push_back({QStringView(row.key).toString(), row.kind,
                            names.isEmpty() ? QStringList() : names.split(u',')});
        }
        return keys;
    }();
    return list;
}

}  // namespace velmora
