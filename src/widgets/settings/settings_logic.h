// The settings page's rules that need no widget: its categories and tabs, the table of searchable
// settings with its matching rule, highlight requests and their routing to a tab, the flash
// timeline, the two-column split of a section, and the category manager's tile actions.
#pragma once

#include "i18n/s.h"
#include "models/custom_category.h"
#include "models/enum_names.h"
#include "models/screen_links.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

namespace velmora {

// In sidebar order.
enum class SettingsCategory {
    general,
    account,
    appearance,
    download,
    bt,
    ed2k,
    proxy,
    apiService,
    notify,
    extensions,
    doctor,
    about
};

template <>
struct EnumInfo<SettingsCategory> {
    static constexpr const char* typeName = "SettingsCategory";
    static constexpr std::array<const char*, 12> names = {
        "general", "account",    "appearance", "download",   "bt",     "ed2k",
        "proxy",   "apiService", "notify",     "extensions", "doctor", "about"};
};

QString settingsCategoryIcon(SettingsCategory category);
QString settingsCategoryLabel(const S& s, SettingsCategory category);
QString settingsCategoryDesc(const S& s, SettingsCategory category);

struct SettingsTabDef {
    QString id;
    QString label;
};
// The tabs of a category in order; empty for a category without tabs.
QList<SettingsTabDef> settingsTabsFor(const S& s, SettingsCategory category);
// The stored tab when the list has it, else the first tab; "" without tabs.
QString activeTabId(const QList<SettingsTabDef>& tabs, const std::optional<QString>& stored);

// The sidebar's width after a drag: clamped to 160..320 logical pixels.
double dragSidebarWidth(double width, double delta);
constexpr double kSettingsSidebarWidth = 180;

// ---- search ------------------------------------------------------------------------------------

struct SettingsSearchItem {
    SettingsCategory category = SettingsCategory::general;
    QString title;
    QString desc;
    QStringList keywords;
    QString icon;
    std::optional<QString> tabId;
    // The title's text key: names the entry whatever the language.
    QString key;

    // `query` is already trimmed and lower-cased.
    bool matches(const QString& query) const;
};

// The 48 searchable settings in the language of `s`, made anew on every call.
QList<SettingsSearchItem> settingsSearchItems(const S& s);
// Every entry for which `matches` holds, in table order; none for an empty query.
QList<SettingsSearchItem> searchSettings(const S& s, const QString& normalizedQuery);
// The entry with the key, in the language of `s`.
std::optional<SettingsSearchItem> settingsSearchItemByKey(const S& s, const QString& key);

// As the main window's header search lists them; `shown` says which categories are on the page.
SettingsSearchEntry toSearchEntry(const S& s, const SettingsSearchItem& item);
QList<SettingsSearchEntry> settingsSearchEntries(const S& s, const QList<SettingsCategory>& shown);

// ---- highlight ---------------------------------------------------------------------------------

struct SettingsHighlightRequest {
    qint64 serial = 0;
    QString title;
    QString desc;

    // Exact title equality, else exact description equality when the request has one.
    bool targets(const QString& title, const QString& desc) const;
};

// The tab that holds the request's setting in a category with tabs: the tab of the first entry
// of the table in that category with a tab whose title (or, for a request with a description,
// whose description) is the request's; none when there is no such tab.
std::optional<QString> highlightTab(const S& s, SettingsCategory category,
                                    const SettingsHighlightRequest& request);

// The flash: a periodic 300 ms tick; after tick `count` the flag is lit for an even count up to
// 4, and the run ends (unlit) at the fifth tick.
constexpr int kFlashTickMs = 300;
struct FlashStep {
    bool lit;
    bool finished;
};
FlashStep flashStepAfterTick(int count);

// The scroll offset that shows a child at `top`, `height` high, at alignment 0.2 of a viewport
// `viewport` high, within 0..maxOffset.
double alignedScrollOffset(double top, double height, double viewport, double maxOffset);

// ---- two-column sections -----------------------------------------------------------------------

constexpr double kTwoColumnMinWidth = 920;
constexpr double kColumnGap = 24;
constexpr double kSectionSpacing = 16;

// A group's weight: 0.6 with a title, plus 2.4 per stacked row and 1 per other child.
double groupWeight(bool hasTitle, const QList<bool>& childStacked);
constexpr double kPlainSectionWeight = 3;
// The index of the first section of the right column; none for a single column.
std::optional<int> columnSplit(const QList<double>& weights, double width);

// ---- category manager --------------------------------------------------------------------------

struct CategoryTileActions {
    bool edit = false;
    bool remove = false;
    bool reset = false;
    bool toggleVisible = true;
    bool moveUp = false;
    bool moveDown = false;
    // The editor may delete it too (everything but "all").
    bool editorDeletes = false;
};
CategoryTileActions categoryTileActions(const CustomCategory& category, int index, int count);
// The match summary and the folder, joined by "  ·  ".
QString categoryTileSubtitle(const S& s, const CustomCategory& category);

}  // namespace velmora
