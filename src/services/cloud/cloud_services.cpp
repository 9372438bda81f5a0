/*
 * Connects the home page's links to the cloud services, with each entry point doing nothing when
 * no endpoint is configured. The links receive pointers to services and functions, through which
 * attaching and completion notices can be called later.
 */
#include "services/cloud/cloud_services.h"

#include "models/screen_links.h"
#include "services/cloud/cdn_services.h"
#include "services/cloud/cloud_auth_service.h"
#include "services/cloud/config_sync_service.h"
#include "services/cloud/remote_task_service.h"

namespace velmora {

void installCloudLinks(HomeLinks& links) {
    if (!CloudClient::instance().isConfigured())
        return;
    CloudAuthService& auth = CloudAuthService::instance();
    links.accountDevices = &auth;
    links.settingsSync = &ConfigSyncService::instance();
    // The device list is read at each call, so callers see its current state and not a snapshot
    // from installation. Capturing by reference relies on auth being the process-wide instance.
    links.taskList.accountDevices = [&auth] {
        return AccountDevices{auth.devices(), auth.hasRemoteDevices()};
    };
    links.attachCloudServices = &attachCloudServices;
    links.notifyCdnTaskCompleted = &notifyCdnTaskCompleted;
}

void attachCloudServices() {
    if (!CloudClient::instance().isConfigured())
        return;
    // Settings synchronisation was attached by the home page just before.
    RemoteTaskService::instance().attach();
    CdnConfigService::instance().attach();
    CdnReportService::instance().attach();
}

void notifyCdnTaskCompleted() {
    if (CloudClient::instance().isConfigured())
        CdnReportService::instance().notifyTaskCompleted();
}

}  // namespace velmora
