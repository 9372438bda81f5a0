#pragma once

#include "platform/host_context.h"

#include <QStringList>

namespace velmora {

class VelmoraApp;

// The client's entry: the quick popup with "--quick-popup", else the main instance's start-up
// on the host's window and messenger. Returns 0 once start-up is under way; the host runs the
// event loop.
int appMain(const QStringList& args, const HostContext& host);

// The main instance's root object once start-up has run it; nullptr before.
VelmoraApp* velmoraApp();

// The quick popup instance; it comes with its own screens.
int runQuickPopupApp(const QStringList& args, const HostContext& host);

}  // namespace velmora
