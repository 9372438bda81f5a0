// The task, group and queue messages of the client.
#include "bt/bt_tasks.h"
#include "engine.h"
#include "file_names.h"
#include "http/transfer.h"
#include "ids.h"
#include "media/folder_index.h"
#include "tasks/tasks.h"

#include <QDateTime>
#include <QFileInfo>
#include <QUrl>

#include <cstdio>

namespace velmora::engine {

namespace {

// Turns the client's messages into changes to tasks, groups and queues, and posts the outcome
// back. Messages that create tasks are reduced to a NewTask by sharedOptions, completed with their
// own fields and passed to createTask. Handlers that change a record mark it for saving, with
// markDirty for tasks and groups and queuesDirty_ for queues, and call schedule once the change is
// complete if it can affect what runs. Folder previews are read on a worker, and their result is
// posted from the engine thread.
constexpr auto kNotSupportedResolve = "Page resolving is not supported by this engine";

bool isDownloadLink(const QString& text) {
    const QString scheme = QUrl(text.trimmed()).scheme().toLower();
    return scheme == QLatin1StringView("http") || scheme == QLatin1StringView("https") ||
           scheme == QLatin1StringView("ftp") || scheme == QLatin1StringView("ftps");
}

}  // namespace

// ---- creation -------------------------------------------------------------------------------

namespace {

// The options the creating messages share, under the same names in each of them.
template <class M>
NewTask sharedOptions(const M& m) {
    NewTask spec;
    spec.saveDir = m.saveDir;
    // A negative count becomes 0, which means automatic.
    spec.segments = std::max<qint64>(0, m.segments);
    spec.cookies = m.cookies;
    spec.proxyUrl = m.proxyUrl;
    spec.userAgent = m.userAgent;
    spec.queueId = m.queueId;
    spec.ignoreTls = m.ignoreTlsErrors;
    spec.headers = m.extraHeaders;
    spec.startPaused = m.startPaused;
    // Checked at compile time for each message type: one without the field still compiles and
    // leaves the NewTask default in place.
    if constexpr (requires { m.referrer; })
        spec.referrer = m.referrer;
    if constexpr (requires { m.skipSelection; })
        spec.skipSelection = m.skipSelection;
    // httpUser stands for all three login fields, so a message that has it must also have
    // httpPassword and saveSiteAuth.
    if constexpr (requires { m.httpUser; }) {
        spec.httpUser = m.httpUser;
        spec.httpPassword = m.httpPassword;
        spec.saveSiteAuth = m.saveSiteAuth;
    }
    return spec;
}

}  // namespace

void TaskService::handle(const bindings::CreateTask& m) {
    create(m);
}

QString TaskService::create(const bindings::CreateTask& m) {
    NewTask spec = sharedOptions(m);
    spec.url = m.url;
    spec.fileName = m.fileName;
    spec.checksum = m.checksum;
    spec.torrentFile = !m.torrentBytes.isEmpty();
    spec.torrentBytes = m.torrentBytes;
    spec.selectedFiles.assign(m.selectedFileIndices.begin(), m.selectedFileIndices.end());
    const QString id = createTask(spec);
    schedule();
    postAllTasks();
    return id;
}

void TaskService::handle(const bindings::BatchCreateTask& m) {
    for (const bindings::UrlEntry& entry : m.entries) {
        if (entry.url.trimmed().isEmpty())
            continue;
        // Built anew for each entry, so that no name, checksum or audio link carries over from the
        // one before.
        NewTask spec = sharedOptions(m);
        spec.url = entry.url;
        spec.fileName = entry.fileName;
        spec.checksum = entry.checksum;
        spec.audioUrl = entry.audioUrlOverride;
        createTask(spec);
    }
    schedule();
    postAllTasks();
}

void TaskService::handle(const bindings::CreateTaskGroup& m) {
    Group group;
    group.id = newId(QStringLiteral("g_"));
    group.name = m.groupName.trimmed();
    group.sourceUrl = m.sourceUrl;
    const QString base = m.saveDir.trimmed().isEmpty() ? defaultSaveDir() : m.saveDir.trimmed();
    // The group's files go into a folder of its name, as the browser shows; the name is
    // outside input and becomes one plain folder name.
    const QString folder = sanitizeFileName(group.name);
    group.saveDir = folder.isEmpty() ? base : joinPath(base, folder);
    group.createdAt = QDateTime::currentSecsSinceEpoch();
    // Added before its tasks are created, so that their groupId already names a known group.
    groups_.push_back(group);
    for (const bindings::GroupItemEntry& item : m.items) {
        NewTask spec = sharedOptions(m);
        // Items are resolver ids; only those that are plain links can be fetched here.
        spec.url = isDownloadLink(item.resolverItem) ? item.resolverItem : QString();
        // relPath is a folder below the group's own: with saveDir "/d", group "Pack" and relPath
        // "a", the file goes into "/d/Pack/a". This replaces the saveDir that sharedOptions
        // copied.
        const QString rel = sanitizeRelativePath(item.relPath);
        spec.saveDir = rel.isEmpty() ? group.saveDir : joinPath(group.saveDir, rel);
        spec.fileName = item.fileName;
        spec.groupId = group.id;
        spec.sizeHint = item.size;
        const QString id = createTask(spec);
        // An item that is no plain link still becomes a task, created with an empty url. Its text
        // and the reason it cannot be fetched are filled in afterwards, so the client sees it
        // instead of missing it.
        if (spec.url.isEmpty()) {
            if (Task* task = findTask(id)) {
                task->url = item.resolverItem;
                task->error = QString::fromLatin1(kNotSupportedResolve);
                post(*task);
            }
        }
    }
    markDirty();
    schedule();
    postAllGroups();
    postAllTasks();
}

void TaskService::handle(const bindings::ConfirmExternalDownload& m) {
    NewTask spec = sharedOptions(m);
    spec.url = m.url;
    spec.fileName = m.fileName;
    spec.sizeHint = m.fileSize;
    spec.audioUrl = m.audioUrlOverride;
    createTask(spec);
    schedule();
    postAllTasks();
}

// ---- control --------------------------------------------------------------------------------

namespace {
bool isDelete(qint64 code) {
    using bindings::TaskAction;
    const auto action = static_cast<TaskAction>(code);
    return action == TaskAction::deleteWithFiles || action == TaskAction::deleteKeepFiles;
}
}  // namespace

void TaskService::handle(const bindings::ControlTask& m) {
    control(m.taskId, m.action, false);
    schedule();
    if (isDelete(m.action))
        postAllTasks();
}

void TaskService::handle(const bindings::BatchControlTask& m) {
    for (const QString& id : m.taskIds)
        control(id, m.action, true);
    // Called once after the loop, so that slots are given out from the state the whole batch
    // leaves behind.
    schedule();
    if (isDelete(m.action))
        postAllTasks();
}

void TaskService::handle(const bindings::GroupControl& m) {
    using bindings::GroupAction;
    // The ids are collected first because remove can take tasks out of tasks_, which must not
    // happen while it is being walked. For the same reason each task is looked up again below.
    QStringList members;
    for (const Task& t : tasks_) {
        if (t.groupId == m.groupId)
            members.append(t.id);
    }
    const auto action = static_cast<GroupAction>(m.action);
    for (const QString& id : members) {
        Task* task = findTask(id);
        if (!task)
            continue;
        switch (action) {
            case GroupAction::pause:
                pause(*task);
                break;
            case GroupAction::resume:
                resume(*task);
                break;
            case GroupAction::retryFailed:
                // Unlike resume, this leaves members that are not in error as they are.
                if (task->status == Status::error)
                    resume(*task);
                break;
            case GroupAction::deleteWithFiles:
                remove(id, true);
                break;
            case GroupAction::deleteKeepFiles:
                remove(id, false);
                break;
            default:
                break;
        }
    }
    if (action == GroupAction::deleteWithFiles || action == GroupAction::deleteKeepFiles) {
        // The group goes after its members. An id that matches no group leaves nothing to save,
        // but the lists are posted all the same.
        if (std::erase_if(groups_, [&](const Group& g) { return g.id == m.groupId; }) > 0) {
            markDirty();
        }
        postAllGroups();
        postAllTasks();
    }
    schedule();
}

// Runs every check before it touches anything, then moves the file, then changes the record, so a
// refused rename or failed move leaves the task as it was. Each way out posts exactly one
// RenameTaskResult.
void TaskService::handle(const bindings::RenameTask& m) {
    auto answer = [&](bool success, const char* error) {
        engine_.poster().post(
            bindings::RenameTaskResult{m.taskId, success, QString::fromLatin1(error)});
    };
    Task* task = findTask(m.taskId);
    const QString name = withoutFormatCharacters(m.newName).trimmed();
    if (!task)
        return answer(false, "not-found");
    const auto reason = bindings::parseCodedError(unsupportedReason(task->url, false));
    if (reason && reason->code == kBtUnsupported)
        return answer(false, "bt-unsupported");
    if (!isAcceptableFileName(name))
        return answer(false, "invalid-name");
    if (task->isActive() || running_.count(task->id))
        return answer(false, "task-active");
    // Must come before the test for an existing target: a completed task's own file has this name
    // and would be reported as "target-exists".
    if (name == task->fileName)
        return answer(true, "");
    const QString target = joinPath(task->saveDir, name);
    if (QFileInfo::exists(target))
        return answer(false, "target-exists");
    // Only a completed task has its file under fileName; for the others the new name is just
    // recorded.
    if (task->status == Status::completed) {
        if (!QFileInfo::exists(task->filePath()))
            return answer(false, "not-found");
        if (!moveWithoutReplacing(task->filePath(), target)) {
            // The move itself also refuses an existing target, which covers a file that appeared
            // after the check above. errno is read at once, before another call can change it.
            return answer(false, errno == EEXIST ? "target-exists" : "not-found");
        }
    }
    task->fileName = name;
    // Keeps onJobState from replacing the name with the "fileName" a job reports.
    task->nameFromUser = true;
    markDirty();
    post(*task);
    answer(true, "");
}

void TaskService::handle(const bindings::SetPriorityTask& m) {
    // Naming the boosted task again switches the boost off, just as an empty id does.
    if (m.taskId.isEmpty() || m.taskId == boostedId_) {
        endBoost();
        schedule();
        return;
    }
    Task* task = findTask(m.taskId);
    if (!task || task->status == Status::completed) {
        // A refused request is answered with the boost that is still in force, so the client can
        // correct what it shows.
        engine_.poster().post(bindings::PriorityTaskChanged{boostedId_, boostPaused_.size()});
        return;
    }
    // The earlier boost ends before others are paused for the new one, so two boosts never
    // overlap.
    endBoost();
    for (Task& other : tasks_) {
        if (other.id != task->id && (other.isActive() || isRunning(other.id))) {
            pause(other, true);
        }
    }
    boostedId_ = task->id;
    resume(*task);
    engine_.poster().post(bindings::PriorityTaskChanged{boostedId_, boostPaused_.size()});
    schedule();
}

void TaskService::handle(const bindings::SetTaskSeedLimits& m) {
    Task* task = findTask(m.taskId);
    if (!task)
        return;
    task->seedRatioLimitMilli = m.seedRatioLimitMilli;
    task->seedPostRatioLimitMilli = m.seedPostRatioLimitMilli;
    task->seedTimeLimitMinutes = m.seedTimeLimitMinutes;
    task->seedInactiveTimeLimitMinutes = m.seedInactiveTimeLimitMinutes;
    // Only the upload limit is raised to 0. The four limits above are stored as they come,
    // negative values included, since their default of -2 is one.
    task->seedUploadLimitBps = std::max<qint64>(0, m.seedUploadLimitBps);
    bt_->limitsChanged(*task);
    markDirty();
}

void TaskService::handle(const bindings::RequestAllTasks&) {
    // Asked for: answered at once.
    sendTaskList();
}

void TaskService::handle(const bindings::RequestAllGroups&) {
    postAllGroups();
}

void TaskService::handle(const bindings::UpdateTaskSegments& m) {
    Task* task = findTask(m.taskId);
    // 0 is valid and means automatic; -1 and 257 are refused.
    const bool accepted = task && m.segments >= 0 && m.segments <= 256;
    if (accepted) {
        task->segments = m.segments;
        markDirty();
        // A running download adds or retires connections at once; other kinds of task take the
        // count at their next start.
        if (auto it = running_.find(task->id); it != running_.end()) {
            // The record keeps 0 for automatic, but the running job is given the configured
            // default in its place.
            it->second.transfer->setConnections(static_cast<int>(
                m.segments > 0 ? m.segments
                               : engine_.config().whole(QStringLiteral("default_segments"))));
        }
    }
    // The reply carries the count now in force: asking for 300 when 8 is stored returns 8 and
    // false, and an unknown task returns 0 and false.
    engine_.poster().post(bindings::TaskSegmentsUpdated{
        m.taskId, accepted ? m.segments : (task ? task->segments : 0), accepted});
}

void TaskService::handle(const bindings::RescanFiles&) {
    QList<bindings::FileMissingUpdate> updates;
    QStringList gone;
    const bool deleteMissing =
        engine_.config().text(QStringLiteral("file_missing_action")) == QLatin1StringView("delete");
    for (Task& t : tasks_) {
        if (t.status != Status::completed)
            continue;
        const bool missing = !QFileInfo::exists(t.filePath());
        if (missing && deleteMissing) {
            // Removal waits until the loop is over, because remove can change the list being
            // walked.
            gone.append(t.id);
            continue;
        }
        // Only changes are reported, in both directions: a file that has come back clears the
        // flag.
        if (missing == t.fileMissing)
            continue;
        t.fileMissing = missing;
        updates.append({t.id, missing});
        markDirty();
    }
    if (!updates.isEmpty())
        engine_.poster().post(bindings::FileMissingChanged{updates});
    for (const QString& id : gone)
        remove(id, false);
    if (!gone.isEmpty())
        postAllTasks();
}

void TaskService::handle(const bindings::IgnorePluginRetry& m) {
    Task* task = findTask(m.taskId);
    if (!task)
        return;
    // The plugin that made the task fail sits out this task's later runs.
    const std::string failed = task->job.value("failedPlugin", "");
    if (task->status == Status::error && !failed.empty()) {
        // Indexing creates the key as null when it is absent, and the check below turns that, or
        // any other non-array value, into an empty list.
        Json& skip = task->job["skipPlugins"];
        if (!skip.is_array())
            skip = Json::array();
        if (std::find(skip.begin(), skip.end(), Json(failed)) == skip.end())
            skip.push_back(failed);
        task->job.erase("failedPlugin");
        markDirty();
    }
    // Runs even when no failed plugin was recorded, so the message then acts as a plain retry.
    resume(*task);
    schedule();
}

// ---- prompts --------------------------------------------------------------------------------

void TaskService::handle(const bindings::SelectBtFiles& m) {
    bt_->select(m);
    schedule();
}

void TaskService::handle(const bindings::ProbeTorrentMeta& m) {
    bt_->probe(m);
}

void TaskService::handle(const bindings::SelectHlsQuality& m) {
    answerPrompt(m.taskId, m.index);
}

void TaskService::handle(const bindings::SelectResolveVariant& m) {
    answerPrompt(m.taskId, m.index);
}

void TaskService::handle(const bindings::ResolvePreviewRequest& m) {
    // The request's identity, plus the site login the engine keeps for that host.
    Task probe;
    // The probe is never added to tasks_; it exists so that connectionFor can build the options as
    // it does for a real task. The empty Queue means that no queue's settings apply.
    probe.url = m.url;
    probe.cookies = m.cookies;
    probe.referrer = m.referrer;
    probe.userAgent = m.userAgent;
    probe.headers = m.extraHeaders;
    const ConnectionOptions connection = connectionFor(probe, Queue{});
    Engine* engine = &engine_;
    // Everything is captured by value, since the handler returns before the worker is done.
    engine_.workers().run([engine, m, connection](const std::atomic<bool>& stop) {
        const IndexResult index = resolveFolderIndex(m.url, connection, stop);
        // A failed read is posted too, with its error and no items; requestId lets the client
        // match the result to its request.
        bindings::ResolvePreviewResult result{m.requestId, index.name, m.url, index.error, {}};
        if (index.error.isEmpty()) {
            for (const IndexFile& file : index.files)
                result.items.append({file.url, file.name, file.path, file.size, {}});
        }
        engine->runOnEngineThread([engine, result] { engine->poster().post(result); });
    });
}

// ---- queues ---------------------------------------------------------------------------------

void TaskService::handle(const bindings::RequestAllQueues&) {
    postAllQueues();
}

void TaskService::handle(const bindings::CreateQueue& m) {
    Queue q;
    q.id = newId(QStringLiteral("q_"));
    q.name = m.name.trimmed();
    q.speedLimit = bindings::clampQueueLimit(m.speedLimit);
    q.uploadLimit = bindings::clampQueueLimit(m.uploadLimit);
    q.maxConcurrent = bindings::clampQueueConcurrency(m.maxConcurrent);
    q.defaultSaveDir = m.defaultSaveDir.trimmed();
    q.defaultSegments = bindings::clampTaskSegments(m.defaultSegments);
    q.defaultUserAgent = m.defaultUserAgent;
    // Places the queue one past the highest order in use: orders 0 and 3 give 4, and the first
    // queue gets 0.
    for (const Queue& other : queues_)
        q.sortOrder = std::max(q.sortOrder, other.sortOrder + 1);
    queues_.push_back(q);
    queuesDirty_ = true;
    applyLimits();
    postAllQueues();
}

void TaskService::handle(const bindings::UpdateQueue& m) {
    Queue* q = findQueue(m.queueId);
    if (!q)
        return postAllQueues();
    // A built-in queue keeps its name, and a blank name is ignored; the other settings apply in
    // both cases.
    if (!q->isBuiltIn() && !m.name.trimmed().isEmpty())
        q->name = m.name.trimmed();
    q->speedLimit = bindings::clampQueueLimit(m.speedLimit);
    q->uploadLimit = bindings::clampQueueLimit(m.uploadLimit);
    q->maxConcurrent = bindings::clampQueueConcurrency(m.maxConcurrent);
    q->defaultSaveDir = m.defaultSaveDir.trimmed();
    q->defaultSegments = bindings::clampTaskSegments(m.defaultSegments);
    q->defaultUserAgent = m.defaultUserAgent;
    queuesDirty_ = true;
    applyLimits();
    postAllQueues();
    schedule();
}

void TaskService::handle(const bindings::DeleteQueue& m) {
    Queue* q = findQueue(m.queueId);
    if (!q || q->isBuiltIn())
        return postAllQueues();
    // Copied because erasing from queues_ leaves q pointing at another queue or past the end.
    const QString id = q->id;
    std::erase_if(queues_, [&](const Queue& other) { return other.id == id; });
    queueLimiters_.remove(id);
    for (Task& t : tasks_) {
        if (t.queueId != id)
            continue;
        // The tasks outlive their queue: they move to the main one, and the client is told of
        // each.
        t.queueId = bindings::kMainQueueId.toString();
        engine_.poster().post(bindings::TaskQueueChanged{t.id, t.queueId});
        markDirty();
    }
    queuesDirty_ = true;
    postAllQueues();
    schedule();
}

void TaskService::handle(const bindings::StartQueue& m) {
    Queue* q = findQueue(m.queueId);
    if (!q)
        return postAllQueues();
    // Set before the tasks are started and scheduled, so that both steps see a running queue.
    q->running = true;
    queuesDirty_ = true;
    startQueueTasks(*q);
    postAllQueues();
    schedule();
}

void TaskService::handle(const bindings::StopQueue& m) {
    Queue* q = findQueue(m.queueId);
    if (!q)
        return postAllQueues();
    // Cleared before schedule runs, so that the tasks put back to pending below are not taken for
    // those of a running queue.
    q->running = false;
    for (Task& t : tasks_) {
        if (t.queueId == q->id && isRunning(t.id)) {
            stopTransfer(t.id, StopIntent::Requeue);
            t.status = Status::pending;
            post(t);
        }
    }
    queuesDirty_ = true;
    markDirty();
    postAllQueues();
    schedule();
}

void TaskService::handle(const bindings::SetQueueSchedule& m) {
    Queue* q = findQueue(m.queueId);
    if (!q)
        return postAllQueues();
    q->scheduleEnabled = m.scheduleEnabled;
    q->startTime = m.startTime.trimmed();
    q->stopTime = m.stopTime.trimmed();
    // Bits outside the week are masked off first. Bit 0 is Monday, so 5 means Monday and
    // Wednesday.
    q->days = bindings::wireScheduleDays(m.days & bindings::kAllWeekdays);
    queuesDirty_ = true;
    postAllQueues();
}

void TaskService::handle(const bindings::ReorderQueueTasks& m) {
    qint64 order = 1;
    for (const QString& id : m.taskIds) {
        Task* t = findTask(id);
        if (!t || t->queueId != m.queueId)
            continue;
        // Numbers go only to ids that belong to the queue, without gaps: A, a task of another
        // queue, then B gives A 1 and B 2. Tasks the message does not list keep their old order.
        t->queueOrder = order++;
        markDirty();
    }
    postQueuePositions();
    schedule();
}

void TaskService::handle(const bindings::MoveTaskToQueue& m) {
    Task* t = findTask(m.taskId);
    Queue* q = findQueue(m.queueId);
    if (!t || !q || t->queueId == q->id)
        return;
    t->queueId = q->id;
    qint64 lastOrder = 0;
    for (const Task& other : tasks_) {
        // The moved task already carries the new queue's id, so it is left out by its own id;
        // otherwise its order from the old queue would count.
        if (other.queueId == q->id && other.id != t->id) {
            lastOrder = std::max(lastOrder, other.queueOrder);
        }
    }
    // The task joins at the end: orders 1, 2 and 5 give 6, and an empty queue gives 1.
    t->queueOrder = lastOrder + 1;
    // A stopped queue runs nothing, so a transfer moved into it is stopped and waits as pending.
    if (!q->running && isRunning(t->id)) {
        stopTransfer(t->id, StopIntent::Requeue);
        t->status = Status::pending;
        post(*t);
    }
    markDirty();
    engine_.poster().post(bindings::TaskQueueChanged{t->id, t->queueId});
    schedule();
}

}  // namespace velmora::engine
