// Whether a compositing manager draws the desktop: without one, translucent window pixels show
// as black and a round window needs a shape.
#pragma once

namespace velmora::host {

// X11: the "_NET_WM_CM_S<n>" selection has an owner. Other platforms (Wayland is always
// composited, offscreen has no desktop): true.
bool desktopIsComposited();

}  // namespace velmora::host
