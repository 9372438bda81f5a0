// What an update run takes from the outside world. Tests replace the parts they need.
#pragma once

#include <string>

#include "process.h"

#ifndef VELMORA_UPDATER_SITE_URL
#define VELMORA_UPDATER_SITE_URL "https://velmora.app"
#endif

namespace velmora::updater {

struct UpdateContext {
    SleepFunction sleep = sleepFor;
    // Outside tools, always by absolute path. An empty xattr path skips the quarantine removal
    // (the attribute exists only on macOS).
#if defined(__APPLE__)
    std::string xattrTool = "/usr/bin/xattr";
    std::string openTool = "/usr/bin/open";
#else
    std::string xattrTool;
    std::string openTool = "/usr/bin/xdg-open";
#endif
    std::string cpTool = "/bin/cp";
    // Named in the failure marker as the place to download the latest version.
    std::string productSite = VELMORA_UPDATER_SITE_URL;
};

}  // namespace velmora::updater
