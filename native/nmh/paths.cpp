/*
 * Works out where the socket and the log live and which executables may be the application.
 * resolvePaths gathers the environment and hands it to pathsFor, which makes no system calls, so
 * the choice depends on its arguments alone. An unknown place stays an empty string or nullopt,
 * and callers have to test for that.
 */
#include "paths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <velmora/data_dir.h>
#include <cerrno>
#include <cstdlib>

#include "dev_candidates.h"

#if defined(__APPLE__)
#include <mach-o/dyld.h>
#endif

namespace velmora::nmh {

std::optional<std::string> homeFolderFrom(const char* homeEnv, const char* userDbHome) {
    if (homeEnv && *homeEnv) {
        return std::string(homeEnv);
    }
    if (userDbHome && *userDbHome) {
        return std::string(userDbHome);
    }
    return std::nullopt;
}

std::optional<std::string> homeFolder() {
    const char* env = std::getenv("HOME");
    // getpwuid returns storage that a later call may overwrite; homeFolderFrom copies the folder
    // name at once.
    const passwd* pw = env && *env ? nullptr : getpwuid(getuid());
    return homeFolderFrom(env, pw ? pw->pw_dir : nullptr);
}

NmhPaths pathsFor(const std::string& dataFolder, const char* runtimeDir) {
    NmhPaths paths;
    paths.dataFolder = dataFolder;
    std::string folder = dataFolder;
    if (folder.empty() && runtimeDir && runtimeDir[0] == '/') {
        folder = runtimeDir;
    }
    // With neither folder known both paths stay empty, instead of becoming names directly under
    // the root.
    if (!folder.empty()) {
        paths.socket = folder + "/" + kNativeListenerSocketName;
        paths.log = folder + "/" + kLogFileName;
    }
    return paths;
}

NmhPaths resolvePaths() {
    const std::optional<std::string> home = homeFolder();
    return pathsFor(resolveDataDirPathForHome(home ? home->c_str() : nullptr),
                    std::getenv("XDG_RUNTIME_DIR"));
}

void ensureDataFolder(const std::string& dataFolder) {
    if (dataFolder.empty()) {
        return;
    }
    // The search starts at 1 to skip the leading slash: "/a/b/c" makes "/a" and "/a/b" here and
    // the full path below. An existing folder makes mkdir fail and keeps its mode.
    for (std::size_t slash = dataFolder.find('/', 1); slash != std::string::npos;
         slash = dataFolder.find('/', slash + 1)) {
        ::mkdir(dataFolder.substr(0, slash).c_str(), 0777);
    }
    ::mkdir(dataFolder.c_str(), 0700);
}

// A zero byte inside the path would cut it short once it is read as a C string.
bool socketPathUsable(const std::string& path) {
    return !path.empty() && path.size() <= kMaxSocketPathLength &&
           path.find('\0') == std::string::npos;
}

std::optional<std::string> selfExecutableDir() {
    std::string exe;
#if defined(__APPLE__)
    uint32_t size = 0;
    // Without a buffer this call fails but stores the needed size, which the second call relies
    // on.
    _NSGetExecutablePath(nullptr, &size);
    exe.resize(size);
    if (_NSGetExecutablePath(exe.data(), &size) != 0) {
        return std::nullopt;
    }
    exe.resize(std::char_traits<char>::length(exe.c_str()));
#else
    char buffer[4096];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer);
    // readlink truncates silently and adds no terminator, so a completely filled buffer counts as
    // failure.
    if (n <= 0 || std::size_t(n) >= sizeof buffer) {
        return std::nullopt;
    }
    exe.assign(buffer, std::size_t(n));
#endif
    const std::size_t slash = exe.rfind('/');
    if (slash == std::string::npos) {
        return std::nullopt;
    }
    // An executable directly under the root gives "/", not an empty folder.
    return exe.substr(0, slash == 0 ? 1 : slash);
}

std::vector<std::string> appCandidates(const std::optional<std::string>& selfDir) {
    std::vector<std::string> out;
    if (selfDir) {
        // The root becomes an empty prefix, giving "/Velmora" and not "//Velmora".
        const std::string dir = *selfDir == "/" ? std::string() : *selfDir;
        out = {dir + "/Velmora", dir + "/velmora"};
    }
#if defined(VELMORA_NMH_DEV_ROOT)
    for (std::string& path : devBuildCandidates(VELMORA_NMH_DEV_ROOT)) {
        out.push_back(std::move(path));
    }
#endif
    return out;
}

std::optional<std::string> firstExisting(const std::vector<std::string>& candidates,
                                         const std::function<bool(const std::string&)>& exists) {
    for (const std::string& path : candidates) {
        if (exists(path)) {
            return path;
        }
    }
    return std::nullopt;
}

// stat follows symbolic links, so a dangling link counts as missing, while a folder counts as
// existing.
bool pathExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

}  // namespace velmora::nmh
