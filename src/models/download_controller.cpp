// DownloadController: state, construction and disposal, queries over the mirror, and the
// handling of the engine's snapshots and events.
#include "models/download_controller.h"

#include "base/log.h"
#include "bindings/message_codes.h"
#include "i18n/locale_provider.h"
#include "models/task_activity.h"

#include <algorithm>

namespace velmora {

using namespace bindings;

namespace {

const QString kTag = QStringLiteral("DownloadCtrl");
// The three limits below hold for each task and keep its event lists from growing through a long
// download.
constexpr int kMaxSplits = 20;
constexpr int kMaxCdnEvents = 40;
constexpr int kMaxRouteEvents = 8;
// How long the counts of a finished batch delete stay readable before they return to zero.
constexpr int kBatchResetMs = 800;
// 1860 seconds, or 31 minutes, after which a plugin hook that never reported its end is given up.
constexpr int kPluginWatchdogMs = 1860 * 1000;

// Returns a reference to the pointer, so the constructor and dispose() can assign to it.
DownloadController*& globalSlot() {
    static DownloadController* instance = nullptr;
    return instance;
}

// Drops from the front, where the oldest entries are: with 43 entries and a count of 40, the first
// three go.
template <class T>
void keepLast(QList<T>& list, qsizetype count) {
    if (list.size() > count)
        list.remove(0, list.size() - count);
}

}  // namespace

// Stands in for the queue of a task first seen in a progress report, which carries no queue id.
// The leading null character sets it apart from ordinary text ids.
const QString DownloadController::kPendingQueueMarker = QString(QChar(u'\0')) + "pending-queue";

void DownloadController::log(const QString& message) {
    logInfo(kTag, message);
}

template <class T>
void DownloadController::listen(void (DownloadController::*handler)(const T&)) {
    // The callback holds this, so dispose() has to cancel the subscription before the object goes.
    subscriptions_.push_back(signalStream<T>().listen(
        [this, handler](const SignalPack<T>& pack) { (this->*handler)(pack.message); }));
}

DownloadController::DownloadController(QObject* parent) : QObject(parent) {
    log(QStringLiteral("constructor — starting listeners"));
    // The newest controller becomes the global one; dispose() clears the slot only if it still
    // holds the same controller.
    globalSlot() = this;
    listen(&DownloadController::onAllTasks);
    listen(&DownloadController::onProgress);
    listen(&DownloadController::onSegmentProgress);
    listen(&DownloadController::onSplitEvent);
    listen(&DownloadController::onCdnEvent);
    listen(&DownloadController::onTaskMetaProbed);
    listen(&DownloadController::onQueuePositionsUpdate);
    listen(&DownloadController::onAllQueues);
    listen(&DownloadController::onPriorityTaskChanged);
    listen(&DownloadController::onFileMissingChanged);
    listen(&DownloadController::onTaskQueueChanged);
    listen(&DownloadController::onTaskRouteChanged);
    listen(&DownloadController::onPluginHookActivity);
    listen(&DownloadController::onTaskSegmentsUpdated);
    listen(&DownloadController::onAllGroups);
    // Sent after the listeners are in place, so that the replies can't arrive unheard.
    send(RequestAllTasks{});
    send(RequestAllQueues{});
    send(RequestAllGroups{});
}

DownloadController::~DownloadController() {
    dispose();
}

DownloadController* DownloadController::globalInstance() {
    return globalSlot();
}

void DownloadController::dispose() {
    if (disposed_)
        return;
    log(QStringLiteral("dispose called"));
    // Set before the teardown, so that a handler or timer callback running from here on returns
    // early.
    disposed_ = true;
    if (globalSlot() == this)
        globalSlot() = nullptr;
    for (Subscription& s : subscriptions_)
        s.cancel();
    subscriptions_.clear();
    pluginHookWatchdogs_.clear();
    batchTimeout_.reset();
    frameTimer_.reset();
    notifyQueued_ = false;
    log(QStringLiteral("dispose done"));
}

// ---- notification and lookup ----------------------------------------------------------------

void DownloadController::notify() {
    // The full form: both derived lists are rebuilt on their next read, so the ids waiting to be
    // folded into them are no longer needed. notifyValues() keeps the lists and their waiting ids.
    filteredValid_ = false;
    filteredPending_.clear();
    sectionsValid_ = false;
    sectionsPending_.clear();
    emitChanged();
}

// For changes that leave the set and order of tasks alone. replaceAt() has already noted which
// tasks to refresh.
void DownloadController::notifyValues() {
    emitChanged();
}

// Joins frequent changes into one signal per frame. With nextTurn the signal goes out on the next
// turn of the event loop, even when a frame timer is already running.
void DownloadController::notifySoon(bool nextTurn) {
    if (disposed_)
        return;
    // If the frame were 16 ms and the last signal went out at 1000, a call at 1010 waits 6 ms; a
    // call at 1020 gives -4 and is queued at once.
    const qint64 wait = nextTurn ? 0 : lastNotifyMs_ + kFrameMs - Clock::instance().monotonicMs();
    // Already due on the next turn, or due at the end of the frame and nothing more urgent.
    if (notifyQueued_ && (!frameTimer_ || wait > 0))
        return;
    notifyQueued_ = true;
    // A queued call can't be taken back, so it remembers its number. When another signal or a more
    // urgent request has raised the number since, the call does nothing.
    const quint64 generation = ++notifyGeneration_;
    auto flush = [this, generation] {
        if (notifyQueued_ && generation == notifyGeneration_)
            emitChanged(true);
    };
    // A more urgent request replaces the running frame timer.
    frameTimer_.reset();
    if (wait > 0)
        frameTimer_ = startSingleShot(int(wait), flush);
    else
        QMetaObject::invokeMethod(this, flush, Qt::QueuedConnection);
}

void DownloadController::emitChanged(bool onlyTaskValues) {
    // Whatever was waiting for the end of the frame goes out with this notification.
    notifyQueued_ = false;
    // Makes a flush that is still queued out of date, so this signal isn't followed by a needless
    // second one.
    ++notifyGeneration_;
    frameTimer_.reset();
    lastNotifyMs_ = Clock::instance().monotonicMs();
    // Set before the signal, because listeners read it while handling changed(). It is true only
    // for signals that notifySoon() scheduled.
    onlyTaskValues_ = onlyTaskValues;
    // Dropped before the signal, so that a listener doesn't read counts from before the change.
    shownCounts_.reset();
    if (!disposed_)
        emit changed();
}

// The map from id to place is rebuilt only when the list was reshaped, which keeps progress
// reports cheap with many tasks. Returns -1 for an unknown id.
qsizetype DownloadController::indexOf(const QString& taskId) const {
    if (indexStale_) {
        index_.clear();
        index_.reserve(tasks_.size());
        // Goes backwards so that the first place wins for a duplicate id: with the same id at 0
        // and 3, the entry 3 is overwritten by 0.
        for (qsizetype i = tasks_.size() - 1; i >= 0; --i)
            index_.insert(tasks_[i].id(), i);
        indexStale_ = false;
    }
    return index_.value(taskId, -1);
}

// The pointer leads into the task list and is good only until the list next changes; use
// taskById() to keep a copy.
const DownloadTask* DownloadController::find(const QString& taskId) const {
    const qsizetype i = indexOf(taskId);
    return i < 0 ? nullptr : &tasks_[i];
}

// The new task must have the id of the one it replaces, because the index isn't rebuilt. The old
// value is compared before it is overwritten, to log what changed. The caller sends the
// notification.
void DownloadController::replaceAt(qsizetype index, const DownloadTask& task) {
    tasks_[index] = withActivity(task, activityBetween(tasks_[index], task));
    if (filteredValid_)
        filteredPending_.insert(task.id());
    if (sectionsValid_)
        sectionsPending_.insert(task.id());
}

// Needed after each insertion, removal or reordering. Without it indexOf() would return old places
// and updates would land on the wrong task.
void DownloadController::tasksReshaped() {
    indexStale_ = true;
    // Places in the list changed: both are made again on their next read.
    filteredValid_ = false;
    filteredPending_.clear();
    sectionsValid_ = false;
    sectionsPending_.clear();
}

bool DownloadController::removeTasksIf(const std::function<bool(const DownloadTask&)>& pred) {
    QSet<QString> gone;
    tasks_.removeIf([&](const DownloadTask& t) {
        if (!pred(t))
            return false;
        gone.insert(t.id());
        return true;
    });
    if (gone.isEmpty())
        return false;
    // Comes before forgetChecked(), which looks ids up through the index.
    tasksReshaped();
    forgetChecked(gone);
    return true;
}

void DownloadController::forgetChecked(const QSet<QString>& goneIds) {
    // A checked task that no longer exists would be sent in the next batch delete, and its
    // confirmation would never come.
    checkedIds_.removeIf([&](const QString& id) {
        // An id stays checked if it isn't among the gone ones or if a local task still has it; the
        // remote tasks are asked last.
        if (!goneIds.contains(id) || find(id))
            return false;
        return std::none_of(remoteTasks_.begin(), remoteTasks_.end(),
                            [&](const DownloadTask& t) { return t.id() == id; });
    });
}

std::optional<DownloadTask> DownloadController::taskById(const QString& taskId) const {
    if (const DownloadTask* t = find(taskId))
        return *t;
    return std::nullopt;
}

// ---- queries --------------------------------------------------------------------------------

QList<DownloadGroup> DownloadController::groups() const {
    QList<DownloadGroup> out;
    out.reserve(groupOrder_.size());
    // The hash has no order of its own, so the order of the engine's list is taken from
    // groupOrder_.
    for (const QString& id : groupOrder_)
        out.append(groups_.value(id));
    return out;
}

std::optional<DownloadGroup> DownloadController::groupById(const QString& groupId) const {
    const auto it = groups_.constFind(groupId);
    if (it == groups_.constEnd())
        return std::nullopt;
    return *it;
}

std::optional<DownloadQueue> DownloadController::queueById(const QString& queueId) const {
    for (const DownloadQueue& q : queues_) {
        if (q.queueId == queueId)
            return q;
    }
    return std::nullopt;
}

// An empty or unknown queue id counts as running, which covers tasks still carrying
// kPendingQueueMarker.
bool DownloadController::isQueueRunning(const QString& queueId) const {
    if (queueId.isEmpty())
        return true;
    const auto queue = queueById(queueId);
    return !queue || queue->running;
}

namespace {
int countWhere(const QList<DownloadTask>& tasks,
               const std::function<bool(const DownloadTask&)>& p) {
    return static_cast<int>(std::count_if(tasks.begin(), tasks.end(), p));
}
// Seeding is a state of a completed task, so these tasks also count as completed.
bool isSeedingTask(const DownloadTask& t) {
    return t.status() == TaskStatus::completed && isSeedingOrQueued(t.seedingStatus());
}
}  // namespace

int DownloadController::downloadingCount() const {
    return countWhere(tasks_, [](const auto& t) { return t.status() == TaskStatus::downloading; });
}
int DownloadController::pendingCount() const {
    return countWhere(tasks_, [](const auto& t) { return t.status() == TaskStatus::pending; });
}
int DownloadController::preparingCount() const {
    return countWhere(tasks_, [](const auto& t) { return t.status() == TaskStatus::preparing; });
}
int DownloadController::resumingCount() const {
    return countWhere(tasks_, [](const auto& t) { return t.status() == TaskStatus::resuming; });
}
int DownloadController::activeCount() const {
    return countWhere(tasks_, [](const auto& t) { return isActiveOrQueued(t.status()); });
}
int DownloadController::pausedCount() const {
    return countWhere(tasks_, [](const auto& t) { return t.status() == TaskStatus::paused; });
}
int DownloadController::errorCount() const {
    return countWhere(tasks_, [](const auto& t) { return t.status() == TaskStatus::error; });
}
int DownloadController::seedingCount() const {
    return countWhere(tasks_, isSeedingTask);
}

qint64 DownloadController::totalDownloadSpeed() const {
    qint64 sum = 0;
    for (const DownloadTask& t : tasks_) {
        // Speeds of tasks in other states are left out, since a paused task may still hold its
        // last value.
        if (t.status() == TaskStatus::downloading)
            sum += t.speed();
    }
    return sum;
}

qint64 DownloadController::totalUploadSpeed() const {
    qint64 sum = 0;
    for (const DownloadTask& t : tasks_) {
        // Seeding tasks upload after their download is complete, so they count here but not in the
        // download speed.
        if (t.status() == TaskStatus::downloading || isSeedingTask(t))
            sum += t.uploadSpeedBps();
    }
    return sum;
}

bool DownloadController::isPluginProcessing(const QString& taskId) const {
    const auto it = pluginHooks_.constFind(taskId);
    // A task may have an entry with no hooks in it, so the presence of the key alone isn't enough.
    return it != pluginHooks_.constEnd() && !it->isEmpty();
}

QList<QString> DownloadController::pluginProcessingIds(const QString& taskId) const {
    return pluginHooks_.value(taskId).values();
}

std::optional<QDateTime> DownloadController::pluginProcessingSince(const QString& taskId) const {
    const auto it = pluginHookSince_.constFind(taskId);
    if (it == pluginHookSince_.constEnd())
        return std::nullopt;
    return *it;
}

// ---- snapshots ------------------------------------------------------------------------------

void DownloadController::onAllTasks(const AllTasks& m) {
    if (disposed_) {
        log(QStringLiteral("_onAllTasks skipped (disposed)"));
        return;
    }
    log(QStringLiteral("_onAllTasks: received %1 tasks").arg(m.tasks.size()));

    QSet<QString> incoming;
    incoming.reserve(m.tasks.size());
    for (const TaskInfo& info : m.tasks)
        incoming.insert(info.id);
    // A deleted id is remembered while snapshots still list it, so that one made before the
    // deletion can't bring the task back. Members of a running batch are kept until they are
    // confirmed.
    deletedIds_.removeIf([&](const QString& id) {
        return !incoming.contains(id) && !batchPendingIds_.contains(id);
    });

    QHash<QString, DownloadTask> remembered;
    remembered.reserve(tasks_.size());
    for (const DownloadTask& t : tasks_) {
        // The first of two tasks with the same id is kept, the same choice as in indexOf().
        if (!remembered.contains(t.id()))
            remembered.insert(t.id(), t);
    }
    // The old list is set aside for the comparison of places further down, while the new one is
    // filled from empty.
    const QList<DownloadTask> before = std::exchange(tasks_, {});
    tasks_.reserve(m.tasks.size());
    // Tasks the snapshot shows as the client has them stay the very same values, so that only
    // the changed ones are made again, here and in the list's sections.
    QSet<QString> changedIds;
    for (const TaskInfo& info : m.tasks) {
        if (deletedIds_.contains(info.id))
            continue;
        const auto it = remembered.constFind(info.id);
        // The old value is reused only if nothing has to be laid over it: no route events waiting,
        // and no user pause that the task's status contradicts.
        if (it != remembered.constEnd() && it->reflects(info) &&
            !pendingRouteEvents_.contains(info.id) &&
            !(userPausedIds_.contains(info.id) && isActiveOrQueued(it->status()))) {
            tasks_.append(*it);
            continue;
        }
        changedIds.insert(info.id);
        DownloadTask task = DownloadTask::fromTaskInfo(info);
        if (it != remembered.constEnd()) {
            // A snapshot doesn't carry these client-side histories, so without this copy each
            // changed task would lose its log.
            if (!it->recentSplits().isEmpty() || !it->cdnEvents().isEmpty() ||
                !it->routeEvents().isEmpty() || !it->activity().isEmpty()) {
                task = task.copyWith({.recentSplits = it->recentSplits(),
                                      .cdnEvents = it->cdnEvents(),
                                      .routeEvents = it->routeEvents(),
                                      .activity = it->activity()});
            }
            task = withActivity(task, activityBetween(*it, task));
        }
        if (const auto pending = pendingRouteEvents_.take(info.id); !pending.isEmpty()) {
            QList<RouteEventData> routes = task.routeEvents();
            bool appended = false;
            // With |= each waiting route is tried, even after one was appended. Repeats of the
            // last route are skipped.
            for (const RouteEventData& r : pending)
                appended |= appendRouteEvent(routes, r.route);
            if (appended)
                task = task.copyWith({.routeEvents = routes});
        }
        // The engine may not have acted on the pause yet. Showing the task as paused avoids a
        // short jump back to running.
        if (userPausedIds_.contains(info.id) && isActiveOrQueued(task.status())) {
            task = task.copyWith({.status = TaskStatus::paused, .speed = 0});
        }
        tasks_.append(std::move(task));
    }
    // Routes kept for ids that the snapshot doesn't list would have no task to go to.
    pendingRouteEvents_.removeIf(
        [&](const auto& entry) { return !incoming.contains(entry.key()); });

    // Only ids are compared, not values. When this holds, the index and the places in the derived
    // lists remain right.
    const bool samePlaces =
        before.size() == tasks_.size() &&
        std::equal(before.begin(), before.end(), tasks_.begin(),
                   [](const DownloadTask& a, const DownloadTask& b) { return a.id() == b.id(); });
    if (samePlaces) {
        // The same tasks in the same order: the changed values are folded into the filtered
        // list and the sections where they stand.
        for (const QString& id : std::as_const(changedIds)) {
            if (filteredValid_)
                filteredPending_.insert(id);
            if (sectionsValid_)
                sectionsPending_.insert(id);
        }
        // notify() would throw away the lists that the loop above has just prepared for a partial
        // update.
        emitChanged();
        return;
    }
    // The lookups below need a fresh index, so this can't move after the loop.
    tasksReshaped();

    QSet<QString> gone;
    for (auto it = remembered.cbegin(); it != remembered.cend(); ++it) {
        if (!find(it.key()))
            gone.insert(it.key());
    }
    forgetChecked(gone);
    notify();
}

void DownloadController::onAllGroups(const AllGroups& m) {
    if (disposed_)
        return;
    log(QStringLiteral("_onAllGroups: %1 groups").arg(m.groups.size()));
    groups_.clear();
    groupOrder_.clear();
    for (const GroupInfo& info : m.groups) {
        // An id listed twice keeps its first place but takes the values of its last entry.
        if (!groups_.contains(info.id))
            groupOrder_.append(info.id);
        groups_.insert(info.id, DownloadGroup::fromSignal(info));
    }
    expandedGroups_.removeIf([&](const QString& id) { return !groups_.contains(id); });
    collapsedDirs_.removeIf([&](const QString& key) {
        // A key is a group id, a colon and a folder. For "g:1:sub" the loop tries "g" and then
        // "g:1", and keeps the key if either is a known group. A key without a colon is removed.
        const qsizetype colon = key.indexOf(u':');
        // Group ids may hold ":" themselves, so try every prefix that ends at a colon.
        for (qsizetype at = colon; at >= 0; at = key.indexOf(u':', at + 1)) {
            if (groups_.contains(key.left(at)))
                return false;
        }
        return true;
    });
    if (selectedGroupId_ && !groups_.contains(*selectedGroupId_))
        selectedGroupId_.reset();
    notify();
}

void DownloadController::onAllQueues(const AllQueues& m) {
    if (disposed_)
        return;
    log(QStringLiteral("_onAllQueues: %1 queues").arg(m.queues.size()));
    QList<DownloadQueue> next;
    next.reserve(m.queues.size());
    for (const QueueInfo& info : m.queues)
        next.append(DownloadQueue::fromQueueInfo(info));
    // The stable sort leaves queues with equal sortOrder in the engine's order, so they don't swap
    // between updates.
    std::stable_sort(next.begin(), next.end(), [](const DownloadQueue& a, const DownloadQueue& b) {
        return a.sortOrder < b.sortOrder;
    });
    queues_ = std::move(next);
    // A filter on a vanished queue would show an empty list. A filter set to the empty id is kept,
    // as no queue entry is expected for it.
    if (queueFilter_ && !queueFilter_->isEmpty() && !queueById(*queueFilter_)) {
        queueFilter_.reset();
    }
    notify();
}

// ---- progress -------------------------------------------------------------------------------

void DownloadController::onProgress(const TaskProgress& m) {
    if (disposed_)
        return;
    const QString& id = m.taskId;

    // Reports for deleted tasks end here. The one that still counts is the deletion notice of a
    // batch member not yet confirmed.
    if (deletedIds_.contains(id)) {
        if (!batchPendingIds_.contains(id) || !isDeletedNotice(m))
            return;
        batchPendingIds_.remove(id);
        ++batchDeleteDone_;
        // The last confirmation stops the timeout, but the counts stay for a moment so that views
        // can show the finished batch.
        if (batchPendingIds_.isEmpty()) {
            batchTimeout_.reset();
            scheduleBatchReset();
            notifyValues();
            return;
        }
        // Armed again by each confirmation, so the limit applies to the silence between two of
        // them and not to the whole batch.
        armBatchTimeout();
        // Rounds up to about a hundred signals for each batch: 250 tasks give a step of 3, and 50
        // give 1. The minimum of 1 also keeps the remainder below from dividing by zero.
        const qint64 step = std::max<qint64>(1, (batchDeleteTotal_ + 99) / 100);
        if (batchDeleteDone_ % step == 0)
            notifyValues();
        return;
    }

    if (isDeletedNotice(m)) {
        // Remembered so that a late progress report for this id is dropped and not taken for a new
        // task.
        deletedIds_.insert(id);
        removeTasksIf([&](const DownloadTask& t) { return t.id() == id; });
        if (selectedTaskId_ == id)
            selectedTaskId_.reset();
        notify();
        return;
    }

    const TaskStatus status = taskStatusFromWire(m.status);
    const qsizetype index = indexOf(id);
    if (index < 0) {
        log(QStringLiteral("new task from progress: ") + id + QStringLiteral(" status=") +
            enumLogName(status));
        // Progress can arrive before a snapshot lists the task, so a provisional one is built from
        // what the report holds.
        DownloadTask task(DownloadTaskFields{
            .id = id,
            .url = m.url,
            .fileName = fileNameOrPlaceholder(m.fileName, m.url),
            .saveDir = m.saveDir,
            .status = status,
            .downloadedBytes = m.downloadedBytes,
            .totalBytes = m.totalBytes,
            .errorMessage = m.errorMessage,
            .speed = m.speed,
            .queueId = kPendingQueueMarker,
        });
        // An empty route leaves an entry with an empty list, so the check is needed before last().
        if (auto routes = pendingRouteEvents_.take(id); !routes.isEmpty()) {
            task = task.copyWith({.routeEvents = routes, .autoRoute = routes.last().route});
        }
        // Inserting at the front moves each other task by one place, hence the call that follows.
        tasks_.prepend(task);
        tasksReshaped();
        // Already complete when first seen: later reports show no change to completed, so the
        // callback has to be made here.
        if (status == TaskStatus::completed) {
            log(QStringLiteral("new task instantly completed: ") + id);
            if (onTaskCompleted)
                onTaskCompleted(task);
        }
        notify();
        return;
    }

    const DownloadTask& old = tasks_[index];
    // Copied, because old refers into the list and replaceAt() overwrites what it refers to before
    // the status is compared at the end.
    const TaskStatus oldStatus = old.status();
    if (userPausedIds_.contains(id)) {
        // The user stopped the seeding, so a seeding report that was already on its way is
        // ignored.
        if (oldStatus == TaskStatus::completed &&
            old.seedingStatus() == SeedingStatus::userStopped &&
            wireSeedingStatus(m.seedingStatus) == WireSeedingStatus::seeding) {
            return;
        }
        const bool wasHeld = oldStatus == TaskStatus::paused || oldStatus == TaskStatus::pending;
        const bool wouldRun = status == TaskStatus::downloading ||
                              status == TaskStatus::preparing || status == TaskStatus::pending;
        // A report sent before the engine handled the pause would set the task running again.
        // Reports of paused, completed or error still pass.
        if (wasHeld && wouldRun)
            return;
    }
    DownloadTask next = old.applyProgress(m);
    // Split events describe a running download, so they are cleared as soon as the task leaves
    // that state.
    if (oldStatus == TaskStatus::downloading && next.status() != TaskStatus::downloading &&
        !next.recentSplits().isEmpty()) {
        next = next.copyWith({.recentSplits = QList<SplitEventData>{}});
    }
    // True only for the change itself, so repeated completed reports don't call the callbacks
    // again.
    const bool completedNow =
        oldStatus != TaskStatus::completed && next.status() == TaskStatus::completed;
    // take() removes the remembered name, so it serves one completion. If "a.zip" was downloaded
    // again and is now "a (1).zip", the new name is logged and reported.
    const std::optional<QString> earlierName =
        completedNow && redownloadNames_.contains(id)
            ? std::optional<QString>(redownloadNames_.take(id))
            : std::nullopt;
    const bool savedAs = earlierName && *earlierName != next.fileName();
    if (savedAs)
        next = withActivity(next, {{ActivityKind::savedAs, next.fileName()}});
    // Stored before the callbacks, so code called from them finds the completed task in the
    // controller.
    replaceAt(index, next);
    if (completedNow) {
        log(QStringLiteral("task completed: ") + id + QStringLiteral(" (") + m.fileName + u')');
        if (onTaskCompleted)
            onTaskCompleted(next);
        if (savedAs && onRedownloadSavedAs)
            onRedownloadSavedAs(tasks_[index]);
    }
    // A task that changes status is seen on the next turn; bytes and speed at the frame's end.
    notifySoon(next.status() != oldStatus);
}

// The delay leaves the final counts visible; both the normal end of a batch and its timeout come
// through here.
void DownloadController::scheduleBatchReset() {
    Clock::instance().singleShot(kBatchResetMs, this, [this] {
        if (disposed_)
            return;
        batchDeleteTotal_ = 0;
        batchDeleteDone_ = 0;
        notifyValues();
    });
}

void DownloadController::armBatchTimeout() {
    // Confirmations that never come (the engine lost the task, or a member was never one of
    // its tasks) must not leave the batch running forever.
    if (!batchTimeout_) {
        // Made once and started again for later confirmations and batches.
        batchTimeout_ = Clock::instance().createTimer();
        batchTimeout_->setSingleShot(true);
        batchTimeout_->setCallback([this] {
            if (disposed_ || batchPendingIds_.isEmpty())
                return;
            log(QStringLiteral("batch delete: %1 confirmations missing, giving up")
                    .arg(batchPendingIds_.size()));
            // The missing members stay in deletedIds_, so their late reports are still dropped,
            // though no longer counted.
            batchPendingIds_.clear();
            scheduleBatchReset();
            notifyValues();
        });
    }
    batchTimeout_->start(kBatchConfirmTimeoutMs);
}

// ---- per-task events ------------------------------------------------------------------------

void DownloadController::onSegmentProgress(const SegmentProgress& m) {
    if (disposed_ || ledgerDrops(m.taskId))
        return;
    const qsizetype index = indexOf(m.taskId);
    if (index < 0)
        return;
    // The report carries the full set of segments, so the list is replaced and not merged.
    QList<SegmentData> segments;
    segments.reserve(m.segments.size());
    for (const SegmentDetail& d : m.segments) {
        segments.append(SegmentData{d.index, d.start, d.end, d.downloaded});
    }
    replaceAt(index, tasks_[index].copyWith({.segments = std::move(segments)}));
    notifySoon();
}

void DownloadController::onSplitEvent(const SegmentSplitEvent& m) {
    if (disposed_ || ledgerDrops(m.taskId))
        return;
    const qsizetype index = indexOf(m.taskId);
    // Only a running download takes split events, because onProgress() has cleared the list of one
    // that left this state.
    if (index < 0 || tasks_[index].status() != TaskStatus::downloading)
        return;
    QList<SplitEventData> splits = tasks_[index].recentSplits();
    splits.append(SplitEventData{m.parentIndex, m.childIndex, m.childStart, m.childEnd, m.proactive,
                                 localNow()});
    keepLast(splits, kMaxSplits);
    replaceAt(index, tasks_[index].copyWith({.recentSplits = std::move(splits)}));
    log(QStringLiteral("split event: task=%1, parent=#%2→end=%3, child=#%4 [%5, %6], "
                       "proactive=%7, total=%8")
            .arg(m.taskId)
            .arg(m.parentIndex)
            .arg(m.parentEnd)
            .arg(m.childIndex)
            .arg(m.childStart)
            .arg(m.childEnd)
            .arg(m.proactive ? QStringLiteral("true") : QStringLiteral("false"))
            .arg(m.segmentCount));
    notifySoon();
}

void DownloadController::onCdnEvent(const TaskCdnEvent& m) {
    if (disposed_ || ledgerDrops(m.taskId))
        return;
    const qsizetype index = indexOf(m.taskId);
    if (index < 0)
        return;
    QList<CdnEventData> events = tasks_[index].cdnEvents();
    // Of several lease events in a row only the newest is kept, so that frequent ones don't push
    // the other kinds out of the limited list.
    if (m.kind == u"leases" && !events.isEmpty() && events.last().kind == u"leases") {
        events.removeLast();
    }
    events.append(CdnEventData{m.kind, m.host, m.nodes, m.ip, m.reason, m.candidates, m.alive,
                               m.cap, m.autoCap, localNow()});
    keepLast(events, kMaxCdnEvents);
    replaceAt(index, tasks_[index].copyWith({.cdnEvents = std::move(events)}));
    log(QStringLiteral("cdn event: task=") + m.taskId + QStringLiteral(", kind=") + m.kind +
        QStringLiteral(", host=") + m.host + QStringLiteral(", nodes=") +
        QString::number(m.nodes.size()) + QStringLiteral(", ip=") + m.ip +
        QStringLiteral(", reason=") + m.reason);
    notifySoon();
}

// Records changes of route, not reports: A, A, B, A becomes A, B, A. Returns whether an entry was
// added, so that callers can skip needless updates.
bool DownloadController::appendRouteEvent(QList<RouteEventData>& list, const QString& route) {
    if (route.isEmpty())
        return false;
    if (!list.isEmpty() && list.last().route == route)
        return false;
    list.append(RouteEventData{route, localNow()});
    keepLast(list, kMaxRouteEvents);
    return true;
}

void DownloadController::onTaskRouteChanged(const TaskRouteChanged& m) {
    if (disposed_ || ledgerDrops(m.taskId))
        return;
    const qsizetype index = indexOf(m.taskId);
    if (index < 0) {
        // The route may be known before the task is. It waits here until onProgress() or
        // onAllTasks() creates the task and takes it.
        appendRouteEvent(pendingRouteEvents_[m.taskId], m.autoRoute);
        return;
    }
    const DownloadTask& task = tasks_[index];
    const bool changed = m.autoRoute != task.autoRoute();
    QList<RouteEventData> routes = task.routeEvents();
    const bool appended = appendRouteEvent(routes, m.autoRoute);
    // The current route and the history are compared separately, since one can be up to date while
    // the other isn't.
    if (!changed && !appended)
        return;
    DownloadTask::Changes c;
    if (changed)
        c.autoRoute = m.autoRoute;
    if (appended)
        c.routeEvents = std::move(routes);
    replaceAt(index, task.copyWith(c));
    notifySoon();
}

void DownloadController::onTaskMetaProbed(const TaskMetaProbed& m) {
    if (disposed_ || ledgerDrops(m.taskId))
        return;
    const qsizetype index = indexOf(m.taskId);
    if (index < 0)
        return;
    const DownloadTask& task = tasks_[index];
    DownloadTask::Changes c;
    // The first confirmed name stays: later probes don't rename the task.
    if (!m.fileName.isEmpty() && !task.fileNameConfirmed()) {
        c.fileName = m.fileName;
        c.fileNameConfirmed = true;
    }
    // A size of 0 or less means the probe didn't learn it, so the known size is left alone.
    if (m.totalBytes >= 1)
        c.totalBytes = m.totalBytes;
    replaceAt(index, task.copyWith(c));
    notifyValues();
}

void DownloadController::onTaskQueueChanged(const TaskQueueChanged& m) {
    if (disposed_ || ledgerDrops(m.taskId))
        return;
    const qsizetype index = indexOf(m.taskId);
    // Most of all this avoids a needless signal when a snapshot has already brought the new queue.
    if (index < 0 || tasks_[index].queueId() == m.queueId)
        return;
    replaceAt(index, tasks_[index].copyWith({.queueId = m.queueId}));
    notifyValues();
}

void DownloadController::onQueuePositionsUpdate(const QueuePositionsUpdate& m) {
    if (disposed_)
        return;
    QHash<QString, qint64> positions;
    for (const QueuePosition& p : m.positions)
        positions.insert(p.taskId, p.position);
    bool changedAny = false;
    for (qsizetype i = 0; i < tasks_.size(); ++i) {
        // The update lists just the waiting tasks, so a task missing from it is set to
        // kNotWaiting.
        const qint64 position = positions.value(tasks_[i].id(), kNotWaiting);
        if (position == tasks_[i].queuePosition())
            continue;
        replaceAt(i, tasks_[i].copyWith({.queuePosition = position}));
        changedAny = true;
    }
    if (changedAny)
        notifySoon();
}

void DownloadController::onFileMissingChanged(const FileMissingChanged& m) {
    if (disposed_)
        return;
    bool changedAny = false;
    for (const FileMissingUpdate& u : m.updates) {
        // The loop passes over deleted and unknown tasks singly, so that they don't hold back the
        // other updates.
        if (deletedIds_.contains(u.taskId))
            continue;
        const qsizetype index = indexOf(u.taskId);
        if (index < 0 || tasks_[index].fileMissing() == u.fileMissing)
            continue;
        replaceAt(index, tasks_[index].copyWith({.fileMissing = u.fileMissing}));
        changedAny = true;
    }
    if (changedAny)
        notifyValues();
}

void DownloadController::onPriorityTaskChanged(const PriorityTaskChanged& m) {
    if (disposed_)
        return;
    log(QStringLiteral("_onPriorityTaskChanged: priority=") + m.taskId +
        QStringLiteral(", autoPaused=") + QString::number(m.autoPaused));
    // The log of the boosted task, and of the one whose boost ended.
    const QString before = boostedTaskId_;
    // An empty id means no boosted task. It and ids not in the list are passed over.
    auto note = [this](const QString& id, ActivityKind kind) {
        const qsizetype index = id.isEmpty() ? -1 : indexOf(id);
        if (index >= 0)
            replaceAt(index, withActivity(tasks_[index], {{kind}}));
    };
    // The same priority reported again, for example with a new autoPaused count, adds no further
    // log entries.
    if (before != m.taskId) {
        note(before, ActivityKind::boostEnded);
        note(m.taskId, ActivityKind::boosted);
    }
    if (!m.taskId.isEmpty()) {
        boostedTaskId_ = m.taskId;
        autoPausedCount_ = effectiveAutoPaused(m);
    } else {
        releaseBoostPaused();
        boostedTaskId_.clear();
        autoPausedCount_ = 0;
    }
    notifyValues();
}

// Tasks paused for the boost were marked like user pauses. Without removing the marks,
// onProgress() would go on ignoring their running reports after the boost.
void DownloadController::releaseBoostPaused() {
    for (const QString& id : std::as_const(boostPausedIds_))
        userPausedIds_.remove(id);
    boostPausedIds_.clear();
}

void DownloadController::onPluginHookActivity(const PluginHookActivityEvent& m) {
    if (disposed_)
        return;
    const QString& id = m.taskId;
    if (m.active) {
        OrderedStringSet& hooks = pluginHooks_[id];
        // Recorded for the first hook alone, so the time shown covers the whole stretch while
        // hooks overlap.
        if (hooks.isEmpty())
            pluginHookSince_.insert(id, localNow());
        hooks.insert(m.hook);
        // Assigning a new timer drops the old one, so each hook that starts gives the task a full
        // new period.
        auto& watchdog = pluginHookWatchdogs_[id];
        watchdog = Clock::instance().createTimer();
        watchdog->setSingleShot(true);
        // The id is copied into the callback, because the message it refers to is gone by the time
        // the timer fires.
        watchdog->setCallback([this, id] {
            if (disposed_)
                return;
            log(QStringLiteral("plugin hook watchdog fired: task=") + id +
                QStringLiteral(" — 清除悬挂的插件处理指示"));
            clearPluginHooks(id);
            notifyValues();
        });
        watchdog->start(kPluginWatchdogMs);
    } else {
        // find() is used and not [], so that the end of an unknown hook doesn't create an entry.
        // The task is cleared when its last hook ends.
        const auto it = pluginHooks_.find(id);
        if (it != pluginHooks_.end())
            it->remove(m.hook);
        if (it == pluginHooks_.end() || it->isEmpty())
            clearPluginHooks(id);
    }
    notifyValues();
}

// The three maps go together, or a start time or timer would outlive its hooks. The timer goes
// last, because a call from the watchdog passes the id held in that timer's callback.
void DownloadController::clearPluginHooks(const QString& taskId) {
    pluginHooks_.remove(taskId);
    pluginHookSince_.remove(taskId);
    // Timers may be destroyed from their own callback.
    pluginHookWatchdogs_.erase(taskId);
}

void DownloadController::onTaskSegmentsUpdated(const TaskSegmentsUpdated& m) {
    if (disposed_)
        return;
    if (m.accepted) {
        const qsizetype index = indexOf(m.taskId);
        if (index >= 0) {
            const DownloadTask& task = tasks_[index];
            // The log shows the number, such as "8", or the localized word for automatic when
            // segments is 0.
            replaceAt(index, withActivity(task.copyWith({.configuredSegments = m.segments}),
                                          {{ActivityKind::connections,
                                            m.segments > 0 ? QString::number(m.segments)
                                                           : currentS().auto_()}}));
            notifyValues();
        }
    }
    // Outside the branches above, so the caller hears of a refusal and of a task that is no longer
    // in the list.
    if (onSegmentsUpdateResult)
        onSegmentsUpdateResult(m.taskId, m.segments, m.accepted);
}

}  // namespace velmora
