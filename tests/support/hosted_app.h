// The application as the executable joins it, in the test's process: the host's main window and
// its delegate on one messenger, the client started on them, then the host's channels; the
// process-wide services reset before and after. For tests that link host_core.
#pragma once

#include "app/app_main.h"
#include "app/app_root.h"
#include "app_delegate.h"
#include "base/kv_store.h"
#include "base/log.h"
#include "bindings/bridge.h"
#include "host_main_window.h"
#include "i18n/locale_provider.h"
#include "login_item.h"
#include "platform/host_channels.h"
#include "platform/window_manager.h"
#include "services/app_icon_service.h"
#include "services/notification_service.h"
#include "services/power_service.h"
#include "services/shutdown_service.h"
#include "services/tray_service.h"
#include "services/update_service.h"
#include "services/window_state_service.h"
#include "support/app_service_resets.h"
#include "support/engine_library_session.h"
#include "support/wait_until.h"

#include <functional>
#include <memory>

namespace velmora::test {

// Launch at login stays out of the user's session.
class NoLoginItem final : public host::LoginItemBackend {
public:
    bool isEnabled() const override { return false; }
    bool setEnabled(bool) override { return false; }
};

class HostedApp {
public:
    // Loads `engineLibrary`, makes the window (`beforeClient` may add to it), starts the client
    // and opens the channels. True once the client's root object exists.
    bool start(const QString& engineLibrary,
               const std::function<void(host::HostMainWindow&)>& beforeClient = {}) {
        KvStore::resetForTests();
        resetAppServicesForTests();
        resetClientState();
        bindings::setEngineLibrary(bindings::openEngineLibrary(engineLibrary));

        window = std::make_unique<host::HostMainWindow>(&messenger, &delegate,
                                                        std::make_shared<NoLoginItem>());
        if (beforeClient)
            beforeClient(*window);
        delegate.setMainWindow(window.get());
        delegate.setMessenger(&messenger);
        if (appMain({}, HostContext{window.get(), &messenger}) != 0)
            return false;
        window->openChannels();
        return waitUntil([] { return velmoraApp() != nullptr; }, 30000);
    }

    // Ends the client, then `beforeWindowGoes`, then the window and the services.
    void stop(const std::function<void()>& beforeWindowGoes = {}) {
        delete velmoraApp();
        spinEventLoop();
        if (beforeWindowGoes)
            beforeWindowGoes();
        window.reset();
        WindowManager::setInstance(nullptr);
        LogService::instance().dispose();
        LogService::resetForTests();
        resetLocaleNotifierForTests();
        TrayService::resetForTests();
        setMainMessenger(nullptr);
        resetClientState();
    }

    BinaryMessenger messenger;
    host::AppDelegate delegate;
    std::unique_ptr<host::HostMainWindow> window;
};

}  // namespace velmora::test
