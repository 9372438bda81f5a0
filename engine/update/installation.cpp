/*
 * Classifies a program by its real path: symbolic links are resolved first, then the package test
 * runs, then the bin/ beside lib/velmora/ layout is looked for. What fits neither keeps the
 * default kind, Elsewhere. The kind then selects the text of whyNotReplaceable, where an empty
 * string means the copy can be replaced.
 */
#include "update/installation.h"

#include "system/process.h"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>

namespace velmora::engine {

namespace {

bool isFolder(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Gives "" for a path directly under the root: the parent of "/bin" is "", so "/bin/velmora" has
// an empty prefix and is not taken for a folder installation.
std::string parentOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos || slash == 0 ? std::string() : path.substr(0, slash);
}

std::string nameOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

bool dpkgOwns(const std::string& path) {
    if (!findExecutable("dpkg-query"))
        return false;
    return runProgram({"dpkg-query", "-S", path}, {}, std::chrono::seconds(10)).exitCode == 0;
}

Installation detectInstallation(const std::string& executable,
                                const std::function<bool(const std::string&)>& packaged) {
    Installation found;
    char resolved[PATH_MAX];
    if (executable.empty() || !::realpath(executable.c_str(), resolved))
        return found;
    const std::string exe = resolved;
    // Asked before the layout is looked at, because a package installed under /usr can have the
    // same bin/ and lib/velmora/ and would pass for a folder.
    if (packaged && packaged(exe)) {
        found.kind = Installation::Kind::DebianPackage;
        return found;
    }
    const std::string bin = parentOf(exe);
    const std::string prefix = parentOf(bin);
    // "/opt/velmora/bin/velmora" gives dir "/opt/velmora" and exe "bin/velmora".
    if (nameOf(bin) == "bin" && !prefix.empty() && isFolder(prefix + "/lib/velmora")) {
        found.kind = Installation::Kind::Folder;
        found.dir = prefix;
        found.exe = "bin/" + nameOf(exe);
    }
    return found;
}

std::string whyNotReplaceable(const Installation& installation) {
    switch (installation.kind) {
        case Installation::Kind::Folder:
            return {};
        case Installation::Kind::DebianPackage:
            return "This copy of Velmora was installed from a Debian package and cannot replace "
                   "itself: install the new version's package with your package manager";
        case Installation::Kind::Elsewhere:
            break;
    }
    return "This copy of Velmora does not run from an installation folder (bin/ beside "
           "lib/velmora/), so it cannot replace itself: download the new version and install it "
           "by hand";
}

}  // namespace velmora::engine
