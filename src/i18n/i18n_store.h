// Translation tables of one UI instance: loads the translation files shipped as assets under
// "assets/i18n/<code>.json", answers text look-ups with fall-backs and placeholder filling, maps
// a requested language onto an available one and names each language in its own words.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

#include <concepts>
#include <functional>
#include <utility>
#include <vector>

namespace velmora {

// One placeholder value: integers are written in plain decimal, texts as they are.
class TextArg {
public:
    template <std::integral T>
    requires(!std::same_as<T, bool>) TextArg(T value)
        : text_(QString::number(static_cast<qint64>(value))) {}
    TextArg(const QString& text) : text_(text) {}
    TextArg(const char* utf8) : text_(QString::fromUtf8(utf8)) {}
    // An absent value.
    TextArg(std::nullptr_t) : text_(QStringLiteral("null")) {}

    const QString& text() const { return text_; }

private:
    QString text_;
};

// Placeholder name to value, in the order the caller gives them.
using TextParams = std::vector<std::pair<QString, TextArg>>;

// Where translation files come from: the application's packaged assets.
struct AssetSource {
    // Every asset path, relative ("assets/i18n/en.json"). Throws when the list can't be read.
    std::function<QStringList()> listPaths;
    // The bytes of one asset. Throws when it can't be read.
    std::function<QByteArray(const QString& path)> read;

    // The assets compiled in under ":/assets/".
    static AssetSource resources();
};

class I18nStore {
public:
    // The tables of the main UI instance.
    static I18nStore& main();

    // Loads every translation file, one after another. Never fails towards the caller: a bad
    // file is logged and skipped whole.
    void load(const AssetSource& source = AssetSource::resources());

    // The text of `key` in `code`, else in "en", else the key itself; placeholders filled.
    QString lookup(const QString& code, const QString& key, const TextParams& params = {}) const;
    // Maps a language code or operating-system locale identifier onto a code to read.
    QString resolve(const QString& requested) const;
    // The language's name in that language, for the language selector.
    QString nativeName(const QString& code) const;
    // Codes offered to the user: "en", "zh", then the others in code-unit order.
    const QStringList& available() const { return available_; }
    bool hasTable(const QString& code) const { return tables_.contains(code); }

    // Fills each "{name}" of `text` with its value in one pass over `text`: inserted values are
    // never scanned again, so a value that holds "{other}" stays as it is.
    static QString fill(const QString& text, const TextParams& params);

private:
    using Table = QHash<QString, QString>;
    const QString* text(const QString& code, const QString& key) const;

    QHash<QString, Table> tables_;
    QStringList available_{QStringLiteral("en"), QStringLiteral("zh")};
};

}  // namespace velmora
