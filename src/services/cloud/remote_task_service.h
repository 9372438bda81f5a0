// Downloads sent between the devices of the signed-in account. The service keeps the remote
// tasks that concern this device (a full fetch, then the task stream), shows the ones sent to
// other devices in the task list, and executes the ones sent here: each becomes an ordinary
// local download whose state and progress go back to the cloud service. While signed in it also
// tells the cloud service that this device is present.
#pragma once

#include "models/download_task.h"
#include "models/ordered_set.h"
#include "services/cloud/cloud_client.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>

#include <array>
#include <functional>
#include <memory>
#include <optional>

namespace velmora {

class CloudAuthService;
class CloudEventStream;
class DownloadController;
class SettingsProvider;
class Timer;

// The folder a download sent from elsewhere is saved in: the asked folder only when it is
// absolute, has no "." or ".." component and lies inside one of `roots` (compared by cleaned
// components); otherwise `fallback`.
QString chooseRemoteSaveDir(const std::optional<QString>& asked, const QStringList& roots,
                            const QString& fallback);
// The user's download folders: the default one, the effective default, the categories' and the
// queues' folders.
QStringList downloadFolders(const SettingsProvider* settings, const DownloadController* controller);
// The sending side's row for a task sent to another device.
DownloadTask remoteTaskRow(const RemoteTask& task);
// The status reported for a local task's status.
RemoteTaskStatus reportedStatus(TaskStatus status);

class RemoteTaskService : public QObject {
    Q_OBJECT

public:
    static constexpr int kReportTickMs = 1000;
    static constexpr int kFlushMs = 300;
    static constexpr int kPresenceRefreshMs = 2000;
    static constexpr int kHeartbeatMs = 30000;
    static constexpr std::array<int, 3> kRetryMs = {5000, 15000, 60000};
    static constexpr int kMaxRebindTries = 20;
    static constexpr int kMissingTicks = 3;

    RemoteTaskService(CloudAuthService& auth, CloudClient& client, QObject* parent = nullptr);
    ~RemoteTaskService() override;

    static RemoteTaskService& instance();
    static void resetForTests();

    void attach();
    void start();
    void stop();
    bool running() const { return running_; }

    // The remote table in its order.
    QList<RemoteTask> remoteTasks() const;
    // Local task id to remote task id, in binding order.
    QList<QPair<QString, QString>> bindings() const { return bindings_; }

    // Creates the local download of an accepted task; a throw is a failed creation. The
    // controller's createTask by default.
    using TaskCreator = std::function<void(DownloadController&, const QString& saveDir,
                                           const QString& url, const QString& fileName)>;
    void setTaskCreator(TaskCreator creator) { creator_ = std::move(creator); }

signals:
    void changed();

private:
    enum class Outcome { ok, retry, fatal };
    struct Awaiting {
        QString remoteId;
        // The local tasks that existed when the dispatch was accepted: none of them is its task.
        QSet<QString> known;
    };

    bool signedIn() const;
    DownloadController* controller() const;
    void tryAttachController();
    void onAuthChanged();

    void syncAndConnect();
    void pullAll(std::function<void(std::exception_ptr)> next);
    void connectStream(std::function<void(std::exception_ptr)> next);
    void closeStream();
    void onStreamDisconnected();
    void scheduleRetry();
    void onEvent(const Json& event);
    void putTask(const RemoteTask& task);

    void scheduleFlush();
    void pushToController();
    void schedulePresenceRefresh();
    void startHeartbeat();

    // Executing tasks sent here.
    QString effectiveSaveDir(const RemoteTask& task) const;
    bool isAlreadyAccepted(const QString& remoteId) const;
    void acceptDispatch(const RemoteTask& task);
    void onControllerChanged();
    void refreshPendingRebind();
    void rebindPendingLocalTasks();
    void bind(const QString& localId, const QString& remoteId);
    bool isBound(const QString& localId) const;
    void unbind(const QString& localId, const QString& remoteId);
    void reportTick();
    void reportBinding(QList<QPair<QString, QString>> rest, QHash<QString, DownloadTask> locals,
                       QList<ProgressReport> progress);
    void finishTick(const QList<ProgressReport>& progress);
    void handleMissingLocal(const QString& localId, const QString& remoteId,
                            std::function<void()> next);
    void reportStatus(const QString& remoteId, RemoteTaskStatus status,
                      std::optional<qint64> totalBytes, const QString& fileName,
                      const QString& error, std::function<void(Outcome)> done);
    void applyOutcome(Outcome outcome, const QString& localId, const QString& remoteId,
                      const QString& status);
    void applyCommand(const Json& event);

    CloudAuthService& auth_;
    CloudClient& client_;
    TaskCreator creator_;

    QList<QString> order_;
    QHash<QString, RemoteTask> table_;

    QList<QPair<QString, QString>> bindings_;
    QHash<QString, QList<Awaiting>> awaiting_;
    OrderedStringSet pendingRebind_;
    QHash<QString, int> rebindTries_;
    QHash<QString, QString> lastReported_;
    QHash<QString, int> missing_;

    bool running_ = false;
    bool stopped_ = true;
    bool reporting_ = false;
    bool authListening_ = false;
    QPointer<DownloadController> attachedController_;
    // Bumped by every stop, so that a tick under way when it came ends quietly.
    quint64 generation_ = 0;

    int retryAttempt_ = 0;
    std::unique_ptr<Timer> retryTimer_;
    std::unique_ptr<Timer> reportTimer_;
    std::unique_ptr<Timer> flushTimer_;
    std::unique_ptr<Timer> presenceTimer_;
    std::unique_ptr<Timer> heartbeatTimer_;
    std::unique_ptr<CloudEventStream> stream_;
};

}  // namespace velmora
