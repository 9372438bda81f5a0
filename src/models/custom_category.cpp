/*
 * Reads, writes and applies the rules that sort file names into categories, and builds folder
 * paths from category names. Stored text passes through decodeList() and fromJson(), which throws
 * on a bad value so that decodeList() can give up the whole list; encodeList() and toJson() go the
 * other way. matches() tests a name against the extension list or the regular expression, whose
 * compiled form is kept between calls. categoryDirUnder() relies on sanitizeCategoryDirName() to
 * turn a name into a single folder name.
 */
#include "models/custom_category.h"

#include "models/file_category.h"

#include <nlohmann/json.hpp>

#include <QRegularExpression>

#include <stdexcept>

namespace velmora {

namespace {

using Json = nlohmann::ordered_json;

QString toQString(const Json& value) {
    return QString::fromStdString(value.get<std::string>());
}

std::string toStd(const QString& text) {
    return text.toStdString();
}

// The member, or nullptr when it is missing or null.
const Json* member(const Json& object, const char* key) {
    // The pointer leads into the object passed in, so it may be used only while that object lives
    // and stays unchanged.
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return nullptr;
    return &*it;
}

QString requiredText(const Json& object, const char* key) {
    const Json* value = member(object, key);
    if (!value || !value->is_string()) {
        throw std::invalid_argument(std::string("category without text \"") + key + "\"");
    }
    return toQString(*value);
}

// A missing or non-text value gives the fallback instead of an exception, so an odd icon or match
// mode doesn't cost the user the whole list.
template <class E>
E enumMember(const Json& object, const char* key, E fallback) {
    const Json* value = member(object, key);
    if (!value || !value->is_string())
        return fallback;
    return enumFromName<E>(toQString(*value), fallback);
}

// Any JSON element as text, the way the category editor writes numbers into the list.
QString elementText(const Json& element) {
    // A number such as 264 becomes the text "264", so it can be compared with a file extension.
    if (element.is_string())
        return toQString(element);
    return QString::fromStdString(element.dump());
}

}  // namespace

// Only "id" and "name" are required. Other members that are missing or null keep the defaults of
// the struct.
CustomCategory CustomCategory::fromJson(const Json& object) {
    if (!object.is_object())
        throw std::invalid_argument("category is not an object");
    CustomCategory c;
    c.id = requiredText(object, "id");
    c.name = requiredText(object, "name");
    c.icon = enumMember(object, "icon", CategoryIcon::file);
    c.matchMode = enumMember(object, "matchMode", MatchMode::extension);
    if (const Json* list = member(object, "extensions")) {
        // get_ref throws when the value isn't an array, so a single text in place of the list is
        // refused.
        for (const Json& element : list->get_ref<const Json::array_t&>()) {
            c.extensions.append(elementText(element).toLower());
        }
    }
    if (const Json* v = member(object, "regexPattern"))
        c.regexPattern = toQString(*v);
    if (const Json* v = member(object, "position")) {
        // get<qint64>() would turn 1.5 into 1 without complaint, so the type is checked first.
        if (!v->is_number_integer())
            throw std::invalid_argument("position is not an integer");
        c.position = v->get<qint64>();
    }
    if (const Json* v = member(object, "visible"))
        c.visible = v->get<bool>();
    if (const Json* v = member(object, "isBuiltin"))
        c.isBuiltin = v->get<bool>();
    if (const Json* v = member(object, "builtinType"))
        c.builtinType = toQString(*v);
    if (const Json* v = member(object, "saveDir"))
        c.saveDir = toQString(*v);
    return c;
}

Json CustomCategory::toJson() const {
    // Made as an array from the start, so that no extensions are written as [] and not as null.
    Json extensionList = Json::array();
    for (const QString& ext : extensions)
        extensionList.push_back(toStd(ext));
    Json out = Json::object();
    out["id"] = toStd(id);
    out["name"] = toStd(name);
    out["icon"] = toStd(enumName(icon));
    out["matchMode"] = toStd(enumName(matchMode));
    out["extensions"] = std::move(extensionList);
    out["regexPattern"] = toStd(regexPattern);
    out["position"] = position;
    out["visible"] = visible;
    out["isBuiltin"] = isBuiltin;
    // Null stands for a category without a built-in type; member() reads it back as absent.
    out["builtinType"] = builtinType ? Json(toStd(*builtinType)) : Json(nullptr);
    out["saveDir"] = toStd(saveDir);
    return out;
}

// Only members set in changes are replaced. The pattern can't change here, so the copy may go on
// sharing the compiled one.
CustomCategory CustomCategory::copyWith(const Changes& changes) const {
    CustomCategory copy = *this;
    if (changes.position)
        copy.position = *changes.position;
    if (changes.saveDir)
        copy.saveDir = *changes.saveDir;
    if (changes.visible)
        copy.visible = *changes.visible;
    return copy;
}

QRegularExpression categoryPattern(const QString& pattern) {
    return QRegularExpression(pattern, QRegularExpression::CaseInsensitiveOption);
}

bool CustomCategory::matches(const QString& fileName) const {
    if (isAll())
        return true;
    if (isOther())
        return false;
    if (matchMode == MatchMode::regex) {
        if (regexPattern.isEmpty())
            return false;
        // Compiled again only when the pattern text differs from the one last compiled, because
        // the list calls this for many names.
        if (!compiled_ || compiled_->pattern() != regexPattern) {
            // Patterns come from users and synced settings: PCRE2 bounds its own work, so a
            // hostile pattern fails to match instead of hanging the list.
            compiled_ = std::make_shared<const QRegularExpression>(categoryPattern(regexPattern));
        }
        // An invalid pattern matches nothing. A match anywhere in the name is enough unless the
        // pattern has its own anchors.
        return compiled_->isValid() && compiled_->match(fileName).hasMatch();
    }
    // The last dot counts: "a.tar.gz" is tested as "gz". A name without a dot, or ending in one,
    // has no extension and doesn't match.
    const qsizetype dot = fileName.lastIndexOf(u'.');
    if (dot < 0 || dot == fileName.size() - 1)
        return false;
    return extensions.contains(fileName.mid(dot + 1).toLower());
}

QList<CustomCategory> CustomCategory::defaultCategories() {
    struct Builtin {
        const char* type;
        CategoryIcon icon;
        qint64 position;
        FileCategory files;
    };
    // The gap between 6 and 100 leaves positions free before "other".
    static constexpr Builtin builtins[] = {
        {"all", CategoryIcon::folders, 0, FileCategory::all},
        {"video", CategoryIcon::film, 1, FileCategory::video},
        {"audio", CategoryIcon::music, 2, FileCategory::audio},
        {"document", CategoryIcon::fileText, 3, FileCategory::document},
        {"image", CategoryIcon::image, 4, FileCategory::image},
        {"program", CategoryIcon::package2, 5, FileCategory::program},
        {"archive", CategoryIcon::archive, 6, FileCategory::archive},
        {"other", CategoryIcon::file, 100, FileCategory::other},
    };
    QList<CustomCategory> out;
    for (const Builtin& b : builtins) {
        const QString type = QString::fromLatin1(b.type);
        CustomCategory c;
        // The underscore gives ids such as "_video", while name and builtinType stay "video".
        c.id = u'_' + type;
        c.name = type;
        c.icon = b.icon;
        c.matchMode = MatchMode::extension;
        c.extensions = fileCategoryExtensions(b.files);
        c.position = b.position;
        c.visible = true;
        c.isBuiltin = true;
        c.builtinType = type;
        out.append(std::move(c));
    }
    return out;
}

QString CustomCategory::encodeList(const QList<CustomCategory>& categories) {
    Json array = Json::array();
    for (const CustomCategory& c : categories)
        array.push_back(c.toJson());
    return QString::fromStdString(array.dump());
}

QList<CustomCategory> CustomCategory::decodeList(const QString& text) {
    // Empty text is not valid JSON, so it is answered here without an exception.
    if (text.isEmpty())
        return {};
    try {
        const Json parsed = Json::parse(text.toStdString());
        if (!parsed.is_array())
            return {};
        QList<CustomCategory> out;
        for (const Json& element : parsed)
            out.append(fromJson(element));
        return out;
    } catch (const std::exception&) {
        return {};
    }
}

// The compiled pattern is left out: a category that has already matched a name still equals one
// that hasn't.
bool CustomCategory::operator==(const CustomCategory& o) const {
    return id == o.id && name == o.name && icon == o.icon && matchMode == o.matchMode &&
           extensions == o.extensions && regexPattern == o.regexPattern && position == o.position &&
           visible == o.visible && isBuiltin == o.isBuiltin && builtinType == o.builtinType &&
           saveDir == o.saveDir;
}

QString sanitizeCategoryDirName(const QString& name) {
    QString cleaned = name;
    for (QChar& ch : cleaned) {
        const char16_t u = ch.unicode();
        // Replaced by a space and not removed, which keeps words apart: "A/B: C." becomes "A B C."
        // after simplified() and "A B C" after the loop below.
        if (u < 0x20 || QStringView(u"\\/:*?\"<>|").contains(ch))
            ch = u' ';
    }
    cleaned = cleaned.simplified();
    // Windows drops dots and spaces at the end of a folder name. Removing them also makes ".."
    // empty, so a name can't lead to the parent folder.
    while (!cleaned.isEmpty() && (cleaned.endsWith(u'.') || cleaned.endsWith(u' '))) {
        cleaned.chop(1);
    }
    return cleaned;
}

QString categoryDirUnder(const QString& base, const QString& name) {
    QString root = base.trimmed();
    if (root.isEmpty())
        return {};
    const QString folder = sanitizeCategoryDirName(name);
    if (folder.isEmpty())
        return {};
    auto endsWithSeparator = [&] { return root.endsWith(u'/') || root.endsWith(u'\\'); };
    // Stops at one character, so the root "/" survives and gives "/Video", while "D:/dl//" is cut
    // to "D:/dl" and gives "D:/dl/Video".
    while (root.size() >= 2 && endsWithSeparator())
        root.chop(1);
    return endsWithSeparator() ? root + folder : root + u'/' + folder;
}

}  // namespace velmora
