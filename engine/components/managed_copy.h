// The files of a managed copy: a checked package unpacked into a fresh folder beside the copy's
// place, proven to run, then renamed into place, so that a failed install leaves the previous
// copy as it was. Blocking; runs on a worker.
#pragma once

#include "components/tools.h"

#include <QString>

#include <optional>
#include <string>

namespace velmora::engine {

struct ComponentBuild;

inline constexpr auto kInstalledRecord = "installed.json";

struct PlacedCopy {
    std::optional<ManagedCopy> copy;
    QString error;  // in words for the user
};

// Puts `package` (a checked download of `build`) in place as "<componentsDir>/<program>".
PlacedCopy placeManagedCopy(Tool tool, const ComponentBuild& build, const std::string& package,
                            const std::string& componentsDir);

// Removes "<componentsDir>/<program>"; "" or why not.
QString removeManagedCopy(Tool tool, const std::string& componentsDir);

// The folders stopped installs and removals left in `componentsDir`.
void removeLeftovers(const std::string& componentsDir);

}  // namespace velmora::engine
