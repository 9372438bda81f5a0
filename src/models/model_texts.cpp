/*
 * Supplies the English wording behind ModelTexts. Plain texts are generated from the header's key
 * list, and texts with a value go through fill().
 */
#include "models/model_texts.h"

namespace velmora {

namespace {

// Replaces each "{name}" in its own copy of the text: "{n}s left" with n = 5 gives "5s left". A
// text without the placeholder comes back unchanged.
QString fill(QString text, const QString& name, const QString& value) {
    return text.replace(u'{' + name + u'}', value);
}

}  // namespace

#define VELM_DEFINE_TEXT(key, english)  \
    QString ModelTexts::key() const {   \
        return QStringLiteral(english); \
    }
VELM_MODEL_PLAIN_TEXTS(VELM_DEFINE_TEXT)
#undef VELM_DEFINE_TEXT

QString ModelTexts::etaSeconds(qint64 n) const {
    return fill(QStringLiteral("{n}s left"), QStringLiteral("n"), QString::number(n));
}

QString ModelTexts::etaMinutes(qint64 n) const {
    return fill(QStringLiteral("{n} min left"), QStringLiteral("n"), QString::number(n));
}

QString ModelTexts::etaHours(const QString& n) const {
    return fill(QStringLiteral("{n} h left"), QStringLiteral("n"), n);
}

QString ModelTexts::subtitleQueued(qint64 pos) const {
    return fill(QStringLiteral("#{pos} in queue"), QStringLiteral("pos"), QString::number(pos));
}

QString ModelTexts::statusViewGroupedByLabel(const QString& dim) const {
    return fill(QStringLiteral("Grouped by {dim}"), QStringLiteral("dim"), dim);
}

QString ModelTexts::statusViewSortedByLabel(const QString& key) const {
    return fill(QStringLiteral("Sorted by {key}"), QStringLiteral("key"), key);
}

// The one shared instance is built on the first call, and C++ makes that initialisation
// thread-safe.
const ModelTexts& modelTexts() {
    static const ModelTexts texts;
    return texts;
}

}  // namespace velmora
