// The quick popup's wiring on the main instance: its service on "velmora/popup_host", fed with
// this window's language, theme and devices, as the intake's popup.
#pragma once

namespace velmora {

struct AppServiceHooks;

void installQuickPopupHooks(AppServiceHooks& hooks);

}  // namespace velmora
