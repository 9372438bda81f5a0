// The category editor's rules without its widgets: what it shows for a category, how the typed
// extensions are read, and the category a save hands to the caller.
#pragma once

#include "i18n/s.h"
#include "models/custom_category.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <variant>

namespace velmora {

// "all" and "other" keep their match data: the editor hides the match section for them.
bool isSpecialBuiltinCategory(const std::optional<CustomCategory>& existing);
// Every category but "all" has a save folder.
bool categoryHasSaveDir(const std::optional<CustomCategory>& existing);

// The typed list split at runs of commas, full-width commas and white space; every dot removed,
// lower-cased, empty pieces dropped, order and repeats kept.
QStringList splitCategoryExtensions(const QString& text);
// The typed list shown for a category: its extensions joined with ", ".
QString joinCategoryExtensions(const QStringList& extensions);

// A new category's id: the time in microseconds since the epoch in base 36.
QString newCategoryId(qint64 epochMicros);

struct CategoryEditInput {
    QString name;
    CategoryIcon icon = CategoryIcon::file;
    MatchMode matchMode = MatchMode::extension;
    QString extensions;
    QString regex;
    QString saveDir;
};

// The category a save hands on, or the message that refuses it.
std::variant<QString, CustomCategory> readCategoryEdit(
    const S& s, const std::optional<CustomCategory>& existing, const CategoryEditInput& input,
    qint64 epochMicros);

}  // namespace velmora
