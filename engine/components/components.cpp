#include "components/components.h"

#include "engine.h"
#include "store/config.h"
#include "store/state_file.h"
#include "system/process.h"

#include <QRegularExpression>

namespace velmora::engine {

namespace {

constexpr auto kManagedUnsupported = "Managed installs are not supported by this engine";
constexpr auto kInstalledFile = "installed.json";

template <class Report>
Report statusReport(const ToolChoice& choice, const QString& version, bool managedSupported) {
    Report report;
    report.source = choice.source;
    report.path = choice.path;
    report.version = version;
    report.managedVersion = choice.managedVersion;
    report.systemPath = choice.systemPath;
    report.managedSupported = managedSupported;
    return report;
}

// A path inside a managed copy's folder: relative, without "." or ".." parts.
bool isPlainRelativePath(const QString& path) {
    if (path.isEmpty() || path.startsWith(u'/'))
        return false;
    for (const QString& part : path.split(u'/')) {
        if (part.isEmpty() || part == QLatin1StringView(".") || part == QLatin1StringView(".."))
            return false;
    }
    return true;
}

}  // namespace

ComponentService::ComponentService(Engine& engine) : engine_(engine) {}

ComponentService::~ComponentService() = default;

std::string ComponentService::managedDir(Tool tool) const {
    return engine_.dataDir() + "/components/" + traitsOf(tool).program;
}

void ComponentService::load() {
    managed_.clear();
    for (Tool tool : {Tool::Ytdlp, Tool::Ffmpeg}) {
        const std::string dir = managedDir(tool);
        const StateFile::Loaded loaded = StateFile(dir, kInstalledFile).load();
        if (!loaded.json)
            continue;
        const QString version = jsonString(*loaded.json, "version");
        const QString program = jsonString(*loaded.json, "program");
        if (version.isEmpty() || !isPlainRelativePath(program)) {
            engine_.log(QStringLiteral("managed %1: %2 names no usable program")
                            .arg(QLatin1StringView(traitsOf(tool).program),
                                 QString::fromStdString(loaded.path)));
            continue;
        }
        managed_[tool] = ManagedCopy{version, QString::fromStdString(dir) + u'/' + program};
    }
}

ToolChoice ComponentService::choice(Tool tool) const {
    const auto it = managed_.find(tool);
    return chooseTool(tool, engine_.config().text(QString::fromLatin1(traitsOf(tool).configKey)),
                      it == managed_.end() ? std::nullopt : std::optional(it->second));
}

std::optional<std::string> ComponentService::program(Tool tool) const {
    const ToolChoice c = choice(tool);
    if (c.path.isEmpty())
        return std::nullopt;
    return c.path.toStdString();
}

bool ComponentService::requirementFound(const QString& name) const {
    if (const auto tool = toolNamed(name))
        return program(*tool).has_value();
    // Only a bare program name is looked up; a path from a manifest is not followed.
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_+-][A-Za-z0-9._+-]*$"));
    return plain.match(name).hasMatch() && findExecutable(name.toStdString()).has_value();
}

void ComponentService::reportStatus(Tool tool) {
    const ToolChoice c = choice(tool);
    if (!c.customPathProblem.isEmpty())
        engine_.log(c.customPathProblem);
    Engine* engine = &engine_;
    engine_.workers().run([engine, tool, c](const std::atomic<bool>&) {
        const QString version = probeToolVersion(tool, c.path);
        engine->runOnEngineThread([engine, tool, c, version] {
            if (tool == Tool::Ytdlp)
                engine->poster().post(statusReport<bindings::YtdlpStatusReport>(c, version, false));
            else
                engine->poster().post(
                    statusReport<bindings::FfmpegStatusReport>(c, version, false));
        });
    });
}

void ComponentService::handle(const bindings::RequestYtdlpVersions&) {
    engine_.poster().post(
        bindings::YtdlpVersionList{false, QString::fromLatin1(kManagedUnsupported), {}, QString()});
}

void ComponentService::handle(const bindings::RequestFfmpegVersions&) {
    engine_.poster().post(bindings::FfmpegVersionList{
        false, QString::fromLatin1(kManagedUnsupported), {}, QString()});
}

void ComponentService::handle(const bindings::InstallYtdlp&) {
    engine_.poster().post(
        bindings::YtdlpInstallResult{false, QString::fromLatin1(kManagedUnsupported)});
}

void ComponentService::handle(const bindings::InstallFfmpeg&) {
    engine_.poster().post(
        bindings::FfmpegInstallResult{false, QString::fromLatin1(kManagedUnsupported)});
}

void ComponentService::handle(const bindings::UninstallYtdlp&) {
    engine_.poster().post(
        bindings::YtdlpInstallResult{false, QString::fromLatin1(kManagedUnsupported)});
}

void ComponentService::handle(const bindings::UninstallFfmpeg&) {
    engine_.poster().post(
        bindings::FfmpegInstallResult{false, QString::fromLatin1(kManagedUnsupported)});
}

}  // namespace velmora::engine
