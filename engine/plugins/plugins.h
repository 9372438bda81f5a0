// Installed plugins and the plugin market. Plugins live in "<data>/plugins/<id>/" (a developer
// plugin stays in its own folder); the registry file keeps their order, switch and settings,
// with "password" settings in the credential store. This engine installs, lists and configures
// plugins but runs no plugin code.
#pragma once

#include "bindings/messages.h"
#include "plugins/plugin_package.h"
#include "store/state_file.h"

#include <QList>
#include <QString>
#include <QUrl>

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

private:
    struct Installed {
        PluginManifest manifest;
        bool devMode = false;
        std::string dir;  // the developer's folder; copied plugins live under the plugins folder
        bool enabled = true;
        QString disabledReason;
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

    Engine& engine_;
    StateFile file_;
    std::vector<Installed> plugins_;
};

}  // namespace velmora::engine
