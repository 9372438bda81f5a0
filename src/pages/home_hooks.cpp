#include "pages/home_hooks.h"

namespace velmora {

HomeHooks& HomeHooks::instance() {
    static HomeHooks hooks;
    return hooks;
}

void HomeHooks::call(const std::function<void()> HomeHooks::*hook) {
    // A copy: the hook may clear itself (the page going away) while it runs.
    const std::function<void()> fn = instance().*hook;
    if (fn)
        fn();
}

}  // namespace velmora
