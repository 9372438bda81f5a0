// User-editable file categories of the sidebar, with their matching rule and save folder. The
// list is stored as JSON in the engine configuration.
#pragma once

#include "models/enum_names.h"

#include <nlohmann/json_fwd.hpp>

#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class QRegularExpression;

namespace velmora {

enum class MatchMode { extension, regex };

template <>
struct EnumInfo<MatchMode> {
    static constexpr const char* typeName = "MatchMode";
    static constexpr std::array<const char*, 2> names = {"extension", "regex"};
};

enum class CategoryIcon {
    folders,
    film,
    music,
    fileText,
    image,
    archive,
    file,
    code,
    database,
    gamepad,
    globe,
    bookmark,
    box,
    cpu,
    disc,
    font,
    hardDrive,
    library,
    package2,
    pen,
    printer,
    smartphone,
    subtitles,
    type,
    zap
};

template <>
struct EnumInfo<CategoryIcon> {
    static constexpr const char* typeName = "CategoryIcon";
    static constexpr std::array<const char*, 25> names = {
        "folders",    "film",      "music",     "fileText", "image",    "archive", "file",
        "code",       "database",  "gamepad",   "globe",    "bookmark", "box",     "cpu",
        "disc",       "font",      "hardDrive", "library",  "package2", "pen",     "printer",
        "smartphone", "subtitles", "type",      "zap"};
};

struct CustomCategory {
    QString id;
    QString name;
    CategoryIcon icon = CategoryIcon::file;
    MatchMode matchMode = MatchMode::extension;
    QStringList extensions;  // lower case, no dot
    QString regexPattern;
    qint64 position = 0;
    bool visible = true;
    bool isBuiltin = false;
    std::optional<QString> builtinType;
    QString saveDir;

    // Throws nlohmann::json::exception or std::invalid_argument on a value of the wrong type
    // or a missing "id" or "name".
    static CustomCategory fromJson(const nlohmann::ordered_json& object);
    nlohmann::ordered_json toJson() const;

    struct Changes {
        std::optional<qint64> position;
        std::optional<QString> saveDir;
        std::optional<bool> visible;
    };
    CustomCategory copyWith(const Changes& changes) const;

    // Whether a file name belongs to the category. "other" matches nothing here: the list
    // filter decides it as what no other category matches.
    bool matches(const QString& fileName) const;

    bool isAll() const { return builtinType == u"all"; }
    bool isOther() const { return builtinType == u"other"; }

    // The eight built-in categories, a new list on every call.
    static QList<CustomCategory> defaultCategories();
    static QString encodeList(const QList<CustomCategory>& categories);
    // Any failure gives an empty list, never a partial one.
    static QList<CustomCategory> decodeList(const QString& text);

    bool operator==(const CustomCategory& other) const;

private:
    // The compiled pattern, made on first use and shared by copies.
    mutable std::shared_ptr<const QRegularExpression> compiled_;
};

// A category's pattern as matching compiles it (case-insensitive); editors check it with this.
QRegularExpression categoryPattern(const QString& pattern);

// The category's own folder under a base folder; "" when the base or the cleaned name is empty.
QString categoryDirUnder(const QString& base, const QString& name);
// A category name made safe as a folder name; may be empty.
QString sanitizeCategoryDirName(const QString& name);

}  // namespace velmora
