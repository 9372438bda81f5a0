/*
 * Starts the quick popup service with functions that read this instance's language, theme tokens
 * and devices at the time of each call, then registers it as the popup port of the external
 * download service. The stop hook withdraws the port and leaves the service itself in place.
 */
#include "app/app_quick_popup.h"

#include "app/app_root.h"
#include "app/app_service_hooks.h"
#include "i18n/i18n_instance.h"
#include "platform/host_channels.h"
#include "services/device_handoffs.h"
#include "services/link/external_download_service.h"
#include "services/link/popup_window_service.h"
#include "theme/theme_provider.h"
#include "widgets/quick_download/quick_download_dialog.h"

#include <QPointer>

namespace velmora {

void installQuickPopupHooks(AppServiceHooks& hooks) {
    hooks.startQuickPopup = [](VelmoraApp& app, ThemeProvider* theme) {
        // The device sources live as long as the process: a dispatch may outlive the popup.
        static DownloadHandoffs* handoffs = [] {
            auto* h = new DownloadHandoffs();
            // Filled once, on the first start; a later start reuses the same sources.
            addDeviceHandoffs(*h);
            return h;
        }();
        // The functions below may be called after the root or the theme is gone, so they hold
        // guarded pointers and test them.
        QPointer<VelmoraApp> root(&app);
        QPointer<ThemeProvider> provider(theme);
        PopupServiceEnv env;
        env.locale = [] { return I18nInstance::main().currentLocale(); };
        // No tokens without a root, its content or a theme provider; the caller gets nullopt
        // instead of defaults.
        env.themeTokens = [root, provider]() -> std::optional<PopupJson> {
            if (!root || !root->content() || !provider)
                return std::nullopt;
            return provider->activeTokens().toJson();
        };
        env.handoffs = handoffs;
        env.showResultToast = [root](const QString& device, bool ok) {
            showDispatchResultToast(root ? root->content() : nullptr, device, ok);
        };
        PopupWindowService& service = PopupWindowService::instance();
        service.init(mainMessenger(), std::move(env));
        // Registered after init, so the port has its messenger and environment before a link
        // reaches it.
        ExternalDownloadService::setPopupPort(&service);
    };
    hooks.stopQuickPopup = [] { ExternalDownloadService::setPopupPort(nullptr); };
}

}  // namespace velmora
