// DownloadController: the client's live mirror of the engine's tasks, groups and queues, the
// operations that change them, and the view state of the task list (filters, selection,
// expanded groups, manage mode) with its memoised sections.
#pragma once

#include "base/clock.h"
#include "base/log.h"
#include "bindings/bridge.h"
#include "bindings/message_codes.h"
#include "bindings/messages.h"
#include "bindings/signal_stream.h"
#include "models/custom_category.h"
#include "models/download_task.h"
#include "models/list_entity.h"
#include "models/list_sections.h"
#include "models/ordered_set.h"
#include "models/queue_group_values.h"
#include "models/torrent_file.h"
#include "models/view_prefs.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <array>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace velmora {

// Named options of the creation operations; unset ones are empty, 0 or false.
struct CreateTaskOptions {
    QString checksum;
    QString cookies;
    bindings::TextMap extraHeaders;
    QString fileName;
    QString httpPassword;
    QString httpUser;
    bool ignoreTlsErrors = false;
    QString proxyUrl;
    QString queueId;
    bool saveSiteAuth = false;
    qint64 segments = 0;
    bool startPaused = false;
    QString userAgent;
};

struct BatchCreateTaskOptions {
    QList<bindings::UrlEntry> entries;
    QString saveDir;
    qint64 segments = 0;
    QString proxyUrl;
    QString userAgent;
    QString queueId;
    bool ignoreTlsErrors = false;
    QString cookies;
    bindings::TextMap extraHeaders;
    bool startPaused = false;
};

struct TorrentFileOptions {
    QString proxyUrl;
    QString queueId;
    QList<qint64> selectedFileIndices;
    bool startPaused = false;
    QString torrentName;
    QString userAgent;
};

// -2 follows the global setting, -1 is no limit; an upload limit of 0 is none.
struct TaskSeedLimits {
    qint64 seedRatioLimitMilli = bindings::kSeedLimitFollowGlobal;
    qint64 seedPostRatioLimitMilli = bindings::kSeedLimitFollowGlobal;
    qint64 seedTimeLimitMinutes = bindings::kSeedLimitFollowGlobal;
    qint64 seedInactiveTimeLimitMinutes = bindings::kSeedLimitFollowGlobal;
    qint64 seedUploadLimitBps = bindings::kSeedUploadUnlimited;
};

class DownloadController : public QObject {
    Q_OBJECT
public:
    // The queue id of a task first seen in a progress event, until a snapshot brings its queue.
    static const QString kPendingQueueMarker;
    // How long a batch delete waits for the engine's confirmations after its last activity.
    static constexpr int kBatchConfirmTimeoutMs = 30000;
    // Frequent engine events (progress, segments) notify at most once per frame.
    static constexpr int kFrameMs = 16;

    // Subscribes to the engine's task streams, then asks for all tasks, queues and groups.
    explicit DownloadController(QObject* parent = nullptr);
    ~DownloadController() override;

    // The most recently constructed controller that is not disposed yet.
    static DownloadController* globalInstance();

    // Stops listening and notifying; later engine input is ignored. Idempotent.
    void dispose();
    bool isDisposed() const { return disposed_; }

    // Installed by the home page.
    std::function<void(const DownloadTask&)> onTaskCompleted;
    std::function<void(const QString& taskId, qint64 segments, bool accepted)>
        onSegmentsUpdateResult;
    // A download started again finished under a new name beside the earlier file.
    std::function<void(const DownloadTask&)> onRedownloadSavedAs;

    // ---- the mirror ---------------------------------------------------------------------------
    // This device's tasks in display order. Read again after each change.
    const QList<DownloadTask>& tasks() const { return tasks_; }
    QList<DownloadTask> localTasks() const { return tasks_; }
    const QList<DownloadQueue>& queues() const { return queues_; }
    const QList<DownloadTask>& remoteTasks() const { return remoteTasks_; }
    QList<DownloadGroup> groups() const;
    std::optional<DownloadGroup> groupById(const QString& groupId) const;
    std::optional<DownloadQueue> queueById(const QString& queueId) const;
    std::optional<DownloadTask> taskById(const QString& taskId) const;
    bool isQueueRunning(const QString& queueId) const;

    int downloadingCount() const;
    int pendingCount() const;
    int preparingCount() const;
    int resumingCount() const;
    int activeCount() const;
    int pausedCount() const;
    int errorCount() const;
    int seedingCount() const;
    qint64 totalDownloadSpeed() const;
    qint64 totalUploadSpeed() const;

    const QString& boostedTaskId() const { return boostedTaskId_; }
    qint64 autoPausedCount() const { return autoPausedCount_; }
    bool isBoostActive() const { return !boostedTaskId_.isEmpty(); }

    const QSet<QString>& batchDeletePendingIds() const { return batchPendingIds_; }
    qint64 batchDeleteDone() const { return batchDeleteDone_; }
    qint64 batchDeleteTotal() const { return batchDeleteTotal_; }
    bool isBatchDeleting() const { return !batchPendingIds_.isEmpty(); }

    bool isPluginProcessing(const QString& taskId) const;
    QList<QString> pluginProcessingIds(const QString& taskId) const;
    std::optional<QDateTime> pluginProcessingSince(const QString& taskId) const;

    // ---- operations on tasks, groups and queues -----------------------------------------------
    void createTask(const QString& saveDir, const QString& url,
                    const CreateTaskOptions& options = {});

    void batchCreateTask(const BatchCreateTaskOptions& options);

    void createTaskFromTorrentFile(const QString& path, const QString& saveDir,
                                   const QString& proxyUrl, bool startPaused);
    // Reads the file off the UI thread and sends it; a file that cannot be read, is empty or too
    // large is logged and given to `problem` on the UI thread instead.
    static void sendTorrentFileSignal(const QString& path, const QString& saveDir,
                                      const TorrentFileOptions& options = {},
                                      std::function<void(TorrentFileProblem)> problem = {});

    void pauseTask(const QString& taskId);
    void resumeTask(const QString& taskId);
    // Downloads a finished, failed or paused task again (ControlTask 5).
    void redownloadTask(const QString& taskId);
    void cancelTask(const QString& taskId);
    void deleteTask(const QString& taskId, bool deleteFiles);
    void pauseAll();
    void resumeAll();
    void setPriorityTask(const QString& taskId);
    void cancelBoost();
    void deleteCheckedTasks(bool deleteFiles);
    void deleteStaleTasks();
    QList<QString> staleMissingTaskIds();
    QList<QString> staleFailedTaskIds();
    int staleTaskCount();

    void pauseGroup(const QString& groupId);
    void resumeGroup(const QString& groupId);
    void retryGroupFailed(const QString& groupId);
    void deleteGroup(const QString& groupId, bool deleteFiles);
    void toggleGroupPauseResume(const QString& groupId);

    void renameTask(const QString& taskId, const QString& newName);
    void setTaskSegments(const QString& taskId, qint64 segments);
    void setTaskSeedLimits(const QString& taskId, const TaskSeedLimits& limits);
    void moveTaskToQueue(const QString& taskId, const QString& queueId);

    void createQueue(const QString& name, qint64 speedLimit, qint64 uploadLimit,
                     qint64 maxConcurrent, const QString& defaultSaveDir, qint64 defaultSegments,
                     const QString& defaultUserAgent);
    void updateQueue(const QString& queueId, const QString& name, qint64 speedLimit,
                     qint64 uploadLimit, qint64 maxConcurrent, const QString& defaultSaveDir,
                     qint64 defaultSegments, const QString& defaultUserAgent);
    void deleteQueue(const QString& queueId);
    void startQueue(const QString& queueId);
    void stopQueue(const QString& queueId);
    void setQueueSchedule(const QString& queueId, bool enabled, const QString& startTime,
                          const QString& stopTime, qint64 days);
    void reorderQueueTasks(const QString& queueId, const QList<QString>& taskIds);

    // ---- filters, selection and manage mode ---------------------------------------------------
    StatusTab statusTab() const { return statusTab_; }
    const std::optional<QString>& queueFilter() const { return queueFilter_; }
    const std::optional<QString>& deviceFilter() const { return deviceFilter_; }
    const std::optional<CustomCategory>& customCategoryFilter() const {
        return customCategoryFilter_;
    }
    void setStatusTab(StatusTab tab);
    void setQueueFilter(const std::optional<QString>& queueId);
    // The sidebar's tap on a queue entry: the selected queue again clears the queue filter, and
    // the sidebar leaves it cleared (every queue shown) until a queue is chosen or the section
    // goes away.
    void toggleQueueFilter(const QString& queueId);
    void setDeviceFilter(const std::optional<QString>& deviceId);
    void setCategoryFilter();
    void setCustomCategoryFilter(const CustomCategory& category,
                                 const QList<CustomCategory>& categories);
    void syncSidebarFilters(bool showCategories, const QString& defaultQueueId, bool showQueues,
                            const QList<CustomCategory>& categories);
    void pruneDeviceFilter(const QSet<QString>& knownDeviceIds);
    void updateRemoteTasks(const QList<DownloadTask>& tasks);

    // The counts the sidebar's status entries and the status bar show, all taken in one pass at
    // the first read after a notification and kept until the next one, so that every screen
    // painted in between shows the same figures.
    struct ShownCounts {
        std::array<int, 6> byTab{};  // countForStatus of each StatusTab, in declaration order
        int total = 0;               // this device's tasks
        int active = 0;
        int paused = 0;
        int downloading = 0;
        int seeding = 0;

        int forTab(StatusTab tab) const { return byTab[size_t(tab)]; }
    };
    const ShownCounts& shownCounts() const;

    // Memoised until the next change: until then every call shares one list.
    QList<DownloadTask> filteredTasks();
    int countForStatus(StatusTab tab) const;
    int countForUnifiedCategory(const CustomCategory& category,
                                const QList<CustomCategory>& categories) const;
    int countForQueue(const QString& queueId) const;
    int countForDevice(const QString& deviceId) const;
    int hiddenCompletedCount(const ViewPrefs& prefs);
    int visibleEntityExpandedCount(const ViewPrefs& prefs);

    const std::optional<QString>& selectedTaskId() const { return selectedTaskId_; }
    const std::optional<QString>& selectedGroupId() const { return selectedGroupId_; }
    void selectTask(const std::optional<QString>& taskId);
    void selectGroup(const std::optional<QString>& groupId);
    std::optional<DownloadTask> selectedTask() const;
    std::optional<DownloadGroup> selectedGroup() const;
    QList<DownloadTask> selectedGroupMembers() const;
    void revealTask(const QString& taskId);
    void revealGroupMember(const QString& groupId, const QString& taskId);
    std::optional<QString> takePendingRevealTask();

    void toggleGroupExpanded(const QString& groupId);
    bool isGroupExpanded(const QString& groupId) const;
    void toggleDirCollapsed(const QString& groupId, const QString& path);
    bool isDirCollapsed(const QString& groupId, const QString& path) const;

    bool isManageMode() const { return isManageMode_; }
    const OrderedStringSet& checkedIds() const { return checkedIds_; }
    void enterManageMode();
    void exitManageMode();
    void toggleManageMode();
    void toggleTaskChecked(const QString& taskId);
    void modifierTapTask(const QString& taskId, bool add, bool range,
                         const QList<QString>& visibleIds);
    void setMarqueeChecked(const QList<QString>& marqueeIds, const QList<QString>& baseIds);
    void selectAllFiltered();
    void deselectAll();
    bool isAllFilteredChecked();
    int checkedCount() const { return static_cast<int>(checkedIds_.size()); }

    // The sections of the list, memoised while the prefs and the filtered list stay the same;
    // new values of tasks are folded into them in place.
    QList<ListSection> buildListSections(const ViewPrefs& prefs);
    // Changes whenever the last sections built differ from the ones before in more than the
    // values of rows that kept their place (see SectionBuilder::shapeRevision).
    quint64 sectionsShapeRevision() const { return sections_.shapeRevision(); }
    // The last notification came only from frequent engine events (progress, segments and the
    // like), which change the values of tasks and nothing else a screen shows.
    bool onlyTaskValuesChanged() const { return onlyTaskValues_; }

signals:
    // Emitted after every change (and after some events that changed nothing visible).
    void changed();

private:
    template <class T>
    void listen(void (DownloadController::*handler)(const T&));
    // Sends one message; a failure to send is logged, never raised to the caller.
    template <class T>
    static void send(const T& message);
    static void log(const QString& message);
    static void sendTorrentBytes(const QString& path, const QByteArray& bytes,
                                 const QString& saveDir, const TorrentFileOptions& options);

    // Tasks, order, filters, groups or queues changed: the filtered list and the sections are
    // made again on their next read.
    void notify();
    // Only values of tasks changed (through replaceAt), and other state the list does not read.
    void notifyValues();
    // As notifyValues, but once for all the changes of a turn of the event loop and at most
    // once per frame: the first change after a quiet frame goes out on the next turn, later
    // ones at the end of the frame (or on the next turn too, with `nextTurn`).
    void notifySoon(bool nextTurn = false);
    void emitChanged(bool onlyTaskValues = false);
    qsizetype indexOf(const QString& taskId) const;
    const DownloadTask* find(const QString& taskId) const;
    void replaceAt(qsizetype index, const DownloadTask& task);
    void tasksReshaped();
    // Drops tasks whose ids the predicate accepts; answers whether any went.
    bool removeTasksIf(const std::function<bool(const DownloadTask&)>& pred);
    void forgetChecked(const QSet<QString>& goneIds);
    bool ledgerDrops(const QString& taskId) const { return deletedIds_.contains(taskId); }
    void releaseBoostPaused();
    void scheduleBatchReset();
    void armBatchTimeout();
    void deleteTasksBatch(const QList<QString>& ids, bool deleteFiles);
    void showPaused(qsizetype index);
    void showResuming(qsizetype index);
    static bool appendRouteEvent(QList<RouteEventData>& list, const QString& route);
    void clearPluginHooks(const QString& taskId);
    const QList<DownloadTask>& filteredSource();
    // The device, queue, category and status filters, for a task of this device or a remote one.
    bool passesFilters(const DownloadTask& task, bool remote) const;
    bool passesScope(const DownloadTask& task, bool remote) const;
    // How many tasks of the device and queue scope pass `pred`.
    int countScoped(const std::function<bool(const DownloadTask&)>& pred) const;
    QString dirKey(const QString& groupId, const QString& path) const;
    bool isMemberOf(const DownloadTask& task, const QString& groupId) const;

    void onAllTasks(const bindings::AllTasks& m);
    void onProgress(const bindings::TaskProgress& m);
    void onSegmentProgress(const bindings::SegmentProgress& m);
    void onSplitEvent(const bindings::SegmentSplitEvent& m);
    void onCdnEvent(const bindings::TaskCdnEvent& m);
    void onTaskMetaProbed(const bindings::TaskMetaProbed& m);
    void onQueuePositionsUpdate(const bindings::QueuePositionsUpdate& m);
    void onAllQueues(const bindings::AllQueues& m);
    void onPriorityTaskChanged(const bindings::PriorityTaskChanged& m);
    void onFileMissingChanged(const bindings::FileMissingChanged& m);
    void onTaskQueueChanged(const bindings::TaskQueueChanged& m);
    void onTaskRouteChanged(const bindings::TaskRouteChanged& m);
    void onPluginHookActivity(const bindings::PluginHookActivityEvent& m);
    void onTaskSegmentsUpdated(const bindings::TaskSegmentsUpdated& m);
    void onAllGroups(const bindings::AllGroups& m);

    QList<DownloadTask> tasks_;
    mutable QHash<QString, qsizetype> index_;
    mutable bool indexStale_ = true;
    std::optional<QString> selectedTaskId_;
    std::optional<QString> selectedGroupId_;
    std::optional<CustomCategory> customCategoryFilter_;
    QList<CustomCategory> ordinaryCategories_;
    StatusTab statusTab_ = StatusTab::all;
    QList<DownloadQueue> queues_;
    std::optional<QString> queueFilter_;
    bool queueFilterCleared_ = false;
    std::optional<QString> deviceFilter_;
    QList<DownloadTask> remoteTasks_;
    // The filtered list (with each task's place in `tasks_`, remote tasks after) and the
    // sections stay until notify(); values that replaceAt changed meanwhile are folded in on
    // the next read.
    QList<DownloadTask> filtered_;
    std::vector<qint64> filteredRanks_;
    bool filteredValid_ = false;
    QSet<QString> filteredPending_;
    SectionBuilder sections_;
    bool sectionsValid_ = false;
    QString sectionsLocale_;
    QSet<QString> sectionsPending_;
    mutable std::optional<ShownCounts> shownCounts_;
    bool notifyQueued_ = false;
    bool onlyTaskValues_ = false;
    quint64 notifyGeneration_ = 0;
    qint64 lastNotifyMs_ = std::numeric_limits<qint64>::min() / 2;
    std::unique_ptr<Timer> frameTimer_;
    QList<QString> groupOrder_;
    QHash<QString, DownloadGroup> groups_;
    QSet<QString> expandedGroups_;
    QSet<QString> collapsedDirs_;
    bool isManageMode_ = false;
    OrderedStringSet checkedIds_;
    std::optional<QString> checkAnchorId_;
    QSet<QString> deletedIds_;
    QSet<QString> batchPendingIds_;
    qint64 batchDeleteDone_ = 0;
    qint64 batchDeleteTotal_ = 0;
    std::unique_ptr<Timer> batchTimeout_;
    QSet<QString> userPausedIds_;
    QString boostedTaskId_;
    // File names of tasks downloaded again, until they finish.
    QHash<QString, QString> redownloadNames_;
    qint64 autoPausedCount_ = 0;
    QSet<QString> boostPausedIds_;
    QHash<QString, OrderedStringSet> pluginHooks_;
    QHash<QString, QDateTime> pluginHookSince_;
    std::map<QString, std::unique_ptr<Timer>> pluginHookWatchdogs_;
    std::vector<bindings::Subscription> subscriptions_;
    bool disposed_ = false;
    QHash<QString, QList<RouteEventData>> pendingRouteEvents_;
    std::optional<QString> pendingRevealTaskId_;
};

template <class T>
void DownloadController::send(const T& message) {
    try {
        bindings::sendToEngine(message);
    } catch (const std::exception& e) {
        logError(QStringLiteral("DownloadCtrl"),
                 QStringLiteral("failed to send ") + QLatin1StringView(T::kTypeName),
                 QString::fromUtf8(e.what()));
    }
}

}  // namespace velmora
