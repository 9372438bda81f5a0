/*
 * Decides what a category editor may show and save, with no widgets and no stored state.
 * readCategoryEdit() is the centre: it checks name and match data in turn, returns the first
 * refusal as a message, and otherwise builds a full category from the input and the existing one.
 */
#include "widgets/categories/category_edit_logic.h"

#include <QRegularExpression>

namespace velmora {

// No category, meaning a new one, counts as not special.
bool isSpecialBuiltinCategory(const std::optional<CustomCategory>& existing) {
    return existing && existing->isBuiltin && (existing->isAll() || existing->isOther());
}

bool categoryHasSaveDir(const std::optional<CustomCategory>& existing) {
    return !existing || !existing->isAll();
}

QStringList splitCategoryExtensions(const QString& text) {
    static const QRegularExpression separators(QStringLiteral("[,\uFF0C\\s]+"));
    QStringList out;
    for (const QString& piece : text.split(separators)) {
        // Since all dots go, ".TAR.GZ" becomes "targz". A piece made of dots alone ends up empty
        // and is dropped.
        const QString ext = piece.trimmed().remove(QLatin1Char('.')).toLower();
        if (!ext.isEmpty())
            out.append(ext);
    }
    return out;
}

QString joinCategoryExtensions(const QStringList& extensions) {
    return extensions.join(QStringLiteral(", "));
}

// For example, 1000000 gives "lfls". Two calls with the same microsecond give the same id.
QString newCategoryId(qint64 epochMicros) {
    return QString::number(epochMicros, 36);
}

std::variant<QString, CustomCategory> readCategoryEdit(
    const S& s, const std::optional<CustomCategory>& existing, const CategoryEditInput& input,
    qint64 epochMicros) {
    const bool builtin = existing && existing->isBuiltin;
    const QString name = input.name.trimmed();
    // Built-in categories may have an empty name, and further down an empty extension list.
    if (name.isEmpty() && !builtin)
        return s.categoryNameRequired();
    QStringList extensions;
    QString regex;
    // Whatever the input holds is ignored here, as its fields were hidden from the user.
    if (isSpecialBuiltinCategory(existing)) {
        extensions = existing->extensions;
        regex = existing->regexPattern;
    } else if (input.matchMode == MatchMode::extension) {
        extensions = splitCategoryExtensions(input.extensions);
        if (extensions.isEmpty() && !builtin)
            return s.extensionsRequired();
    } else {
        regex = input.regex.trimmed();
        if (!regex.isEmpty() && !categoryPattern(regex).isValid())
            return s.regexInvalid();
    }
    // Built from scratch, so anything an edit must preserve has to be copied here by hand. Only
    // the chosen mode's match data is filled: saving in regex mode empties the extensions, and the
    // reverse.
    CustomCategory c;
    c.id = existing ? existing->id : newCategoryId(epochMicros);
    c.name = name;
    c.icon = input.icon;
    c.matchMode = input.matchMode;
    c.extensions = extensions;
    c.regexPattern = regex;
    c.position = existing ? existing->position : 999;
    c.visible = existing ? existing->visible : true;
    c.isBuiltin = existing ? existing->isBuiltin : false;
    c.builtinType = existing ? existing->builtinType : std::nullopt;
    c.saveDir = input.saveDir.trimmed();
    return c;
}

}  // namespace velmora
