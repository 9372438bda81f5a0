// What the host hands a UI instance of the client when it runs it: the window the instance
// fills and the messenger its channels live on. Header-only: shared by host and App.
#pragma once

#include "platform/method_channel.h"

class QWidget;

namespace velmora {

struct HostContext {
    // The host's main window; the instance installs its content in it and manages it.
    QWidget* mainWindow = nullptr;
    // The messenger of this instance's channels; owned by the host.
    BinaryMessenger* messenger = nullptr;
};

}  // namespace velmora
