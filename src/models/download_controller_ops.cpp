// DownloadController: operations that change tasks, groups and queues. Each changes the local
// mirror first where the screen should answer at once, then sends one engine message.
#include "models/download_controller.h"

#include "bindings/message_codes.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace velmora {

using namespace bindings;

namespace {

// Shared by the single and the batch delete; group deletion picks its codes from GroupAction
// instead.
qint64 taskDeleteAction(bool deleteFiles) {
    return wireCode(deleteFiles ? TaskAction::deleteWithFiles : TaskAction::deleteKeepFiles);
}

// Used for log lines only; the messages carry the bool itself.
QString boolText(bool value) {
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// Queue user agents are logged only by their start.
QString userAgentDigest(const QString& userAgent) {
    // A shorter text is kept whole: 12 characters stay 12, while 90 are cut to 20.
    return userAgent.isEmpty() ? QStringLiteral("(global)") : userAgent.left(20);
}

// Both conditions matter: a task still downloading is not a seeder here, whatever its seeding
// status says. Pausing treats seeders apart because their status has to stay completed.
bool isSeeding(const DownloadTask& t) {
    return t.status() == TaskStatus::completed && isSeedingOrQueued(t.seedingStatus());
}

}  // namespace

// Changes the mirror only; the caller sends the message and refreshes the screen. The index must
// be valid, since it is not checked here. Speed goes to 0 along with the status so that a paused
// row does not keep its last rate.
void DownloadController::showPaused(qsizetype index) {
    replaceAt(index, tasks_[index].copyWith({.status = TaskStatus::paused, .speed = 0}));
}

// An interim status for the time until the engine reports what the task really does. As with
// showPaused, the caller supplies a valid index, notifies and sends.
void DownloadController::showResuming(qsizetype index) {
    replaceAt(index, tasks_[index].copyWith({.status = TaskStatus::resuming}));
}

// Plain equality, so an empty groupId matches every task whose own group id is empty. Callers
// should pass a real group.
bool DownloadController::isMemberOf(const DownloadTask& task, const QString& groupId) const {
    return task.groupId() == groupId;
}

// ---- creation -------------------------------------------------------------------------------

void DownloadController::createTask(const QString& saveDir, const QString& url,
                                    const CreateTaskOptions& o) {
    // Cookies are logged by length and extra headers by count, and the HTTP user and password are
    // left out. The two fixed zeros match the empty torrentBytes and selectedFileIndices sent
    // below.
    log(QStringLiteral("createTask: url=") + url + QStringLiteral(", dir=") + saveDir +
        QStringLiteral(", file=") + o.fileName + QStringLiteral(", seg=") +
        QString::number(o.segments) + QStringLiteral(", cookies_len=") +
        QString::number(o.cookies.size()) + QStringLiteral(", torrent_bytes=0, queue=") +
        o.queueId + QStringLiteral(", headers=") + QString::number(o.extraHeaders.size()) +
        QStringLiteral(", selected_files=0, later=") + boolText(o.startPaused));
    // No row is added to tasks_ here, so the new task can only show up through what the engine
    // reports.
    send(CreateTask{
        .url = url,
        .saveDir = saveDir,
        .fileName = o.fileName,
        .segments = o.segments,
        .cookies = o.cookies,
        .torrentBytes = {},
        .proxyUrl = o.proxyUrl,
        .userAgent = o.userAgent,
        .queueId = o.queueId,
        .checksum = o.checksum,
        .ignoreTlsErrors = o.ignoreTlsErrors,
        .extraHeaders = o.extraHeaders,
        .selectedFileIndices = {},
        .startPaused = o.startPaused,
        .httpUser = o.httpUser,
        .httpPassword = o.httpPassword,
        .saveSiteAuth = o.saveSiteAuth,
    });
}

// One message carries all the entries, and the directory, segments, proxy, cookies and queue given
// here apply to the batch as a whole.
void DownloadController::batchCreateTask(const BatchCreateTaskOptions& o) {
    log(QStringLiteral("batchCreateTask: %1 entries, dir=").arg(o.entries.size()) + o.saveDir +
        QStringLiteral(", seg=") + QString::number(o.segments) + QStringLiteral(", queue=") +
        o.queueId + QStringLiteral(", cookies_len=") + QString::number(o.cookies.size()) +
        QStringLiteral(", later=") + boolText(o.startPaused));
    // The referrer is left empty and skipSelection is fixed at false, so callers cannot set either
    // through the options.
    send(BatchCreateTask{
        .entries = o.entries,
        .saveDir = o.saveDir,
        .segments = o.segments,
        .proxyUrl = o.proxyUrl,
        .userAgent = o.userAgent,
        .queueId = o.queueId,
        .ignoreTlsErrors = o.ignoreTlsErrors,
        .cookies = o.cookies,
        .referrer = {},
        .extraHeaders = o.extraHeaders,
        .startPaused = o.startPaused,
        .skipSelection = false,
    });
}

// Returns before the file has been read. No problem callback is passed, so a file that cannot be
// used leaves only a log line and no task.
void DownloadController::createTaskFromTorrentFile(const QString& path, const QString& saveDir,
                                                   const QString& proxyUrl, bool startPaused) {
    log(QStringLiteral("createTaskFromTorrentFile: path=") + path + QStringLiteral(", dir=") +
        saveDir + QStringLiteral(", later=") + boolText(startPaused));
    sendTorrentFileSignal(path, saveDir, {.proxyUrl = proxyUrl, .startPaused = startPaused});
}

// The lambda runs after this method has returned, so it holds copies of path, saveDir and the
// options instead of references. It captures no controller either, which is why the functions it
// calls must stay static.
void DownloadController::sendTorrentFileSignal(const QString& path, const QString& saveDir,
                                               const TorrentFileOptions& o,
                                               std::function<void(TorrentFileProblem)> problem) {
    // Read off the UI thread; the application object outlives every caller.
    readTorrentFileLater(
        path, QCoreApplication::instance(),
        [path, saveDir, o, problem = std::move(problem)](TorrentFileContents contents) {
            // On a failed read nothing reaches the engine: the problem is logged, then handed to
            // the caller if it asked for it.
            if (contents.problem != TorrentFileProblem::none) {
                log(torrentFileProblemLog(path, contents));
                // The callback is optional, and calling an empty std::function would throw.
                if (problem)
                    problem(contents.problem);
                return;
            }
            sendTorrentBytes(path, contents.bytes, saveDir, o);
        });
}

void DownloadController::sendTorrentBytes(const QString& path, const QByteArray& bytes,
                                          const QString& saveDir, const TorrentFileOptions& o) {
    // A name given in the options wins; the file name is only the fallback.
    QString name = o.torrentName;
    if (name.isEmpty()) {
        name = QFileInfo(path).fileName();
        // The suffix has 8 characters, so "/tmp/disk.torrent" gives "disk". The match is
        // case-sensitive: "disk.TORRENT" keeps its ending.
        if (name.endsWith(QStringLiteral(".torrent")))
            name.chop(8);
    }
    // Same message as for a link, but with an empty url and the file's content in torrentBytes.
    // Settings that TorrentFileOptions does not supply here, such as checksum and HTTP login, go
    // out empty, zero or false.
    send(CreateTask{
        .url = {},
        .saveDir = saveDir,
        .fileName = name,
        .segments = 0,
        .cookies = {},
        .torrentBytes = bytes,
        .proxyUrl = o.proxyUrl,
        .userAgent = o.userAgent,
        .queueId = o.queueId,
        .checksum = {},
        .ignoreTlsErrors = false,
        .extraHeaders = {},
        .selectedFileIndices = o.selectedFileIndices,
        .startPaused = o.startPaused,
        .httpUser = {},
        .httpPassword = {},
        .saveSiteAuth = false,
    });
}

// ---- one task -------------------------------------------------------------------------------

void DownloadController::pauseTask(const QString& taskId) {
    log(QStringLiteral("pauseTask: ") + taskId);
    // Recorded before the lookup, so the user's wish is kept even when the task is not in the
    // mirror or is in a state that needs no visible change.
    userPausedIds_.insert(taskId);
    const qsizetype index = indexOf(taskId);
    if (index >= 0) {
        const DownloadTask& task = tasks_[index];
        // A task that is neither active, queued nor seeding keeps its row as it is, yet the pause
        // message below is still sent.
        if (isActiveOrQueued(task.status())) {
            showPaused(index);
            notifyValues();
        } else if (isSeeding(task)) {
            // A seeder stays completed and only its seeding state changes. Showing it as paused
            // would make a finished download look unfinished, and resumeTask relies on the seeding
            // state to bring it back.
            replaceAt(index, task.copyWith({.uploadSpeedBps = 0,
                                            .seedingStatus = SeedingStatus::userStopped}));
            notifyValues();
        }
    }
    send(ControlTask{taskId, wireCode(TaskAction::pause)});
}

void DownloadController::resumeTask(const QString& taskId) {
    log(QStringLiteral("resumeTask: ") + taskId);
    userPausedIds_.remove(taskId);
    // A resume by the user also ends a pause made by the boost, so the id must leave both sets.
    boostPausedIds_.remove(taskId);
    const qsizetype index = indexOf(taskId);
    if (index >= 0) {
        // A stopped seeder returns to seeding; every other task shows as resuming, with no further
        // check of its status.
        if (tasks_[index].isSeedingStopped()) {
            replaceAt(index, tasks_[index].copyWith({.seedingStatus = SeedingStatus::seeding}));
        } else {
            showResuming(index);
        }
        notifyValues();
    }
    // Sent even for an id the mirror does not know; the engine has the last word.
    send(ControlTask{taskId, wireCode(TaskAction::resume)});
}

void DownloadController::redownloadTask(const QString& taskId) {
    log(QStringLiteral("redownloadTask: ") + taskId);
    // Nothing changes on screen until the engine answers; the name is kept to tell the user
    // when the new file had to take another one beside the earlier file.
    if (const DownloadTask* task = find(taskId))
        redownloadNames_.insert(taskId, task->fileName());
    // Without a task in the mirror no name is kept, but the request still goes out.
    send(ControlTask{taskId, wireCode(TaskAction::downloadAgain)});
}

void DownloadController::cancelTask(const QString& taskId) {
    log(QStringLiteral("cancelTask: ") + taskId);
    // The mirror is left alone here, so the row changes only once the engine answers.
    send(ControlTask{taskId, wireCode(TaskAction::cancel)});
}

void DownloadController::deleteTask(const QString& taskId, bool deleteFiles) {
    log(QStringLiteral("deleteTask: ") + taskId + QStringLiteral(", deleteFiles=") +
        boolText(deleteFiles));
    // The id is dropped from both pause sets so that they do not collect ids of tasks that no
    // longer exist.
    userPausedIds_.remove(taskId);
    boostPausedIds_.remove(taskId);
    send(ControlTask{taskId, taskDeleteAction(deleteFiles)});
    // Remembered separately because the row is removed next, and tasks_ can then no longer tell
    // that this id was deleted here.
    deletedIds_.insert(taskId);
    removeTasksIf([&](const DownloadTask& t) { return t.id() == taskId; });
    // Otherwise the selection would point at a task that has left the list.
    if (selectedTaskId_ == taskId)
        selectedTaskId_.reset();
    // Full notify, because a row disappears. In this code notifyValues serves changes to tasks
    // that stay in the list.
    notify();
}

// ---- all tasks ------------------------------------------------------------------------------

void DownloadController::pauseAll() {
    log(QStringLiteral("pauseAll"));
    QList<QString> picked;
    for (qsizetype i = 0; i < tasks_.size(); ++i) {
        const DownloadTask& task = tasks_[i];
        // A paused task can still hold a place in its queue. With position 3 it counts as waiting
        // and is paused too; with position 0 it is passed over.
        const bool waitingInQueue =
            task.status() == TaskStatus::paused && task.queuePosition() >= 1;
        if (!isActiveOrQueued(task.status()) && !waitingInQueue && !isSeeding(task))
            continue;
        picked.append(task.id());
        userPausedIds_.insert(task.id());
        // Seeders get their upload stopped and keep the completed status, as in pauseTask.
        if (isSeeding(task)) {
            replaceAt(i, task.copyWith(
                             {.uploadSpeedBps = 0, .seedingStatus = SeedingStatus::userStopped}));
        } else if (task.status() != TaskStatus::paused) {
            // Waiting tasks already show as paused, so they only go into the set and the message.
            showPaused(i);
        }
    }
    // With nothing to pause, neither a message nor a refresh is needed.
    if (picked.isEmpty())
        return;
    send(BatchControlTask{picked, wireCode(TaskAction::pause)});
    notifyValues();
}

void DownloadController::resumeAll() {
    log(QStringLiteral("resumeAll"));
    QList<QString> picked;
    for (qsizetype i = 0; i < tasks_.size(); ++i) {
        const DownloadTask& task = tasks_[i];
        // Only a seeder the user stopped is started again; a completed task in another seeding
        // state is left alone.
        const bool userStoppedSeeder = task.status() == TaskStatus::completed &&
                                       task.seedingStatus() == SeedingStatus::userStopped;
        // Failed tasks are resumed along with paused ones, so this also acts as a retry.
        if (task.status() != TaskStatus::paused && task.status() != TaskStatus::error &&
            !userStoppedSeeder) {
            continue;
        }
        // Tasks of a stopped queue stay where they are; an unknown queue holds nothing back.
        if (!task.queueId().isEmpty()) {
            const auto queue = queueById(task.queueId());
            // Skipping happens before any set is touched, so a task held back by its queue keeps
            // its user and boost marks.
            if (queue && !queue->running)
                continue;
        }
        // Collected in list order and sent as one message after the loop, instead of one message
        // per task.
        picked.append(task.id());
        boostPausedIds_.remove(task.id());
        userPausedIds_.remove(task.id());
        if (userStoppedSeeder) {
            replaceAt(i, task.copyWith({.seedingStatus = SeedingStatus::seeding}));
        } else {
            showResuming(i);
        }
    }
    if (picked.isEmpty())
        return;
    send(BatchControlTask{picked, wireCode(TaskAction::resume)});
    notifyValues();
}

// ---- boost ----------------------------------------------------------------------------------

void DownloadController::setPriorityTask(const QString& taskId) {
    log(QStringLiteral("setPriorityTask: ") + taskId);
    // Works as a toggle: with "a" boosted, a second call for "a" clears the boost, while "b" moves
    // it. It is worked out first because boostedTaskId_ changes below.
    const bool clearing = taskId.isEmpty() || taskId == boostedTaskId_;
    // Has to run before the loop, which fills boostPausedIds_ for the new boost; afterwards the
    // two boosts would be mixed up.
    releaseBoostPaused();
    if (clearing) {
        boostedTaskId_.clear();
        autoPausedCount_ = 0;
    } else {
        for (qsizetype i = 0; i < tasks_.size(); ++i) {
            const DownloadTask& task = tasks_[i];
            // Tasks already paused are not added to the boost set, which keeps them apart from
            // those the boost paused itself.
            if (task.id() == taskId || !isActiveOrQueued(task.status()))
                continue;
            // The id goes into both sets: the pause counts like one by the user, and
            // boostPausedIds_ marks that the boost caused it.
            boostPausedIds_.insert(task.id());
            userPausedIds_.insert(task.id());
            showPaused(i);
        }
        boostedTaskId_ = taskId;
    }
    notifyValues();
    // An empty id tells the engine to drop the boost, also when the caller passed the boosted
    // task's own id.
    send(SetPriorityTask{clearing ? QString() : taskId});
}

void DownloadController::cancelBoost() {
    log(QStringLiteral("cancelBoost"));
    // An empty id takes the clearing branch, so ending a boost has a single code path.
    setPriorityTask(QString());
}

// ---- deleting several tasks -----------------------------------------------------------------

void DownloadController::deleteTasksBatch(const QList<QString>& ids, bool deleteFiles) {
    // deleteStaleTasks may pass an empty list; returning here also keeps the ticks and manage mode
    // untouched.
    if (ids.isEmpty())
        return;
    // A single delete opens no batch, but it joins one that is still running so that the progress
    // covers it.
    if (ids.size() >= 2 || !batchPendingIds_.isEmpty()) {
        // Only tasks of this device's engine are confirmed; waiting for anything else (a task
        // of another device, a task already gone) would keep the batch open forever.
        for (const QString& id : ids) {
            // The lookup must come before removeTasksIf below, after which none of these ids would
            // be found.
            if (find(id))
                batchPendingIds_.insert(id);
        }
        // Recounted from what is done plus what is open, so overlapping deletes add up. With 2
        // done and 3 pending, 4 new ids give 2 + 7 = 9. An id already pending counts once, as the
        // set ignores duplicates.
        batchDeleteTotal_ = batchDeleteDone_ + batchPendingIds_.size();
        if (!batchPendingIds_.isEmpty())
            armBatchTimeout();
    }
    // A set keeps the test cheap, since removeTasksIf asks about the tasks one after another.
    const QSet<QString> idSet(ids.begin(), ids.end());
    for (const QString& id : ids) {
        userPausedIds_.remove(id);
        boostPausedIds_.remove(id);
        deletedIds_.insert(id);
    }
    removeTasksIf([&](const DownloadTask& t) { return idSet.contains(t.id()); });
    if (selectedTaskId_ && idSet.contains(*selectedTaskId_))
        selectedTaskId_.reset();
    // Carries the full list, including ids the mirror did not find, which were left out of the
    // progress count.
    send(BatchControlTask{ids, taskDeleteAction(deleteFiles)});
    // Ticks, anchor and manage mode are reset for every caller, so cleaning up stale tasks also
    // ends a selection in progress.
    checkedIds_.clear();
    checkAnchorId_.reset();
    isManageMode_ = false;
    notify();
}

void DownloadController::deleteCheckedTasks(bool deleteFiles) {
    // This list is a copy, which matters because deleteTasksBatch clears checkedIds_.
    const QList<QString> ids = checkedIds_.values();
    log(QStringLiteral("deleteCheckedTasks: %1 tasks, deleteFiles=").arg(ids.size()) +
        boolText(deleteFiles));
    deleteTasksBatch(ids, deleteFiles);
}

// Looks at the filtered list, so tasks hidden by the current filter are neither counted nor
// deleted.
QList<QString> DownloadController::staleMissingTaskIds() {
    QList<QString> ids;
    for (const DownloadTask& t : filteredTasks()) {
        if (t.status() == TaskStatus::completed && t.fileMissing())
            ids.append(t.id());
    }
    return ids;
}

// Uses the same filtered view as the missing files, so the count and the deletion cover the same
// scope.
QList<QString> DownloadController::staleFailedTaskIds() {
    QList<QString> ids;
    for (const DownloadTask& t : filteredTasks()) {
        if (t.status() == TaskStatus::error)
            ids.append(t.id());
    }
    return ids;
}

// The two lists cannot overlap, since one needs the status completed and the other error; the sum
// counts no task twice.
int DownloadController::staleTaskCount() {
    return static_cast<int>(staleMissingTaskIds().size() + staleFailedTaskIds().size());
}

void DownloadController::deleteStaleTasks() {
    // Both lists are taken before anything is deleted, so the log and the two calls work from the
    // same state.
    const QList<QString> missing = staleMissingTaskIds();
    const QList<QString> failed = staleFailedTaskIds();
    log(QStringLiteral("deleteStaleTasks: %1 missing + %2 failed")
            .arg(missing.size())
            .arg(failed.size()));
    // The files of these tasks are already gone, so only the entries are removed.
    deleteTasksBatch(missing, false);
    // Failed tasks are deleted together with their files. The second call can join the batch of
    // the first: 3 missing and 2 failed give a total of 3, then 5.
    deleteTasksBatch(failed, true);
}

// ---- groups ---------------------------------------------------------------------------------

void DownloadController::pauseGroup(const QString& groupId) {
    log(QStringLiteral("pauseGroup: ") + groupId);
    for (qsizetype i = 0; i < tasks_.size(); ++i) {
        const DownloadTask& task = tasks_[i];
        // Only active or queued members change on screen; a seeding member keeps its row, unlike
        // in pauseAll.
        if (!isMemberOf(task, groupId) || !isActiveOrQueued(task.status()))
            continue;
        userPausedIds_.insert(task.id());
        showPaused(i);
    }
    // The message names the group, not its tasks, and goes out even when no row changed here.
    send(GroupControl{groupId, wireCode(GroupAction::pause)});
    notifyValues();
}

void DownloadController::resumeGroup(const QString& groupId) {
    log(QStringLiteral("resumeGroup: ") + groupId);
    for (qsizetype i = 0; i < tasks_.size(); ++i) {
        const DownloadTask& task = tasks_[i];
        if (!isMemberOf(task, groupId))
            continue;
        // Members in other states, such as completed ones, keep their status.
        if (task.status() != TaskStatus::paused && task.status() != TaskStatus::error)
            continue;
        userPausedIds_.remove(task.id());
        showResuming(i);
    }
    send(GroupControl{groupId, wireCode(GroupAction::resume)});
    notifyValues();
}

void DownloadController::retryGroupFailed(const QString& groupId) {
    log(QStringLiteral("retryGroupFailed: ") + groupId);
    for (qsizetype i = 0; i < tasks_.size(); ++i) {
        const DownloadTask& task = tasks_[i];
        // Narrower than resumeGroup: paused members stay paused and only failed ones are shown as
        // resuming.
        if (!isMemberOf(task, groupId) || task.status() != TaskStatus::error)
            continue;
        userPausedIds_.remove(task.id());
        showResuming(i);
    }
    send(GroupControl{groupId, wireCode(GroupAction::retryFailed)});
    notifyValues();
}

void DownloadController::deleteGroup(const QString& groupId, bool deleteFiles) {
    log(QStringLiteral("deleteGroup: ") + groupId + QStringLiteral(", deleteFiles=") +
        boolText(deleteFiles));
    QSet<QString> members;
    // Ids are gathered before the removal because the pause sets, deletedIds_ and the selection
    // still need them afterwards. std::as_const keeps the loop from detaching the shared Qt list.
    for (const DownloadTask& t : std::as_const(tasks_)) {
        if (isMemberOf(t, groupId))
            members.insert(t.id());
    }
    for (const QString& id : std::as_const(members)) {
        userPausedIds_.remove(id);
        boostPausedIds_.remove(id);
        deletedIds_.insert(id);
    }
    removeTasksIf([&](const DownloadTask& t) { return members.contains(t.id()); });
    if (selectedTaskId_ && members.contains(*selectedTaskId_))
        selectedTaskId_.reset();
    // What the screen remembers about the group goes as well: selection, entry, order, expansion
    // and collapsed folders.
    if (selectedGroupId_ == groupId)
        selectedGroupId_.reset();
    groups_.remove(groupId);
    groupOrder_.removeAll(groupId);
    expandedGroups_.remove(groupId);
    // The colon ends the id, so deleting "g1" removes "g1:docs" but not "g12:docs".
    const QString prefix = groupId + u':';
    collapsedDirs_.removeIf([&](const QString& key) { return key.startsWith(prefix); });
    send(GroupControl{groupId, wireCode(deleteFiles ? GroupAction::deleteWithFiles
                                                    : GroupAction::deleteKeepFiles)});
    notify();
}

void DownloadController::toggleGroupPauseResume(const QString& groupId) {
    // One active or queued member is enough to pause: with 1 downloading and 4 paused, the group
    // is paused. With none, including an empty group, it is resumed.
    const bool anyActive = std::any_of(tasks_.begin(), tasks_.end(), [&](const DownloadTask& t) {
        return isMemberOf(t, groupId) && isActiveOrQueued(t.status());
    });
    if (anyActive) {
        pauseGroup(groupId);
    } else {
        resumeGroup(groupId);
    }
}

// ---- other task settings --------------------------------------------------------------------

void DownloadController::renameTask(const QString& taskId, const QString& newName) {
    // Trimmed first, so a name made only of spaces is dropped without a log line or message.
    const QString name = newName.trimmed();
    if (name.isEmpty())
        return;
    log(QStringLiteral("renameTask: ") + taskId + QStringLiteral(" -> ") + name);
    // The row keeps its old name for now, as the mirror is not changed here.
    send(RenameTask{taskId, name});
}

void DownloadController::setTaskSegments(const QString& taskId, qint64 segments) {
    // Negative input becomes 0: -3 gives 0, while 8 stays 8. No upper limit is applied here.
    const qint64 count = std::max<qint64>(0, segments);
    log(QStringLiteral("request set segments: task=") + taskId + QStringLiteral(", segments=") +
        QString::number(count));
    send(UpdateTaskSegments{taskId, count});
}

void DownloadController::setTaskSeedLimits(const QString& taskId, const TaskSeedLimits& l) {
    log(QStringLiteral("setTaskSeedLimits: task=%1, ratio=%2, postRatio=%3, time=%4, "
                       "inactive=%5, uploadBps=%6")
            .arg(taskId)
            .arg(l.seedRatioLimitMilli)
            .arg(l.seedPostRatioLimitMilli)
            .arg(l.seedTimeLimitMinutes)
            .arg(l.seedInactiveTimeLimitMinutes)
            .arg(l.seedUploadLimitBps));
    // The new limits show at once if the task is in the mirror; the message is sent either way.
    const qsizetype index = indexOf(taskId);
    if (index >= 0) {
        replaceAt(index, tasks_[index].copyWith({
                             .seedRatioLimitMilli = l.seedRatioLimitMilli,
                             .seedPostRatioLimitMilli = l.seedPostRatioLimitMilli,
                             .seedTimeLimitMinutes = l.seedTimeLimitMinutes,
                             .seedInactiveTimeLimitMinutes = l.seedInactiveTimeLimitMinutes,
                             .seedUploadLimitBps = l.seedUploadLimitBps,
                         }));
        notifyValues();
    }
    // The fields are filled by position, so their order must match the message. Swapping two
    // numbers would still compile and set the wrong limit.
    send(SetTaskSeedLimits{taskId, l.seedRatioLimitMilli, l.seedPostRatioLimitMilli,
                           l.seedTimeLimitMinutes, l.seedInactiveTimeLimitMinutes,
                           l.seedUploadLimitBps});
}

void DownloadController::moveTaskToQueue(const QString& taskId, const QString& queueId) {
    log(QStringLiteral("moveTaskToQueue: task=") + taskId + QStringLiteral(", queue=") + queueId);
    // The task stays in its old queue on screen, because its queue id is not changed here.
    send(MoveTaskToQueue{taskId, queueId});
}

// ---- queues ---------------------------------------------------------------------------------

void DownloadController::createQueue(const QString& name, qint64 speedLimit, qint64 uploadLimit,
                                     qint64 maxConcurrent, const QString& defaultSaveDir,
                                     qint64 defaultSegments, const QString& defaultUserAgent) {
    log(QStringLiteral("createQueue: name=") + name + QStringLiteral(", speedLimit=") +
        QString::number(speedLimit) + QStringLiteral(", maxConcurrent=") +
        QString::number(maxConcurrent) + QStringLiteral(", defaultSegments=") +
        QString::number(defaultSegments) + QStringLiteral(", ua=") +
        userAgentDigest(defaultUserAgent));
    // Filled by position with several qint64 values in a row, so a changed order would pass the
    // compiler unnoticed.
    send(CreateQueue{name, speedLimit, uploadLimit, maxConcurrent, defaultSaveDir, defaultSegments,
                     defaultUserAgent});
}

void DownloadController::updateQueue(const QString& queueId, const QString& name, qint64 speedLimit,
                                     qint64 uploadLimit, qint64 maxConcurrent,
                                     const QString& defaultSaveDir, qint64 defaultSegments,
                                     const QString& defaultUserAgent) {
    log(QStringLiteral("updateQueue: id=") + queueId + QStringLiteral(", name=") + name +
        QStringLiteral(", defaultSegments=") + QString::number(defaultSegments) +
        QStringLiteral(", ua=") + userAgentDigest(defaultUserAgent));
    // All settings are sent together, changed or not, so the caller must pass the current value
    // for those it wants to keep.
    send(UpdateQueue{queueId, name, speedLimit, uploadLimit, maxConcurrent, defaultSaveDir,
                     defaultSegments, defaultUserAgent});
}

void DownloadController::deleteQueue(const QString& queueId) {
    log(QStringLiteral("deleteQueue: id=") + queueId);
    send(DeleteQueue{queueId});
    // A filter on the deleted queue is lifted. The entry in queues_ is not removed here, so no
    // refresh is needed when another filter or none is set.
    if (queueFilter_ == queueId) {
        queueFilter_.reset();
        notify();
    }
}

void DownloadController::startQueue(const QString& queueId) {
    log(QStringLiteral("startQueue: ") + queueId);
    for (DownloadQueue& q : queues_) {
        if (q.queueId != queueId)
            continue;
        // A queue already shown as running causes no refresh, but the start message below is still
        // sent.
        if (!q.running) {
            q = q.copyWith(true);
            notify();
        }
        // The first match ends the search, as an id stands for one queue.
        break;
    }
    send(StartQueue{queueId});
}

void DownloadController::stopQueue(const QString& queueId) {
    log(QStringLiteral("stopQueue: ") + queueId);
    for (DownloadQueue& q : queues_) {
        if (q.queueId != queueId)
            continue;
        // Only the queue's running flag changes here, and its tasks keep their status. resumeAll
        // reads this flag and skips tasks of a stopped queue from then on.
        if (q.running) {
            q = q.copyWith(false);
            notify();
        }
        break;
    }
    // Sent whether or not the queue was found or already stopped.
    send(StopQueue{queueId});
}

void DownloadController::setQueueSchedule(const QString& queueId, bool enabled,
                                          const QString& startTime, const QString& stopTime,
                                          qint64 days) {
    log(QStringLiteral("setQueueSchedule: id=") + queueId + QStringLiteral(", enabled=") +
        boolText(enabled) + QStringLiteral(", ") + startTime + u'-' + stopTime +
        QStringLiteral(", days=") + QString::number(days));
    // Times and days are passed on as given; no check or conversion happens here.
    send(SetQueueSchedule{queueId, enabled, startTime, stopTime, days});
}

void DownloadController::reorderQueueTasks(const QString& queueId, const QList<QString>& taskIds) {
    log(QStringLiteral("reorderQueueTasks: id=") + queueId +
        QStringLiteral(", %1 tasks").arg(taskIds.size()));
    if (taskIds.isEmpty())
        return;
    QHash<QString, qint64> order;
    // Places start at 1: the list "b", "a" gives b = 1 and a = 2. If an id appears twice, its
    // later place wins, because insert replaces the value.
    for (qsizetype i = 0; i < taskIds.size(); ++i)
        order.insert(taskIds[i], i + 1);
    bool changedAny = false;
    for (qsizetype i = 0; i < tasks_.size(); ++i) {
        const auto it = order.constFind(tasks_[i].id());
        // Skips tasks that are not in the list or already have the right place, so an unchanged
        // order causes no refresh. Unlisted tasks keep their old number, which may equal a new
        // one.
        if (it == order.constEnd() || *it == tasks_[i].queueOrder())
            continue;
        replaceAt(i, tasks_[i].copyWith({.queueOrder = *it}));
        changedAny = true;
    }
    if (changedAny)
        notifyValues();
    // The engine gets the ids in order and not the numbers, even when the mirror already matched.
    send(ReorderQueueTasks{queueId, taskIds});
}

}  // namespace velmora
