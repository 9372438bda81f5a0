// The cloud features a window's screens reach. Without a cloud endpoint none is installed: no
// request leaves the machine and no cloud device is shown.
#pragma once

namespace velmora {

struct HomeLinks;

// The account's devices for the sidebar and task rows, and the home page's attach and
// completion hooks.
void installCloudLinks(HomeLinks& links);
// Attaches every cloud service, in order; nothing without an endpoint.
void attachCloudServices();
void notifyCdnTaskCompleted();

}  // namespace velmora
