// Plugin packages: the manifest a plugin describes itself with, and the checked unpacking of a
// zip or the copy of a folder into a fresh staging folder under the plugins folder. Nothing here
// runs plugin code; a package is only read and placed.
#pragma once

#include "bindings/messages.h"
#include "store/state_file.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <string>

namespace velmora::engine {

inline constexpr int64_t kMaxPluginPackageBytes = 64LL * 1024 * 1024;
inline constexpr int64_t kMaxPluginUnpackedBytes = 256LL * 1024 * 1024;
inline constexpr int kMaxPluginFiles = 10000;
inline constexpr int64_t kMaxManifestBytes = 1024 * 1024;

struct PluginManifest {
    QString id;
    QString name;
    QString version;
    QString description;
    QString homepage;
    QStringList permissions;
    QStringList requiredTools;  // "requires": tool names: "ffmpeg", "ytdlp", others by program name
    QString main;               // the script, relative to the plugin's folder
    QStringList hooks;          // the hooks the script defines
    QList<bindings::SettingFieldSignal> fields;
    Json json;  // as read; the registry keeps it
};

// 1 to 64 of [A-Za-z0-9._-], not starting with a dot: safe as one folder name.
bool isPluginId(const QString& id);

// Checks a manifest; `error` says why one is refused.
std::optional<PluginManifest> parseManifest(const Json& json, QString* error);

// The manifest's script as a path inside `root`, which it must not leave (through "..", an
// absolute path or a link); empty with `error` set otherwise.
std::string pluginScriptPath(const std::string& root, const PluginManifest& manifest,
                             QString* error);

// The folder holding "manifest.json": `folder` itself or its one top folder; empty when neither.
std::string manifestRoot(const std::string& folder);

// Reads and checks "manifest.json" of a plugin folder (at `root`).
std::optional<PluginManifest> readManifest(const std::string& root, QString* error);

struct StagedPackage {
    QString error;         // empty when staged and checked
    std::string stageDir;  // the fresh folder under the plugins folder; the caller removes it
    std::string root;      // the plugin's files, inside stageDir
    PluginManifest manifest;
};

// Unpacks a zip (at most kMaxPluginPackageBytes, sizes declared within kMaxPluginUnpackedBytes)
// into a fresh staging folder under `pluginsDir` and checks its manifest.
StagedPackage stageZip(const QByteArray& zip, const std::string& pluginsDir);

// Copies a plugin folder into a fresh staging folder under `pluginsDir`; symbolic links and
// special files are refused, sizes bounded as for zips.
StagedPackage stageFolder(const std::string& folder, const std::string& pluginsDir);

// Staging folders are named with this prefix, which no plugin identity can start with.
inline constexpr char kStagePrefix[] = ".stage-";

}  // namespace velmora::engine
