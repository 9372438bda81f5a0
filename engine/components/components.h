// yt-dlp and FFmpeg as the engine uses them: the one place that answers "which yt-dlp, which
// FFmpeg" for the media resolver, the stream remux and plugins, the status the settings show, and
// the copies the application installs under "<data>/components/<program>/".
#pragma once

#include "bindings/message_codes.h"
#include "bindings/messages.h"
#include "components/tools.h"

#include <map>
#include <optional>
#include <string>

namespace velmora::engine {

class Engine;

class ComponentService {
public:
    explicit ComponentService(Engine& engine);
    ~ComponentService();

    // Reads which managed copies are installed.
    void load();

    // Engine thread. The program the engine runs for `tool`, if any is usable.
    std::optional<std::string> program(Tool tool) const;
    ToolChoice choice(Tool tool) const;
    // A plugin's requirement: "ffmpeg" and "ytdlp" through the choice above, any other plain
    // program name on the search path.
    bool requirementFound(const QString& name) const;

    void handle(const bindings::RequestYtdlpStatus&) { reportStatus(Tool::Ytdlp); }
    void handle(const bindings::RequestFfmpegStatus&) { reportStatus(Tool::Ffmpeg); }
    void handle(const bindings::RequestYtdlpVersions&);
    void handle(const bindings::RequestFfmpegVersions&);
    void handle(const bindings::InstallYtdlp&);
    void handle(const bindings::InstallFfmpeg&);
    void handle(const bindings::UninstallYtdlp&);
    void handle(const bindings::UninstallFfmpeg&);

    // "<data>/components/<program>".
    std::string managedDir(Tool tool) const;

private:
    void reportStatus(Tool tool);

    Engine& engine_;
    std::map<Tool, ManagedCopy> managed_;
};

}  // namespace velmora::engine
