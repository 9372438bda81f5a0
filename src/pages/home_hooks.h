// The hooks through which the application menu and the external-download intake reach the main
// window. The home page sets them while it exists and clears them when it goes; a caller does
// nothing while a hook is unset.
#pragma once

#include <functional>

namespace velmora {

struct HomeHooks {
    std::function<void()> onMenuNewDownload;
    std::function<void()> onMenuSettings;
    std::function<void()> onMenuAbout;
    std::function<void()> onMenuFind;
    std::function<void()> onMenuSelectAll;
    // Runs just before the quick-download dialog shows in the main window.
    std::function<void()> onNavigateHomeFromExternal;

    static HomeHooks& instance();
    // Runs the hook when it is set.
    static void call(const std::function<void()> HomeHooks::*hook);
};

}  // namespace velmora
