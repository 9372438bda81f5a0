/*
 * Keeps the registry of installed plugins, answers the messages that change or list it, and
 * prepares the helper processes for hooks. Unpacking, copying and downloading run on a worker,
 * which returns through runOnEngineThread() to commitStaged(); that renames the files into place,
 * and registerPlugin() updates the registry. The plugin, process and failure tables have no lock,
 * so workers get copies and leave the tables to the engine thread. A change is made in memory,
 * saved, then told as a result and a fresh list. load() belongs before the first install, because
 * it clears staging folders.
 */
#include "plugins/plugins.h"

#include "components/components.h"
#include "engine.h"
#include "file_util.h"
#include "http/curl_util.h"
#include "http/remote_url.h"
#include "store/credentials.h"
#include "store/state_saves.h"
#include "tasks/tasks.h"

#include <QCryptographicHash>
#include <QFile>

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace velmora::engine {

namespace {

constexpr auto kNotInstalled = "This plugin is not installed";
constexpr auto kNoMarket = "No plugin market is configured for this engine";
constexpr auto kMarketEnv = "VELMORA_PLUGIN_MARKET_URL";
constexpr long kMarketTimeoutSecs = 20;
constexpr size_t kMaxIndexBytes = 4 * 1024 * 1024;
// The third failure inside the window below switches a plugin off; see recordFailure().
constexpr int kFailuresToSwitchOff = 3;
constexpr auto kFailureWindow = std::chrono::minutes(10);
// These two go out in disabledReason as codes, not sentences. CircuitBreaker is saved with the
// plugin, while MissingTools is only put into the outgoing list and so goes away once the tool is
// found.
constexpr auto kCircuitBreaker = "CircuitBreaker";
constexpr auto kMissingTools = "MissingTools";
constexpr int64_t kMaxScriptBytes = 4 * 1024 * 1024;

QString q(const std::string& text) {
    return QString::fromStdString(text);
}

bool isPassword(const bindings::SettingFieldSignal& field) {
    return field.control == QLatin1StringView("password");
}

// Read from the environment at each use. An unset variable gives an empty URL, which the callers
// take as having no market.
QUrl marketUrl() {
    const char* value = std::getenv(kMarketEnv);
    return value ? QUrl(QString::fromUtf8(value).trimmed(), QUrl::StrictMode) : QUrl();
}

struct MarketFetch {
    QString error;
    std::string body;
};

// One GET under the market's rules: allowed address, no redirect, 20 s, bounded size.
MarketFetch fetchFromMarket(const QUrl& url, size_t maxBytes, const ConnectionOptions& connection,
                            const std::atomic<bool>& stop) {
    // The catalogue and the packages both come through here, so an address that a catalogue names
    // is held to the same rule as the catalogue's own.
    if (!isAllowedMarketUrl(url)) {
        return {QStringLiteral("The plugin market address must use https (or http to this "
                               "computer): ") +
                    url.toDisplayString(),
                {}};
    }
    FetchRequest request;
    request.url = url.toString(QUrl::FullyEncoded).toStdString();
    request.connection = connection;
    request.timeoutSecs = kMarketTimeoutSecs;
    request.maxBytes = maxBytes;
    // Only the address given was checked; a redirect could lead to one the rule above refuses.
    request.followRedirects = false;
    FetchResult result = fetch(request, &stop);
    if (!result.ok())
        return {
            QStringLiteral("The plugin market could not be reached: ") + q(result.failureText()),
            {}};
    return {{}, std::move(result.body)};
}

struct MarketIndexFetch {
    QString error;
    QList<bindings::MarketEntrySignal> entries;
};

// Runs on a worker. Either `error` is set and the entries are empty, or the error is empty; an
// empty catalogue is no error.
MarketIndexFetch fetchMarketIndex(const QUrl& url, const ConnectionOptions& connection,
                                  const std::atomic<bool>& stop) {
    if (url.isEmpty())
        return {QString::fromLatin1(kNoMarket), {}};
    MarketFetch fetched = fetchFromMarket(url, kMaxIndexBytes, connection, stop);
    if (!fetched.error.isEmpty())
        return {fetched.error, {}};
    QString error;
    auto entries = parseMarketIndex(fetched.body, &error);
    if (!entries)
        return {error, {}};
    return {{}, std::move(*entries)};
}

// Downloads the entry's package from its addresses (relative ones against the catalogue's),
// checks its size and SHA-256 and stages it; the manifest must carry the entry's id.
StagedPackage fetchMarketPackage(const QUrl& index, const QString& pluginId,
                                 const ConnectionOptions& connection, const std::atomic<bool>& stop,
                                 const std::string& pluginsDir) {
    StagedPackage staged;
    // The catalogue is fetched anew for each install, so size, hash and addresses come from the
    // market at that moment and not from the list the user was shown.
    MarketIndexFetch market = fetchMarketIndex(index, connection, stop);
    if (!market.error.isEmpty()) {
        staged.error = market.error;
        return staged;
    }
    const auto entry = std::find_if(market.entries.begin(), market.entries.end(),
                                    [&](const auto& e) { return e.id == pluginId; });
    if (entry == market.entries.end()) {
        staged.error = QStringLiteral("The plugin market has no plugin \"%1\"").arg(pluginId);
        return staged;
    }
    // Brought to the form toHex() gives, lower case without spaces, so that the comparison below
    // can be a plain one.
    const QByteArray sha256 = entry->text4.trimmed().toLower().toLatin1();
    // SHA-256 has 32 bytes, hence 64 hex digits. A missing size was read as 0 and is refused here,
    // before anything is downloaded.
    if (entry->number3 <= 0 || entry->number3 > kMaxPluginPackageBytes || sha256.size() != 64 ||
        entry->list10.isEmpty()) {
        staged.error =
            QStringLiteral("The market entry does not give a size, a SHA-256 and an address");
        return staged;
    }
    QString lastError;
    for (const QString& address : entry->list10) {
        // A relative address is taken from the catalogue's folder: with the catalogue at
        // plugins/index.json, "demo-1.0.zip" becomes plugins/demo-1.0.zip.
        const QUrl url = index.resolved(QUrl(address));
        // One byte more than declared is allowed: for a size of 1000 the limit is 1001, which
        // leaves room for an overlong package to show itself in the exact comparison below.
        MarketFetch fetched =
            fetchFromMarket(url, static_cast<size_t>(entry->number3) + 1, connection, stop);
        // Only a failed download moves on to the next address. A package that arrives with the
        // wrong size or hash ends the install, even if other addresses are left.
        if (!fetched.error.isEmpty()) {
            lastError = fetched.error;
            continue;
        }
        const QByteArray bytes = QByteArray::fromStdString(fetched.body);
        if (bytes.size() != entry->number3) {
            staged.error = QStringLiteral("The downloaded package has %1 bytes, not %2")
                               .arg(bytes.size())
                               .arg(entry->number3);
            return staged;
        }
        if (QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex() != sha256) {
            staged.error = QStringLiteral("The downloaded package does not match its SHA-256");
            return staged;
        }
        staged = stageZip(bytes, pluginsDir);
        // The stage folder stays named in the result despite the error, so that commitStaged() can
        // remove it.
        if (staged.error.isEmpty() && staged.manifest.id != pluginId) {
            staged.error = QStringLiteral("The package's id \"%1\" is not the market's \"%2\"")
                               .arg(staged.manifest.id, pluginId);
        }
        return staged;
    }
    // Reached only when every address failed, so lastError holds the failure of the last one
    // tried.
    staged.error = lastError;
    return staged;
}

ConnectionOptions marketConnection(const Config& config) {
    ConnectionOptions connection;
    connection.proxy = resolveProxy({}, config);
    connection.userAgent = "Velmora/" VELMORA_ENGINE_VERSION;
    return connection;
}

// What the user agrees to: the permissions and the tools the plugin may run.
QStringList declaredPermissions(const PluginManifest& manifest) {
    // Permissions first, then the tools not yet named: "tasks.read" with the tool "ffmpeg" gives
    // both, and a tool that is also listed as a permission appears once. registerPlugin() compares
    // this list with what was granted.
    QStringList out = manifest.permissions;
    for (const QString& tool : manifest.requiredTools) {
        if (!out.contains(tool))
            out.append(tool);
    }
    return out;
}

Json toJsonList(const QStringList& list) {
    Json out = Json::array();
    for (const QString& item : list)
        out.push_back(item.toStdString());
    return out;
}

// A missing key or a value that is not an array gives an empty list; items that are not strings
// are left out.
QStringList stringList(const Json& object, const char* key) {
    QStringList out;
    if (const auto it = object.find(key); it != object.end() && it->is_array()) {
        for (const Json& item : *it) {
            if (item.is_string())
                out.append(q(item.get<std::string>()));
        }
    }
    return out;
}

}  // namespace

bool isAllowedMarketUrl(const QUrl& url) {
    return isHttpsOrLoopbackUrl(url);
}

// The answer as a whole is refused only when it is not an object with a "plugins" array. Inside
// the array, an entry without a valid id is dropped and the others are kept.
std::optional<QList<bindings::MarketEntrySignal>> parseMarketIndex(const std::string& body,
                                                                   QString* error) {
    const Json json = Json::parse(body, nullptr, false);
    const auto plugins = json.is_object() ? json.find("plugins") : json.end();
    if (!json.is_object() || plugins == json.end() || !plugins->is_array()) {
        *error = QStringLiteral("The plugin market's answer is not a plugin index");
        return std::nullopt;
    }
    QList<bindings::MarketEntrySignal> entries;
    for (const Json& p : *plugins) {
        if (!p.is_object() || !isPluginId(jsonString(p, "id")))
            continue;
        bindings::MarketEntrySignal e;
        e.id = jsonString(p, "id");
        e.version = jsonString(p, "version");
        const auto size = p.find("size");
        // number3, text4 and list10 carry the package's size, SHA-256 and addresses, which
        // fetchMarketPackage() reads back. A size that is missing or not an integer becomes 0: the
        // entry is still listed, but installing it is refused.
        e.number3 = size != p.end() && size->is_number_integer() ? size->get<qint64>() : 0;
        e.text4 = jsonString(p, "sha256");
        e.minAppVersion = jsonString(p, "minAppVersion");
        e.name = jsonString(p, "name");
        e.description = jsonString(p, "description");
        e.author = jsonString(p, "author");
        e.homepage = jsonString(p, "homepage");
        e.list10 = stringList(p, "urls");
        e.publishTime = jsonString(p, "publishTime");
        e.yanked = jsonString(p, "yanked");
        e.tags = stringList(p, "tags");
        e.permissions = stringList(p, "permissions");
        entries.append(std::move(e));
    }
    return entries;
}

PluginService::PluginService(Engine& engine)
    : engine_(engine), file_(engine.dataDir(), "plugins.json") {}

std::string PluginService::pluginsDir() const {
    return engine_.dataDir() + "/plugins";
}

// For a developer plugin this is the user's own folder, so a caller that wants to remove the
// result has to look at devMode first. Otherwise the id itself is the folder name.
std::string PluginService::folderOf(const Installed& plugin) const {
    return plugin.devMode ? plugin.dir : pluginsDir() + "/" + plugin.manifest.id.toStdString();
}

void PluginService::load() {
    const StateFile::Loaded loaded = file_.load();
    engine_.reportLoad(loaded);
    if (loaded.json) {
        const Json& list = (*loaded.json)["plugins"];
        for (const Json& j : list.is_array() ? list : Json::array()) {
            QString error;
            // Manifests are checked again at each start, so an entry that parseManifest() refuses
            // does not come back from the registry.
            auto manifest =
                parseManifest(j.is_object() ? j.value("manifest", Json()) : Json(), &error);
            // The first entry with an id wins; a second one would share its folder, its helper and
            // its credentials.
            if (!manifest || find(manifest->id)) {
                engine_.log(QStringLiteral("plugin registry entry skipped: ") + error);
                continue;
            }
            Installed p;
            p.manifest = std::move(*manifest);
            // An entry without these keys counts as an ordinary plugin that is switched on.
            p.devMode = j.value("devMode", false);
            p.dir = jsonString(j, "dir").toStdString();
            p.enabled = j.value("enabled", true);
            p.disabledReason = jsonString(j, "disabledReason");
            // Registered before consent was kept: what was on had been agreed to.
            p.granted = j.contains("granted") ? stringList(j, "granted")
                        : p.enabled           ? declaredPermissions(p.manifest)
                                              : QStringList();
            if (const auto s = j.find("settings"); s != j.end() && s->is_object()) {
                for (const auto& [key, value] : s->items()) {
                    if (value.is_string())
                        p.settings.append({q(key), q(value.get<std::string>())});
                }
            }
            // Without its folder a developer plugin has nowhere to read its script from, and
            // folderOf() would return an empty path.
            if (p.devMode && p.dir.empty())
                continue;
            plugins_.push_back(std::move(p));
        }
    }
    // Staging folders still here belong to installs that did not finish in an earlier run. One in
    // use would be removed as well, so no install may be under way.
    const std::string dir = pluginsDir();
    if (const std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(dir.c_str()), ::closedir); d) {
        while (const dirent* entry = ::readdir(d.get())) {
            if (std::strncmp(entry->d_name, kStagePrefix, std::strlen(kStagePrefix)) == 0)
                updater::removeAll(dir + "/" + entry->d_name);
        }
    }
}

// The pointer leads into plugins_, so use it only until that list is added to or erased from.
PluginService::Installed* PluginService::find(const QString& identity) {
    for (Installed& p : plugins_) {
        if (p.manifest.id == identity)
            return &p;
    }
    return nullptr;
}

// Id "demo" with key "token" gives "plugin:demo:token". Plugin ids contain no colon, so two
// different pairs cannot end up with the same key.
QString PluginService::credentialKey(const QString& id, const QString& key) const {
    return QStringLiteral("plugin:") + id + u':' + key;
}

// Serves both the list sent out and processFor(), which takes the script's settings from it.
// Passwords are therefore filled in with their stored values.
bindings::PluginInfoSignal PluginService::info(const Installed& p) const {
    bindings::PluginInfoSignal s;
    s.identity = p.manifest.id;
    s.name = p.manifest.name;
    s.version = p.manifest.version;
    s.description = p.manifest.description;
    s.homepage = p.manifest.homepage;
    s.enabled = p.enabled;
    s.devMode = p.devMode;
    s.disabledReason = p.disabledReason;
    s.settingFields = p.manifest.fields;
    s.permissions = declaredPermissions(p.manifest);
    // On, but a tool it needs is missing: it does not run, and the list says why.
    if (p.enabled && !ready(p))
        s.disabledReason = QString::fromLatin1(kMissingTools);
    for (const bindings::SettingFieldSignal& field : p.manifest.fields) {
        if (isPassword(field)) {
            // A password that was never stored is left out, and processFor() then uses the field's
            // default.
            if (auto secret = engine_.credentials().read(credentialKey(s.identity, field.key)))
                s.settingValues.append({field.key, *secret});
            continue;
        }
        // Only values whose key the manifest still declares are passed on.
        for (const auto& [key, value] : p.settings) {
            if (key == field.key)
                s.settingValues.append({key, value});
        }
    }
    return s;
}

// Writes the whole registry each time. Passwords do not appear in it, because saving settings
// sends them to the credential store and not to p.settings.
void PluginService::save() {
    Json list = Json::array();
    for (const Installed& p : plugins_) {
        Json settings = Json::object();
        for (const auto& [key, value] : p.settings)
            settings[key.toStdString()] = value.toStdString();
        // The manifest goes out as it was read, so load() can put it through parseManifest()
        // again.
        Json j = {{"manifest", p.manifest.json},
                  {"devMode", p.devMode},
                  {"enabled", p.enabled},
                  {"disabledReason", p.disabledReason.toStdString()},
                  {"granted", toJsonList(p.granted)},
                  {"settings", std::move(settings)}};
        // Other plugins need no path, since folderOf() derives it from the id.
        if (p.devMode)
            j["dir"] = p.dir;
        list.push_back(std::move(j));
    }
    // A failure is kept and written again by the saves.
    engine_.stateSaves().save(file_, {{"version", 1}, {"plugins", std::move(list)}});
}

void PluginService::postList() {
    bindings::PluginList list;
    for (const Installed& p : plugins_)
        list.plugins.append(info(p));
    engine_.poster().post(list);
}

// An empty `error` means success. `fieldKey` names the setting a refusal is about, and `missing`
// lists the tools a plugin just installed still lacks.
void PluginService::postResult(const char* op, const QString& identity, const QString& error,
                               const QString& fieldKey, const QList<QString>& missing) {
    if (!error.isEmpty())
        engine_.log(QStringLiteral("plugin %1 failed: %2").arg(QLatin1StringView(op), error));
    engine_.poster().post(bindings::PluginOpResult{QString::fromLatin1(op), identity,
                                                   error.isEmpty(), error, fieldKey, missing});
}

// Asked afresh each time and not cached, so a tool that turns up counts from the next check on.
QList<QString> PluginService::missingDeps(const PluginManifest& manifest) const {
    QList<QString> missing;
    for (const QString& name : manifest.requiredTools) {
        if (!engine_.components().requirementFound(name))
            missing.append(name);
    }
    return missing;
}

void PluginService::handle(const bindings::RequestPlugins&) {
    postList();
}

// Takes the first source that applies: zip bytes, then a folder, which is copied or, in developer
// mode, registered in place. The first two finish later in commitStaged(); developer mode finishes
// within this call.
void PluginService::handle(const bindings::InstallPlugin& m) {
    const std::string dir = pluginsDir();
    Engine* engine = &engine_;
    if (!m.zipBytes.isEmpty()) {
        engine_.workers().run([engine, dir, zip = m.zipBytes](const std::atomic<bool>&) {
            // Held by a shared_ptr so that the closure can be copied on its way to the engine
            // thread without copying the package.
            auto staged = std::make_shared<StagedPackage>(stageZip(zip, dir));
            engine->runOnEngineThread([engine, staged] {
                engine->plugins().commitStaged("install", {}, std::move(*staged));
            });
        });
        return;
    }
    const QString folder = m.dirPath.trimmed();
    if (folder.isEmpty()) {
        postResult("install", {}, QStringLiteral("Choose a plugin package or folder"));
        return;
    }
    if (!m.devMode) {
        engine_.workers().run([engine, dir, folder](const std::atomic<bool>&) {
            auto staged = std::make_shared<StagedPackage>(stageFolder(folder.toStdString(), dir));
            engine->runOnEngineThread([engine, staged] {
                engine->plugins().commitStaged("install", {}, std::move(*staged));
            });
        });
        return;
    }
    // Developer mode registers the folder where it is; it is never copied, moved or removed.
    const std::string resolved = updater::resolvedPath(folder.toStdString());
    const std::string root = resolved.empty() ? std::string() : manifestRoot(resolved);
    QString error = root.empty() ? QStringLiteral("The folder has no manifest.json") : QString();
    // The plugins folder holds the engine's own copies, which installs replace and uninstalls
    // remove: a developer's folder must not live there.
    const std::string ownDir = updater::resolvedPath(pluginsDir());
    // Both paths are resolved first, so a link that leads into the plugins folder is seen for what
    // it is. When ownDir is empty there is nothing to compare with and the test is skipped.
    if (!root.empty() && !ownDir.empty() && updater::isWithin(ownDir, root)) {
        postResult("install", {},
                   QStringLiteral("A developer folder cannot lie inside the plugins folder"));
        return;
    }
    std::optional<PluginManifest> manifest;
    // When no root was found, `error` already says so and is reported below.
    if (!root.empty())
        manifest = readManifest(root, &error);
    if (!manifest) {
        postResult("install", {}, error);
        return;
    }
    Installed p;
    p.manifest = std::move(*manifest);
    p.devMode = true;
    p.dir = root;
    // A copy installed earlier under the same identity gives way to the developer's folder.
    if (Installed* old = find(p.manifest.id); old && !old->devMode)
        updater::removeAll(folderOf(*old));
    // Has to follow the removal above: registering overwrites the old entry, and its devMode flag
    // is what tells an engine copy from a developer's folder.
    registerPlugin("install", std::move(p));
}

// Second half of an install, on the engine thread. `identity` is empty for a local package, whose
// manifest then gives the id; a market install passes the id asked for, so that a failure without
// a manifest still names the plugin.
void PluginService::commitStaged(const char* op, const QString& identity, StagedPackage staged) {
    const QString id = identity.isEmpty() ? staged.manifest.id : identity;
    // The stage (and the files it replaced) goes before the outcome is told.
    const auto fail = [&](const QString& error) {
        if (!staged.stageDir.empty())
            updater::removeAll(staged.stageDir);
        postResult(op, id, error);
    };
    if (!staged.error.isEmpty()) {
        fail(staged.error);
        return;
    }
    const std::string target = pluginsDir() + "/" + id.toStdString();
    // The old copy is parked inside the stage, so one removal at the end clears both. Stage and
    // target lie under the same plugins folder, which lets a rename do the move without copying.
    const std::string previous = staged.stageDir + "/previous";
    const bool replacing = updater::pathExists(target);
    // If this fails nothing has moved yet, and the installed plugin stays as it was.
    if (replacing && ::rename(target.c_str(), previous.c_str()) != 0) {
        fail(QStringLiteral("Cannot replace the installed plugin: ") +
             QString::fromLocal8Bit(std::strerror(errno)));
        return;
    }
    if (::rename(staged.root.c_str(), target.c_str()) != 0) {
        // Kept at once, because the rename that puts the old copy back may overwrite errno.
        const int error = errno;
        if (replacing)
            ::rename(previous.c_str(), target.c_str());
        fail(QStringLiteral("Cannot place the plugin: ") +
             QString::fromLocal8Bit(std::strerror(error)));
        return;
    }
    // Only now is the old copy deleted, with the new one already in place.
    updater::removeAll(staged.stageDir);
    Installed p;
    p.manifest = std::move(staged.manifest);
    registerPlugin(op, std::move(p));
}

// A plugin installed again keeps its place, switch and the settings it still has.
void PluginService::registerPlugin(const char* op, Installed plugin) {
    // A copy, because `plugin` is moved from below while the id is still needed.
    const QString id = plugin.manifest.id;
    // New code runs only after the user agreed to what it may do.
    plugin.enabled = false;
    // Consent carries over only if the new version asks for nothing more. With "tasks.read"
    // granted, an update that wants "tasks.read" and "ffmpeg" is left switched off until the user
    // turns it on; one that wants the same or less keeps its switch. A first install starts off
    // with nothing granted.
    if (Installed* old = find(id)) {
        plugin.granted = old->granted;
        const bool asksMore =
            std::ranges::any_of(declaredPermissions(plugin.manifest),
                                [&](const QString& p) { return !old->granted.contains(p); });
        plugin.enabled = old->enabled && !asksMore;
        plugin.disabledReason = asksMore ? QString() : old->disabledReason;
        // A setting is dropped when its field is gone or has become a password, so that an old
        // plain value is not kept in the registry under a secret's name.
        for (const auto& setting : old->settings) {
            if (std::any_of(
                    plugin.manifest.fields.begin(), plugin.manifest.fields.end(),
                    [&](const auto& f) { return f.key == setting.first && !isPassword(f); })) {
                plugin.settings.append(setting);
            }
        }
        *old = std::move(plugin);
        // The running helper still has the old script loaded; the next hook gets a new one.
        dropProcess(id);
    } else {
        plugins_.push_back(std::move(plugin));
    }
    save();
    engine_.log(QStringLiteral("plugin installed: ") + id);
    // The entry was stored just above, so find() cannot return null here. Missing tools do not
    // fail the install, they are only reported.
    postResult(op, id, {}, {}, missingDeps(find(id)->manifest));
    postList();
}

void PluginService::handle(const bindings::InstallMarketPlugin& m) {
    const QUrl index = marketUrl();
    const QString pluginId = m.pluginId;
    if (index.isEmpty()) {
        postResult("market_install", pluginId, QString::fromLatin1(kNoMarket));
        return;
    }
    // Settings and folder are read here on the engine thread, and the worker gets its own copies.
    const ConnectionOptions connection = marketConnection(engine_.config());
    const std::string dir = pluginsDir();
    Engine* engine = &engine_;
    engine_.workers().run(
        [engine, index, pluginId, connection, dir](const std::atomic<bool>& stop) {
            auto staged = std::make_shared<StagedPackage>(
                fetchMarketPackage(index, pluginId, connection, stop, dir));
            // The requested id goes along, so a result without a usable manifest, such as a failed
            // download, still names its plugin.
            engine->runOnEngineThread([engine, staged, pluginId] {
                engine->plugins().commitStaged("market_install", pluginId, std::move(*staged));
            });
        });
}

// Files go first. If they cannot be removed the plugin stays registered with its settings and
// passwords, and the user can try again.
void PluginService::handle(const bindings::UninstallPlugin& m) {
    const auto it = std::find_if(plugins_.begin(), plugins_.end(),
                                 [&](const Installed& p) { return p.manifest.id == m.identity; });
    if (it == plugins_.end()) {
        postResult("uninstall", m.identity, QString::fromLatin1(kNotInstalled));
        return;
    }
    // A developer's folder is theirs: only the registration goes.
    if (!it->devMode) {
        if (const int error = updater::removeAll(folderOf(*it))) {
            postResult("uninstall", m.identity,
                       QStringLiteral("Cannot remove the plugin's files: ") +
                           QString::fromLocal8Bit(std::strerror(error)));
            return;
        }
    }
    // Has to come before the erase, since the manifest is what tells which keys were passwords.
    // This applies to developer plugins too.
    for (const bindings::SettingFieldSignal& field : it->manifest.fields) {
        if (isPassword(field))
            engine_.credentials().remove(credentialKey(it->manifest.id, field.key));
    }
    plugins_.erase(it);
    dropProcess(m.identity);
    // A plugin installed again later under this id starts with no failures counted.
    failures_.erase(m.identity);
    save();
    engine_.log(QStringLiteral("plugin uninstalled: ") + m.identity);
    postResult("uninstall", m.identity, {});
    postList();
}

// Switching on is the moment of consent: what the manifest declares now becomes the granted list,
// against which later versions are measured. Switching off leaves that list alone.
void PluginService::handle(const bindings::SetPluginEnabled& m) {
    Installed* p = find(m.identity);
    if (!p) {
        postResult("set_enabled", m.identity, QString::fromLatin1(kNotInstalled));
        return;
    }
    p->enabled = m.enabled;
    p->disabledReason = m.enabled ? QString() : QStringLiteral("Manual");
    if (m.enabled) {
        p->granted = declaredPermissions(p->manifest);
        // Old failures are forgotten, so it again takes three to switch the plugin off.
        failures_.erase(m.identity);
    } else {
        // A hook under way ends with an error. As the plugin is already marked off,
        // recordFailure() does not count it.
        dropProcess(m.identity);
    }
    save();
    postResult("set_enabled", m.identity, {});
    postList();
}

// All entries are taken or none: the first loop refuses an unknown key or an empty required value
// before the second one writes. Only the entries sent are looked at, so a required field left out
// of the message is not reported.
void PluginService::handle(const bindings::SavePluginSettings& m) {
    Installed* p = find(m.identity);
    if (!p) {
        postResult("save_settings", m.identity, QString::fromLatin1(kNotInstalled));
        return;
    }
    const auto& fields = p->manifest.fields;
    // Everything is checked before anything is stored.
    for (const bindings::ConfigEntry& entry : m.values) {
        const auto field = std::find_if(fields.begin(), fields.end(),
                                        [&](const auto& f) { return f.key == entry.key; });
        if (field == fields.end()) {
            postResult("save_settings", m.identity,
                       QStringLiteral("This plugin has no setting \"%1\"").arg(entry.key),
                       entry.key);
            return;
        }
        // Blanks alone count as empty here, though the value is stored untrimmed.
        if (field->required && entry.value.trimmed().isEmpty()) {
            postResult("save_settings", m.identity, QStringLiteral("This setting is required"),
                       entry.key);
            return;
        }
    }
    for (const bindings::ConfigEntry& entry : m.values) {
        // Found for certain, because the loop above returned on any unknown key.
        const auto field = std::find_if(fields.begin(), fields.end(),
                                        [&](const auto& f) { return f.key == entry.key; });
        if (isPassword(*field)) {
            const QString key = credentialKey(m.identity, entry.key);
            // An empty password deletes the stored one, after which the script is given the
            // field's default.
            if (entry.value.isEmpty())
                engine_.credentials().remove(key);
            else
                engine_.credentials().write(key, entry.value);
            continue;
        }
        auto stored = std::find_if(p->settings.begin(), p->settings.end(),
                                   [&](const auto& s) { return s.first == entry.key; });
        if (stored == p->settings.end())
            p->settings.append({entry.key, entry.value});
        else
            stored->second = entry.value;
    }
    // Settings reach a script only while it is loaded, so the helper is dropped after the save and
    // the next hook loads the script with the new ones.
    save();
    // The next hook sees the new values.
    dropProcess(m.identity);
    postResult("save_settings", m.identity, {});
    postList();
}

void PluginService::handle(const bindings::RequestMarketIndex&) {
    const QUrl index = marketUrl();
    if (index.isEmpty()) {
        // Without a market there is nothing to offer; nothing failed either.
        engine_.poster().post(bindings::MarketIndexLoaded{true, {}, {}});
        return;
    }
    const ConnectionOptions connection = marketConnection(engine_.config());
    Engine* engine = &engine_;
    // The entries are passed on and not kept here; installing one fetches the catalogue again.
    engine_.workers().run([engine, index, connection](const std::atomic<bool>& stop) {
        MarketIndexFetch market = fetchMarketIndex(index, connection, stop);
        engine->runOnEngineThread([engine, market] {
            engine->poster().post(
                bindings::MarketIndexLoaded{market.error.isEmpty(), market.error, market.entries});
        });
    });
}

bool PluginService::ready(const Installed& plugin) const {
    return missingDeps(plugin.manifest).isEmpty();
}

// The kill is needed besides the erase: a hook plan may share the process object, and the helper
// would run on until the last holder let go. The next processFor() builds a new object.
void PluginService::dropProcess(const QString& identity) {
    if (const auto it = processes_.find(identity); it != processes_.end()) {
        it->second->kill();
        processes_.erase(it);
    }
}

// Whether a tool is missing is worked out when the list is built, so posting it again is enough
// and nothing needs saving. Plugins that need no tools are unaffected, hence the test.
void PluginService::toolsChanged() {
    if (std::ranges::any_of(plugins_,
                            [](const Installed& p) { return !p.manifest.requiredTools.isEmpty(); }))
        postList();
}

// All helpers are killed before any object is destroyed. A destructor waits for the call in
// progress, so killing them one by one would add up the waits.
void PluginService::shutdown() {
    for (auto& [id, process] : processes_)
        process->kill();
    processes_.clear();
}

// Returns the plugin's one process object, making it on first use. The script and settings are
// read only then, so whoever changes either has to call dropProcess(). No helper is started here;
// that happens at the first call().
std::shared_ptr<PluginProcess> PluginService::processFor(const Installed& plugin) {
    const QString& id = plugin.manifest.id;
    if (const auto it = processes_.find(id); it != processes_.end())
        return it->second;
    PluginScript script;
    script.name = plugin.manifest.name;
    script.fileName = plugin.manifest.main.toStdString();
    for (const QString& p : plugin.manifest.permissions)
        script.permissions.push_back(p.toStdString());
    for (const bindings::ConfigEntry& entry : info(plugin).settingValues)
        script.settings[entry.key.toStdString()] = entry.value.toStdString();
    // Defaults fill the gaps only: a setting the user saved as empty is present and stays empty.
    for (const bindings::SettingFieldSignal& field : plugin.manifest.fields) {
        if (!script.settings.contains(field.key.toStdString()))
            script.settings[field.key.toStdString()] = field.defaultValue.toStdString();
    }
    QString error;
    const std::string path = pluginScriptPath(folderOf(plugin), plugin.manifest, &error);
    QFile file(QString::fromStdString(path));
    // An unusable path, a file that does not open and one above 4 MiB are all handled alike,
    // without failing here.
    if (path.empty() || !file.open(QIODevice::ReadOnly) || file.size() > kMaxScriptBytes) {
        // The helper then fails the call with this script's error.
        const std::string message =
            (error.isEmpty() ? QStringLiteral("The plugin's script cannot be read") : error)
                .toStdString();
        // Dumping the message as JSON quotes and escapes it, so a quote or line break in it cannot
        // end the string literal in the script.
        script.source = "throw new Error(" + Json(message).dump() + ");";
    } else {
        script.source = file.readAll().toStdString();
    }
    const EngineOptions& options = engine_.options();
    // A runner set in the options takes the place of the engine's own program.
    const std::string runner = options.pluginRunner.empty()
                                   ? engine_.programPath("velmora_plugin_runner")
                                   : options.pluginRunner;
    auto process =
        std::make_shared<PluginProcess>(runner, std::move(script), options.pluginMemoryMiB);
    processes_[id] = process;
    return process;
}

// Applies the same tests as plan(), but starts nothing, logs nothing and copies no tasks, so it is
// the cheap question to ask first. `skip` holds plugin ids.
bool PluginService::hasHook(const QString& hook, const QStringList& skip) const {
    return std::any_of(plugins_.begin(), plugins_.end(), [&](const Installed& p) {
        return p.enabled && p.manifest.hooks.contains(hook) && !skip.contains(p.manifest.id) &&
               ready(p);
    });
}

// Gathers what running a hook needs while on the engine thread, so the plan can be used without
// touching the registry. Steps follow the order of plugins_, where a plugin installed again keeps
// its place.
HookPlan PluginService::plan(const QString& hook, const QString& taskId, const QStringList& skip) {
    HookPlan plan;
    plan.taskId = taskId;
    plan.hook = hook;
    plan.timeout = engine_.options().pluginHookTimeout;
    plan.connection = marketConnection(engine_.config());
    bool reads = false;
    for (const Installed& p : plugins_) {
        if (!p.enabled || !p.manifest.hooks.contains(hook) || skip.contains(p.manifest.id))
            continue;
        if (!ready(p)) {
            engine_.log(QStringLiteral("plugin %1 skipped: a tool it requires is missing")
                            .arg(p.manifest.id));
            continue;
        }
        // The step shares ownership of the process: if the plugin is dropped meanwhile, the object
        // stays valid for the plan's holder.
        plan.steps.push_back(
            {p.manifest.id, p.manifest.name, p.manifest.permissions, processFor(p)});
        reads = reads || p.manifest.permissions.contains(QLatin1StringView("tasks.read"));
    }
    // The tasks are copied once, and only if some plugin in the plan holds "tasks.read". They show
    // the state at this moment and do not follow later changes.
    if (reads) {
        for (const Task& t : engine_.tasks().all()) {
            plan.tasks.push_back({{"id", t.id.toStdString()},
                                  {"url", t.url.toStdString()},
                                  {"fileName", t.fileName.toStdString()},
                                  {"status", bindings::wireCode(t.status)},
                                  {"downloaded", t.downloaded},
                                  {"total", t.total}});
        }
    }
    return plan;
}

// Counts a failed hook and switches the plugin off when failures come too close together. Errors
// of a plugin that is gone or already off are ignored, such as those caused by killing its helper.
void PluginService::recordFailure(const QString& identity, const QString& error) {
    Installed* p = find(identity);
    if (!p || !p->enabled)
        return;
    engine_.log(QStringLiteral("plugin %1 failed: %2").arg(identity, error));
    auto& times = failures_[identity];
    const auto now = std::chrono::steady_clock::now();
    times.push_back(now);
    // The times are in order, so only the front needs checking. Failures at minutes 0, 4 and 11
    // leave two, as the first is then 11 minutes old; one more at minute 12 makes three and
    // switches the plugin off.
    while (!times.empty() && now - times.front() > kFailureWindow)
        times.pop_front();
    if (static_cast<int>(times.size()) < kFailuresToSwitchOff)
        return;
    // Cleared so that a plugin the user turns on again starts from zero.
    failures_.erase(identity);
    // Saved below, so the plugin is still off after a restart. What the user granted is kept,
    // which lets an update be compared with it.
    p->enabled = false;
    p->disabledReason = QString::fromLatin1(kCircuitBreaker);
    dropProcess(identity);
    save();
    const QString reason = QStringLiteral("Failed %1 times within 10 minutes; last: %2")
                               .arg(kFailuresToSwitchOff)
                               .arg(error);
    engine_.log(QStringLiteral("plugin %1 switched off: %2").arg(identity, reason));
    engine_.poster().post(bindings::PluginAutoDisabledNotice{identity, reason});
    postList();
}

}  // namespace velmora::engine
