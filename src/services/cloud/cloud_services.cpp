#include "services/cloud/cloud_services.h"

#include "models/screen_links.h"
#include "services/cloud/cdn_services.h"
#include "services/cloud/cloud_auth_service.h"

namespace velmora {

void installCloudLinks(HomeLinks& links) {
    if (!CloudClient::instance().isConfigured())
        return;
    CloudAuthService& auth = CloudAuthService::instance();
    links.accountDevices = &auth;
    links.taskList.accountDevices = [&auth] {
        return AccountDevices{auth.devices(), auth.hasRemoteDevices()};
    };
    links.attachCloudServices = &attachCloudServices;
    links.notifyCdnTaskCompleted = &notifyCdnTaskCompleted;
}

void attachCloudServices() {
    if (!CloudClient::instance().isConfigured())
        return;
    CdnConfigService::instance().attach();
    CdnReportService::instance().attach();
}

void notifyCdnTaskCompleted() {
    if (CloudClient::instance().isConfigured())
        CdnReportService::instance().notifyTaskCompleted();
}

}  // namespace velmora
