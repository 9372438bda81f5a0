// The client application's entry, run by the host: the main window, or the quick popup when
// the arguments hold "--quick-popup". Expects the host's QApplication to exist.
#pragma once

#define VELMORA_APP_EXPORT __attribute__((visibility("default")))

namespace velmora {
struct HostContext;
}

// Runs a UI instance on the host's window and messenger. Returns 0 once it is under way.
extern "C" VELMORA_APP_EXPORT int velmora_app_run(int argc, char** argv,
                                                  const velmora::HostContext* host);
// The same without a host context: the instance has no window and no host channels.
extern "C" VELMORA_APP_EXPORT int velmora_app_main(int argc, char** argv);
