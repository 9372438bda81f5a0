// Where the application's socket and the host's log live, and where the application is found.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace velmora::nmh {

inline constexpr char kLogFileName[] = "velmora_nmh.log";
// The longest socket path every supported system accepts.
inline constexpr std::size_t kMaxSocketPathLength = 103;

struct NmhPaths {
    std::string dataFolder;  // empty: no home folder known
    std::string socket;      // empty: nowhere to connect
    std::string log;         // empty: nowhere to log

    bool operator==(const NmhPaths&) const = default;
};

// HOME when set and not empty, else the user database's entry, else nothing.
std::optional<std::string> homeFolderFrom(const char* homeEnv, const char* userDbHome);
std::optional<std::string> homeFolder();

// Socket and log go to the data folder; without one, to the per-user runtime folder when it is
// set to an absolute path. Never to a shared folder.
NmhPaths pathsFor(const std::string& dataFolder, const char* runtimeDir);
NmhPaths resolvePaths();

// Creates the data folder (private) and its missing parents; failures are left to the caller's
// next step.
void ensureDataFolder(const std::string& dataFolder);

bool socketPathUsable(const std::string& path);

// The folder of the running executable, when the system tells.
std::optional<std::string> selfExecutableDir();

// Application executables in the order they are tried: beside the host, then, in development
// builds only, the repository's own build products.
std::vector<std::string> appCandidates(const std::optional<std::string>& selfDir);

// The first candidate for which exists() holds.
std::optional<std::string> firstExisting(const std::vector<std::string>& candidates,
                                         const std::function<bool(const std::string&)>& exists);
bool pathExists(const std::string& path);

}  // namespace velmora::nmh
