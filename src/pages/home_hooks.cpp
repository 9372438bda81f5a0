#include "pages/home_hooks.h"

namespace velmora {

void HomeHooks::call(const std::function<void()> HomeHooks::*hook) const {
    // A copy: the hook may clear itself (the page going away) while it runs.
    const std::function<void()> fn = this->*hook;
    if (fn)
        fn();
}

}  // namespace velmora
