// The floating ball's wiring: its service on the host channel, with the pictures, the main
// window and the quick dialog; the tray's switch and the settings page's link.
#pragma once

namespace velmora {

struct AppServiceHooks;
struct HomeLinks;

void installFloatingBallHooks(AppServiceHooks& hooks);
void installFloatingBallLinks(HomeLinks& links);

}  // namespace velmora
