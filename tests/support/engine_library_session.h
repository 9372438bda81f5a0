// The real engine library for end-to-end tests of the client: started on the bridge over freshly
// reset process-wide client state. The library starts once per process and keeps running detached
// once the test resets the bridge.
#pragma once

#include "bindings/bridge.h"
#include "models/settings_provider.h"
#include "models/system_proxy_status_service.h"

#include <QString>

namespace velmora::test {

// The bridge, the settings model and the proxy status, as a new process has them.
inline void resetClientState() {
    bindings::resetBridgeForTests();
    SettingsProvider::resetForTests();
    SystemProxyStatusService::resetForTests();
}

// Resets the client state and starts the engine library named by the test's
// VELMORA_ENGINE_LIBRARY definition.
inline void startEngineLibrary() {
    resetClientState();
    bindings::setEngineLibrary(bindings::openEngineLibrary(QStringLiteral(VELMORA_ENGINE_LIBRARY)));
    bindings::initializeEngine(bindings::signalHandlers());
}

}  // namespace velmora::test
