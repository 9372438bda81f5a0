/*
 * Mirrors the account's remote tasks and runs the ones sent to this device. start() pulls the
 * whole list and then opens the event stream; events edit table_, and a short flush timer hands
 * the rows of other devices to the DownloadController. A task for this device is created locally,
 * waits in awaiting_ until its local row shows up, and is then paired with it in bindings_, from
 * which reportTick sends status and progress back. A failed sync or a lost stream begins again
 * with a full pull. stop() empties all of this and raises generation_, by which late callbacks see
 * that they are stale.
 */
#include "services/cloud/remote_task_service.h"

#include "base/clock.h"
#include "base/log.h"
#include "models/download_controller.h"
#include "models/download_options.h"
#include "models/settings_provider.h"
#include "services/cloud/cloud_auth_service.h"
#include "services/cloud/cloud_event_stream.h"
#include "services/cloud/device_identity.h"

#include <QDir>
#include <QUrl>

#include <algorithm>

namespace velmora {

namespace {

const QString kTag = QStringLiteral("RemoteTask");
// Keeps the ids of mirrored rows apart from those of local tasks in the same controller.
const QString kRemotePrefix = QStringLiteral("remote:");

std::unique_ptr<RemoteTaskService>& slot() {
    static std::unique_ptr<RemoteTaskService> service;
    return service;
}

QString wire(RemoteTaskStatus status) {
    return remoteTaskStatusWire(status);
}

// Works on the wire text because lastReported_ and applyOutcome keep statuses in that form.
bool isFinal(const QString& status) {
    return status == QLatin1String("completed") || status == QLatin1String("failed") ||
           status == QLatin1String("canceled");
}

// Empty parts are skipped, so "/a//b/" and "/a/b" both give [a, b] and a trailing slash does not
// matter in comparisons.
QStringList components(const QString& path) {
    return path.split(u'/', Qt::SkipEmptyParts);
}

// The timer comes back unstarted; the caller has to keep it and start it.
std::unique_ptr<Timer> makeTimer(bool singleShot, std::function<void()> callback) {
    auto timer = Clock::instance().createTimer();
    timer->setSingleShot(singleShot);
    timer->setCallback(std::move(callback));
    return timer;
}

}  // namespace

// --- Pure rules -----------------------------------------------------------------------------

QString chooseRemoteSaveDir(const std::optional<QString>& asked, const QStringList& roots,
                            const QString& fallback) {
    // The folder was named by another device, so a missing, empty or relative one gives way to the
    // fallback.
    if (!asked || asked->isEmpty() || !QDir::isAbsolutePath(*asked))
        return fallback;
    // The asked path is split before any cleaning, so that dot parts are still visible to the next
    // check.
    const QStringList parts = components(QDir::fromNativeSeparators(*asked));
    // "/data/dl/../etc" begins with the parts of "/data/dl" but really means "/data/etc", so the
    // prefix test below would be misled.
    if (parts.contains(QStringLiteral(".")) || parts.contains(QStringLiteral("..")))
        return fallback;
    for (const QString& root : roots) {
        if (root.isEmpty() || !QDir::isAbsolutePath(root))
            continue;
        // Whole components are compared, not text: with the root "/data/dl", "/data/dl/films" is
        // accepted and "/data/dl2" is not. Roots come from local settings and are cleaned first.
        const QStringList base = components(QDir::cleanPath(QDir::fromNativeSeparators(root)));
        if (parts.size() >= base.size() && parts.mid(0, base.size()) == base)
            return QDir::cleanPath(*asked);
    }
    return fallback;
}

// Collects the folders that chooseRemoteSaveDir accepts as roots. Either pointer may be null and
// then adds nothing. Duplicates can stay, since one matching root is enough.
QStringList downloadFolders(const SettingsProvider* settings,
                            const DownloadController* controller) {
    QStringList out;
    if (settings) {
        out << settings->defaultSaveDir() << settings->effectiveDefaultSaveDir();
        for (const CustomCategory& category : settings->customCategories())
            out << category.saveDir;
    }
    if (controller) {
        for (const DownloadQueue& queue : controller->queues())
            out << queue.defaultSaveDir;
    }
    // Categories and queues without a folder of their own leave empty entries, which are no roots.
    out.removeAll(QString());
    return out;
}

// Narrows local states to those the cloud knows: preparing and resuming count as downloading. A
// local pending task is reported as accepted, because this device has already taken it.
RemoteTaskStatus reportedStatus(TaskStatus status) {
    switch (status) {
        case TaskStatus::pending:
            return RemoteTaskStatus::accepted;
        case TaskStatus::downloading:
        case TaskStatus::preparing:
        case TaskStatus::resuming:
            return RemoteTaskStatus::downloading;
        case TaskStatus::paused:
            return RemoteTaskStatus::paused;
        case TaskStatus::completed:
            return RemoteTaskStatus::completed;
        case TaskStatus::error:
            return RemoteTaskStatus::failed;
        case TaskStatus::canceled:
            return RemoteTaskStatus::canceled;
    }
    // Reached only by a value outside the enumerators.
    return RemoteTaskStatus::accepted;
}

// The way back from cloud to local states. Accepted has no local counterpart and is shown as
// pending.
DownloadTask remoteTaskRow(const RemoteTask& task) {
    static const QHash<RemoteTaskStatus, TaskStatus> shown = {
        {RemoteTaskStatus::pending, TaskStatus::pending},
        {RemoteTaskStatus::accepted, TaskStatus::pending},
        {RemoteTaskStatus::downloading, TaskStatus::downloading},
        {RemoteTaskStatus::paused, TaskStatus::paused},
        {RemoteTaskStatus::completed, TaskStatus::completed},
        {RemoteTaskStatus::failed, TaskStatus::error},
        {RemoteTaskStatus::canceled, TaskStatus::canceled}};
    QString name = task.fileName;
    // Without a name, the last part of the URL's path is used: "/files/a%20b.zip" shows "a b.zip".
    // A path ending in a slash has an empty last part, so the whole URL is shown.
    if (name.isEmpty()) {
        const QUrl url(task.url);
        const QString last =
            url.isValid() ? url.path(QUrl::FullyDecoded).section(u'/', -1) : QString();
        name = last.isEmpty() ? task.url : last;
    }
    DownloadTaskFields f;
    f.id = kRemotePrefix + task.id;
    f.url = task.url;
    f.fileName = name;
    f.saveDir = task.saveDir.value_or(QString());
    f.status = shown.value(task.status, TaskStatus::pending);
    f.downloadedBytes = task.downloadedBytes;
    // An unknown size becomes 0 in the row.
    f.totalBytes = task.totalBytes.value_or(0);
    f.speed = task.speed;
    f.errorMessage = task.error.value_or(QString());
    f.deviceId = task.toDevice;
    f.createdAt = QDateTime::fromString(task.createdAt, Qt::ISODateWithMs);
    return DownloadTask(std::move(f));
}

// --- The service ----------------------------------------------------------------------------

RemoteTaskService::RemoteTaskService(CloudAuthService& auth, CloudClient& client, QObject* parent)
    : QObject(parent),
      auth_(auth),
      client_(client),
      creator_([](DownloadController& c, const QString& dir, const QString& url,
                  const QString& name) { c.createTask(dir, url, {.fileName = name}); }),
      stream_(std::make_unique<CloudEventStream>(client, QStringLiteral("/tasks/events"), kTag)) {}

// Does less than stop(): it marks the service as stopped and closes the stream, but neither
// touches the controller nor emits changed() while being destroyed.
RemoteTaskService::~RemoteTaskService() {
    stopped_ = true;
    ++generation_;
    closeStream();
}

RemoteTaskService& RemoteTaskService::instance() {
    auto& s = slot();
    if (!s)
        s = std::make_unique<RemoteTaskService>(CloudAuthService::instance(),
                                                CloudClient::instance());
    return *s;
}

void RemoteTaskService::resetForTests() {
    slot().reset();
}

// order_ holds the ids in the order they were first seen, which table_ alone does not keep.
QList<RemoteTask> RemoteTaskService::remoteTasks() const {
    QList<RemoteTask> out;
    for (const QString& id : order_)
        out.append(table_.value(id));
    return out;
}

bool RemoteTaskService::signedIn() const {
    return auth_.isAuthenticated();
}

DownloadController* RemoteTaskService::controller() const {
    return DownloadController::globalInstance();
}

// May be called repeatedly: the flag keeps the signal from being connected twice. Someone already
// signed in gets the service started here, without waiting for the next change.
void RemoteTaskService::attach() {
    if (!authListening_) {
        authListening_ = true;
        connect(&auth_, &AccountDeviceSource::changed, this, &RemoteTaskService::onAuthChanged);
    }
    tryAttachController();
    if (signedIn())
        start();
}

void RemoteTaskService::tryAttachController() {
    DownloadController* c = controller();
    if (c && c == attachedController_)
        return;
    // Without a controller the service still runs, and start() tries to attach again.
    if (!c) {
        logInfo(kTag, QStringLiteral("WARN: attach: DownloadController.globalInstance not ready "
                                     "yet, will retry on next start()"));
        return;
    }
    // A window opened again brings a new controller: bind to that one.
    if (attachedController_)
        disconnect(attachedController_, nullptr, this, nullptr);
    attachedController_ = c;
    connect(c, &DownloadController::changed, this, &RemoteTaskService::onControllerChanged);
}

// The running_ test lets changes during a session pass without a second start.
void RemoteTaskService::onAuthChanged() {
    if (!signedIn())
        stop();
    else if (!running_)
        start();
}

void RemoteTaskService::start() {
    if (running_ || !signedIn())
        return;
    tryAttachController();
    running_ = true;
    // Must be cleared before syncAndConnect, which returns at once while stopped_ is set.
    stopped_ = false;
    retryAttempt_ = 0;
    // This timer lives until stop() and not just as long as one connection, so local tasks keep
    // being reported while the stream is being opened again.
    reportTimer_ = makeTimer(false, [this] { reportTick(); });
    reportTimer_->start(kReportTickMs);
    syncAndConnect();
}

void RemoteTaskService::stop() {
    stopped_ = true;
    running_ = false;
    // A report round cut off by the new generation returns without clearing this flag. Left set,
    // it would make reportTick skip every tick of the next session.
    reporting_ = false;
    // Callbacks that captured the older number now drop their results and no longer write into the
    // tables emptied below.
    ++generation_;
    retryTimer_.reset();
    reportTimer_.reset();
    flushTimer_.reset();
    presenceTimer_.reset();
    closeStream();
    order_.clear();
    table_.clear();
    bindings_.clear();
    awaiting_.clear();
    pendingRebind_.clear();
    rebindTries_.clear();
    lastReported_.clear();
    missing_.clear();
    // The mirrored rows belong to the session that ends, so the controller is given an empty list.
    if (DownloadController* c = controller())
        c->updateRemoteTasks({});
    emit changed();
}

// --- Connection -----------------------------------------------------------------------------

void RemoteTaskService::syncAndConnect() {
    if (stopped_)
        return;
    // The callbacks may run after the service is destroyed; the guarded pointer tells them.
    QPointer<RemoteTaskService> self(this);
    // Shared by both stages. A failure that arrives after stop() schedules no retry.
    auto fail = [self](std::exception_ptr error) {
        if (!self || self->stopped_)
            return;
        logError(kTag, QStringLiteral("sync/connect failed"), cloudErrorText(error));
        self->scheduleRetry();
    };
    // The list comes before the stream because progress events only update tasks already in
    // table_.
    pullAll([self, fail](std::exception_ptr error) {
        if (!self)
            return;
        if (error)
            return fail(error);
        self->connectStream([self, fail](std::exception_ptr error) {
            if (!self)
                return;
            if (error)
                return fail(error);
            // stop() may have run while the stream was opening, so the new connection is closed
            // again.
            if (self->stopped_)
                return self->closeStream();
            // The delay goes back to the shortest only once the stream is open. A pull that works
            // followed by a failed connection keeps the longer wait.
            self->retryAttempt_ = 0;
            self->schedulePresenceRefresh();
            self->startHeartbeat();
        });
    });
}

void RemoteTaskService::pullAll(std::function<void(std::exception_ptr)> next) {
    QPointer<RemoteTaskService> self(this);
    const quint64 generation = generation_;
    client_.remoteTasks([self, generation, next](CloudResult<QList<RemoteTask>> result) {
        if (!self)
            return;
        if (!result.ok())
            return next(result.error);
        RemoteTaskService& s = *self;
        // A result from before stop() is dropped and leaves the tables alone. It is no failure, so
        // no error is passed on.
        if (s.stopped_ || generation != s.generation_)
            return next(nullptr);
        // The pulled list is complete: tasks it no longer names disappear here.
        s.order_.clear();
        s.table_.clear();
        for (const RemoteTask& task : *result.value)
            s.putTask(task);
        const QString selfId = DeviceIdentity::instance().deviceId();
        // Runs over a copy of the ids, and each task is copied too, since acceptDispatch calls
        // into the controller and the client and must not lose what it reads.
        for (const QString& id : QList<QString>(s.order_)) {
            const RemoteTask task = s.table_.value(id);
            // Still pending means no device has taken it yet, for instance because its dispatch
            // event came while the stream was down.
            if (task.toDevice == selfId && task.status == RemoteTaskStatus::pending)
                s.acceptDispatch(task);
        }
        // Tasks accepted in the loop above still read pending in table_, so they are not searched
        // for among older local downloads.
        s.refreshPendingRebind();
        // A waiting flush would only repeat the push that follows.
        s.flushTimer_.reset();
        s.pushToController();
        emit s.changed();
        next(nullptr);
    });
}

// A known task is replaced but keeps its place in order_.
void RemoteTaskService::putTask(const RemoteTask& task) {
    if (!table_.contains(task.id))
        order_.append(task.id);
    table_.insert(task.id, task);
}

void RemoteTaskService::connectStream(std::function<void(std::exception_ptr)> next) {
    stream_->open(DeviceIdentity::instance().deviceId(),
                  guardedStreamHandlers(this, std::move(next), &RemoteTaskService::onEvent,
                                        &RemoteTaskService::onStreamDisconnected));
}

// The heartbeat belongs to one open connection and ends with it. The stream object stays, so that
// connectStream can open it again.
void RemoteTaskService::closeStream() {
    heartbeatTimer_.reset();
    if (stream_)
        stream_->close();
}

void RemoteTaskService::onStreamDisconnected() {
    // After stop() a disconnect must not bring the connection back.
    if (stopped_)
        return;
    closeStream();
    scheduleRetry();
}

void RemoteTaskService::scheduleRetry() {
    retryTimer_.reset();
    if (stopped_)
        return;
    // Successive failures use delays 0, 1 and 2 of kRetryMs and then stay at 2: a stored attempt
    // of 3 is clamped back to 2.
    const int i = std::clamp(retryAttempt_, 0, 2);
    retryAttempt_ = i + 1;
    retryTimer_ = makeTimer(true, [this] {
        if (!stopped_)
            syncAndConnect();
    });
    retryTimer_->start(kRetryMs[i]);
}

void RemoteTaskService::schedulePresenceRefresh() {
    // A running wait is not restarted, so a burst of presence events leads to one refresh and
    // cannot keep postponing it.
    if (presenceTimer_ && presenceTimer_->isActive())
        return;
    presenceTimer_ = makeTimer(true, [this] {
        if (!stopped_)
            auth_.refreshDevices();
    });
    presenceTimer_->start(kPresenceRefreshMs);
}

// A failed ping is only logged; reconnecting is left to the stream's own disconnect.
void RemoteTaskService::startHeartbeat() {
    QPointer<RemoteTaskService> self(this);
    heartbeatTimer_ = makeTimer(false, [this, self] {
        client_.pingPresence([self](CloudResult<Nothing> result) {
            if (self && !result.ok())
                logError(kTag, QStringLiteral("pingPresence failed"), cloudErrorText(result.error));
        });
    });
    heartbeatTimer_->start(kHeartbeatMs);
}

// --- Events ---------------------------------------------------------------------------------

void RemoteTaskService::onEvent(const Json& event) {
    const auto typeIt = event.find("type");
    if (typeIt == event.end() || !typeIt->is_string())
        return;
    const std::string type = typeIt->get<std::string>();
    const QString selfId = DeviceIdentity::instance().deviceId();
    // Gives nothing for a missing key as well as for a value that is not text.
    auto textOf = [&event](const char* key) -> std::optional<QString> {
        const auto it = event.find(key);
        if (it == event.end() || !it->is_string())
            return std::nullopt;
        return QString::fromStdString(it->get<std::string>());
    };
    // A payload that cannot be read is logged and skipped, and the events after it are still
    // handled.
    try {
        if (type == "task.dispatch") {
            const RemoteTask task = RemoteTask::fromJson(event);
            putTask(task);
            scheduleFlush();
            // The same test as after a pull. isAlreadyAccepted keeps a task seen both ways from
            // being created twice.
            if (task.toDevice == selfId && task.status == RemoteTaskStatus::pending)
                acceptDispatch(task);
        } else if (type == "task.progress") {
            const auto items = event.find("items");
            if (items == event.end() || !items->is_array())
                return;
            bool any = false;
            for (const Json& item : *items) {
                if (!item.is_object())
                    continue;
                const auto id = item.find("taskId");
                if (id == item.end() || !id->is_string())
                    continue;
                const QString taskId = QString::fromStdString(id->get<std::string>());
                auto it = table_.find(taskId);
                // Progress for an unknown task is skipped, as it holds too little to build a row
                // from.
                if (it == table_.end())
                    continue;
                // Edited as a copy and written back at the end, so a value that throws leaves the
                // stored row as it was.
                RemoteTask task = *it;
                // A late progress item must not bring a finished task back to downloading.
                if (!isTerminal(task.status))
                    task.status = RemoteTaskStatus::downloading;
                // Fields the item leaves out keep their last value.
                if (item.contains("downloadedBytes"))
                    task.downloadedBytes = cloud_json::integer(item, "downloadedBytes");
                if (item.contains("speed"))
                    task.speed = cloud_json::integer(item, "speed");
                if (item.contains("progress"))
                    task.progress = cloud_json::fraction(item, "progress");
                *it = task;
                any = true;
            }
            if (any)
                scheduleFlush();
        } else if (type == "task.status") {
            // A status event is read as a whole task and replaces the stored one.
            putTask(RemoteTask::fromJson(event));
            scheduleFlush();
        } else if (type == "task.command") {
            // The target may stand under either key; targetDevice goes first. A command that names
            // no device matches none and is ignored.
            const std::optional<QString> target =
                textOf("targetDevice") ? textOf("targetDevice") : textOf("toDevice");
            if (target == selfId)
                applyCommand(event);
        } else if (type == "presence") {
            schedulePresenceRefresh();
        } else if (type == "session.revoked") {
            const std::optional<QString> device = textOf("deviceId");
            // A revocation without a device id is taken to include this device.
            if (!device || *device == selfId)
                auth_.onRemoteSessionRevoked();
        }
    } catch (const std::exception& e) {
        logError(kTag, QStringLiteral("sse payload parse failed: ") + QString::fromStdString(type),
                 QString::fromUtf8(e.what()));
    }
}

void RemoteTaskService::scheduleFlush() {
    // The first change starts the wait and later ones join it. Restarting it on each change would
    // let steady progress hold back the screen.
    if (flushTimer_ && flushTimer_->isActive())
        return;
    flushTimer_ = makeTimer(true, [this] {
        pushToController();
        emit changed();
    });
    flushTimer_->start(kFlushMs);
}

void RemoteTaskService::pushToController() {
    DownloadController* c = controller();
    if (!c)
        return;
    const QString selfId = DeviceIdentity::instance().deviceId();
    QList<DownloadTask> rows;
    for (const QString& id : order_) {
        const RemoteTask& task = table_[id];
        // Tasks that run here already appear as local downloads and would be shown twice.
        if (task.toDevice != selfId)
            rows.append(remoteTaskRow(task));
    }
    c->updateRemoteTasks(rows);
}

// --- Executing tasks sent here --------------------------------------------------------------

QString RemoteTaskService::effectiveSaveDir(const RemoteTask& task) const {
    const SettingsProvider* settings = SettingsProvider::globalInstance();
    // Without settings the fallback is empty, and acceptDispatch passes that on as no folder at
    // all.
    const QString fallback = settings ? settings->effectiveDefaultSaveDir() : QString();
    return chooseRemoteSaveDir(task.saveDir, downloadFolders(settings, controller()), fallback);
}

// Checks both stages a task goes through here: waiting for its local row, and bound to it.
bool RemoteTaskService::isAlreadyAccepted(const QString& remoteId) const {
    for (const auto& binding : bindings_) {
        if (binding.second == remoteId)
            return true;
    }
    for (const QList<Awaiting>& list : awaiting_) {
        for (const Awaiting& a : list) {
            if (a.remoteId == remoteId)
                return true;
        }
    }
    return false;
}

void RemoteTaskService::acceptDispatch(const RemoteTask& task) {
    DownloadController* c = controller();
    // Without a controller nothing is reported, so the task stays pending and a later pull offers
    // it again.
    if (isAlreadyAccepted(task.id) || !c)
        return;
    const QString dir = effectiveSaveDir(task);
    const QString name = safeTaskFileName(task.fileName);
    // createTask hands back no id, so the ids present before the call are noted.
    // onControllerChanged can then tell the new row from an older download of the same URL.
    QSet<QString> known;
    for (const DownloadTask& local : c->localTasks())
        known.insert(local.id());
    // Captures the task by reference, which holds because the lambda is used only during this
    // call.
    auto failed = [this, &task](const QString& line, const std::exception& e) {
        logError(kTag, line + task.id, QString::fromUtf8(e.what()));
        reportStatus(task.id, RemoteTaskStatus::failed, std::nullopt, QString(),
                     QString::fromUtf8(e.what()), [](Outcome) {});
    };
    try {
        creator_(*c, dir, task.url, name);
    } catch (const std::exception& e) {
        // An empty folder was already the plainest request, so there is nothing left to try.
        // Otherwise the second attempt leaves the choice of folder to the controller.
        if (dir.isEmpty())
            return failed(QStringLiteral("acceptDispatch createTask failed: "), e);
        logError(kTag,
                 QStringLiteral("acceptDispatch createTask failed with saveDir, retrying without "
                                "it: ") +
                     task.id,
                 QString::fromUtf8(e.what()));
        try {
            creator_(*c, QString(), task.url, name);
        } catch (const std::exception& again) {
            return failed(QStringLiteral("acceptDispatch createTask retry failed: "), again);
        }
    }
    // A list for each URL, because several remote tasks may ask for the same one; each waits with
    // its own set of known ids.
    awaiting_[task.url].append({task.id, known});
    // The outcome can be ignored: lastReported_ gets no entry here, so the first report round
    // after binding sends the status again.
    reportStatus(task.id, RemoteTaskStatus::accepted, std::nullopt, QString(), QString(),
                 [](Outcome) {});
}

bool RemoteTaskService::isBound(const QString& localId) const {
    for (const auto& binding : bindings_) {
        if (binding.first == localId)
            return true;
    }
    return false;
}

void RemoteTaskService::bind(const QString& localId, const QString& remoteId) {
    bindings_.append({localId, remoteId});
}

// Forgets what was remembered for the pair as well. lastReported_ is keyed by the remote id,
// missing_ by the local one.
void RemoteTaskService::unbind(const QString& localId, const QString& remoteId) {
    bindings_.removeIf([&](const auto& b) { return b.first == localId && b.second == remoteId; });
    lastReported_.remove(remoteId);
    missing_.remove(localId);
}

// Binds local rows to remote tasks in two ways: freshly created ones through awaiting_, and those
// from before this session through pendingRebind_.
void RemoteTaskService::onControllerChanged() {
    DownloadController* c = controller();
    if ((awaiting_.isEmpty() && pendingRebind_.isEmpty()) || !c)
        return;
    if (!awaiting_.isEmpty()) {
        for (const DownloadTask& local : c->localTasks()) {
            if (isBound(local.id()))
                continue;
            auto it = awaiting_.find(local.url());
            if (it == awaiting_.end())
                continue;
            QList<Awaiting>& list = *it;
            for (qsizetype i = 0; i < list.size(); ++i) {
                // This row existed before the dispatch, so it cannot be the download made for it.
                if (list[i].known.contains(local.id()))
                    continue;
                // The oldest fitting request gets the row, and the loop ends so that one row
                // serves one task. If A and B wait for the same URL, the first new row goes to A
                // and the next to B.
                bind(local.id(), list[i].remoteId);
                list.removeAt(i);
                break;
            }
            if (list.isEmpty())
                awaiting_.erase(it);
        }
    }
    if (!pendingRebind_.isEmpty())
        rebindPendingLocalTasks();
}

// Bindings live in memory only, so after a new start the cloud may still list running tasks of
// this device with no local partner. This collects them and tries to find their downloads.
void RemoteTaskService::refreshPendingRebind() {
    const QString selfId = DeviceIdentity::instance().deviceId();
    QSet<QString> bound;
    for (const auto& b : bindings_)
        bound.insert(b.second);
    pendingRebind_.clear();
    for (const QString& id : order_) {
        const RemoteTask& task = table_[id];
        // Pending tasks are left to acceptDispatch, and finished ones have nothing more to report.
        const bool live = task.status == RemoteTaskStatus::accepted ||
                          task.status == RemoteTaskStatus::downloading ||
                          task.status == RemoteTaskStatus::paused;
        if (task.toDevice == selfId && live && !bound.contains(id))
            pendingRebind_.insert(id);
    }
    // Counts of tasks that no longer wait are dropped, so a task that waits again later starts
    // from zero.
    for (auto it = rebindTries_.begin(); it != rebindTries_.end();) {
        if (pendingRebind_.contains(it.key()))
            ++it;
        else
            it = rebindTries_.erase(it);
    }
    if (!pendingRebind_.isEmpty())
        rebindPendingLocalTasks();
}

void RemoteTaskService::rebindPendingLocalTasks() {
    DownloadController* c = controller();
    if (pendingRebind_.isEmpty() || !c)
        return;
    const QList<DownloadTask> locals = c->localTasks();
    // An empty list costs no try; otherwise tasks could use up their tries before any local row is
    // there.
    if (locals.isEmpty())
        return;
    // One local download may stand for one remote task only. Rows bound earlier are excluded, and
    // winners of this pass are added below.
    QSet<QString> taken;
    for (const auto& b : bindings_)
        taken.insert(b.first);
    QStringList done;
    for (const QString& remoteId : pendingRebind_) {
        const auto it = table_.constFind(remoteId);
        if (it == table_.constEnd()) {
            done.append(remoteId);
            continue;
        }
        const QString dir = effectiveSaveDir(*it);
        const QString name = safeTaskFileName(it->fileName);
        const DownloadTask* winner = nullptr;
        int best = 0;
        for (const DownloadTask& local : locals) {
            if (taken.contains(local.id()) || local.url() != it->url)
                continue;
            // The URL has to match; name and folder add one point each. A row with the right name
            // in another folder scores 1 and loses to one with both, which scores 2. The URL alone
            // scores 0 and never wins, since a winner must beat 0. On a tie the first row stays.
            const int score = (local.fileName() == name ? 1 : 0) + (local.saveDir() == dir ? 1 : 0);
            if (score > best) {
                best = score;
                winner = &local;
            }
        }
        if (winner) {
            bind(winner->id(), remoteId);
            taken.insert(winner->id());
            // Ids are removed after the loop, because erasing from the set while iterating over it
            // would break the iteration.
            done.append(remoteId);
        } else if (++rebindTries_[remoteId] >= kMaxRebindTries) {
            done.append(remoteId);
        }
    }
    for (const QString& id : done) {
        pendingRebind_.remove(id);
        rebindTries_.remove(id);
    }
}

void RemoteTaskService::reportTick() {
    // A round waits for answers and can outlast a tick, so the flag lets only one run at a time.
    if (reporting_ || bindings_.isEmpty() || !controller())
        return;
    reporting_ = true;
    QHash<QString, DownloadTask> locals;
    for (const DownloadTask& task : controller()->localTasks())
        locals.insert(task.id(), task);
    // The round works on copies of the bindings and local tasks, so unbinding a pair on the way
    // does not disturb it.
    reportBinding(bindings_, std::move(locals), {});
}

// Handles the first binding and calls itself with the rest, so status reports go out one after
// another. Progress is gathered along the way and sent by finishTick.
void RemoteTaskService::reportBinding(QList<QPair<QString, QString>> rest,
                                      QHash<QString, DownloadTask> locals,
                                      QList<ProgressReport> progress) {
    if (rest.isEmpty())
        return finishTick(progress);
    // Named copies: the lambdas below capture them (clang before 16 cannot capture bindings).
    const QPair<QString, QString> binding = rest.takeFirst();
    const QString localId = binding.first;
    const QString remoteId = binding.second;
    QPointer<RemoteTaskService> self(this);
    const quint64 generation = generation_;
    // Copies the progress as it is now, before this binding adds to it. It serves only the missing
    // case, where nothing is added.
    auto next = [self, generation, rest, locals, progress] {
        if (self && generation == self->generation_)
            self->reportBinding(rest, locals, progress);
    };
    const auto found = locals.constFind(localId);
    if (found == locals.constEnd())
        return handleMissingLocal(localId, remoteId, next);
    // Seen again, so counting starts over: only ticks missed in a row add up.
    missing_.remove(localId);
    const DownloadTask& local = *found;
    if (local.status() == TaskStatus::downloading) {
        // 50 of 200 bytes give 0.25. An unknown size gives 0 and avoids dividing by it.
        const double fraction =
            local.totalBytes() > 0 ? double(local.downloadedBytes()) / local.totalBytes() : 0;
        progress.append({remoteId, local.downloadedBytes(), local.speed(), fraction});
    }
    const RemoteTaskStatus status = reportedStatus(local.status());
    const QString text = wire(status);
    // A status is sent only when it differs from the last one that was acknowledged; progress
    // above is gathered regardless.
    if (lastReported_.value(remoteId) == text)
        return reportBinding(rest, locals, progress);
    reportStatus(remoteId, status,
                 local.totalBytes() > 0 ? std::optional<qint64>(local.totalBytes()) : std::nullopt,
                 local.fileName(),
                 local.status() == TaskStatus::error ? local.errorMessage() : QString(),
                 [self, generation, localId, remoteId, text, rest, locals, progress](Outcome o) {
                     if (!self || generation != self->generation_)
                         return;
                     self->applyOutcome(o, localId, remoteId, text);
                     self->reportBinding(rest, locals, progress);
                 });
}

// The progress of all bindings goes out in one request. The flag is cleared after a failure too,
// since the next tick sends newer numbers anyway.
void RemoteTaskService::finishTick(const QList<ProgressReport>& progress) {
    if (progress.isEmpty()) {
        reporting_ = false;
        return;
    }
    QPointer<RemoteTaskService> self(this);
    const quint64 generation = generation_;
    client_.reportProgress(progress, [self, generation](CloudResult<Nothing> result) {
        if (!self || generation != self->generation_)
            return;
        if (!result.ok())
            logError(kTag, QStringLiteral("reportProgress failed"), cloudErrorText(result.error));
        self->reporting_ = false;
    });
}

void RemoteTaskService::handleMissingLocal(const QString& localId, const QString& remoteId,
                                           std::function<void()> next) {
    const int count = ++missing_[localId];
    // The row may be absent for a moment, so failure is reported only from kMissingTicks on, and
    // not again once acknowledged.
    if (count < kMissingTicks || lastReported_.value(remoteId) == QLatin1String("failed"))
        return next();
    QPointer<RemoteTaskService> self(this);
    const quint64 generation = generation_;
    reportStatus(remoteId, RemoteTaskStatus::failed, std::nullopt, QString(),
                 QStringLiteral("local task no longer exists on the executing device"),
                 [self, generation, localId, remoteId, next](Outcome o) {
                     if (!self || generation != self->generation_)
                         return;
                     self->applyOutcome(o, localId, remoteId, QStringLiteral("failed"));
                     next();
                 });
}

void RemoteTaskService::reportStatus(const QString& remoteId, RemoteTaskStatus status,
                                     std::optional<qint64> totalBytes, const QString& fileName,
                                     const QString& error, std::function<void(Outcome)> done) {
    client_.reportTaskStatus(
        remoteId, status, totalBytes, fileName, error,
        [remoteId, done](CloudResult<Nothing> result) {
            if (result.ok())
                return done(Outcome::ok);
            const std::optional<CloudApiException> api = cloudApiError(result.error);
            // These answers would not change by asking again: the task is unknown, its state
            // conflicts, or it belongs to another device. Other codes under 409 and 403, and
            // errors without an API answer, are tried again.
            const bool fatal =
                api && (api->statusCode() == 404 ||
                        (api->statusCode() == 409 && api->code() == "task_state_conflict") ||
                        (api->statusCode() == 403 && api->code() == "task_device_mismatch"));
            if (fatal) {
                logError(kTag,
                         QStringLiteral("reportTaskStatus fatal (") + api->code() +
                             QStringLiteral("): ") + remoteId,
                         api->toString());
                return done(Outcome::fatal);
            }
            logError(kTag, QStringLiteral("reportTaskStatus failed: ") + remoteId,
                     cloudErrorText(result.error));
            done(Outcome::retry);
        });
}

void RemoteTaskService::applyOutcome(Outcome outcome, const QString& localId,
                                     const QString& remoteId, const QString& status) {
    switch (outcome) {
        case Outcome::ok:
            lastReported_.insert(remoteId, status);
            // After a final status nothing is left to report, so the pair is dropped from later
            // rounds.
            if (isFinal(status))
                unbind(localId, remoteId);
            break;
        // lastReported_ stays as it was, so the next tick still sees a difference and sends the
        // status again.
        case Outcome::retry:
            break;
        // Only the reporting ends; the local download itself is not touched.
        case Outcome::fatal:
            unbind(localId, remoteId);
            break;
    }
}

void RemoteTaskService::applyCommand(const Json& event) {
    auto textOf = [&event](const char* key) -> QString {
        const auto it = event.find(key);
        return it != event.end() && it->is_string() ? QString::fromStdString(it->get<std::string>())
                                                    : QString();
    };
    QString remoteId = textOf("taskId");
    // The id may stand under either key; "id" is used when "taskId" is missing or empty.
    if (remoteId.isEmpty())
        remoteId = textOf("id");
    const QString action = textOf("action");
    if (remoteId.isEmpty() || action.isEmpty())
        return;
    QString localId;
    for (const auto& binding : bindings_) {
        if (binding.second == remoteId) {
            localId = binding.first;
            break;
        }
    }
    DownloadController* c = controller();
    // A task not bound to a local row yet cannot be steered, and the command is dropped.
    if (localId.isEmpty() || !c)
        return;
    // No answer is sent from here: the next report round picks up the changed local status. An
    // unknown action does nothing.
    if (action == QLatin1String("pause"))
        c->pauseTask(localId);
    else if (action == QLatin1String("resume"))
        c->resumeTask(localId);
    else if (action == QLatin1String("cancel"))
        c->cancelTask(localId);
}

}  // namespace velmora
