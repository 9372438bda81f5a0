// ComponentController: the client's state of one external tool (FFmpeg or yt-dlp). The engine
// finds, installs and removes the tool; the controller asks, and mirrors what the engine reports.
#pragma once

#include "bindings/messages.h"
#include "bindings/signal_stream.h"

#include <QList>
#include <QObject>
#include <QString>

#include <optional>
#include <vector>

namespace velmora {

// Selects the message types, the log name and the configuration key.
enum class ComponentKind { Ffmpeg, Ytdlp };

class ComponentController : public QObject {
    Q_OBJECT

public:
    ~ComponentController() override;

    ComponentKind kind() const { return kind_; }
    // "ffmpeg" or "yt-dlp", the start of every log line.
    QString logName() const;
    // "component.ffmpeg.path" or "component.ytdlp.path".
    QString configKey() const;

    // Call once after construction and before the first request, so that replies find a listener.
    // A second call would subscribe again and handle each signal twice.
    void initListening();
    void requestStatus();
    void requestVersions();
    void install(const QString& version);
    void uninstall();
    // An empty path clears the manual path.
    void saveManualPath(const QString& path);
    // Ends listening and silences changed(). It may be called more than once, and the destructor
    // calls it too.
    void dispose();

    bool statusLoaded() const { return statusLoaded_; }
    const QString& source() const { return source_; }
    const QString& path() const { return path_; }
    const QString& version() const { return version_; }
    const QString& managedVersion() const { return managedVersion_; }
    const QString& systemPath() const { return systemPath_; }
    bool managedSupported() const { return managedSupported_; }
    // The path the user set, which may differ from path(), the one in the last status report.
    const QString& manualPath() const { return manualPath_; }
    QList<QString> versions() const { return versions_; }
    const QString& latestVersion() const { return latestVersion_; }
    bool versionsLoading() const { return versionsLoading_; }
    const QString& versionsError() const { return versionsError_; }
    bool installing() const { return installing_; }
    qint64 progressDownloaded() const { return progressDownloaded_; }
    qint64 progressTotal() const { return progressTotal_; }
    // Empty until the first install result, so "no result yet" can be told from a failure.
    std::optional<bool> lastResultOk() const { return lastResultOk_; }
    const QString& lastResultMessage() const { return lastResultMessage_; }
    int resultSeq() const { return resultSeq_; }
    // One more for each status report.
    int statusSeq() const { return statusSeq_; }

    // Engine reports enter through the four apply methods, which listenToTool() calls. Each stores
    // its values first and notifies last, so a listener sees the whole report.
    void applyStatus(const QString& source, const QString& path, const QString& version,
                     const QString& managedVersion, const QString& systemPath,
                     bool managedSupported);
    // When ok is false, message becomes the error text, and versions and latest are not stored.
    void applyVersions(bool ok, const QString& message, const QList<QString>& versions,
                       const QString& latest);
    void applyProgress(qint64 downloaded, qint64 total);
    void applyResult(bool ok, const QString& message);

signals:
    // Carries no detail, so a listener reads the getters again. It may also come without a changed
    // value, as from requestStatus().
    void changed();

protected:
    // Doesn't subscribe, since startListening() needs the finished derived object; the creator
    // calls initListening() afterwards.
    ComponentController(ComponentKind kind, QObject* parent);

    // Each kind subscribes to its own tool's four streams.
    virtual void startListening() = 0;

    // The two tools have separate message types with the same member names, so one template serves
    // both. A type whose members differ fails to compile here.
    template <class Status, class Versions, class Progress, class Result>
    void listenToTool() {
        subscriptions_.push_back(bindings::signalStream<Status>().listen([this](const auto& p) {
            const auto& m = p.message;
            applyStatus(m.source, m.path, m.version, m.managedVersion, m.systemPath,
                        m.managedSupported);
        }));
        subscriptions_.push_back(bindings::signalStream<Versions>().listen([this](const auto& p) {
            applyVersions(p.message.ok, p.message.message, p.message.versions, p.message.latest);
        }));
        subscriptions_.push_back(bindings::signalStream<Progress>().listen(
            [this](const auto& p) { applyProgress(p.message.downloaded, p.message.total); }));
        subscriptions_.push_back(bindings::signalStream<Result>().listen(
            [this](const auto& p) { applyResult(p.message.ok, p.message.message); }));
    }

private:
    void log(const QString& rest) const;
    void notify();
    void applyManualPathFromEntries(const QList<bindings::ConfigEntry>& entries);

    ComponentKind kind_;
    bool statusLoaded_ = false;
    QString source_, path_, version_, managedVersion_, systemPath_;
    // Starts true, so managed installs count as supported until a status report says otherwise.
    bool managedSupported_ = true;
    QString manualPath_;
    QList<QString> versions_;
    QString latestVersion_;
    bool versionsLoading_ = false;
    QString versionsError_;
    // Set by install() and by progress reports, cleared by applyResult().
    bool installing_ = false;
    qint64 progressDownloaded_ = 0;
    qint64 progressTotal_ = 0;
    std::optional<bool> lastResultOk_;
    QString lastResultMessage_;
    // One more for each install result, so that two equal results in a row can be told apart.
    int resultSeq_ = 0;
    int statusSeq_ = 0;
    // Handles of the tool's four streams and the configuration stream. Their callbacks hold this,
    // so dispose() empties the list before the object goes.
    std::vector<bindings::Subscription> subscriptions_;
    bool disposed_ = false;
};

class FfmpegController final : public ComponentController {
    Q_OBJECT
public:
    explicit FfmpegController(QObject* parent = nullptr)
        : ComponentController(ComponentKind::Ffmpeg, parent) {}

protected:
    void startListening() override;
};

class YtdlpController final : public ComponentController {
    Q_OBJECT
public:
    explicit YtdlpController(QObject* parent = nullptr)
        : ComponentController(ComponentKind::Ytdlp, parent) {}

protected:
    void startListening() override;
};

}  // namespace velmora
