// The system's request to quit (SIGTERM, SIGINT: a session that ends, a service manager, a
// terminal) turned into a call on the event loop, so that it runs the one graceful exit.
#pragma once

#include <functional>

namespace velmora {

// Installs the handlers once; a later call replaces what runs.
void onQuitSignal(std::function<void()> quit);

}  // namespace velmora
