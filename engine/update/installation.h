// What kind of installation the running application is, which decides how an update reaches it:
// a folder (a `cmake --install` prefix or an unpacked portable copy: bin/ beside lib/velmora/)
// is replaced by velmora_updater; a Debian package belongs to the package manager and cannot
// replace itself; anything else (a build tree) is not updated.
#pragma once

#include <functional>
#include <string>

namespace velmora::engine {

struct Installation {
    enum class Kind { Folder, DebianPackage, Elsewhere };
    Kind kind = Kind::Elsewhere;
    std::string dir;  // the installation folder (Folder)
    std::string exe;  // the program inside it, "bin/velmora"
};

// Whether the package manager owns the file (`dpkg-query -S`).
bool dpkgOwns(const std::string& path);

Installation detectInstallation(const std::string& executable,
                                const std::function<bool(const std::string&)>& packaged = dpkgOwns);

// Why an installation of this kind cannot replace itself, in words for the user; "" for a folder.
std::string whyNotReplaceable(const Installation& installation);

}  // namespace velmora::engine
