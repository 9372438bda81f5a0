/*
 * Fills two tables of callbacks with the application's real services and screens. The hook lambdas
 * look up the service singletons when they are called, not when the table is built, so building it
 * touches no service. The links are filled in place on the caller's object.
 */
#include "app_service_hooks.h"

#include "models/screen_links.h"
#include "pages/settings_page.h"
#include "services/analytics_service.h"
#include "services/update_service.h"
#include "widgets/changelog_dialog.h"
#include "widgets/detail/detail_panel.h"
#include "widgets/feedback_dialog.h"
#include "widgets/new_download/new_download_dialog.h"
#include "widgets/queue_manager_dialog.h"
#include "widgets/rss_item_list.h"

namespace velmora {

AppServiceHooks defaultAppServiceHooks() {
    AppServiceHooks hooks;
    hooks.initAnalytics = [](SettingsProvider& settings) {
        AnalyticsService::instance().init(settings);
    };
    hooks.showChangelogDialog = [](QWidget* window, const QString& latestVersion) {
        // The changelog is read as the dialog is opened; the download waits until the callback is
        // run.
        showUpdateChangelogDialog(
            window, latestVersion, {}, [] { UpdateService::instance().downloadUpdate(); },
            UpdateService::instance().changelog());
    };
    return hooks;
}

void installScreenLinks(HomeLinks& links) {
    installNewDownloadLink(links);
    installSettingsLinks(links);
    installQueueAndCategoryLinks(links);
    installRssLinks(links);
    installDetailPanelLinks(links);
    links.showFeedbackDialog = [](QWidget* context) { showFeedbackDialog(context); };
}

}  // namespace velmora
