// Where development builds of the application sit under a repository root. Compiled into the
// host only when VELMORA_NMH_DEV_CANDIDATES is on, so release builds never look there.
#pragma once

#include <string>
#include <vector>

namespace velmora::nmh {

std::vector<std::string> devBuildCandidates(const std::string& root);

}  // namespace velmora::nmh
