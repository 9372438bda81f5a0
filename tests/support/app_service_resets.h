// The application's process-wide services back to a fresh start, for tests that run the
// client (or its host) more than once in one process.
#pragma once

#include "base/log.h"
#include "i18n/locale_provider.h"
#include "services/app_icon_service.h"
#include "services/notification_service.h"
#include "services/power_service.h"
#include "services/secret_notices.h"
#include "services/shutdown_service.h"
#include "services/tray_service.h"
#include "services/update_service.h"
#include "services/window_state_service.h"

namespace velmora {

inline void resetAppServicesForTests() {
    LogService::resetForTests();
    WindowStateService::resetForTests();
    TrayService::resetForTests();
    NotificationService::resetForTests();
    PowerService::resetForTests();
    ShutdownService::resetForTests();
    UpdateService::resetForTests();
    AppIconService::resetForTests();
    SecretNotices::resetForTests();
    resetLocaleNotifierForTests();
}

}  // namespace velmora
