// The per-user data folder, shared by the client, the engine stand-in and velmora_nmh.
// Plain C++ so that programs without Qt can use it.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

namespace velmora {

// VELMORA_DATA_DIR wins, made absolute against the current folder (a relative one would name
// another folder for each program that resolves it from elsewhere, and the single-instance name
// with it); otherwise "~/Library/Application Support/velmora" on macOS and
// "$XDG_DATA_HOME/velmora" (default "~/.local/share/velmora") elsewhere. Empty when no home
// folder is known. This form takes the home folder, for callers that look beyond HOME for it.
inline std::string resolveDataDirPathForHome(const char* home) {
    if (const char* over = std::getenv("VELMORA_DATA_DIR"); over && *over) {
        std::error_code ec;
        std::filesystem::path dir = std::filesystem::absolute(over, ec);
        if (ec)
            return over;
        std::string text = dir.lexically_normal().string();
        while (text.size() > 1 && text.back() == '/')
            text.pop_back();
        return text;
    }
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

// The rule with the home folder from HOME.
inline std::string resolveDataDirPath() {
    return resolveDataDirPathForHome(std::getenv("HOME"));
}

// File name of the engine's native-messaging listener socket inside the data folder.
inline constexpr char kNativeListenerSocketName[] = "velmora.sock";

// The socket that the engine's native-messaging listener serves inside the data folder.
inline std::string nativeListenerSocketPath() {
    const std::string dir = resolveDataDirPath();
    return dir.empty() ? std::string() : dir + "/" + kNativeListenerSocketName;
}

}  // namespace velmora
