// yt-dlp and FFmpeg as the engine uses them: the one place that answers "which yt-dlp, which
// FFmpeg" for the media resolver, the stream remux and plugins, the status the settings show, and
// the copies the application installs from the maker's signed component feed into
// "<data>/components/<program>/".
#pragma once

#include "bindings/messages.h"
#include "components/tools.h"
#include "update/package_download.h"

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace velmora::engine {

class Engine;
struct ComponentBuild;

class ComponentService {
public:
    explicit ComponentService(Engine& engine);
    ~ComponentService();  // stops running downloads

    // Reads which managed copies are installed and removes what a stopped install left.
    void load();

    // Engine thread. The program the engine runs for `tool`, if any is usable.
    std::optional<std::string> program(Tool tool) const;
    ToolChoice choice(Tool tool) const;
    // A plugin's requirement: "ffmpeg" and "ytdlp" through the choice above, any other plain
    // program name on the search path.
    bool requirementFound(const QString& name) const;

    void handle(const bindings::RequestYtdlpStatus&) { reportStatus(Tool::Ytdlp); }
    void handle(const bindings::RequestFfmpegStatus&) { reportStatus(Tool::Ffmpeg); }
    void handle(const bindings::RequestYtdlpVersions&) { listVersions(Tool::Ytdlp); }
    void handle(const bindings::RequestFfmpegVersions&) { listVersions(Tool::Ffmpeg); }
    void handle(const bindings::InstallYtdlp& m) { install(Tool::Ytdlp, m.version); }
    void handle(const bindings::InstallFfmpeg& m) { install(Tool::Ffmpeg, m.version); }
    void handle(const bindings::UninstallYtdlp&) { uninstall(Tool::Ytdlp); }
    void handle(const bindings::UninstallFfmpeg&) { uninstall(Tool::Ffmpeg); }

    // "<data>/components".
    std::string componentsDir() const;

private:
    void reportStatus(Tool tool);
    void listVersions(Tool tool);
    void install(Tool tool, const QString& version);
    void download(Tool tool, const ComponentBuild& build);
    void unpack(Tool tool, const ComponentBuild& build, const std::string& package);
    void uninstall(Tool tool);
    void postVersions(Tool tool, bool ok, const QString& message, const QList<QString>& versions);
    void postProgress(Tool tool, int64_t downloaded, int64_t total);
    void postResult(Tool tool, bool ok, const QString& message);
    // True while the maker's component feed and key are set.
    bool feedConfigured() const;

    Engine& engine_;
    std::map<Tool, ManagedCopy> managed_;
    std::set<Tool> busy_;  // an install or removal is under way
    std::map<Tool, std::unique_ptr<PackageDownload>> downloads_;
};

}  // namespace velmora::engine
