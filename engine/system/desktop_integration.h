// How the application makes itself known to the Linux desktop and to the browsers: the per-user
// desktop entry of a build that is not installed, and the native-messaging manifests that let a
// browser start velmora_nmh. Plain functions over the user's folders, so that tests point them at
// a temporary home.
#pragma once

#include <string>
#include <vector>

namespace velmora::engine {

// The user's folders, read from the environment when asked.
struct DesktopPaths {
    std::string home;
    std::string configHome;             // $XDG_CONFIG_HOME or ~/.config
    std::string dataHome;               // $XDG_DATA_HOME or ~/.local/share
    std::vector<std::string> dataDirs;  // $XDG_DATA_DIRS or /usr/local/share, /usr/share

    static DesktopPaths fromEnvironment();
};

// The maker's browser host values: the host name the extension connects to and the extensions
// allowed to reach it. None is built in; read from "endpoints.json" in the data folder
// ("nmh_host_name", "nmh_chrome_extension_ids", "nmh_firefox_extension_ids") with the
// environment variables VELMORA_NMH_HOST_NAME, VELMORA_NMH_CHROME_EXTENSION_IDS and
// VELMORA_NMH_FIREFOX_EXTENSION_IDS (comma-separated) winning. Values of the wrong form are left
// out, so nothing odd reaches a file name or a manifest.
struct NmhMakerValues {
    std::string hostName;
    std::vector<std::string> chromeExtensionIds;
    std::vector<std::string> firefoxExtensionIds;

    static NmhMakerValues load(const std::string& dataDir);
    bool usable() const {
        return !hostName.empty() && (!chromeExtensionIds.empty() || !firefoxExtensionIds.empty());
    }
};

bool isValidNmhHostName(const std::string& name);

// Where one browser looks for native-messaging manifests.
struct BrowserHostFolder {
    std::string browser;  // shown in diagnostics
    std::string folder;   // holds "<host name>.json"
    bool firefox = false;
    std::string ranMarker;              // a path the browser itself creates on its first run
    std::vector<std::string> programs;  // any on the search path means it is installed
};

// Chrome, Chromium, Edge and Brave, then Firefox.
std::vector<BrowserHostFolder> browserHostFolders(const DesktopPaths& paths);

// A browser this registration serves: one with extension identifiers for its family.
bool servesBrowser(const NmhMakerValues& values, const BrowserHostFolder& browser);
bool browserInstalled(const BrowserHostFolder& browser);

std::string nmhManifestText(const NmhMakerValues& values, const std::string& nmhPath, bool firefox);

struct RegistrationResult {
    bool ok = false;
    std::string error;
};

// Writes the manifest into every served browser's folder (atomically, mode 0644), leaving a file
// that already says the same untouched.
RegistrationResult writeNmhManifests(const DesktopPaths& paths, const NmhMakerValues& values,
                                     const std::string& nmhPath);

// One manifest as found on disk. `problem` is empty when it is present, parseable, names the host
// and points at an executable program by an absolute path.
struct ManifestState {
    std::string browser;
    std::string path;
    std::string problem;
};
std::vector<ManifestState> checkNmhManifests(const DesktopPaths& paths,
                                             const NmhMakerValues& values);

// ---- the desktop entry ------------------------------------------------------------------

inline constexpr char kDesktopEntryName[] = "velmora.desktop";

// The text of the per-user entry that starts `executable` with the opened links.
std::string userDesktopEntryText(const std::string& executable);

enum class DesktopEntryOutcome {
    Written,      // created or rewritten for this executable
    Unchanged,    // already pointed here
    SystemEntry,  // an installed entry exists: none written, an earlier own one removed
    Foreign,      // the user's own entry of that name is kept as it is
    Failed,
};

// For a run that is not installed: makes $XDG_DATA_HOME/applications/velmora.desktop start
// `executable` and refreshes the user's desktop database when it changed; the icons laid out
// beside the executable ("icons/<size>/velmora.png") go into $XDG_DATA_HOME/icons/hicolor/.
DesktopEntryOutcome ensureUserDesktopEntry(const DesktopPaths& paths, const std::string& executable,
                                           std::string* error = nullptr);

}  // namespace velmora::engine
