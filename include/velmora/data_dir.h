// The per-user data folder, shared by the client, the engine stand-in and velmora_nmh.
// Plain C++ so that programs without Qt can use it.
#pragma once

#include <cstdlib>
#include <string>

namespace velmora {

// VELMORA_DATA_DIR wins; otherwise "~/Library/Application Support/velmora" on macOS and
// "$XDG_DATA_HOME/velmora" (default "~/.local/share/velmora") elsewhere. Empty when no home
// folder is known.
inline std::string resolveDataDirPath() {
    if (const char* over = std::getenv("VELMORA_DATA_DIR"); over && *over) {
        return over;
    }
    const char* home = std::getenv("HOME");
#if defined(__APPLE__)
    if (!home || !*home) return {};
    return std::string(home) + "/Library/Application Support/velmora";
#else
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg && xdg[0] == '/') {
        return std::string(xdg) + "/velmora";
    }
    if (!home || !*home) return {};
    return std::string(home) + "/.local/share/velmora";
#endif
}

// The socket that the engine's native-messaging listener serves inside the data folder.
inline std::string nativeListenerSocketPath() {
    const std::string dir = resolveDataDirPath();
    return dir.empty() ? std::string() : dir + "/velmora.sock";
}

}  // namespace velmora
