/*
 * Turns a zip or a folder into a staged plugin: its files are laid out in a new private directory
 * and its manifest is checked there. stageZip and stageFolder differ only in how they fill the
 * "content" folder; both then use checkStaged, which finds the root, reads the manifest and, if
 * hooks are declared, looks for the script. Limits on size and file count are tested before the
 * files they concern are unpacked or copied. Failures come back as text in the result's `error`,
 * and `stageDir` stays set after a failure, so the holder still knows which folder was made.
 */
#include "plugins/plugin_package.h"

#include "file_util.h"
#include "plugins/plugin_hooks.h"
#include "portable_update.h"
#include "updater_error.h"
#include "zip_reader.h"

#include <QRegularExpression>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <set>
#include <vector>

namespace velmora::engine {

namespace {

constexpr char kManifestName[] = "manifest.json";

QString q(const std::string& text) {
    return QString::fromStdString(text);
}

QString osError(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// A text member: missing gives `fallback`, any other type refuses the manifest.
bool textMember(const Json& object, const char* key, QString& out, QString* error,
                const QString& fallback = {}) {
    const auto it = object.find(key);
    // Null counts as missing, but an empty text does not: {"main": ""} gives an empty `out` and
    // not the fallback.
    if (it == object.end() || it->is_null()) {
        out = fallback;
        return true;
    }
    if (!it->is_string()) {
        *error = QStringLiteral("The manifest's \"%1\" must be text").arg(QLatin1StringView(key));
        return false;
    }
    out = q(it->get<std::string>());
    return true;
}

// `out` must be empty on entry, because success is judged by comparing its length with the
// array's. For ["network", 5] the loop stops at 5 with one text out of two, and the list is
// refused.
bool textList(const Json& object, const char* key, QStringList& out, QString* error) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return true;
    if (it->is_array()) {
        for (const Json& item : *it) {
            if (!item.is_string())
                break;
            out.append(q(item.get<std::string>()));
        }
        if (out.size() == static_cast<qsizetype>(it->size()))
            return true;
    }
    *error =
        QStringLiteral("The manifest's \"%1\" must be a list of texts").arg(QLatin1StringView(key));
    return false;
}

// `has` tells a bound of 0 from no bound at all. A missing or null member leaves both outputs as
// they were.
bool boundMember(const Json& object, const char* key, double& value, bool& has, QString* error) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return true;
    if (!it->is_number()) {
        *error =
            QStringLiteral("The setting's \"%1\" must be a number").arg(QLatin1StringView(key));
        return false;
    }
    value = it->get<double>();
    has = true;
    return true;
}

std::optional<bindings::SettingFieldSignal> parseField(const Json& j, QString* error) {
    if (!j.is_object()) {
        *error = QStringLiteral("Each setting of the manifest must be an object");
        return std::nullopt;
    }
    bindings::SettingFieldSignal f;
    // Each of these texts may be missing, and only the key is required below. A default must be
    // written as text even for a number: "5" is accepted and 5 is refused.
    if (!textMember(j, "key", f.key, error) || !textMember(j, "label", f.label, error) ||
        !textMember(j, "description", f.description, error) ||
        !textMember(j, "type", f.type, error) || !textMember(j, "control", f.control, error) ||
        !textMember(j, "defaultValue", f.defaultValue, error) ||
        !textMember(j, "pattern", f.pattern, error) ||
        !textMember(j, "helperScript", f.helperScript, error) ||
        !textMember(j, "helperLabel", f.helperLabel, error) ||
        !boundMember(j, "min", f.min, f.hasMin, error) ||
        !boundMember(j, "max", f.max, f.hasMax, error)) {
        return std::nullopt;
    }
    // Trimming serves the test only; the key is stored as written, with any space around it.
    if (f.key.trimmed().isEmpty()) {
        *error = QStringLiteral("A setting of the manifest has no key");
        return std::nullopt;
    }
    if (const auto it = j.find("required"); it != j.end() && !it->is_null()) {
        if (!it->is_boolean()) {
            *error = QStringLiteral("The setting's \"required\" must be true or false");
            return std::nullopt;
        }
        f.required = it->get<bool>();
    }
    if (const auto it = j.find("options"); it != j.end() && !it->is_null()) {
        if (!it->is_array()) {
            *error = QStringLiteral("The setting's \"options\" must be a list");
            return std::nullopt;
        }
        for (const Json& o : *it) {
            bindings::SettingOptionSignal option;
            // The value is read before the label because it is the label's fallback: {"value":
            // "hd"} shows as "hd".
            if (!o.is_object() || !textMember(o, "value", option.value, error) ||
                !textMember(o, "label", option.label, error, option.value)) {
                // textMember has already set the reason if a member was wrong. An option that is
                // no object gets here without one, which relies on `error` being empty when
                // parsing began.
                if (error->isEmpty())
                    *error = QStringLiteral("Each option of a setting must be an object");
                return std::nullopt;
            }
            f.options.append(option);
        }
    }
    return f;
}

// A fresh, private folder under `pluginsDir`.
std::string makeStageDir(const std::string& pluginsDir, QString* error) {
    std::string error8;
    if (!ensurePrivateDir(pluginsDir, &error8)) {
        *error = q(error8);
        return {};
    }
    // mkdtemp replaces the six X's in this very string and creates the folder with access for its
    // owner only, so `pattern` holds the real path afterwards.
    std::string pattern = pluginsDir + "/" + kStagePrefix + "XXXXXX";
    if (!::mkdtemp(pattern.data())) {
        *error = QStringLiteral("Cannot create a folder for the package: ") + osError(errno);
        return {};
    }
    return pattern;
}

// Finds and checks the manifest of the unpacked files.
void checkStaged(StagedPackage& staged, const std::string& content) {
    // The root is either `content` itself or the single folder in it, so later paths must start
    // from `staged.root`.
    staged.root = manifestRoot(content);
    if (staged.root.empty()) {
        staged.error = QStringLiteral("The package has no manifest.json");
        return;
    }
    auto manifest = readManifest(staged.root, &staged.error);
    if (!manifest)
        return;
    // A plugin without hooks has no script to run, so a missing main file is accepted for it.
    if (!manifest->hooks.isEmpty() &&
        pluginScriptPath(staged.root, *manifest, &staged.error).empty())
        return;
    // Set last, so a manifest in the result means that both the manifest and any script it needs
    // were accepted.
    staged.manifest = std::move(*manifest);
}

// What one copy has used so far. It is passed by reference through the recursion, so the limits
// hold for the whole tree and not for each folder.
struct CopyBudget {
    int64_t bytes = 0;
    int files = 0;
};

// Copies a regular file, never through a link; returns an error text or "".
QString copyFile(const std::string& from, const std::string& to) {
    // copyTree tested the path with lstat a moment earlier. O_NOFOLLOW makes the open fail if a
    // link has taken the file's place since then.
    const UniqueFd in(::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!in)
        return QStringLiteral("Cannot read %1: %2").arg(q(from), osError(errno));
    // O_EXCL refuses a target that already exists. The fixed mode leaves the source's own
    // permissions, such as an execute bit, behind.
    const UniqueFd out(
        ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out)
        return QStringLiteral("Cannot write %1: %2").arg(q(to), osError(errno));
    std::vector<char> buffer(256 * 1024);
    for (;;) {
        const ssize_t got = ::read(in.get(), buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return QStringLiteral("Cannot read %1: %2").arg(q(from), osError(errno));
        if (got == 0)
            return {};
        // A read may return less than the buffer holds, so only `got` bytes are written. writeAll
        // returns an errno value, with 0 for success.
        if (const int e = updater::writeAll(out.get(), buffer.data(), static_cast<size_t>(got)))
            return QStringLiteral("Cannot write %1: %2").arg(q(to), osError(e));
    }
}

// Copies depth first and stops at the first error, leaving what was copied so far in place. `to`
// must not exist yet, while its parent must: mkdir makes one level and fails on an existing path.
QString copyTree(const std::string& from, const std::string& to, CopyBudget& budget) {
    if (::mkdir(to.c_str(), 0700) != 0)
        return QStringLiteral("Cannot create %1: %2").arg(q(to), osError(errno));
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(from.c_str()), ::closedir);
    if (!dir)
        return QStringLiteral("Cannot read %1: %2").arg(q(from), osError(errno));
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        const std::string source = from + "/" + name;
        const std::string target = to + "/" + name;
        struct stat st;
        // lstat describes the link itself and not its target; with stat, the symbolic link test
        // below could not match.
        if (::lstat(source.c_str(), &st) != 0)
            return QStringLiteral("Cannot read %1: %2").arg(q(source), osError(errno));
        // Folders count as well as files. Exactly kMaxPluginFiles entries pass, and the next one
        // is refused.
        if (++budget.files > kMaxPluginFiles)
            return QStringLiteral("The plugin folder holds too many files");
        if (S_ISLNK(st.st_mode))
            return QStringLiteral("The plugin folder holds a symbolic link: %1").arg(q(source));
        if (S_ISDIR(st.st_mode)) {
            if (QString e = copyTree(source, target, budget); !e.isEmpty())
                return e;
            continue;
        }
        if (!S_ISREG(st.st_mode))
            return QStringLiteral("The plugin folder holds a special file: %1").arg(q(source));
        // Added before the copy, so the file that would pass the limit is never written.
        budget.bytes += st.st_size;
        if (budget.bytes > kMaxPluginUnpackedBytes)
            return QStringLiteral("The plugin folder is larger than 256 MiB");
        if (QString e = copyFile(source, target); !e.isEmpty())
            return e;
    }
    return {};
}

// The zip's directory within the bounds; returns an error text or "".
QString checkZipDirectory(const std::string& zipPath) {
    // Works on the sizes the zip's directory states, before anything is unpacked. The descriptor
    // is declared outside the try block and so outlives the archive that reads from it.
    const UniqueFd fd(::open(zipPath.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd)
        return QStringLiteral("Cannot read the package: ") + osError(errno);
    try {
        const updater::ZipArchive archive(fd.get());
        if (archive.entries().size() > static_cast<size_t>(kMaxPluginFiles))
            return QStringLiteral("The package holds too many files");
        uint64_t total = 0;
        for (const updater::ZipEntry& entry : archive.entries()) {
            total += entry.uncompressedSize;
            // The entry is tested on its own as well as in the sum, because a huge size could wrap
            // the unsigned total round to a small number. With each earlier total within the
            // limit, an entry that could cause this is itself over it.
            if (entry.uncompressedSize > static_cast<uint64_t>(kMaxPluginUnpackedBytes) ||
                total > static_cast<uint64_t>(kMaxPluginUnpackedBytes)) {
                return QStringLiteral("The package unpacks to more than 256 MiB");
            }
        }
    } catch (const std::exception& e) {
        return QStringLiteral("The package is not a valid zip file: ") + q(e.what());
    }
    return {};
}

}  // namespace

// One leading character plus up to 63 more makes 64 at most. The first may not be a dot, which
// rules out "." and ".." as well as hidden names; slashes and colons are not accepted at all.
bool isPluginId(const QString& id) {
    static const QRegularExpression rule(QStringLiteral("^[A-Za-z0-9_-][A-Za-z0-9._-]{0,63}$"));
    return rule.match(id).hasMatch();
}

// Checks the manifest's form without touching the disk, so whether `main` exists is left to
// pluginScriptPath. Members it does not know are ignored here but stay available in `m.json`.
// Permissions are only checked to be texts, while hooks must be known names.
std::optional<PluginManifest> parseManifest(const Json& json, QString* error) {
    if (!json.is_object()) {
        *error = QStringLiteral("manifest.json must hold a JSON object");
        return std::nullopt;
    }
    PluginManifest m;
    // The id is read and checked first because it becomes the name's fallback below.
    if (!textMember(json, "id", m.id, error))
        return std::nullopt;
    if (!isPluginId(m.id)) {
        *error = QStringLiteral(
            "The manifest's id must be 1 to 64 letters, digits, dots, hyphens or underscores, "
            "not starting with a dot");
        return std::nullopt;
    }
    if (!textMember(json, "name", m.name, error, m.id) ||
        !textMember(json, "version", m.version, error) ||
        !textMember(json, "description", m.description, error) ||
        !textMember(json, "homepage", m.homepage, error) ||
        !textList(json, "permissions", m.permissions, error) ||
        !textList(json, "requires", m.requiredTools, error) ||
        !textMember(json, "main", m.main, error, QStringLiteral("main.js")) ||
        !textList(json, "hooks", m.hooks, error)) {
        return std::nullopt;
    }
    for (const QString& hook : m.hooks) {
        if (!isHookName(hook)) {
            *error = QStringLiteral("The manifest names an unknown hook \"%1\"").arg(hook);
            return std::nullopt;
        }
    }
    // The fallback above covers a missing name only; this covers one given as "".
    if (m.name.isEmpty())
        m.name = m.id;
    if (const auto it = json.find("settings"); it != json.end() && !it->is_null()) {
        if (!it->is_array()) {
            *error = QStringLiteral("The manifest's \"settings\" must be a list");
            return std::nullopt;
        }
        std::set<QString> keys;
        for (const Json& item : *it) {
            auto field = parseField(item, error);
            if (!field)
                return std::nullopt;
            // insert reports false for a key already in the set. Keys are compared exactly, so
            // "Token" and "token" are two settings.
            if (!keys.insert(field->key).second) {
                *error = QStringLiteral("The setting \"%1\" appears twice").arg(field->key);
                return std::nullopt;
            }
            m.fields.append(std::move(*field));
        }
    }
    m.json = json;
    return m;
}

// Returns the script's resolved path, or "" with the reason in `error`. The root goes through
// resolvedPath like the script, so that isWithin compares two paths of the same kind.
std::string pluginScriptPath(const std::string& root, const PluginManifest& manifest,
                             QString* error) {
    const std::string resolvedRoot = updater::resolvedPath(root);
    const std::string path = updater::resolvedPath(root + "/" + manifest.main.toStdString());
    struct stat st;
    // The equality test catches a `main` such as ".", which leads to the root itself and not to a
    // file in it.
    if (manifest.main.isEmpty() || resolvedRoot.empty() || path.empty() ||
        !updater::isWithin(resolvedRoot, path) || path == resolvedRoot) {
        *error = QStringLiteral(
            "The manifest's \"main\" must name a file inside the plugin's "
            "folder");
        return {};
    }
    // The path may exist and still be a folder, so it must also be a regular file.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        *error = QStringLiteral("The plugin's script %1 is missing").arg(manifest.main);
        return {};
    }
    return path;
}

// Accepts a manifest directly in `folder` or in the only entry of it, as in
// content/my-plugin/manifest.json, which gives content/my-plugin. A second entry beside that
// folder, even a hidden file, makes the result "".
std::string manifestRoot(const std::string& folder) {
    struct stat st;
    const std::string direct = folder + "/" + kManifestName;
    // A manifest.json that exists but is a link or a folder ends the search; the nested place is
    // then not tried.
    if (::lstat(direct.c_str(), &st) == 0)
        return S_ISREG(st.st_mode) ? folder : std::string();
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
    if (!dir)
        return {};
    std::string only;
    int count = 0;
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        ++count;
        only = folder + "/" + name;
    }
    // `only` holds the last entry read, so it means something only when the count is 1. For an
    // empty folder the count test ends the condition before lstat gets the empty path.
    if (count != 1 || ::lstat(only.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return {};
    const std::string nested = only + "/" + kManifestName;
    return ::lstat(nested.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? only : std::string();
}

std::optional<PluginManifest> readManifest(const std::string& root, QString* error) {
    const std::string path = root + "/" + kManifestName;
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st;
    // fstat asks about the opened descriptor and not the path, so the type and size belong to the
    // very file that is read below.
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        *error = QStringLiteral("The plugin has no readable manifest.json");
        return std::nullopt;
    }
    if (st.st_size > kMaxManifestBytes) {
        *error = QStringLiteral("manifest.json is larger than 1 MiB");
        return std::nullopt;
    }
    std::string text(static_cast<size_t>(st.st_size), '\0');
    size_t at = 0;
    // One read may deliver only part of the file, so the loop goes on until `at` reaches the size.
    // It ends early on an error or if the file has become shorter.
    while (at < text.size()) {
        const ssize_t got = ::read(fd.get(), text.data() + at, text.size() - at);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        at += static_cast<size_t>(got);
    }
    // Cuts off the zero bytes left at the end when fewer bytes arrived than fstat stated.
    text.resize(at);
    // The last argument turns exceptions off: broken JSON gives a discarded value, which the next
    // test catches.
    const Json json = Json::parse(text, nullptr, false);
    if (json.is_discarded()) {
        *error = QStringLiteral("manifest.json is not valid JSON");
        return std::nullopt;
    }
    return parseManifest(json, error);
}

StagedPackage stageZip(const QByteArray& zip, const std::string& pluginsDir) {
    StagedPackage staged;
    // Tested before the stage folder is made, so an oversized package leaves nothing on disk.
    if (zip.size() > kMaxPluginPackageBytes) {
        staged.error = QStringLiteral("The package is larger than 64 MiB");
        return staged;
    }
    staged.stageDir = makeStageDir(pluginsDir, &staged.error);
    if (staged.stageDir.empty())
        return staged;
    const std::string zipPath = staged.stageDir + "/package.zip";
    const std::string content = staged.stageDir + "/content";
    std::string error8;
    if (!writeFileAtomically(zipPath, std::string_view(zip.constData(), zip.size()), &error8)) {
        staged.error = q(error8);
        return staged;
    }
    // Has to come before the unpacking, since it is what bounds the number and stated size of the
    // files.
    staged.error = checkZipDirectory(zipPath);
    if (!staged.error.isEmpty())
        return staged;
    try {
        updater::extractZipArchive(zipPath, content);
    } catch (const updater::UpdaterError& e) {
        staged.error =
            e.kind() == updater::UpdaterError::Kind::PathTraversal
                ? QStringLiteral("The package names a file outside its folder: ") + q(e.detail())
                : QStringLiteral("The package could not be unpacked: ") + q(e.what());
        return staged;
    }
    ::unlink(zipPath.c_str());
    // The search starts in `content` and not in the stage folder, so package.zip never counts as
    // an entry beside the plugin's folder.
    checkStaged(staged, content);
    return staged;
}

StagedPackage stageFolder(const std::string& folder, const std::string& pluginsDir) {
    StagedPackage staged;
    struct stat st;
    // Only an absolute path is accepted, so the result does not depend on the working directory.
    // stat follows links, so the chosen folder may itself be one, while copyTree refuses links
    // inside it.
    if (folder.empty() || folder.front() != '/' || ::stat(folder.c_str(), &st) != 0 ||
        !S_ISDIR(st.st_mode)) {
        staged.error = QStringLiteral("The plugin folder does not exist");
        return staged;
    }
    staged.stageDir = makeStageDir(pluginsDir, &staged.error);
    if (staged.stageDir.empty())
        return staged;
    const std::string content = staged.stageDir + "/content";
    CopyBudget budget;
    staged.error = copyTree(folder, content, budget);
    // A failed copy keeps its own error and leaves the manifest unread.
    if (staged.error.isEmpty())
        checkStaged(staged, content);
    return staged;
}

}  // namespace velmora::engine
