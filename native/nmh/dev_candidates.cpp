/*
 * Combines three configurations, two bundle names and two executable names into 12 paths, Debug
 * ones first, without checking that they exist.
 */
#include "dev_candidates.h"

namespace velmora::nmh {

std::vector<std::string> devBuildCandidates(const std::string& root) {
    std::vector<std::string> out;
    for (const char* config : {"Debug", "Release", "Profile"}) {
        for (const char* bundle : {"Velmora.app", "velmora.app"}) {
            for (const char* name : {"Velmora", "velmora"}) {
                out.push_back(root + "/build/macos/Build/Products/" + config + "/" + bundle +
                              "/Contents/MacOS/" + name);
            }
        }
    }
    return out;
}

}  // namespace velmora::nmh
