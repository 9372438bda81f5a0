// Installed plugins and the plugin market. Plugins live in "<data>/plugins/<id>/" (a developer
// plugin stays in its own folder); the registry file keeps their order, switch, the permissions
// the user agreed to and settings, with "password" settings in the credential store. A new
// plugin, or one whose new version asks for more, stays off until the user switches it on. Their
// scripts run only in helper processes (plugin_process.h); a plugin that fails 3 times within
// 10 minutes is switched off.
#pragma once

#include "bindings/messages.h"
#include "plugins/plugin_hooks.h"
#include "plugins/plugin_package.h"
#include "store/state_file.h"

#include <QList>
#include <QString>
#include <QUrl>

#include <chrono>
#include <deque>
#include <map>
#include <memory>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velmora::engine {

class Engine;

// The catalogue address: https, or http to a loopback host.
bool isAllowedMarketUrl(const QUrl& url);

// `{"plugins":[...]}`; entries without a valid id are skipped. `size` travels as number3,
// `sha256` as text4 and `urls` as list10.
std::optional<QList<bindings::MarketEntrySignal>> parseMarketIndex(const std::string& body,
                                                                   QString* error);

class PluginService {
public:
    explicit PluginService(Engine& engine);

    // Reads the registry and removes staging folders a stopped install left behind.
    void load();

    void handle(const bindings::RequestPlugins& m);
    void handle(const bindings::InstallPlugin& m);
    void handle(const bindings::InstallMarketPlugin& m);
    void handle(const bindings::UninstallPlugin& m);
    void handle(const bindings::SetPluginEnabled& m);
    void handle(const bindings::SavePluginSettings& m);
    void handle(const bindings::RequestMarketIndex& m);

    // Engine thread. The enabled, ready plugins that define `hook`, minus `skip`, in list order.
    HookPlan plan(const QString& hook, const QString& taskId, const QStringList& skip);
    bool hasHook(const QString& hook, const QStringList& skip) const;
    // A hook of the plugin failed; the third failure within 10 minutes switches it off.
    void recordFailure(const QString& identity, const QString& error);
    // The tools found may have changed: the list shows which plugins are ready.
    void toolsChanged();
    // Stops every helper process.
    void shutdown();

private:
    struct Installed {
        PluginManifest manifest;
        bool devMode = false;
        std::string dir;  // the developer's folder; copied plugins live under the plugins folder
        bool enabled = true;
        QString disabledReason;
        QStringList granted;  // the permissions the user agreed to when switching it on
        QList<std::pair<QString, QString>> settings;  // password values are not here
    };

    std::string pluginsDir() const;
    std::string folderOf(const Installed& plugin) const;
    Installed* find(const QString& identity);
    // Places checked staged files under "plugins/<id>" and registers them; removes the stage.
    void commitStaged(const char* op, const QString& identity, StagedPackage staged);
    void registerPlugin(const char* op, Installed plugin);
    void save();
    void postList();
    void postResult(const char* op, const QString& identity, const QString& error,
                    const QString& fieldKey = {}, const QList<QString>& missing = {});
    QList<QString> missingDeps(const PluginManifest& manifest) const;
    QString credentialKey(const QString& id, const QString& key) const;
    bindings::PluginInfoSignal info(const Installed& plugin) const;
    bool ready(const Installed& plugin) const;
    std::shared_ptr<PluginProcess> processFor(const Installed& plugin);
    void dropProcess(const QString& identity);

    Engine& engine_;
    StateFile file_;
    std::vector<Installed> plugins_;
    std::map<QString, std::shared_ptr<PluginProcess>> processes_;
    std::map<QString, std::deque<std::chrono::steady_clock::time_point>> failures_;
};

}  // namespace velmora::engine
