#include "pages/settings_sections.h"

#include "services/file_picker_service.h"
#include "widgets/diagnostics_view.h"
#include "widgets/settings/download_section.h"
#include "widgets/settings/general_section.h"
#include "widgets/settings/proxy_section.h"

namespace velmora {

const std::vector<SettingsSectionDef>& settingsSections() {
    static const std::vector<SettingsSectionDef> table = {
        {SettingsCategory::general, std::nullopt,
         [](const SettingsSectionContext& c, QWidget* parent) -> QWidget* {
             return new GeneralContent(c.settings, c.links, parent);
         }},
        // Transfer settings: download, BitTorrent (by tab), eD2k (by tab), proxy.
        {SettingsCategory::download, std::nullopt,
         [](const SettingsSectionContext& c, QWidget* parent) -> QWidget* {
             return new DownloadContent(c.settings, c.controller, systemFilePicker(), parent);
         }},
        {SettingsCategory::proxy, std::nullopt,
         [](const SettingsSectionContext& c, QWidget* parent) -> QWidget* {
             return new ProxyContent(c.settings, parent);
         }},
        {SettingsCategory::doctor, std::nullopt,
         [](const SettingsSectionContext& c, QWidget* parent) -> QWidget* {
             return new DoctorReportView(&c.settings, parent);
         }},
    };
    return table;
}

const SettingsSectionDef* findSettingsSection(SettingsCategory category, const QString& tabId) {
    const SettingsSectionDef* fallback = nullptr;
    for (const SettingsSectionDef& def : settingsSections()) {
        if (def.category != category)
            continue;
        if (def.tabId && *def.tabId == tabId)
            return &def;
        if (!def.tabId && !fallback)
            fallback = &def;
    }
    return fallback;
}

QList<SettingsCategory> shownSettingsCategories() {
    QList<SettingsCategory> shown;
    for (SettingsCategory category : enumValues<SettingsCategory>()) {
        for (const SettingsSectionDef& def : settingsSections()) {
            if (def.category == category) {
                shown << category;
                break;
            }
        }
    }
    return shown;
}

}  // namespace velmora
