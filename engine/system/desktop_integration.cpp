/*
 * Registers the browser host with the browsers and keeps the user's desktop entry in step with the
 * running executable. Both jobs start from a DesktopPaths value and end in files that are compared
 * with their wanted text first and written only on a difference. For the browsers,
 * NmhMakerValues::load filters the configured values, and one table of browser folders drives both
 * the writing and the later checking of the manifests. For the desktop entry, a marker line inside
 * the file decides whether it may be replaced or removed.
 */
#include "system/desktop_integration.h"

#include "store/state_file.h"
#include "system/process.h"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>

namespace velmora::engine {

namespace {

// ensureUserDesktopEntry takes this line as the proof that an entry was generated. With another
// text here, entries written earlier would count as the user's own and would no longer be updated
// or removed.
constexpr char kGeneratedMark[] = "X-Velmora-Generated=true";
constexpr char kManifestDescription[] = "Velmora browser host";

// Only an absolute path counts: a variable that is unset, empty or relative gives the fallback.
std::string envOr(const char* name, const std::string& fallback) {
    const char* value = std::getenv(name);
    return value && *value == '/' ? std::string(value) : fallback;
}

// Blanks around an item are cut and blank items are dropped, so " a, ,b" split at commas gives "a"
// and "b". Blanks inside an item stay.
std::vector<std::string> splitList(const std::string& text, char separator) {
    std::vector<std::string> out;
    std::stringstream in(text);
    for (std::string item; std::getline(in, item, separator);) {
        const auto first = item.find_first_not_of(" \t");
        const auto last = item.find_last_not_of(" \t");
        if (first != std::string::npos)
            out.push_back(item.substr(first, last - first + 1));
    }
    return out;
}

// The whole text has to match: 33 letters fail even though 32 of them would fit.
bool isChromeExtensionId(const std::string& id) {
    static const std::regex form("[a-p]{32}");
    return std::regex_match(id, form);
}

// The set admits both the e-mail-like and the braced forms of an add-on identifier, but no slash,
// quote or blank.
bool isFirefoxExtensionId(const std::string& id) {
    static const std::regex form("[A-Za-z0-9._@+{}-]{1,255}");
    return std::regex_match(id, form);
}

// Keeps the first of equal identifiers and the given order. The order matters further on, since it
// decides the bytes of the manifest and so whether a file counts as changed.
std::vector<std::string> keepValid(const std::vector<std::string>& ids,
                                   bool (*valid)(const std::string&)) {
    std::vector<std::string> out;
    for (const std::string& id : ids) {
        if (valid(id) && std::find(out.begin(), out.end(), id) == out.end())
            out.push_back(id);
    }
    return out;
}

// A missing member or one that is no array gives an empty list, and items that are not strings are
// skipped, so one bad item does not cost the others.
std::vector<std::string> jsonTexts(const nlohmann::json& object, const char* key) {
    std::vector<std::string> out;
    const auto it = object.find(key);
    if (it == object.end() || !it->is_array())
        return out;
    for (const auto& item : *it) {
        if (item.is_string())
            out.push_back(item.get<std::string>());
    }
    return out;
}

// None means that the file could not be opened, while an empty file gives an empty text. Binary
// mode keeps the bytes as they are, which the icon comparison needs.
std::optional<std::string> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Folders count too, which the Firefox marker relies on. Links are followed, so one that leads
// nowhere counts as missing.
bool fileExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// Creates the folder and its missing parents, readable by the browsers.
bool makeFolders(const std::string& folder, std::string* error) {
    // The search starts behind the leading slash, so "/a/b/c" is made as "/a", then "/a/b", then
    // "/a/b/c". A parent has to come before its child, or mkdir would fail.
    for (std::size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
        const std::string part = slash == std::string::npos ? folder : folder.substr(0, slash);
        // EEXIST is the normal case for the upper levels. The mode applies only to folders made
        // here, and the process's umask can narrow it.
        if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) {
            if (error)
                *error = "cannot create " + part + ": " + std::strerror(errno);
            return false;
        }
        if (slash == std::string::npos)
            return true;
    }
}

// A file that cannot be read differs from every text, so it is written. The path has to hold a
// slash, since what stands before the last one is taken as the folder to create.
bool writeIfChanged(const std::string& path, const std::string& text, std::string* error) {
    if (readFile(path) == text)
        return true;
    const std::string folder = path.substr(0, path.rfind('/'));
    return makeFolders(folder, error) && writeFileAtomically(path, text, error, 0644);
}

// One argument of an Exec line: quoted when it holds a reserved character, then escaped for the
// desktop entry's string form.
std::optional<std::string> execArgument(const std::string& arg) {
    static const std::string reserved = " \t\n\"'\\><~|&;$*?#()`";
    std::string quoted;
    bool needsQuotes = false;
    for (const char c : arg) {
        // A control character cannot be expressed here: a line break, for one, would end the Exec
        // line. The caller gets none instead of a damaged entry.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            return std::nullopt;
        if (reserved.find(c) != std::string::npos)
            needsQuotes = true;
        // These four need a backslash inside quotes. They are also in the reserved set, so
        // whenever one occurs the quotes are added as well.
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            quoted += '\\';
        // A single percent sign would start a field code such as %U, so a literal one is doubled.
        quoted += c == '%' ? std::string("%%") : std::string(1, c);
    }
    if (needsQuotes)
        quoted = '"' + quoted + '"';
    // The second layer doubles the backslashes of the first, because the desktop undoes the string
    // form before it reads the quoting. The path /opt/a$b first becomes "/opt/a\$b" with its
    // quotes, then "/opt/a\\$b".
    std::string escaped;
    for (const char c : quoted)
        escaped += c == '\\' ? std::string("\\\\") : std::string(1, c);
    return escaped;
}

}  // namespace

DesktopPaths DesktopPaths::fromEnvironment() {
    DesktopPaths paths;
    const char* home = std::getenv("HOME");
    paths.home = home ? home : "";
    paths.configHome = envOr("XDG_CONFIG_HOME", paths.home + "/.config");
    paths.dataHome = envOr("XDG_DATA_HOME", paths.home + "/.local/share");
    // An empty variable is treated like an unset one, and relative folders in the list are
    // dropped.
    const char* dirs = std::getenv("XDG_DATA_DIRS");
    for (const std::string& dir :
         splitList(dirs && *dirs ? dirs : "/usr/local/share:/usr/share", ':')) {
        if (!dir.empty() && dir.front() == '/')
            paths.dataDirs.push_back(dir);
    }
    return paths;
}

// Names are dot-separated pieces of lower-case letters, digits and underscores, so
// org.example.host passes while "", ".host", "a..b" and "../x" fail. That keeps the manifest's
// file name inside its folder. The length is tested first, so an overlong name never reaches the
// expression.
bool isValidNmhHostName(const std::string& name) {
    static const std::regex form("[a-z0-9_]+(\\.[a-z0-9_]+)*");
    return name.size() <= 200 && std::regex_match(name, form);
}

NmhMakerValues NmhMakerValues::load(const std::string& dataDir) {
    std::string host;
    std::vector<std::string> chrome;
    std::vector<std::string> firefox;
    if (const auto text = dataDir.empty() ? std::nullopt : readFile(dataDir + "/endpoints.json")) {
        // With exceptions switched off, broken JSON gives a value that is not an object, so a
        // damaged file acts like a missing one and the environment can still supply everything.
        const auto json = nlohmann::json::parse(*text, nullptr, false);
        if (json.is_object()) {
            if (const auto it = json.find("nmh_host_name"); it != json.end() && it->is_string())
                host = it->get<std::string>();
            chrome = jsonTexts(json, "nmh_chrome_extension_ids");
            firefox = jsonTexts(json, "nmh_firefox_extension_ids");
        }
    }
    // A variable that is set but empty still replaces the file's value, which allows a list or the
    // name to be blanked for one run.
    if (const char* v = std::getenv("VELMORA_NMH_HOST_NAME"))
        host = v;
    if (const char* v = std::getenv("VELMORA_NMH_CHROME_EXTENSION_IDS"))
        chrome = splitList(v, ',');
    if (const char* v = std::getenv("VELMORA_NMH_FIREFOX_EXTENSION_IDS"))
        firefox = splitList(v, ',');

    NmhMakerValues values;
    // Splitting at line breaks trims the name and drops blank lines around it, so " host \n" gives
    // "host". Two lines with text give two items, and the name stays empty.
    const auto trimmed = splitList(host, '\n');
    if (trimmed.size() == 1 && isValidNmhHostName(trimmed.front()))
        values.hostName = trimmed.front();
    values.chromeExtensionIds = keepValid(chrome, isChromeExtensionId);
    values.firefoxExtensionIds = keepValid(firefox, isFirefoxExtensionId);
    return values;
}

// The Chromium family lies under the config home but Firefox directly under the home folder, so
// XDG_CONFIG_HOME moves only the first four. Firefox's marker can be a folder, because writing its
// manifest creates only the neighbouring one.
std::vector<BrowserHostFolder> browserHostFolders(const DesktopPaths& paths) {
    const std::string& config = paths.configHome;
    auto chromium = [&](const char* name, const std::string& profile,
                        std::vector<std::string> programs) {
        // Not the profile folder itself: writing the manifest creates that.
        return BrowserHostFolder{name, config + "/" + profile + "/NativeMessagingHosts", false,
                                 config + "/" + profile + "/Local State", std::move(programs)};
    };
    return {
        chromium("Chrome", "google-chrome", {"google-chrome", "google-chrome-stable"}),
        chromium("Chromium", "chromium", {"chromium", "chromium-browser"}),
        chromium("Edge", "microsoft-edge", {"microsoft-edge", "microsoft-edge-stable"}),
        chromium("Brave", "BraveSoftware/Brave-Browser", {"brave-browser", "brave"}),
        BrowserHostFolder{"Firefox",
                          paths.home + "/.mozilla/native-messaging-hosts",
                          true,
                          paths.home + "/.mozilla/firefox",
                          {"firefox", "firefox-esr"}},
    };
}

// Looks at the identifier lists alone; the functions below that use it test the host name
// beforehand.
bool servesBrowser(const NmhMakerValues& values, const BrowserHostFolder& browser) {
    return browser.firefox ? !values.firefoxExtensionIds.empty()
                           : !values.chromeExtensionIds.empty();
}

// The marker finds a browser that has run but is not on the search path, the program names one
// that was installed but never started. Writing manifests does not depend on this: a served
// browser gets its file either way.
bool browserInstalled(const BrowserHostFolder& browser) {
    if (fileExists(browser.ranMarker))
        return true;
    return std::any_of(browser.programs.begin(), browser.programs.end(),
                       [](const std::string& p) { return findExecutable(p).has_value(); });
}

// The same values have to give the same bytes, as writeIfChanged compares the whole text. nmhPath
// has to be valid UTF-8, because dump throws on other bytes.
std::string nmhManifestText(const NmhMakerValues& values, const std::string& nmhPath,
                            bool firefox) {
    nlohmann::ordered_json manifest;
    manifest["name"] = values.hostName;
    manifest["description"] = kManifestDescription;
    manifest["path"] = nmhPath;
    manifest["type"] = "stdio";
    if (firefox) {
        manifest["allowed_extensions"] = values.firefoxExtensionIds;
    } else {
        // origins refers into the manifest, whose ordered members lie in a vector: adding another
        // member before the loop ends could leave it dangling.
        auto& origins = manifest["allowed_origins"] = nlohmann::ordered_json::array();
        for (const std::string& id : values.chromeExtensionIds)
            origins.push_back("chrome-extension://" + id + "/");
    }
    return manifest.dump(2) + "\n";
}

// All preconditions are tested before the first write, so a refusal leaves every folder as it was.
RegistrationResult writeNmhManifests(const DesktopPaths& paths, const NmhMakerValues& values,
                                     const std::string& nmhPath) {
    if (values.hostName.empty())
        return {false, "The browser host name is not configured"};
    if (!values.usable())
        return {false, "No browser extension is configured for the browser host"};
    if (nmhPath.empty() || nmhPath.front() != '/' || ::access(nmhPath.c_str(), X_OK) != 0)
        return {false, "velmora_nmh was not found next to the application"};
    // Without a home folder the Firefox path would begin at the root of the file system.
    if (paths.home.empty())
        return {false, "No home folder is known"};
    RegistrationResult result{true, {}};
    // A failing browser does not stop the others. Its message is added behind "; ", so the result
    // can name several browsers while the remaining manifests are in place. usable() has made sure
    // that at least one browser is served here.
    for (const BrowserHostFolder& browser : browserHostFolders(paths)) {
        if (!servesBrowser(values, browser))
            continue;
        std::string error;
        const std::string path = browser.folder + "/" + values.hostName + ".json";
        if (!writeIfChanged(path, nmhManifestText(values, nmhPath, browser.firefox), &error)) {
            result.ok = false;
            result.error += (result.error.empty() ? "" : "; ") + browser.browser + ": " + error;
        }
    }
    return result;
}

// Reads only. There is one state for each served browser, installed or not, and an empty list when
// no host name or no extension is configured.
std::vector<ManifestState> checkNmhManifests(const DesktopPaths& paths,
                                             const NmhMakerValues& values) {
    std::vector<ManifestState> out;
    if (values.hostName.empty())
        return out;
    for (const BrowserHostFolder& browser : browserHostFolders(paths)) {
        if (!servesBrowser(values, browser))
            continue;
        ManifestState state{browser.browser, browser.folder + "/" + values.hostName + ".json", {}};
        const auto text = readFile(state.path);
        const auto json = text ? nlohmann::json::parse(*text, nullptr, false) : nlohmann::json();
        // A missing member and one of another type both give an empty text, so the tests below
        // need no separate type check.
        const auto member = [&](const char* key) {
            const auto it = json.find(key);
            return it != json.end() && it->is_string() ? it->get<std::string>() : std::string();
        };
        // The first test that fails sets the problem, going from the file itself to its contents
        // and then to the program it names.
        if (!text) {
            state.problem = "missing";
        } else if (!json.is_object()) {
            state.problem = "not readable as JSON";
        } else if (member("name") != values.hostName || member("type") != "stdio") {
            state.problem = "names another host";
        } else if (const std::string host = member("path");
                   host.empty() || host.front() != '/' || ::access(host.c_str(), X_OK) != 0) {
            state.problem = "host program not found: " + host;
        }
        out.push_back(std::move(state));
    }
    return out;
}

// ---- the desktop entry ------------------------------------------------------------------

std::string userDesktopEntryText(const std::string& executable) {
    // An empty result tells the caller that the path cannot be written in an Exec line. The %U is
    // added outside execArgument, which would double its percent sign and so turn the field code
    // into plain text.
    const std::optional<std::string> program = execArgument(executable);
    if (!program)
        return {};
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Velmora\n"
           "GenericName=Download Manager\n"
           "Comment=Download files, torrents and media streams\n"
           "Exec=" +
           *program +
           " %U\n"
           "Icon=velmora\n"
           "Terminal=false\n"
           "StartupNotify=true\n"
           "StartupWMClass=Velmora\n"
           "Categories=Network;FileTransfer;P2P;Qt;\n"
           "MimeType=x-scheme-handler/velmora;x-scheme-handler/magnet;x-scheme-handler/ed2k;"
           "application/x-bittorrent;\n" +
           std::string(kGeneratedMark) + "\n";
}

namespace {

// The build lays the icon theme's sizes out beside the executable as "icons/<size>/velmora.png".
std::vector<std::pair<std::string, std::string>> userIconFiles(const DesktopPaths& paths,
                                                               const std::string& executable) {
    // Each pair is the build's file and its place in the user's theme, shared by installing and
    // removing so that both handle the same files.
    std::vector<std::pair<std::string, std::string>> out;
    const std::string source = executable.substr(0, executable.rfind('/')) + "/icons";
    // Given an error code, the iterator of a missing folder is simply at its end, so a build
    // without icons gives an empty list instead of an exception.
    std::error_code ec;
    for (const auto& dir : std::filesystem::directory_iterator(source, ec)) {
        const std::string size = dir.path().filename().string();
        // Only names made of digits are sizes: "48" leads to 48x48/apps/velmora.png, while a name
        // such as "scalable" is passed over.
        if (size.empty() || size.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const std::string from = dir.path().string() + "/velmora.png";
        if (fileExists(from))
            out.emplace_back(
                from, paths.dataHome + "/icons/hicolor/" + size + "x" + size + "/apps/velmora.png");
    }
    return out;
}

// The entry names its icon by theme name: without an installed one, the user's icon theme
// folder gets the build's.
void installUserIcons(const DesktopPaths& paths, const std::string& executable) {
    bool changed = false;
    for (const auto& [from, to] : userIconFiles(paths, executable)) {
        const std::optional<std::string> png = readFile(from);
        // Compared here although writeIfChanged compares again: that function also returns true
        // for an equal file, which would mark the theme as changed on each run.
        if (png && readFile(to) != png) {
            // A failed copy is not reported, since the entry can start the application without its
            // icon.
            std::string ignored;
            changed |= writeIfChanged(to, *png, &ignored);
        }
    }
    // Icon caches look at the theme folder's time.
    if (changed)
        ::utimensat(AT_FDCWD, (paths.dataHome + "/icons/hicolor").c_str(), nullptr, 0);
}

// Only the icons that are still the build's own go with its entry.
void removeUserIcons(const DesktopPaths& paths, const std::string& executable) {
    for (const auto& [from, to] : userIconFiles(paths, executable)) {
        // png is tested first because two unreadable files would compare as equal.
        if (const std::optional<std::string> png = readFile(from); png && readFile(to) == png)
            ::unlink(to.c_str());
    }
}

}  // namespace

// The order of the checks decides the outcome: an entry of the user's own ends the call before
// anything is touched, then an installed entry takes precedence, and only after that is an own
// entry written.
DesktopEntryOutcome ensureUserDesktopEntry(const DesktopPaths& paths, const std::string& executable,
                                           std::string* error) {
    if (paths.dataHome.empty() || paths.dataHome.front() != '/') {
        if (error)
            *error = "no data folder for desktop entries";
        return DesktopEntryOutcome::Failed;
    }
    const std::string folder = paths.dataHome + "/applications";
    const std::string path = folder + "/" + kDesktopEntryName;
    const std::optional<std::string> current = readFile(path);
    // An unreadable entry gives neither current nor ours, so it is handled as if there were none.
    const bool ours = current && current->find(kGeneratedMark) != std::string::npos;
    if (current && !ours)
        return DesktopEntryOutcome::Foreign;

    const bool installed =
        std::any_of(paths.dataDirs.begin(), paths.dataDirs.end(), [](const std::string& dir) {
            return fileExists(dir + "/applications/" + kDesktopEntryName);
        });
    if (installed) {
        // Our entry would hide the installed one from the desktop.
        if (ours) {
            ::unlink(path.c_str());
            removeUserIcons(paths, executable);
            // The result of the refresh is not looked at, so it does not change the reported
            // outcome.
            runProgram({"update-desktop-database", "-q", folder}, {}, std::chrono::seconds(10));
        }
        return DesktopEntryOutcome::SystemEntry;
    }

    const std::string text = userDesktopEntryText(executable);
    // The executable needs its own test for being empty: an empty path passes execArgument and
    // yields an entry with a bare Exec line, not an empty text.
    if (text.empty() || executable.empty() || executable.front() != '/') {
        if (error)
            *error = "the executable path cannot be named in a desktop entry";
        return DesktopEntryOutcome::Failed;
    }
    // Icons come before the comparison, so missing ones are restored even when the entry itself
    // turns out to be Unchanged.
    installUserIcons(paths, executable);
    if (current == text)
        return DesktopEntryOutcome::Unchanged;
    if (!makeFolders(folder, error) || !writeFileAtomically(path, text, error, 0644))
        return DesktopEntryOutcome::Failed;
    runProgram({"update-desktop-database", "-q", folder}, {}, std::chrono::seconds(10));
    return DesktopEntryOutcome::Written;
}

}  // namespace velmora::engine
