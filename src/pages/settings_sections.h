// The sections of the settings page, by category and tab. A category is listed on the page only
// when this table has a section for it; its search entries are left out otherwise.
#pragma once

#include "widgets/settings/settings_logic.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

namespace velmora {

class DownloadController;
struct HomeLinks;
class LocaleNotifier;
class PluginProvider;
class SettingsProvider;
class ThemeProvider;

// What a section is made with.
struct SettingsSectionContext {
    SettingsProvider& settings;
    PluginProvider* plugins = nullptr;
    DownloadController* controller = nullptr;
    const HomeLinks& links;
    // Switches the shown category to another of its tabs.
    std::function<void(const QString& tabId)> selectTab;
    ThemeProvider* theme = nullptr;
    LocaleNotifier* locale = nullptr;
};

struct SettingsSectionDef {
    SettingsCategory category;
    // The tab it shows; none for every tab not named by another row of its category.
    std::optional<QString> tabId;
    std::function<QWidget*(const SettingsSectionContext&, QWidget* parent)> make;
};

const std::vector<SettingsSectionDef>& settingsSections();

// The section for a category and tab: the row naming the tab, else the category's row without
// one; none when the category has no section.
const SettingsSectionDef* findSettingsSection(SettingsCategory category, const QString& tabId);
// The categories with a section, in sidebar order.
QList<SettingsCategory> shownSettingsCategories();
// Whether the page can show the entry: its category has a section and the part of the
// application that the entry's setting needs is there.
bool settingsItemShown(const SettingsSearchItem& item, const HomeLinks& links);

}  // namespace velmora
