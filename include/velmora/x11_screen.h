// The X11 screen a display name selects (":0.1" is screen 1, ":0" screen 0): the "<n>" of the
// per-screen selections a tray host or a compositing manager owns.
#pragma once

#include <cstdlib>
#include <cstring>

namespace velmora {

inline int x11ScreenOf(const char* display) {
    const char* colon = display ? std::strrchr(display, ':') : nullptr;
    const char* dot = colon ? std::strchr(colon, '.') : nullptr;
    return dot ? std::atoi(dot + 1) : 0;
}

}  // namespace velmora
