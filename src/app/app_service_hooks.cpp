/*
 * Supplies the functions behind the root object's hooks and a window's links, so that code holding
 * those structs can open dialogs and reach services without including their headers. The
 * installers write into a struct the caller owns. Most functions here look up a process-wide
 * service when they are called, while the quick dialog's functions keep a weak pointer to the root
 * object and test it on each call, because a download request may come in while the window is
 * closing.
 */
#include "app/app_service_hooks.h"

#include "app/app_floating_ball.h"
#include "app/app_quick_popup.h"
#include "app/app_root.h"
#include "models/screen_links.h"
#include "pages/home_hooks.h"
#include "pages/home_page.h"
#include "pages/settings_page.h"
#include "services/analytics_service.h"
#include "services/cloud/cloud_auth_service.h"
#include "services/cloud/cloud_services.h"
#include "services/cloud/config_sync_service.h"
#include "services/cloud/local_pairing_service.h"
#include "services/link/external_download_service.h"
#include "services/tray_service.h"
#include "services/update_service.h"
#include "theme/sync_catalog_builder.h"
#include "widgets/changelog/changelog_dialog.h"
#include "widgets/detail/detail_panel.h"
#include "widgets/feedback/feedback_dialog.h"
#include "widgets/manifest/manifest_page_resolve.h"
#include "widgets/new_download/new_download_dialog.h"
#include "widgets/pairing/add_device_dialog.h"
#include "widgets/pairing/incoming_pairing_dialog.h"
#include "widgets/queues/queue_manager_dialog.h"
#include "widgets/quick_download/quick_download_dialog.h"
#include "widgets/rss/rss_links.h"
#include "widgets/webhooks/webhook_settings_card.h"

#include <QPointer>

#include <stdexcept>

namespace velmora {

AppServiceHooks defaultAppServiceHooks() {
    AppServiceHooks hooks;
    hooks.initAnalytics = [](SettingsProvider& settings) {
        AnalyticsService::instance().init(settings);
    };
    hooks.showChangelogDialog = [](QWidget* window, const QString& latestVersion) {
        // The changelog is read when the dialog opens, not when the hooks are made, so it is the
        // service's current one.
        showUpdateChangelogDialog(
            window, latestVersion, {}, [] { UpdateService::instance().downloadUpdate(); },
            UpdateService::instance().changelog());
    };
    hooks.quickDialogPort = [](VelmoraApp& app) {
        QPointer<VelmoraApp> root(&app);
        // Evaluated anew on each call; it is false once the root is destroyed, while it has no
        // content, and from the moment the exit has begun.
        auto usable = [root] { return root && root->content() && !root->isExiting(); };
        return QuickDialogPort{
            .hasContext = usable,
            .navigateHome =
                [root] {
                    if (root)
                        root->callHomeHook(&HomeHooks::onNavigateHomeFromExternal);
                },
            .bringToFront =
                [usable](std::function<void(bool)> done) {
                    // The check runs after the restore, so `done` gets false if the window went
                    // away in the meantime.
                    restoreMainWindow([usable, done] { done(usable()); });
                },
            .show =
                [root](const QuickDownloadRequest& request, std::function<void()> closed) {
                    // `closed` has not been handed to a dialog at this point and would not run, so
                    // the caller learns of the failure by the exception.
                    if (!root || !root->content())
                        throw std::runtime_error("the main window is gone");
                    // A single web link may be a page of files: its browser opens over the dialog.
                    HomePage* home = root->homePage();
                    // Created before the dialog, which takes its handoffs, and bound afterwards,
                    // when the dialog exists. Without a home page it gets a null controller.
                    auto* resolve = new ManifestPageResolve(root->content(),
                                                            home ? &home->controller() : nullptr);
                    resolve->bindTo(showQuickDownloadDialog(root->content(), request,
                                                            {.handoffs = resolve->handoffs()},
                                                            std::move(closed)));
                },
            .addToOpenDialog =
                [root](const QString& links) {
                    // With no root or no content the answer is false and the links are not passed
                    // on.
                    return root && root->content() &&
                           addToOpenDownloadDialog(root->content(), links);
                }};
    };
    installFloatingBallHooks(hooks);
    installQuickPopupHooks(hooks);
    return hooks;
}

void installPairingLinks(HomeLinks& links) {
    // A borrowed pointer to the process-wide instance; the dialogs below use the same one and so
    // share its state.
    links.localPairing = &LocalPairingService::instance();
    links.showAddDeviceDialog = [](QWidget* context) {
        showAddDeviceDialog(context, LocalPairingService::instance(), CloudAuthService::instance());
    };
    links.showIncomingPairingDialog = [](QWidget* context, std::function<void()> done) {
        showIncomingPairingDialog(context, LocalPairingService::instance(), std::move(done));
    };
}

void installScreenLinks(HomeLinks& links) {
    installNewDownloadLink(links);
    installSettingsLinks(links);
    installQueueAndCategoryLinks(links);
    installRssLinks(links);
    installWebhookSettingsLink(links);
    installDetailPanelLinks(links);
    // This setting belongs to the service, not to `links`; filling a second window's links just
    // sets the same builder again.
    ConfigSyncService::setCatalogBuilder(&buildSyncCatalog);
    installCloudLinks(links);
    installPairingLinks(links);
    installFloatingBallLinks(links);
    links.showFeedbackDialog = [](QWidget* context) { showFeedbackDialog(context); };
}

}  // namespace velmora
