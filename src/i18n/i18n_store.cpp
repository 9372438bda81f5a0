/*
 * Turns the shipped JSON files into one key-to-text table per language code and answers look-ups
 * from them. `load` lists the asset paths, parses each matching file and rebuilds the sorted list
 * of codes on offer. `resolve` picks a code from that list, and `lookup` then reads the table of
 * the code, falls back to "en" and fills placeholders. Loading has to come before resolving, since
 * until then just the two default codes can match.
 */
#include "i18n/i18n_store.h"

#include "base/log.h"
#include "i18n/i18n_instance.h"

#include <QDirIterator>
#include <QFile>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <stdexcept>

namespace velmora {

namespace {

const QString kTag = QStringLiteral("I18nStore");
const QString kPrefix = QStringLiteral("assets/i18n/");
const QString kSuffix = QStringLiteral(".json");

int rank(const QString& code) {
    if (code == u"en")
        return 0;
    if (code == u"zh")
        return 1;
    return 2;
}

QString languagePart(const QString& code) {
    const qsizetype dash = code.indexOf(u'-');
    return dash < 0 ? code : code.left(dash);
}

// Throws on malformed JSON, a top level that is no object or a value that is no text, so a table
// is returned whole or not at all.
QHash<QString, QString> parseTable(const QByteArray& bytes) {
    const auto json = nlohmann::ordered_json::parse(bytes.begin(), bytes.end());
    if (!json.is_object())
        throw std::runtime_error("top level is not an object");
    QHash<QString, QString> table;
    table.reserve(static_cast<qsizetype>(json.size()));
    for (const auto& [key, value] : json.items()) {
        if (!value.is_string())
            throw std::runtime_error("value of " + key + " is not a string");
        table.insert(QString::fromStdString(key),
                     QString::fromStdString(value.get_ref<const std::string&>()));
    }
    return table;
}

}  // namespace

AssetSource AssetSource::resources() {
    return AssetSource{[] {
                           QStringList paths;
                           QDirIterator it(QStringLiteral(":/assets"), QDir::Files,
                                           QDirIterator::Subdirectories);
                           while (it.hasNext())
                               paths << it.next().mid(2);  // drop ":/"
                           return paths;
                       },
                       [](const QString& path) {
                           QFile file(QStringLiteral(":/") + path);
                           if (!file.open(QIODevice::ReadOnly)) {
                               throw std::runtime_error(file.errorString().toStdString());
                           }
                           return file.readAll();
                       }};
}

I18nStore& I18nStore::main() {
    return I18nInstance::main().store();
}

void I18nStore::load(const AssetSource& source) {
    try {
        for (const QString& path : source.listPaths()) {
            if (!path.startsWith(kPrefix) || !path.endsWith(kSuffix))
                continue;
            // "assets/i18n/zh-TW.json" gives "zh-tw". Lower case matches what `resolve` compares
            // with.
            const QString code =
                path.mid(kPrefix.size(), path.size() - kPrefix.size() - kSuffix.size()).toLower();
            try {
                // A throw comes before the insert, so a bad file leaves a table already held for
                // the code in place.
                tables_.insert(code, parseTable(source.read(path)));
            } catch (const std::exception& e) {
                logError(kTag, QStringLiteral("failed to load ") + path,
                         QString::fromUtf8(e.what()));
            }
        }
        // When nothing was loaded the default codes stay on offer, so the list is never empty.
        if (!tables_.isEmpty()) {
            QStringList codes = tables_.keys();
            std::sort(codes.begin(), codes.end(), [](const QString& a, const QString& b) {
                const int ra = rank(a), rb = rank(b);
                return ra != rb ? ra < rb : a < b;
            });
            available_ = codes;
        }
        logInfo(kTag, QStringLiteral("loaded %1 locales: [%2]")
                          .arg(tables_.size())
                          .arg(available_.join(QStringLiteral(", "))));
    } catch (const std::exception& e) {
        logError(kTag, QStringLiteral("i18n load failed"), QString::fromUtf8(e.what()));
    }
}

// An empty text counts as missing, so an untranslated entry falls back. The pointer aims into the
// table and holds only until that table changes.
const QString* I18nStore::text(const QString& code, const QString& key) const {
    const auto table = tables_.constFind(code);
    if (table == tables_.cend())
        return nullptr;
    const auto entry = table->constFind(key);
    if (entry == table->cend() || entry->isEmpty())
        return nullptr;
    return &*entry;
}

QString I18nStore::lookup(const QString& code, const QString& key, const TextParams& params) const {
    const QString* found = text(code, key);
    if (!found)
        found = text(QStringLiteral("en"), key);
    const QString& base = found ? *found : key;
    return params.empty() ? base : fill(base, params);
}

QString I18nStore::fill(const QString& text, const TextParams& params) {
    QString out;
    out.reserve(text.size() + 16);
    qsizetype i = 0;
    while (i < text.size()) {
        // A brace without a partner, or a name not among the parameters, is copied as it stands:
        // "{n} of {total}" with just n = 3 gives "3 of {total}".
        if (text[i] == u'{') {
            const qsizetype close = text.indexOf(u'}', i + 1);
            if (close > 0) {
                const QStringView name = QStringView(text).sliced(i + 1, close - i - 1);
                const auto param = std::find_if(params.begin(), params.end(),
                                                [&](const auto& p) { return p.first == name; });
                if (param != params.end()) {
                    out += param->second.text();
                    i = close + 1;
                    continue;
                }
            }
        }
        out += text[i++];
    }
    return out;
}

// Tries the full code, then its language part, then the first code on offer that shares that part:
// "pt_BR" is looked for as "pt-br", then as "pt", and settles on "pt-pt" if that is the first such
// code.
QString I18nStore::resolve(const QString& requested) const {
    const QString c = requested.toLower().replace(u'_', u'-');
    if (available_.contains(c))
        return c;
    const QString lang = languagePart(c);
    if (available_.contains(lang))
        return lang;
    for (const QString& code : available_) {
        if (languagePart(code) == lang)
            return code;
    }
    // Returned even when no "en" table was loaded; `lookup` then answers with the key itself.
    return QStringLiteral("en");
}

QString I18nStore::nativeName(const QString& code) const {
    const QString* name = text(code, QStringLiteral("languageNativeName"));
    return name ? *name : code;
}

}  // namespace velmora
