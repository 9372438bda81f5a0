/*
 * Turns a fixed table of settings into searchable items and works out the numbers and choices the
 * settings page needs for its tabs, highlights, columns and category tiles. Table rows hold
 * pointers to text getters rather than text; each lookup calls them on the S it was given and
 * builds fresh items, which are then filtered by query, key or category. A highlight request is
 * matched against the same items to find the tab that holds the setting. The functions keep no
 * state between calls beyond two constant tables, so they can be called in any order.
 */
#include "widgets/settings/settings_logic.h"

#include <algorithm>

namespace velmora {

namespace {

using Cat = SettingsCategory;

// Getters are stored as member pointers so that one static table serves whichever S is passed in;
// storing the strings would freeze the language of the first call.
struct CategoryTexts {
    const char* icon;
    QString (S::*label)() const;
    QString (S::*desc)() const;
};

const CategoryTexts& categoryTexts(Cat category) {
    // Indexed by the enum's numeric value, so the entries must stand in the same order as the
    // enumerators of SettingsCategory. A new category needs its entry at the matching position: a
    // missing one would leave null pointers or shift the texts of those after it.
    static const std::array<CategoryTexts, 12> table = {{
        {"settings", &S::settingsCatGeneral, &S::settingsCatGeneralDesc},
        {"userRound", &S::settingsCatAccount, &S::settingsCatAccountDesc},
        {"palette", &S::settingsCatAppearance, &S::settingsCatAppearanceDesc},
        {"download", &S::settingsCatDownload, &S::settingsCatDownloadDesc},
        {"magnet", &S::settingsCatBt, &S::settingsCatBtDesc},
        {"share2", &S::settingsCatEd2k, &S::settingsCatEd2kDesc},
        {"network", &S::settingsCatProxy, &S::settingsCatProxyDesc},
        {"server", &S::settingsCatApiService, &S::settingsCatApiServiceDesc},
        {"bell", &S::settingsCatNotify, &S::settingsCatNotifyDesc},
        {"puzzle", &S::settingsCatExtensions, &S::settingsCatExtensionsDesc},
        {"stethoscope", &S::settingsCatDoctor, &S::settingsCatDoctorDesc},
        {"info", &S::settingsCatAbout, &S::settingsCatAboutDesc},
    }};
    return table[static_cast<std::size_t>(category)];
}

// One row of the search table: text getters and the entry's own glyph and tab.
struct SearchRow {
    Cat category;
    // The lookup key of the setting, which is the name of the title getter as text and not the
    // translated title.
    const char* titleKey;
    QString (S::*title)() const;
    QString (S::*desc)() const;
    QStringList (S::*keywords)() const;
    const char* icon;
    // Null for a setting whose category has no tabs. Otherwise it must equal one of the ids
    // settingsTabsFor returns for that category, or highlightTab finds no tab for the row.
    const char* tabId = nullptr;
};

// The title argument is used twice: `#title` makes the key and `&S::title` the getter, so
// ROW(general, autoStartup, ...) gets the key "autoStartup". Renaming a title getter therefore
// changes the key that settingsSearchItemByKey looks for. The `##` drops the comma before an
// absent tab id, which leaves tabId null.
#define ROW(cat, title, desc, words, icon, ...)                               \
    SearchRow {                                                               \
        Cat::cat, #title, &S::title, &S::desc, &S::words, icon, ##__VA_ARGS__ \
    }

// Row order matters: search results come out in this order, and highlightTab takes the first row
// that fits. The array size must follow the number of rows, because too few rows would leave null
// getters at the end that makeItem would call through.
const std::array<SearchRow, 48>& searchRows() {
    static const std::array<SearchRow, 48> rows = {{
        ROW(general, autoStartup, autoStartupDesc, searchKeywordsAutoStartup, "power"),
        ROW(general, closeToTray, closeToTrayDesc, searchKeywordsCloseToTray, "x"),
        ROW(general, startMinimizedToTray, startMinimizedToTrayDesc,
            searchKeywordsStartMinimizedToTray, "minimize2"),
        ROW(general, floatingBall, floatingBallDesc, searchKeywordsFloatingBall, "circleDot"),
        ROW(general, torrentFileAssociation, torrentFileAssociationDesc, searchKeywordsFileAssoc,
            "fileArchive"),
        ROW(general, ed2kLinkAssociation, ed2kLinkAssociationDesc, searchKeywordsEd2kAssoc, "link"),
        ROW(general, magnetLinkAssociation, magnetLinkAssociationDesc, searchKeywordsMagnetAssoc,
            "magnet"),
        ROW(notify, notifyOnComplete, notifyOnCompleteDesc, searchKeywordsNotifyOnComplete,
            "bellRing"),
        ROW(notify, notifyGroupWebhook, webhookEmptyDesc, searchKeywordsWebhook, "webhook"),
        ROW(notify, webhookDeliveryLog, webhookLogSubtitle, searchKeywordsWebhookLog, "scrollText"),
        ROW(general, keepAwakeWhileDownloading, keepAwakeWhileDownloadingDesc,
            searchKeywordsKeepAwake, "coffee"),
        ROW(general, sidebarVisibility, sidebarVisibilityDesc, searchKeywordsSidebarVisibility,
            "panelLeft"),
        ROW(general, titlebarButtons, titlebarButtonsDesc, searchKeywordsTitlebarButtons,
            "panelTop"),
        ROW(general, customCategories, customCategoriesDesc, searchKeywordsCustomCategories,
            "folders"),
        ROW(appearance, language, languageDesc, searchKeywordsLanguage, "languages"),
        ROW(appearance, themeMode, themeModeDesc, searchKeywordsThemeMode, "sunMoon"),
        ROW(appearance, themeColor, themeColorDesc, searchKeywordsThemeColor, "palette"),
        ROW(appearance, uiScale, uiScaleDesc, searchKeywordsUiScale, "scaling"),
        ROW(appearance, appIcon, appIconDesc, searchKeywordsAppIcon, "image"),
        ROW(download, defaultSaveDir, defaultSaveDirDesc, searchKeywordsSaveDir, "folderOpen"),
        ROW(download, rememberLastSaveDir, rememberLastSaveDirDesc, searchKeywordsSaveDir,
            "folderInput"),
        ROW(download, silentDownload, silentDownloadDesc, searchKeywordsSilentDownload, "zap"),
        ROW(download, silentSkipSelection, silentSkipSelectionDesc,
            searchKeywordsSilentSkipSelection, "listTree"),
        ROW(download, useServerTime, useServerTimeDesc, searchKeywordsUseServerTime, "clock"),
        ROW(download, fileExistsBehavior, fileExistsBehaviorDesc, searchKeywordsFileExists, "copy"),
        ROW(download, fileMissingAction, fileMissingActionDesc, searchKeywordsFileMissing,
            "fileQuestion"),
        ROW(download, defaultThreads, defaultThreadsDesc, searchKeywordsThreads, "layers"),
        ROW(download, autoMaxConnections, autoMaxConnectionsDesc, searchKeywordsThreads, "layers"),
        ROW(download, cdnMultiEnabled, cdnMultiEnabledDesc, searchKeywordsCdnMulti, "radar"),
        ROW(download, connPolicyCache, connPolicyCacheDesc, searchKeywordsThreads, "layers"),
        ROW(download, maxConcurrent, maxConcurrentDesc, searchKeywordsConcurrent, "listOrdered"),
        ROW(download, speedLimit, speedLimitDesc, searchKeywordsSpeedLimit, "gauge"),
        ROW(download, userAgent, userAgentDesc, searchKeywordsUserAgent, "fingerprint"),
        ROW(about, softwareUpdate, checkUpdateDesc, searchKeywordsUpdate, "fileDown"),
        ROW(bt, btSettings, btSettingsDesc, searchKeywordsBtSettings, "magnet", "basic"),
        ROW(bt, btTrackerList, btTrackerListDesc, searchKeywordsBtSettings, "list", "tracker"),
        ROW(bt, btTrackerSub, btTrackerSubDesc, searchKeywordsBtSettings, "rss", "tracker"),
        ROW(bt, btSeedingTitle, btSeedingTitle, searchKeywordsBtSettings, "sprout", "seeding"),
        ROW(ed2k, ed2kSettings, ed2kSettingsDesc, searchKeywordsEd2kSettings, "share2", "basic"),
        ROW(ed2k, ed2kServerList, ed2kServerListDesc, searchKeywordsEd2kSettings, "server",
            "servers"),
        ROW(ed2k, ed2kServerSub, ed2kServerSubDesc, searchKeywordsEd2kSettings, "rss", "servers"),
        ROW(proxy, proxySettings, proxySettingsDesc, searchKeywordsProxy, "network"),
        ROW(apiService, apiServiceEnable, apiServiceEnableDesc, searchKeywordsApiService, "server"),
        ROW(doctor, doctorTitle, doctorDesc, searchKeywordsDoctor, "stethoscope"),
        ROW(doctor, doctorRepairNmh, doctorCheckNmhBrowser, searchKeywordsDoctor, "wrench"),
        ROW(doctor, doctorCopyReport, doctorDesc, searchKeywordsDoctor, "clipboardCopy"),
        ROW(about, logExport, logExportDesc, searchKeywordsLogExport, "scrollText"),
        ROW(about, donateTitle, donateButton, searchKeywordsDonate, "heart"),
    }};
    return rows;
}

#undef ROW

// Resolves one row against `s`. tabId is assigned only when the row has one, so an unset optional
// means the setting lies on no particular tab.
SettingsSearchItem makeItem(const S& s, const SearchRow& row) {
    SettingsSearchItem item;
    item.category = row.category;
    item.title = (s.*row.title)();
    item.desc = (s.*row.desc)();
    item.keywords = (s.*row.keywords)();
    item.icon = QString::fromLatin1(row.icon);
    if (row.tabId)
        item.tabId = QString::fromLatin1(row.tabId);
    item.key = QString::fromLatin1(row.titleKey);
    return item;
}

}  // namespace

QString settingsCategoryIcon(SettingsCategory category) {
    return QString::fromLatin1(categoryTexts(category).icon);
}

QString settingsCategoryLabel(const S& s, SettingsCategory category) {
    return (s.*categoryTexts(category).label)();
}

QString settingsCategoryDesc(const S& s, SettingsCategory category) {
    return (s.*categoryTexts(category).desc)();
}

// The ids are fixed strings, independent of the language, and are shared with the tab column of
// the search table; only the labels come from `s`. An empty list means the category is shown
// without tabs.
QList<SettingsTabDef> settingsTabsFor(const S& s, SettingsCategory category) {
    switch (category) {
        case Cat::bt:
            return {{QStringLiteral("basic"), s.settingsTabGeneral()},
                    {QStringLiteral("tracker"), s.settingsTabTracker()},
                    {QStringLiteral("seeding"), s.settingsTabSeeding()}};
        case Cat::ed2k:
            return {{QStringLiteral("basic"), s.settingsTabGeneral()},
                    {QStringLiteral("servers"), s.settingsTabServers()}};
        case Cat::extensions:
            return {{QStringLiteral("plugins"), s.settingsCatPlugins()},
                    {QStringLiteral("components"), s.settingsCatComponents()}};
        default:
            return {};
    }
}

// A stored id is used only if it is among the current tabs. For example, "servers" checked against
// the tabs basic, tracker and seeding falls back to "basic". Without tabs the result is an empty
// string.
QString activeTabId(const QList<SettingsTabDef>& tabs, const std::optional<QString>& stored) {
    if (tabs.isEmpty())
        return {};
    if (stored && std::any_of(tabs.begin(), tabs.end(),
                              [&](const SettingsTabDef& t) { return t.id == *stored; }))
        return *stored;
    return tabs.first().id;
}

// The width stays between 160 and 320: 300 dragged by 50 gives 320, and 170 dragged by -30 gives
// 160.
double dragSidebarWidth(double width, double delta) {
    return std::clamp(width + delta, 160.0, 320.0);
}

// Only the item's texts are lowercased here, so the query must already be lowercase; "Proxy" would
// match nothing. An empty query matches every item, since each string contains it.
bool SettingsSearchItem::matches(const QString& query) const {
    if (title.toLower().contains(query) || desc.toLower().contains(query))
        return true;
    return std::any_of(keywords.begin(), keywords.end(),
                       [&](const QString& k) { return k.toLower().contains(query); });
}

QList<SettingsSearchItem> settingsSearchItems(const S& s) {
    QList<SettingsSearchItem> items;
    items.reserve(int(searchRows().size()));
    for (const SearchRow& row : searchRows())
        items.append(makeItem(s, row));
    return items;
}

QList<SettingsSearchItem> searchSettings(const S& s, const QString& normalizedQuery) {
    // Without this check an empty query would return the whole table instead of no results.
    if (normalizedQuery.isEmpty())
        return {};
    QList<SettingsSearchItem> out;
    for (const SettingsSearchItem& item : settingsSearchItems(s)) {
        if (item.matches(normalizedQuery))
            out.append(item);
    }
    return out;
}

// Compares keys exactly, including case, and resolves texts only for the row that is found.
std::optional<SettingsSearchItem> settingsSearchItemByKey(const S& s, const QString& key) {
    for (const SearchRow& row : searchRows()) {
        if (key == QLatin1StringView(row.titleKey))
            return makeItem(s, row);
    }
    return std::nullopt;
}

// The category travels as its enum name and as a translated label. The tab id is not carried over;
// highlightTab can work it out again from the title and description.
SettingsSearchEntry toSearchEntry(const S& s, const SettingsSearchItem& item) {
    SettingsSearchEntry entry;
    entry.key = item.key;
    entry.category = enumName(item.category);
    entry.categoryLabel = settingsCategoryLabel(s, item.category);
    entry.title = item.title;
    entry.description = item.desc;
    entry.keywords = item.keywords;
    entry.icon = item.icon;
    return entry;
}

QList<SettingsSearchEntry> settingsSearchEntries(const S& s, const QList<SettingsCategory>& shown) {
    QList<SettingsSearchEntry> out;
    for (const SettingsSearchItem& item : settingsSearchItems(s)) {
        if (shown.contains(item.category))
            out.append(toSearchEntry(s, item));
    }
    return out;
}

// Either text is enough, so two elements with the same description both answer to a request that
// carries it.
bool SettingsHighlightRequest::targets(const QString& otherTitle, const QString& otherDesc) const {
    if (otherTitle == title)
        return true;
    // Without the empty check, a request with no description would match every element that has
    // none either.
    return !desc.isEmpty() && otherDesc == desc;
}

// Finds the tab to open so that the requested setting is on screen. In the bt category, a request
// with the title of btTrackerList yields "tracker". The result is empty when the category has no
// tabs or no row with a tab fits, as for extensions, which has tabs but no rows in the search
// table.
std::optional<QString> highlightTab(const S& s, SettingsCategory category,
                                    const SettingsHighlightRequest& request) {
    const QList<SettingsTabDef> tabs = settingsTabsFor(s, category);
    if (tabs.isEmpty())
        return std::nullopt;
    for (const SettingsSearchItem& item : settingsSearchItems(s)) {
        if (item.category != category || !item.tabId)
            continue;
        // The same rule as SettingsHighlightRequest::targets, negated: an equal title or an equal,
        // non-empty description keeps the item.
        if (item.title != request.title && (request.desc.isEmpty() || item.desc != request.desc))
            continue;
        for (const SettingsTabDef& tab : tabs) {
            if (tab.id == *item.tabId)
                return tab.id;
        }
        return std::nullopt;
    }
    return std::nullopt;
}

// For counts 1 to 5 the first value is false, true, false, true, false, and the second becomes
// true at 5 to end the sequence. With a lit start that makes three flashes.
FlashStep flashStepAfterTick(int count) {
    if (count > 4)
        return {false, true};
    return {count % 2 == 0, false};
}

double alignedScrollOffset(double top, double height, double viewport, double maxOffset) {
    // Leaves a fifth of the free space above the element: top 1000, height 100 and viewport 500
    // give 1000 - 400 * 0.2 = 920.
    const double target = top - (viewport - height) * 0.2;
    // The inner max keeps the upper bound from falling below 0, because std::clamp is undefined
    // when its bounds are reversed.
    return std::clamp(target, 0.0, std::max(0.0, maxOffset));
}

// Estimates a group's relative height without measuring it: a title, one plain row and one stacked
// row give 0.6 + 1.0 + 2.4 = 4.0.
double groupWeight(bool hasTitle, const QList<bool>& childStacked) {
    double weight = hasTitle ? 0.6 : 0.0;
    for (bool stacked : childStacked)
        weight += stacked ? 2.4 : 1.0;
    return weight;
}

// Returns the index of the first section in the right column, or nothing when there are fewer than
// two sections or too little width. Sections keep their order; only the cut between them is
// chosen.
std::optional<int> columnSplit(const QList<double>& weights, double width) {
    const int n = int(weights.size());
    if (n < 2 || width < kTwoColumnMinWidth)
        return std::nullopt;
    double total = 0;
    for (double w : weights)
        total += w;
    // The default puts just the last section at the right, and the loop stops before that one, so
    // the right column is never empty.
    int split = n - 1;
    double running = 0;
    for (int j = 0; j <= n - 2; ++j) {
        // Cuts before the first section whose midpoint reaches half the total. Weights 4, 2, 3, 3
        // have the half 6 and the midpoints 2, 5 and 7.5, so the split is 2, with 6 on each side.
        if (running + weights[j] / 2 >= total / 2) {
            split = j;
            break;
        }
        running += weights[j];
    }
    // Index 0 can come out when the other sections weigh nothing, for example with weights 0 and
    // 0; raising it to 1 keeps a section in the left column.
    return std::max(split, 1);
}

// The "all" category can be hidden and moved but not edited, removed or reset. Reset is offered
// only for the other built-in ones. The first tile cannot move up nor the last one down, so a
// single tile can do neither.
CategoryTileActions categoryTileActions(const CustomCategory& category, int index, int count) {
    CategoryTileActions a;
    const bool all = category.isAll();
    a.edit = !all;
    a.editorDeletes = !all;
    a.remove = !all;
    a.reset = category.isBuiltin && !all;
    a.toggleVisible = true;
    a.moveUp = index >= 1;
    a.moveDown = index < count - 1;
    return a;
}

// Joins what the category matches with its save folder, leaving out whichever is empty. Extensions
// mp4 and mkv with the folder D:/Video give ".mp4, .mkv  ·  D:/Video"; with neither part the
// result is empty.
QString categoryTileSubtitle(const S& s, const CustomCategory& category) {
    QString summary;
    if (category.isAll() || category.isOther()) {
        summary = s.builtinCategory();
    } else if (category.matchMode == MatchMode::extension && !category.extensions.isEmpty()) {
        QStringList dotted;
        // The dot is added unconditionally, so extensions are expected to be stored without one.
        for (const QString& ext : category.extensions)
            dotted << u'.' + ext;
        summary = dotted.join(QStringLiteral(", "));
    } else if (category.matchMode == MatchMode::regex && !category.regexPattern.isEmpty()) {
        summary = category.regexPattern;
    }
    if (category.saveDir.isEmpty())
        return summary;
    if (summary.isEmpty())
        return category.saveDir;
    return summary + QStringLiteral("  ·  ") + category.saveDir;
}

}  // namespace velmora
