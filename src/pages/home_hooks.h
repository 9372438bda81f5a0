// The hooks through which the application menu and the external-download intake reach the main
// window. Each home page owns its own and sets them while it is attached; a caller does nothing
// while a hook is unset.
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

    // Runs the hook when it is set.
    void call(const std::function<void()> HomeHooks::*hook) const;
};

}  // namespace velmora
