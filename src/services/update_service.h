// The client side of self-updating: sends the engine's update messages, folds its answers into
// one observable status, guards the check with a time-out, offers the fallback of downloading
// the package as an ordinary task, fetches the new version's release notes from the product web
// site once per version, and passes on a failed update's marker.
#pragma once

#include "bindings/messages.h"
#include "bindings/signal_stream.h"
#include "models/changelog_release.h"
#include "models/enum_names.h"

#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace velmora {

class DownloadController;
class SettingsProvider;
class Timer;

enum class UpdateStatus { idle, checking, available, upToDate, downloading, readyToInstall, error };

template <>
struct EnumInfo<UpdateStatus> {
    static constexpr const char* typeName = "UpdateStatus";
    static constexpr std::array<const char*, 7> names = {
        "idle", "checking", "available", "upToDate", "downloading", "readyToInstall", "error"};
};

// What the service reads of the rest of the client; the defaults are the process-wide ones.
struct UpdateServiceDeps {
    std::function<SettingsProvider*()> settings;
    std::function<DownloadController*()> controller;
    // Base URL of the product web site; empty: no release notes are fetched.
    std::function<QString()> productSite;
};

class UpdateService : public QObject {
    Q_OBJECT

public:
    static constexpr int kCheckTimeoutMs = 20000;
    static constexpr int kChangelogTimeoutMs = 10000;
    static constexpr int kChangelogPerPage = 50;
    static inline const QString kChangelogShownKey = QStringLiteral("update_changelog_last_shown");

    // The process-wide instance, created (not started) on first use.
    static UpdateService& instance();
    static void resetForTests();

    explicit UpdateService(UpdateServiceDeps deps = {}, QObject* parent = nullptr);
    ~UpdateService() override;

    // Subscribes to the engine's update answers, then asks for a failure marker. Idempotent.
    void start();
    // Stops listening; a running check time-out and changelog fetch are dropped.
    void stop();
    bool isStarted() const { return started_; }

    UpdateStatus status() const { return status_; }
    const std::optional<bindings::UpdateCheckResult>& lastResult() const { return lastResult_; }
    const std::optional<bindings::UpdateDownloadProgress>& progress() const { return progress_; }
    const QString& downloadedPath() const { return downloadedPath_; }
    const QString& errorMessage() const { return errorMessage_; }
    const QString& failureMarker() const { return failureMarker_; }
    const QList<ChangelogRelease>& changelog() const { return changelog_; }
    bool showChangelog() const { return showChangelog_; }
    // The latest version of the last check result; empty when there is none.
    QString latestVersion() const;
    static QString currentVersion();

    // Not while a check or a download is under way.
    void checkForUpdate();
    // For the last result that reported an update, unless a download runs.
    void downloadUpdate();
    void installUpdate();
    bool canFallbackToTask() const;
    // Downloads the package as an ordinary task; whether one was created.
    bool downloadUpdateViaTask();
    void markChangelogShown();
    void acknowledgeFailureMarker();

    static QString formatBytes(qint64 bytes);
    static QString formatSpeed(qint64 bytesPerSecond);

signals:
    void changed();

private:
    void onCheckResult(const bindings::UpdateCheckResult& result);
    void onCheckTimeout();
    void onDownloadProgress(const bindings::UpdateDownloadProgress& progress);
    void onFailureMarker(const bindings::UpdateFailureMarker& marker);
    void fetchChangelogAndCheckShown(const QString& version);
    void fetchChangelog(std::function<void(const QString& error)> done);

    UpdateServiceDeps deps_;
    bool started_ = false;
    UpdateStatus status_ = UpdateStatus::idle;
    std::optional<bindings::UpdateCheckResult> lastResult_;
    std::optional<bindings::UpdateDownloadProgress> progress_;
    QString downloadedPath_;
    QString errorMessage_;
    QString failureMarker_;
    QList<ChangelogRelease> changelog_;
    bool showChangelog_ = false;
    std::unique_ptr<Timer> checkTimer_;
    std::vector<bindings::Subscription> subscriptions_;
    // Fetches in flight belong to this object; stop() drops them.
    std::unique_ptr<QObject> fetchContext_;
};

}  // namespace velmora
