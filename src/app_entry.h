// The client application's entry, run by the host: the main window, or the quick popup when
// the arguments hold "--quick-popup". Expects the host's QApplication to exist.
#pragma once

#define VELMORA_APP_EXPORT __attribute__((visibility("default")))

extern "C" VELMORA_APP_EXPORT int velmora_app_main(int argc, char** argv);
