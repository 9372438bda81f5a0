/*
 * Turns requests about one external tool into engine messages and copies the engine's answers into
 * fields that views read. A request such as install() sets its local flags, emits changed() and
 * sends the message for this kind; the answer arrives later through a subscription that calls one
 * of the apply methods, which store the values and emit changed() again. initListening() has to
 * run once after construction, since no answer is received without it. The manual path comes from
 * configuration signals and from saveManualPath(). After dispose() changed() is no longer emitted.
 */
#include "models/component_controller.h"

#include "base/log.h"
#include "bindings/bridge.h"
#include "models/engine_send.h"

namespace velmora {

namespace {

const QString kTag = QStringLiteral("Components");

QString flag(bool value) {
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// Sends the FFmpeg message for an FFmpeg controller and the yt-dlp one otherwise.
template <class ForFfmpeg, class ForYtdlp>
void sendFor(ComponentKind kind, const ForFfmpeg& ffmpeg, const ForYtdlp& ytdlp) {
    // The caller builds both messages, and just the one for this kind is sent.
    if (kind == ComponentKind::Ytdlp)
        sendOrLog(kTag, ytdlp);
    else
        sendOrLog(kTag, ffmpeg);
}

}  // namespace

ComponentController::ComponentController(ComponentKind kind, QObject* parent)
    : QObject(parent), kind_(kind) {}

ComponentController::~ComponentController() {
    dispose();
}

QString ComponentController::logName() const {
    return kind_ == ComponentKind::Ytdlp ? QStringLiteral("yt-dlp") : QStringLiteral("ffmpeg");
}

QString ComponentController::configKey() const {
    return kind_ == ComponentKind::Ytdlp ? QStringLiteral("component.ytdlp.path")
                                         : QStringLiteral("component.ffmpeg.path");
}

void ComponentController::log(const QString& rest) const {
    logInfo(kTag, logName() + rest);
}

// Requests made after dispose() still reach this point, so the check keeps them from signalling
// views.
void ComponentController::notify() {
    if (!disposed_)
        emit changed();
}

void ComponentController::initListening() {
    if (disposed_)
        return;
    log(QStringLiteral(" constructor"));
    // The base constructor can't make this pure virtual call, because the derived override isn't
    // reachable there yet; hence the separate step.
    startListening();
    // The configuration may have been loaded before this controller subscribed. The last signal
    // supplies the path that the listener below would have missed.
    if (const auto& last = bindings::latestSignal())
        applyManualPathFromEntries(last->message.entries);
    subscriptions_.push_back(
        bindings::signalStream<bindings::ConfigLoaded>().listen([this](const auto& pack) {
            applyManualPathFromEntries(pack.message.entries);
            notify();
        }));
}

// Takes the first entry with this tool's key. When no entry has it, the manual path keeps its
// earlier value instead of being cleared.
void ComponentController::applyManualPathFromEntries(const QList<bindings::ConfigEntry>& entries) {
    const QString key = configKey();
    for (const bindings::ConfigEntry& entry : entries) {
        if (entry.key == key) {
            manualPath_ = entry.value;
            return;
        }
    }
}

void ComponentController::requestStatus() {
    log(QStringLiteral(" requestStatus"));
    notify();
    sendFor(kind_, bindings::RequestFfmpegStatus{}, bindings::RequestYtdlpStatus{});
}

void ComponentController::requestVersions() {
    log(QStringLiteral(" requestVersions"));
    // Set before the message goes out and cleared in applyVersions(), so views can show the wait
    // at once.
    versionsLoading_ = true;
    versionsError_.clear();
    notify();
    sendFor(kind_, bindings::RequestFfmpegVersions{}, bindings::RequestYtdlpVersions{});
}

void ComponentController::install(const QString& version) {
    log(QStringLiteral(" install: version=") + version);
    installing_ = true;
    // Zeroed so that the figures of an earlier install don't show before the first progress
    // report.
    progressDownloaded_ = 0;
    progressTotal_ = 0;
    notify();
    sendFor(kind_, bindings::InstallFfmpeg{version}, bindings::InstallYtdlp{version});
}

void ComponentController::uninstall() {
    log(QStringLiteral(" uninstall"));
    sendFor(kind_, bindings::UninstallFfmpeg{}, bindings::UninstallYtdlp{});
}

void ComponentController::saveManualPath(const QString& path) {
    log(QStringLiteral(" saveManualPath: ") + path);
    // Kept locally at once, without waiting for the engine. The configuration is sent before the
    // status request, so that the request follows the new path.
    manualPath_ = path;
    notify();
    sendOrLog(kTag, bindings::SaveConfig{configKey(), path});
    requestStatus();
}

// A second call returns early, so an explicit dispose() followed by the destructor logs and clears
// once.
void ComponentController::dispose() {
    if (disposed_)
        return;
    log(QStringLiteral(" dispose"));
    disposed_ = true;
    subscriptions_.clear();
}

void ComponentController::applyStatus(const QString& source, const QString& path,
                                      const QString& version, const QString& managedVersion,
                                      const QString& systemPath, bool managedSupported) {
    statusLoaded_ = true;
    ++statusSeq_;
    source_ = source;
    path_ = path;
    version_ = version;
    managedVersion_ = managedVersion;
    systemPath_ = systemPath;
    managedSupported_ = managedSupported;
    log(QStringLiteral(" status: source=") + source + QStringLiteral(" version=") + version +
        QStringLiteral(" path=") + path);
    notify();
}

void ComponentController::applyVersions(bool ok, const QString& message,
                                        const QList<QString>& versions, const QString& latest) {
    versionsLoading_ = false;
    if (ok) {
        versions_ = versions;
        latestVersion_ = latest;
        versionsError_.clear();
    } else {
        // A failed request drops the earlier list as well, so old versions don't stand beside the
        // error.
        versions_.clear();
        latestVersion_.clear();
        versionsError_ = message;
    }
    log(QStringLiteral(" versions: ok=") + flag(ok) + QStringLiteral(" count=") +
        QString::number(versions.size()));
    notify();
}

void ComponentController::applyProgress(qint64 downloaded, qint64 total) {
    // Progress marks the install as running even when it wasn't started through install() here.
    installing_ = true;
    progressDownloaded_ = downloaded;
    progressTotal_ = total;
    notify();
}

void ComponentController::applyResult(bool ok, const QString& message) {
    installing_ = false;
    progressDownloaded_ = 0;
    progressTotal_ = 0;
    lastResultOk_ = ok;
    lastResultMessage_ = message;
    ++resultSeq_;
    log(QStringLiteral(" install result: ok=") + flag(ok) + QStringLiteral(" message=") + message);
    notify();
}

void FfmpegController::startListening() {
    listenToTool<bindings::FfmpegStatusReport, bindings::FfmpegVersionList,
                 bindings::FfmpegInstallProgress, bindings::FfmpegInstallResult>();
}

void YtdlpController::startListening() {
    listenToTool<bindings::YtdlpStatusReport, bindings::YtdlpVersionList,
                 bindings::YtdlpInstallProgress, bindings::YtdlpInstallResult>();
}

}  // namespace velmora
