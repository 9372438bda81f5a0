/*
 * Turns a settings category and tab into the widget that shows it, by way of one static table of
 * factories. The page's sidebar, search and content all rest on that table: one lookup picks the
 * row for a category and tab, another derives the listed categories from the rows, and the search
 * filter builds on that list. No widget exists until a row's make is called with a context and a
 * parent. The factories keep nothing between calls, so each call builds a new widget from the
 * providers in the context.
 */
#include "pages/settings_sections.h"

#include "models/screen_links.h"
#include "services/cloud/cloud_auth_service.h"
#include "services/cloud/local_pairing_service.h"
#include "services/file_picker_service.h"
#include "services/update_service.h"
#include "widgets/account/account_content.h"
#include "widgets/diagnostics/diagnostics_view.h"
#include "widgets/pairing/local_device_section.h"
#include "widgets/plugins/plugin_list_view.h"
#include "widgets/settings/about_section.h"
#include "widgets/settings/api_service_section.h"
#include "widgets/settings/appearance_section.h"
#include "widgets/settings/bt_sections.h"
#include "widgets/settings/components_section.h"
#include "widgets/settings/download_section.h"
#include "widgets/settings/general_section.h"
#include "widgets/settings/notify_section.h"
#include "widgets/settings/proxy_section.h"

namespace velmora {

// The table is built on the first call and then stays put, so references and row pointers taken
// from it remain valid while the process runs. The rows of one category may stand in any order, as
// long as no two of them name the same tab and just one names none.
const std::vector<SettingsSectionDef>& settingsSections() {
    static const std::vector<SettingsSectionDef> table = {
        {SettingsCategory::general, std::nullopt,
         [](const SettingsSectionContext& c, QWidget* parent) -> QWidget* {
             return new GeneralContent(c.settings, c.links, parent);
         }},
        // The cloud account and the devices, the whole body of its category.
        {SettingsCategory::account, std::nullopt,
         [](const SettingsSectionContext& c, QWidget* parent) -> QWidget* {
             // The dependencies are gathered step by step and moved into the widget at the end.
             // Whether the cloud is configured is asked here, when the section is made.
             AccountContentDeps deps{CloudAuthService::instance()};
             deps.sync = c.links.settingsSync;
             deps.cloudConfigured = CloudClient::instance().isConfigured();
             deps.showAddDeviceDialog = c.links.showAddDeviceDialog;
             // The local device section is made later, when the account widget asks for it, and
             // the context may be gone by then. So the lambda copies the dialog callback and
             // refers to the settings object itself, which must outlive the widget. Its own parent
             // argument hides the outer one: the section belongs to whoever asks for it.
             deps.makeLocalDeviceSection = [&settings = c.settings,
                                            show = c.links.showAddDeviceDialog](QWidget* parent) {
                 return static_cast<QWidget*>(new LocalDeviceSection(
                     settings, LocalPairingService::instance(), show, {}, parent));
             };
             return new AccountContent(std::move(deps), parent);
         }},
        // Transfer settings: download, BitTorrent (by tab), eD2k (by tab), proxy.
        {SettingsCategory::download, std::nullopt,
         [](const SettingsSectionContext& c, QWidget* parent) -> QWidget* {
             return new DownloadContent(c.settings, c.controller, systemFilePicker(), parent);
         }},
        {SettingsCategory::bt, std::nullopt,
         [](const SettingsSectionContext& c, QWidget* parent) -> QWidget* {
             return new BtBasicContent(c.settings, parent);
         }},
        {SettingsCategory::bt, QStringLiteral("tracker"),
         [](const SettingsSectionContext& c, QWidget* parent) -> QWidget* {
             // This id and the ones in the other tab rows must match the tab ids the page passes
             // in. An id without a row shows the category's untabbed section instead of failing.
             return new BtTrackerContent(c.settings, parent);
         }},
        {SettingsCategory::bt, QStringLiteral("seeding"),
         [](const SettingsSectionContext& c, QWidget* parent) -> QWidget* {
             return new BtSeedingContent(c.settings, parent);
         }},
        {SettingsCategory::ed2k, std::nullopt,
         [](const SettingsSectionContext& c, QWidget* parent) -> QWidget* {
             return new Ed2kBasicContent(c.settings, parent);
         }},
        {SettingsCategory::ed2k, QStringLiteral("servers"),
         [](const SettingsSectionContext& c, QWidget* parent) -> QWidget* {
             return new Ed2kServersContent(c.settings, parent);
         }},
        {SettingsCategory::proxy, std::nullopt,
         [](const SettingsSectionContext& c, QWidget* parent) -> QWidget* {
             return new ProxyContent(c.settings, parent);
         }},
        // Appearance, notifications, local API and about.
        {SettingsCategory::appearance, std::nullopt,
         [](const SettingsSectionContext& c, QWidget* parent) -> QWidget* {
             // Without the window's theme there is nothing to choose from.
             if (!c.theme)
                 return new QWidget(parent);
             // The theme is passed by reference, hence the check above; the locale goes on as a
             // pointer and may be null.
             return new AppearanceContent(*c.theme, c.locale, parent);
         }},
        {SettingsCategory::apiService, std::nullopt,
         [](const SettingsSectionContext& c, QWidget* parent) -> QWidget* {
             return new ApiServiceContent(c.settings, {}, parent);
         }},
        {SettingsCategory::notify, std::nullopt,
         [](const SettingsSectionContext& c, QWidget* parent) -> QWidget* {
             return new NotifyContent(c.settings, c.links, c.controller, parent);
         }},
        // Extensions: the plugins tab, and the tools plugins may need.
        {SettingsCategory::extensions, std::nullopt,
         [](const SettingsSectionContext& c, QWidget* parent) -> QWidget* {
             // The category is listed because it has a row, whether or not plugins are available,
             // so without a provider the tab still needs a widget and gets a blank one.
             if (!c.plugins)
                 return new QWidget(parent);
             return new PluginListView(
                 *c.plugins, systemFilePicker(),
                 [select = c.selectTab] {
                     // The callback was copied out of the context because it runs long after this
                     // factory returns. It may be empty, and calling an empty std::function
                     // throws. The id it passes has to match the components row below, else the
                     // lookup would come back to this plugin list.
                     if (select)
                         select(QStringLiteral("components"));
                 },
                 parent);
         }},
        {SettingsCategory::extensions, QStringLiteral("components"),
         [](const SettingsSectionContext&, QWidget* parent) -> QWidget* {
             return makeComponentsTab(parent);
         }},
        {SettingsCategory::about, std::nullopt,
         [](const SettingsSectionContext& c, QWidget* parent) -> QWidget* {
             return new AboutContent(c.settings, UpdateService::instance(), parent);
         }},
        {SettingsCategory::doctor, std::nullopt,
         [](const SettingsSectionContext& c, QWidget* parent) -> QWidget* {
             return new DoctorReportView(&c.settings, parent);
         }},
    };
    return table;
}

// For bt and "seeding", the untabbed row is remembered first, the "tracker" row is passed over and
// the "seeding" row is returned. For bt and an empty or unknown id, no named row matches and the
// remembered row is the answer. The result points into the table, so the caller must not delete
// it.
const SettingsSectionDef* findSettingsSection(SettingsCategory category, const QString& tabId) {
    const SettingsSectionDef* fallback = nullptr;
    for (const SettingsSectionDef& def : settingsSections()) {
        if (def.category != category)
            continue;
        if (def.tabId && *def.tabId == tabId)
            return &def;
        // The search goes on after a fallback is found, since a row naming the tab may still
        // follow.
        if (!def.tabId && !fallback)
            fallback = &def;
    }
    return fallback;
}

// The order comes from the enum, not from the table, so moving rows about doesn't reorder the
// sidebar.
QList<SettingsCategory> shownSettingsCategories() {
    QList<SettingsCategory> shown;
    for (SettingsCategory category : enumValues<SettingsCategory>()) {
        for (const SettingsSectionDef& def : settingsSections()) {
            if (def.category == category) {
                shown << category;
                // One row is enough: bt has three, and without the break it would be listed three
                // times.
                break;
            }
        }
    }
    return shown;
}

// The two webhook entries are turned away first, because their category has a section even when
// the webhook card can't be made. For other entries the category alone decides.
bool settingsItemShown(const SettingsSearchItem& item, const HomeLinks& links) {
    // The webhook card comes from the webhooks part of the application.
    if ((item.key == u"notifyGroupWebhook" || item.key == u"webhookDeliveryLog") &&
        !links.makeWebhookSettings)
        return false;
    return shownSettingsCategories().contains(item.category);
}

}  // namespace velmora
