// Configuration, desktop integration, updates, diagnostics, external components and
// local pairing: the requests that are not about transfers. Where this engine has nothing to
// offer, the answer says so in words the user can read.
#pragma once

#include "bindings/messages.h"

#include <QString>

namespace velmora::engine {

class Engine;

class SystemService {
public:
    explicit SystemService(Engine& engine) : engine_(engine) {}

    void handle(const bindings::SaveConfig& m);
    void handle(const bindings::RequestConfig& m);
    void handle(const bindings::SetUrlProtocol& m);
    void handle(const bindings::CheckUrlProtocol& m);
    void handle(const bindings::SetFileAssociation& m);
    void handle(const bindings::CheckFileAssociation& m);
    void handle(const bindings::UpdateTrackerSubscription& m);
    void handle(const bindings::UpdateEd2kServerSubscription& m);
    void handle(const bindings::DetectSystemProxy& m);
    void handle(const bindings::TestProxyConnection& m);
    void handle(const bindings::OpenFile& m);
    void handle(const bindings::RevealFile& m);
    void handle(const bindings::CopyPathToClipboard& m);
    void handle(const bindings::CheckForUpdate& m);
    void handle(const bindings::DownloadUpdate& m);
    void handle(const bindings::InstallUpdate& m);
    void handle(const bindings::RequestUpdateFailureMarker& m);
    void handle(const bindings::RunDiagnostics& m);
    void handle(const bindings::RepairNmhRegistration& m);
    void handle(const bindings::RestartNativeListener& m);
    void handle(const bindings::InstallYtdlp& m);
    void handle(const bindings::UninstallYtdlp& m);
    void handle(const bindings::RequestYtdlpStatus& m);
    void handle(const bindings::RequestYtdlpVersions& m);
    void handle(const bindings::InstallFfmpeg& m);
    void handle(const bindings::UninstallFfmpeg& m);
    void handle(const bindings::RequestFfmpegStatus& m);
    void handle(const bindings::RequestFfmpegVersions& m);
    void handle(const bindings::LinkCommand& m);

    // At start: the per-user desktop entry and the browser host manifests, on a worker.
    void registerWithDesktop();

private:
    void refreshTrackers();
    template <class Report>
    void reportComponent(const QString& program, const QString& manualKey);
    // Claims the handler first when `claim`, then reports whether the application has it.
    void checkScheme(const QString& protocol, bool claim);
    void checkTorrentAssociation(bool claim);

    Engine& engine_;
};

// Builds the reveal program's arguments: the configured command with "{path}" replaced, or the
// path appended when the command has no placeholder. Empty when the command is blank.
std::vector<std::string> revealCommand(const QString& configured, const QString& path);

class Config;

// Which copy of a tool would be used: the manual path when it is executable, else the one on the
// search path. `source` is "manual", "system" or "none".
struct ComponentLookup {
    QString source;
    QString path;
    QString systemPath;
};
ComponentLookup lookUpComponent(const QString& program, const QString& manual);

// A plugin's requirement: "ffmpeg" and "ytdlp" through the components' lookup (manual path
// included), any other plain program name on the search path.
bool requirementFound(const QString& name, const Config& config);

}  // namespace velmora::engine
