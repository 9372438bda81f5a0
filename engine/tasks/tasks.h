// Tasks, queues and groups: creation, control, the queue scheduler, the transfers that do the
// work and the snapshots and events that tell the client about them. Engine thread only.
#pragma once

#include "bindings/engine_errors.h"
#include "bindings/messages.h"
#include "http/auto_route.h"
#include "http/node_pool.h"
#include "http/rate_limiter.h"
#include "http/speed_meter.h"
#include "plugins/plugin_hooks.h"
#include "store/state_file.h"
#include "store/state_secrets.h"
#include "tasks/model.h"
#include "tasks/task_job.h"

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace velmora::engine {

class Engine;
class BtTasks;
class Transfer;
struct TransferEnd;
struct ProbeResult;
struct TransferSpec;
struct TransferCallbacks;
struct ConnectionOptions;

// Why this engine cannot fetch a link, or "" when it can.
// Why the engine cannot download a link, coded; empty when it can.
QString unsupportedReason(const QString& url, bool torrentFile);
inline constexpr QStringView kBtUnsupported = u"bt_unsupported";

// What a new task is made from; the senders fill what they know.
struct NewTask {
    QString url;
    QString saveDir;
    QString fileName;
    qint64 segments = 0;
    QString cookies;
    QString proxyUrl;
    QString userAgent;
    QString queueId;
    QString checksum;
    QString referrer;
    bool ignoreTls = false;
    bindings::TextMap headers;
    bool startPaused = false;
    QString httpUser;
    QString httpPassword;
    bool saveSiteAuth = false;
    QString groupId;
    QString rssSourceId;
    qint64 sizeHint = 0;
    bool torrentFile = false;
    QString audioUrl;  // a separate audio track merged into the download
    QByteArray torrentBytes;
    std::vector<qint64> selectedFiles;  // of a torrent file; empty: asked when it starts
    bool skipSelection = false;         // every file of a magnet link, without asking
};

class TaskService {
public:
    explicit TaskService(Engine& engine);
    ~TaskService();

    void load();
    void tick();
    void saveIfDirty();
    // Stops every transfer and keeps what they wrote.
    void shutdown();

    // Creates a task; returns its id. The client learns of it from the next task list (see
    // postAllTasks); until then it is not started and no progress of it goes out.
    QString createTask(const NewTask& spec);
    // Asks for the task list to go out: at once when none went out for kAllTasksGap, else when
    // that time is up, once for every change asked for meanwhile.
    void postAllTasks();
    // Sends the task list asked for when its time has come; answers when the next one is due
    // (none: nothing waits).
    std::optional<std::chrono::steady_clock::time_point> postDueTaskList();
    static constexpr std::chrono::milliseconds kAllTasksGap{100};
    // Starts what the queues allow and announces the waiting positions.
    void schedule();
    // A task for this link exists already (its link or the link it was added with).
    bool hasTaskFor(const QString& url) const;
    // A configuration key changed.
    void configChanged(const QString& key);
    const Task* find(const QString& id) const;
    // Every task, oldest first.
    const std::vector<Task>& all() const { return tasks_; }
    // What the client is told about the task now, its speeds included.
    bindings::TaskProgress progressOf(const Task& task) const;
    const std::vector<Queue>& queues() const { return queues_; }
    BtTasks& bt() { return *bt_; }

    void handle(const bindings::CreateTask& m);
    // As handle, returning the new task's id ("" when none was made).
    QString create(const bindings::CreateTask& m);
    void handle(const bindings::BatchCreateTask& m);
    void handle(const bindings::CreateTaskGroup& m);
    void handle(const bindings::ConfirmExternalDownload& m);
    void handle(const bindings::ControlTask& m);
    void handle(const bindings::BatchControlTask& m);
    void handle(const bindings::GroupControl& m);
    void handle(const bindings::RenameTask& m);
    void handle(const bindings::SetPriorityTask& m);
    void handle(const bindings::SetTaskSeedLimits& m);
    void handle(const bindings::RequestAllTasks& m);
    void handle(const bindings::RequestAllGroups& m);
    void handle(const bindings::UpdateTaskSegments& m);
    void handle(const bindings::RescanFiles& m);
    void handle(const bindings::IgnorePluginRetry& m);
    void handle(const bindings::SelectBtFiles& m);
    void handle(const bindings::ProbeTorrentMeta& m);
    void handle(const bindings::SelectHlsQuality& m);
    void handle(const bindings::SelectResolveVariant& m);
    void handle(const bindings::ResolvePreviewRequest& m);
    void handle(const bindings::RequestAllQueues& m);
    void handle(const bindings::CreateQueue& m);
    void handle(const bindings::UpdateQueue& m);
    void handle(const bindings::DeleteQueue& m);
    void handle(const bindings::StartQueue& m);
    void handle(const bindings::StopQueue& m);
    void handle(const bindings::SetQueueSchedule& m);
    void handle(const bindings::ReorderQueueTasks& m);
    void handle(const bindings::MoveTaskToQueue& m);

private:
    friend class BtTasks;

    // Why a running transfer is being stopped, and what the task becomes afterwards.
    enum class StopIntent { None, Pause, Requeue, Cancel, Restart, Delete };

    struct Running {
        std::unique_ptr<TaskJob> transfer;
        int generation = 0;
        StopIntent intent = StopIntent::None;
        SpeedMeter meter;
        double speed = 0;
        bool startAnnounced = false;  // "task.started" went out for this run
    };

    Task* findTask(const QString& id);
    Queue* findQueue(const QString& id);
    const Queue& queueOf(const Task& task) const;

    // "task.started" once the run knows the file's name and size, or when it ends first.
    void announceStarted(Task& task, Running& running);
    void control(const QString& id, qint64 action, bool batch);
    void pause(Task& task, bool byBoost = false);
    void resume(Task& task);
    void cancel(Task& task);
    void restart(Task& task);
    void remove(const QString& id, bool deleteFiles);
    void resetProgress(Task& task);

    void startTransfer(Task& task);
    ConnectionOptions connectionFor(const Task& task, const Queue& queue) const;
    void stopTransfer(const QString& id, StopIntent intent);
    void onProbed(const QString& id, int generation, const ProbeResult& result,
                  const std::function<void()>& saved);
    void onCheckpoint(const QString& id, int generation, std::vector<Segment> segments,
                      const std::string& partTag);
    void onEnded(const QString& id, int generation, TransferEnd end);
    // Runs once the task list is on disk (after the next successful save).
    void afterSave(std::function<void()> fn);
    // Finishing a downloaded file, in steps that a restart takes up again (tasks.cpp).
    void journalFinish(Task& task);
    void continueFinishing(const QString& id);
    void checkThenComplete(const QString& id, const QString& path, std::function<void()> next);
    void moveFinished(const QString& id);
    void resumeFinishing(const QString& id);
    void finalizeCompleted(Task& task);
    void failFinishing(Task& task, const QString& error);
    bool isFinishing(const QString& id);
    bool isFinishing(const Task& task) const;
    void removeLeftoverPartFiles();
    // A task of a file of an older version: its secrets from the store items it had then.
    void takeUpOldSecrets(const QString& id, Json& record);
    // Why the task's kept secrets cannot be used this run, or "".
    std::string secretTroubleOf(const Task& task) const;
    std::string taskFileText();
    // Tells the client, the webhooks and the boost that the task is complete.
    void announceCompleted(Task& task);
    // A transfer of either kind is under way for the task.
    bool isRunning(const QString& id) const;
    void completeTask(Task& task);
    void failTask(Task& task, const QString& error);

    // Plugin hooks on the task path (task_plugins.cpp).
    QStringList skippedPlugins(const Task& task) const;
    // Runs `hook` for the task as its job; `apply` gets the checked answers on the engine thread.
    void startHookJob(Task& task, const QString& hook, Json args,
                      std::function<void(Task&, const HookOutcome&)> apply);
    void onHookJobDone(const QString& id, int generation, HookOutcome outcome,
                       const std::function<void(Task&, const HookOutcome&)>& apply);
    void applyStartChanges(Task& task, const HookOutcome& outcome);
    // A failed transfer that a plugin may offer another link for; false when none takes part.
    bool offerFailureToPlugins(Task& task, const QString& error);
    void runAfterComplete(Task& task);
    void failByPlugin(Task& task, const HookOutcome& outcome);

    // Kinds of task other than a plain file (task_kinds.cpp).
    std::unique_ptr<TaskJob> makeJob(Task& task, TransferSpec spec, TransferCallbacks callbacks,
                                     int generation);
    JobHooks hooksFor(const QString& id, int generation);
    void onJobState(const QString& id, int generation, Json state);
    void handOver(Task& task, const std::string& kind, StopIntent intent);
    void answerPrompt(const QString& id, qint64 index);
    // The separate audio track still to add before the task completes.
    bool addAudioTrackFirst(Task& task);

    void endBoost();
    void runQueueSchedules();
    // The whole list, now; the tasks it introduces may start.
    void sendTaskList();
    // A queue that starts takes up its paused tasks: they were shown as waiting for it.
    void startQueueTasks(const Queue& queue);
    void applyLimits();
    void rememberSiteAuth(const QString& url, const QString& user, const QString& password);
    std::optional<std::pair<QString, QString>> siteAuthFor(const QString& url) const;
    QString defaultSaveDir() const;

    void post(const Task& task);
    void postAllQueues();
    void postAllGroups();
    void postQueuePositions(bool force = false);
    void postProgressOfRunning();
    void markDirty() { dirty_ = true; }

    Engine& engine_;
    StateFile tasksFile_;
    StateFile queuesFile_;
    // The tasks' secrets, in one store item for the whole list.
    StateSecrets secrets_;
    // Why the kept secrets of a task could not be read this run: it fails with that, rather
    // than going out without them.
    QHash<QString, QString> secretTrouble_;
    // Store items of an older file's tasks (whole links, login passwords), removed once the
    // file that no longer needs them is written.
    QSet<QString> oldSecretItems_;
    // An older file read while the store did not answer: it is written in that version's form
    // (cookies and header values in place, the old items left alone) until a start where the
    // store answers. Its tasks are these; tasks made since keep theirs in the list's item.
    bool secretsInPlace_ = false;
    QSet<QString> inPlaceTasks_;
    QString secretSaveError_;
    std::string partOwner_;  // the first half of this data folder's part-file tags
    std::vector<std::function<void()>> afterSave_;
    struct SavedTask {
        Task task;
        std::string text;
    };
    QHash<QString, SavedTask> savedTasks_;  // each task as last written
    size_t lastTaskFileSize_ = 0;
    bool shutDown_ = false;
    std::vector<Task> tasks_;  // in creation order
    std::vector<Queue> queues_;
    std::vector<Group> groups_;
    std::map<QString, Running> running_;
    QSet<QString> hooksPassed_;      // the next start skips "beforeStart": it just ran
    QSet<QString> retriedByPlugin_;  // runs on a link a plugin offered after a failure
    int nextGeneration_ = 1;
    std::shared_ptr<RateLimiter> globalLimiter_ = std::make_shared<RateLimiter>();
    // What the node pools learnt of hosts' nodes, for the next tasks.
    std::shared_ptr<NodeHistory> nodeHistory_ = std::make_shared<NodeHistory>();
    QHash<QString, std::shared_ptr<RateLimiter>> queueLimiters_;
    RouteMemory routes_;  // proxy mode "auto": each host's route
    QString boostedId_;
    QStringList boostPaused_;
    QList<bindings::QueuePosition> lastPositions_;
    int lastScheduleMinute_ = -1;
    // The task list: whether one is asked for, when the last went out, and the tasks created
    // since, which the client does not know yet.
    bool taskListDue_ = false;
    std::optional<std::chrono::steady_clock::time_point> lastTaskList_;
    QSet<QString> unannounced_;
    bool dirty_ = false;
    bool queuesDirty_ = false;
    std::unique_ptr<BtTasks> bt_;
};

}  // namespace velmora::engine
