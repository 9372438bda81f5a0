// Completion notifications: downloads that complete close together become one notification;
// a click or an action opens the file or reveals its folder through the engine.
#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace velmora {

class DownloadTask;
struct NotificationRequest;
class Timer;

// What a notification reads of a completed DownloadTask.
struct CompletedDownload {
    QString id;
    QString fileName;
    QString saveDir;
    QString filePath;
};

// What it reads of the engine configuration (SettingsProvider.globalInstance).
struct NotificationSettings {
    bool notifyOnComplete = true;
    QString defaultSaveDir;
};

// The texts it shows, in the language current when asked.
struct NotificationTexts {
    std::function<QString()> openFileFolder;
    std::function<QString()> openFile;
    std::function<QString()> downloadCompleted;
    std::function<QString(qint64 count)> batchDownloadCompleted;
    std::function<QString(qint64 count)> andMoreFiles;
};

class NotificationService {
public:
    static constexpr int kQuietDelayMs = 800;
    static constexpr int kBatchWindowMs = 3000;
    static constexpr int kPendingWaitMs = 500;
    static inline const QString kSingleCategory = QStringLiteral("velmora_download_complete");
    static inline const QString kBatchCategory = QStringLiteral("velmora_batch_complete");

    static NotificationService& instance();
    static void resetForTests();
    ~NotificationService();

    // Where the settings come from (SettingsProvider.globalInstance unless replaced); while
    // there are none, notifications are on and there is no default folder.
    static void setSettingsSource(std::function<std::optional<NotificationSettings>()> source);
    // Tests: texts other than the current language's.
    static void setTexts(std::optional<NotificationTexts> texts);

    void init();
    void showDownloadComplete(const CompletedDownload& task);
    void showDownloadComplete(const DownloadTask& task);
    bool hasPending() const { return !pending_.isEmpty(); }
    // Waits 500 ms when tasks are pending; it does not show them.
    void waitForPending(std::function<void()> done);
    // Drops what is pending; nothing is queued or shown afterwards.
    void shutdown();

    bool isSystemReady() const { return systemReady_; }

    // Shows a notice in the main window (a toast) when the notification service cannot;
    // answers false when there is no visible window to show it in.
    using InWindowFallback = std::function<bool(const QString& title, const QString& body)>;
    void setInWindowFallback(InWindowFallback fallback);

    // "open_file|/path": the action, "|", the path.
    static QString buildPayload(const QString& action, const QString& path);
    // A stable id within the signed 32-bit range for the last task's id.
    static qint32 notificationIdFor(const QString& taskId);

private:
    NotificationService() = default;
    void initSystemNotifications(std::function<void()> done = {});
    void enqueueTask(const CompletedDownload& task);
    void flushQueue();
    void showSystemBatch(const QList<CompletedDownload>& batch);
    void showInWindow(const NotificationRequest& request);
    void onSystemNotificationResponse(const QString& actionId, const QString& payload);
    void openFileAt(const QString& path);
    void openFolderAt(const QString& path);
    QString resolveDefaultDir() const;

    bool systemReady_ = false;
    bool initializing_ = false;
    std::vector<std::function<void()>> initWaiters_;
    QList<CompletedDownload> pending_;
    std::unique_ptr<Timer> batchTimer_;
    std::optional<qint64> batchStartedAtMs_;
    bool shuttingDown_ = false;
    InWindowFallback fallback_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace velmora
