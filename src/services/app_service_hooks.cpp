/*
 * Fills two shared hook tables with lambdas through which callers reach analytics, updates and
 * dialogs; the service singletons are looked up when a hook runs, not at installation.
 */
#include "services/app_service_hooks.h"

#include "app_root.h"
#include "pages/home_links.h"
#include "services/analytics_service.h"
#include "services/update_service.h"
#include "widgets/changelog_dialog.h"
#include "widgets/feedback_dialog.h"

namespace velmora {

void installAppServiceHooks() {
    AppServiceHooks& hooks = appServiceHooks();
    hooks.initAnalytics = [](SettingsProvider& settings) {
        AnalyticsService::instance().init(settings);
    };
    // The changelog is read as the dialog is opened, while the download waits for the dialog's
    // callback.
    hooks.showChangelogDialog = [](QWidget* window, const QString& latestVersion) {
        showUpdateChangelogDialog(
            window, latestVersion, {}, [] { UpdateService::instance().downloadUpdate(); },
            UpdateService::instance().changelog());
    };
    homeLinks().showFeedbackDialog = [](QWidget* context) { showFeedbackDialog(context); };
}

}  // namespace velmora
