// The file categories of the settings object and the rules that choose a save folder.
#include "models/settings_provider.h"

#include "base/link_rules.h"

#include <QUrl>

#include <algorithm>

namespace velmora {

namespace {

const QString kProgram = QStringLiteral("program");
constexpr qint64 kFixedPositionsFrom = 100;  // "other" and user categories placed after it

// The last path segment of a link, percent-decoded, when it looks like a file name; an eD2k file
// link's own name.
QString fileNameFromUrl(const QString& link) {
    // An eD2k link is settled here: a name without a dot gives an empty result and is not parsed
    // as a URL.
    if (const auto ed2k = ed2kFileLink(link))
        return ed2k->name.contains(u'.') ? ed2k->name : QString();
    const QUrl url(link.trimmed());
    if (!url.isValid())
        return {};
    // Split while still encoded, so that an encoded slash stays inside its segment:
    // "/dir/a%2Fb.zip" gives "a/b.zip", not "b.zip".
    const QString path = url.path(QUrl::FullyEncoded);
    const QString name = QUrl::fromPercentEncoding(path.section(u'/', -1).toUtf8());
    return name.contains(u'.') ? name : QString();
}

std::optional<CustomCategory> builtinDefault(const QString& builtinType) {
    for (const CustomCategory& category : CustomCategory::defaultCategories()) {
        if (category.builtinType == builtinType)
            return category;
    }
    return std::nullopt;
}

}  // namespace

QList<CustomCategory> SettingsProvider::visibleCategories() const {
    QList<CustomCategory> visible;
    std::copy_if(customCategories_.begin(), customCategories_.end(), std::back_inserter(visible),
                 [](const CustomCategory& c) { return c.visible; });
    // Stable, so that categories with equal positions keep their stored order.
    std::stable_sort(
        visible.begin(), visible.end(),
        [](const CustomCategory& a, const CustomCategory& b) { return a.position < b.position; });
    return visible;
}

QString SettingsProvider::resolveCategorySaveDir(const QString& fileName,
                                                 const QString& link) const {
    QString name = fileName;
    // A name without a dot gives way to the link's, if that has one: "download" with a link ending
    // in "/setup.exe" is matched as "setup.exe". With no such name in the link, "download" itself
    // is matched.
    if ((name.isEmpty() || !name.contains(u'.')) && !link.isEmpty()) {
        const QString fromLink = fileNameFromUrl(link);
        if (!fromLink.isEmpty())
            name = fromLink;
    }
    if (name.isEmpty())
        return {};

    const QList<CustomCategory> visible = visibleCategories();
    bool anyMatch = false;
    for (const CustomCategory& category : visible) {
        if (category.isAll() || category.isOther() || !category.matches(name))
            continue;
        if (!category.saveDir.isEmpty())
            return category.saveDir;
        // A match without a folder does not end the search, as a later matching category may have
        // one.
        anyMatch = true;
    }
    // The folder of "other" is for files that no category matched. A file whose categories have no
    // folder gets an empty result instead.
    if (anyMatch)
        return {};
    for (const CustomCategory& category : visible) {
        if (category.isOther() && !category.saveDir.isEmpty())
            return category.saveDir;
    }
    return {};
}

bool SettingsProvider::categorySaveDirsApplied(const CategoryFolderName& folderName) const {
    // Stays false when no category yields a folder, so that having nothing to compare does not
    // count as applied.
    bool compared = false;
    for (const CustomCategory& category : customCategories_) {
        if (category.isAll())
            continue;
        // The same categories are skipped as in `applyCategorySaveDirs`, hidden ones included in
        // both. If the two loops differed, this could answer false right after the folders were
        // applied.
        const QString dir = categoryDirUnder(defaultSaveDir(), folderName(category));
        if (dir.isEmpty())
            continue;
        if (category.saveDir != dir)
            return false;
        compared = true;
    }
    return compared;
}

void SettingsProvider::categoriesChanged() {
    notifyListeners();
    persistCategories();
}

void SettingsProvider::persistCategories() {
    saveToEngine(configKeyName(ConfigKey::customCategories),
                 CustomCategory::encodeList(customCategories_));
    // Stored with each saved list, so that a "program" category the user removes later need not
    // come back: `completeCategories` adds none once the migration is done.
    saveToEngine(configKeyName(ConfigKey::programCategoryMigrated), QStringLiteral("true"));
}

void SettingsProvider::addCustomCategory(const CustomCategory& category) {
    customCategories_.append(category);
    categoriesChanged();
}

void SettingsProvider::updateCustomCategory(const CustomCategory& category) {
    auto it = std::find_if(customCategories_.begin(), customCategories_.end(),
                           [&](const CustomCategory& c) { return c.id == category.id; });
    if (it == customCategories_.end())
        return;
    *it = category;
    categoriesChanged();
}

void SettingsProvider::removeCustomCategory(const QString& id) {
    customCategories_.removeIf([&](const CustomCategory& c) { return c.id == id; });
    categoriesChanged();
}

void SettingsProvider::reorderCustomCategories(int from, int to) {
    const int count = static_cast<int>(customCategories_.size());
    // Indexes from a stale view must not reach outside the list.
    if (from < 0 || from >= count || to < 0 || to > count)
        return;
    const CustomCategory moved = customCategories_.takeAt(from);
    // `to` is a gap in the list as it was before the move, so it may equal the count. Taking the
    // entry out shifts the later ones down: with A B C D, moving 0 to 3 inserts at 2 and gives B C
    // A D.
    customCategories_.insert(from < to ? to - 1 : to, moved);
    // `visibleCategories` sorts by position, so the new order shows only once the positions follow
    // the indexes.
    for (qsizetype i = 0; i < customCategories_.size(); ++i) {
        customCategories_[i].position = i;
    }
    categoriesChanged();
}

void SettingsProvider::resetBuiltinCategory(const QString& builtinType) {
    const std::optional<CustomCategory> fresh = builtinDefault(builtinType);
    if (!fresh)
        return;
    auto it = std::find_if(customCategories_.begin(), customCategories_.end(),
                           [&](const CustomCategory& c) { return c.builtinType == builtinType; });
    if (it != customCategories_.end()) {
        // The entry keeps its place in the list; its other fields, the save folder among them,
        // return to the defaults.
        const qint64 position = it->position;
        *it = *fresh;
        it->position = position;
    }
    categoriesChanged();
}

void SettingsProvider::resetAllCategories() {
    customCategories_ = CustomCategory::defaultCategories();
    categoriesChanged();
}

int SettingsProvider::applyCategorySaveDirs(const CategoryFolderName& folderName) {
    int changed = 0;
    for (CustomCategory& category : customCategories_) {
        if (category.isAll())
            continue;
        const QString dir = categoryDirUnder(defaultSaveDir(), folderName(category));
        // A category without a derived folder keeps the one it has, and an equal folder is not
        // counted, so applying the same names twice returns 0 and saves nothing.
        if (dir.isEmpty() || dir == category.saveDir)
            continue;
        category.saveDir = dir;
        ++changed;
    }
    if (changed > 0)
        categoriesChanged();
    return changed;
}

int SettingsProvider::clearCategorySaveDirs() {
    int changed = 0;
    for (CustomCategory& category : customCategories_) {
        if (category.saveDir.isEmpty())
            continue;
        category.saveDir.clear();
        ++changed;
    }
    if (changed > 0)
        categoriesChanged();
    return changed;
}

void SettingsProvider::completeCategories(bool migrationDone) {
    if (customCategories_.isEmpty()) {
        // The defaults already hold "program"; they are stored with the first change.
        customCategories_ = CustomCategory::defaultCategories();
        return;
    }
    const auto isType = [](const QString& type) {
        return [type](const CustomCategory& c) { return c.builtinType == type; };
    };
    if (migrationDone ||
        std::any_of(customCategories_.begin(), customCategories_.end(), isType(kProgram))) {
        return;
    }
    // Relies on the default categories holding a "program" entry; without one this would read an
    // empty optional.
    CustomCategory program = *builtinDefault(kProgram);
    const auto archive = std::find_if(customCategories_.begin(), customCategories_.end(),
                                      isType(QStringLiteral("archive")));
    // With no "archive" entry the new category goes to the end and keeps its default position.
    qsizetype index = customCategories_.size();
    if (archive != customCategories_.end()) {
        index = archive - customCategories_.begin();
        program.position = archive->position;
    }
    customCategories_.insert(index, program);
    // Makes room behind the new entry. With "archive" at 4 and others at 5 and 100, "program"
    // takes 4, "archive" moves to 5, the next to 6, and 100 stays.
    for (qsizetype i = index + 1; i < customCategories_.size(); ++i) {
        const qint64 position = customCategories_[i].position;
        if (position >= program.position && position < kFixedPositionsFrom) {
            customCategories_[i].position = position + 1;
        }
    }
    // Saves without `notifyListeners`, unlike the edits that go through `categoriesChanged`.
    persistCategories();
}

}  // namespace velmora
