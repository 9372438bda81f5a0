/*
 * Answers the local API's requests by reading the engine's task service and by sending that
 * service and the system service the messages that change something. Reads copy tasks and queues
 * into plain API structures. An addition passes a chain of checks, and the first one that fails
 * ends it with a reason before anything is created. Pausing, resuming and removing one download
 * look it up by id first and then share one control message, while the batch forms gather ids and
 * send a single message. The object keeps no state but the engine reference, which must outlive
 * it.
 */
#include "server/task_api.h"

#include "base/link_rules.h"
#include "bindings/messages.h"
#include "engine.h"
#include "file_names.h"
#include "system/system_service.h"
#include "tasks/tasks.h"

#include <QDir>
#include <QFileInfo>

#include <cstdlib>

namespace velmora::engine {

namespace {

using bindings::WireTaskStatus;

// The upper bound that add checks. The refusal text there spells out the same number, so the two
// have to change together.
constexpr qint64 kMaxSegments = 256;

// The path with symbolic links resolved as far as it exists; the rest is kept as written.
QString resolvedPath(const QString& path) {
    // Cuts names off the end until what is left exists, collecting them in rest, because realpath
    // fails on a path that is not there yet. With /home/u linked to /data/u and no folder new in
    // it, /home/u/new/a ends as existing /home/u and rest /new/a, which gives /data/u/new/a.
    QString existing = QDir::cleanPath(path);
    QString rest;
    while (!existing.isEmpty() && existing != QLatin1StringView("/") &&
           !QFileInfo::exists(existing)) {
        const qsizetype slash = existing.lastIndexOf(u'/');
        rest = existing.mid(slash) + rest;
        existing = slash <= 0 ? QStringLiteral("/") : existing.left(slash);
    }
    char* real = ::realpath(existing.toLocal8Bit().constData(), nullptr);
    if (!real)
        return QDir::cleanPath(path);
    QString out = QString::fromLocal8Bit(real);
    std::free(real);
    // If only the root existed, out + rest begins with two slashes, as in //x; cleanPath makes
    // that /x, so that prefix checks work on it.
    return QDir::cleanPath(out + rest);
}

// Both paths must be cleaned already. The added slash keeps neighbours apart: /data/dl2 starts
// with /data/dl but not with /data/dl/, so it is outside. The root folder needs its own case, as
// its prefix would be //, which no cleaned path starts with.
bool isWithin(const QString& path, const QString& root) {
    if (root == QLatin1StringView("/"))
        return true;
    return path == root || path.startsWith(root + u'/');
}

// Line breaks are among the refused codes: one in a header value could begin another header line
// in the outgoing request.
bool hasControl(const QString& text) {
    return std::any_of(text.begin(), text.end(),
                       [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7f; });
}

// The characters HTTP permits in a header name. Empty text is refused first, since all_of is true
// for an empty range, and the limit of 0x80 shuts out letters beyond ASCII, which isLetterOrNumber
// accepts.
bool isHeaderName(const QString& name) {
    if (name.isEmpty())
        return false;
    return std::all_of(name.begin(), name.end(), [](QChar c) {
        return (c.isLetterOrNumber() && c.unicode() < 0x80) ||
               QStringView(u"!#$%&'*+-.^_`|~").contains(c);
    });
}

ApiTask apiTaskOf(const Task& task, const bindings::TaskProgress& progress) {
    ApiTask t;
    t.id = task.id;
    t.url = task.url;
    t.fileName = task.fileName;
    t.saveDir = task.saveDir;
    t.error = task.error;
    t.queueId = task.queueId;
    t.status = task.status;
    t.downloaded = task.downloaded;
    t.total = task.total;
    t.speed = progress.speed;
    t.uploaded = progress.uploadedBytes;
    t.uploadSpeed = progress.uploadSpeedBps;
    // Only an active task gets a connection count: its unfinished parts, but at least 1. With 8
    // parts of which 3 are complete it is 5; with no parts listed yet it is 1.
    if (task.isActive()) {
        t.connections =
            std::max<qint64>(1, std::count_if(task.parts.begin(), task.parts.end(),
                                              [](const Segment& s) { return !s.complete(); }));
    }
    t.createdAt = task.createdAt;
    t.completedAt = task.completedAt;
    return t;
}

}  // namespace

QString ApiTask::path() const {
    return fileName.isEmpty() ? saveDir : joinPath(saveDir, fileName);
}

QString statusName(WireTaskStatus status) {
    switch (status) {
        case WireTaskStatus::pending:
            return QStringLiteral("pending");
        case WireTaskStatus::downloading:
            return QStringLiteral("downloading");
        case WireTaskStatus::paused:
            return QStringLiteral("paused");
        case WireTaskStatus::completed:
            return QStringLiteral("completed");
        case WireTaskStatus::error:
            return QStringLiteral("error");
        case WireTaskStatus::preparing:
            return QStringLiteral("preparing");
    }
    return QStringLiteral("pending");
}

// This test and the two after it split the six statuses into groups that do not overlap. stats
// counts what is neither active nor waiting as stopped, so a new status needs a group here.
bool isActiveStatus(WireTaskStatus s) {
    return s == WireTaskStatus::downloading || s == WireTaskStatus::preparing;
}
bool isWaitingStatus(WireTaskStatus s) {
    return s == WireTaskStatus::pending || s == WireTaskStatus::paused;
}
bool isStoppedStatus(WireTaskStatus s) {
    return s == WireTaskStatus::completed || s == WireTaskStatus::error;
}

bool isAllowedSaveDir(const QString& dir, const QStringList& roots) {
    if (!dir.startsWith(u'/') || hasControl(dir))
        return false;
    const QString path = resolvedPath(dir);
    for (const QString& root : roots) {
        // Blank and relative roots are passed over, so they allow nothing. With the root /data/dl,
        // the request /data/dl/../x resolves to /data/x and is refused.
        if (root.trimmed().startsWith(u'/') && isWithin(path, resolvedPath(root.trimmed())))
            return true;
    }
    return false;
}

QStringList TaskApi::saveRoots() const {
    QStringList roots{engine_.config().effectiveDefaultSaveDir()};
    // Parsed without exceptions: text that is not JSON gives a discarded value, which is no array,
    // so unreadable categories add no folder and the other roots still count.
    const Json categories = Json::parse(
        engine_.config().text(QStringLiteral("custom_categories")).toStdString(), nullptr, false);
    if (categories.is_array()) {
        for (const Json& category : categories) {
            if (category.is_object()) {
                const QString dir = jsonString(category, "saveDir").trimmed();
                if (!dir.isEmpty())
                    roots.append(dir);
            }
        }
    }
    for (const Queue& queue : engine_.tasks().queues()) {
        if (!queue.defaultSaveDir.trimmed().isEmpty())
            roots.append(queue.defaultSaveDir.trimmed());
    }
    return roots;
}

std::vector<ApiTask> TaskApi::tasks() const {
    const TaskService& service = engine_.tasks();
    std::vector<ApiTask> out;
    out.reserve(service.all().size());
    for (const Task& task : service.all())
        out.push_back(apiTaskOf(task, service.progressOf(task)));
    return out;
}

std::optional<ApiTask> TaskApi::task(const QString& id) const {
    const Task* task = engine_.tasks().find(id);
    if (!task)
        return std::nullopt;
    return apiTaskOf(*task, engine_.tasks().progressOf(*task));
}

ApiOutcome TaskApi::add(const ApiAddition& a) {
    // The checks and the message use the trimmed link, so a line break copied along at its end is
    // no error, while one inside it is.
    const QString url = a.url.trimmed();
    if (url.isEmpty())
        return ApiOutcome::failure(ApiError::badRequest, QStringLiteral("a url is required"));
    if (url.size() > kMaxLinkLength || hasControl(url))
        return ApiOutcome::failure(ApiError::badRequest, QStringLiteral("the url is not valid"));
    if (!a.fileName.isEmpty() && !isAcceptableFileName(a.fileName)) {
        return ApiOutcome::failure(ApiError::badRequest,
                                   QStringLiteral("the file name is not accepted"));
    }
    if (!a.saveDir.isEmpty() && !isAllowedSaveDir(a.saveDir, saveRoots())) {
        return ApiOutcome::failure(
            ApiError::badRequest,
            QStringLiteral("the save folder must be the download folder, a category or queue "
                           "folder, or a folder below one of them"));
    }
    if (!a.queueId.isEmpty() &&
        std::none_of(engine_.tasks().queues().begin(), engine_.tasks().queues().end(),
                     [&](const Queue& q) { return q.id == a.queueId; })) {
        return ApiOutcome::failure(ApiError::badRequest, QStringLiteral("no such queue"));
    }
    if (a.segments < 0 || a.segments > kMaxSegments) {
        return ApiOutcome::failure(ApiError::badRequest,
                                   QStringLiteral("segments must be from 1 to 256"));
    }
    for (const auto& [name, value] : a.headers) {
        if (!isHeaderName(name) || hasControl(value)) {
            return ApiOutcome::failure(ApiError::badRequest,
                                       QStringLiteral("a header is not valid"));
        }
    }
    bindings::CreateTask create{};
    create.url = url;
    create.saveDir = a.saveDir;
    create.fileName = a.fileName;
    create.segments = a.segments;
    create.queueId = a.queueId;
    create.extraHeaders = a.headers;
    const QString id = engine_.tasks().create(create);
    if (id.isEmpty())
        return ApiOutcome::failure(ApiError::conflict, QStringLiteral("already a task"));
    return ApiOutcome::success(id);
}

void TaskApi::control(const QString& id, bindings::TaskAction action) {
    engine_.tasks().handle(bindings::ControlTask{id, bindings::wireCode(action)});
}

ApiOutcome TaskApi::pause(const QString& id) {
    const Task* task = engine_.tasks().find(id);
    if (!task)
        return ApiOutcome::failure(ApiError::notFound, QStringLiteral("no such download"));
    if (isStoppedStatus(task->status)) {
        return ApiOutcome::failure(ApiError::conflict,
                                   QStringLiteral("the download cannot be paused now"));
    }
    // A download that is paused already counts as success without a message, so the request can be
    // repeated. Pending, preparing and downloading ones are sent the pause.
    if (task->status != WireTaskStatus::paused)
        control(id, bindings::TaskAction::pause);
    return ApiOutcome::success(id);
}

ApiOutcome TaskApi::resume(const QString& id) {
    const Task* task = engine_.tasks().find(id);
    if (!task)
        return ApiOutcome::failure(ApiError::notFound, QStringLiteral("no such download"));
    if (task->status == WireTaskStatus::completed) {
        return ApiOutcome::failure(ApiError::conflict,
                                   QStringLiteral("the download is complete already"));
    }
    // A failed download can be resumed as well as a paused one. Pending and active ones need no
    // message, and the caller is told of success.
    if (task->status == WireTaskStatus::paused || task->status == WireTaskStatus::error)
        control(id, bindings::TaskAction::resume);
    return ApiOutcome::success(id);
}

ApiOutcome TaskApi::remove(const QString& id, bool deleteFile) {
    if (!engine_.tasks().find(id))
        return ApiOutcome::failure(ApiError::notFound, QStringLiteral("no such download"));
    control(id, deleteFile ? bindings::TaskAction::deleteWithFiles
                           : bindings::TaskAction::deleteKeepFiles);
    return ApiOutcome::success(id);
}

void TaskApi::pauseAll() {
    bindings::BatchControlTask batch{};
    batch.action = bindings::wireCode(bindings::TaskAction::pause);
    for (const Task& t : engine_.tasks().all()) {
        // Ids are collected first and sent in one message after the loop, so the task list is not
        // changed by it while being walked. Paused and stopped tasks are left out.
        if (isActiveStatus(t.status) || t.status == WireTaskStatus::pending)
            batch.taskIds.append(t.id);
    }
    if (!batch.taskIds.isEmpty())
        engine_.tasks().handle(batch);
}

void TaskApi::resumeAll() {
    bindings::BatchControlTask batch{};
    batch.action = bindings::wireCode(bindings::TaskAction::resume);
    for (const Task& t : engine_.tasks().all()) {
        // Failed tasks are not included, although resume accepts one by its id.
        if (t.status == WireTaskStatus::paused)
            batch.taskIds.append(t.id);
    }
    if (!batch.taskIds.isEmpty())
        engine_.tasks().handle(batch);
}

std::vector<ApiQueue> TaskApi::queues() const {
    std::vector<ApiQueue> out;
    for (const Queue& q : engine_.tasks().queues())
        out.push_back({q.id, q.name, q.running, q.maxConcurrent, q.defaultSaveDir});
    return out;
}

ApiStats TaskApi::stats() const {
    ApiStats s;
    const TaskService& service = engine_.tasks();
    for (const Task& task : service.all()) {
        if (isActiveStatus(task.status)) {
            ++s.active;
            const auto p = service.progressOf(task);
            s.downloadSpeed += p.speed;
            s.uploadSpeed += p.uploadSpeedBps;
        } else if (isWaitingStatus(task.status)) {
            ++s.waiting;
        } else {
            ++s.stopped;
            // A completed task can still be uploading, so its rate joins the total: an active task
            // sending 100 and a completed one sending 50 give an uploadSpeed of 150, with active 1
            // and stopped 1.
            if (task.status == WireTaskStatus::completed)
                s.uploadSpeed += service.progressOf(task).uploadSpeedBps;
        }
    }
    s.downloadLimit = engine_.config().whole(QStringLiteral("speed_limit_bytes"));
    s.uploadLimit = engine_.config().whole(QStringLiteral("upload_limit_bytes"));
    return s;
}

void TaskApi::setSpeedLimits(std::optional<qint64> download, std::optional<qint64> upload) {
    // The same configuration change as the settings make; the client hears it at once.
    if (download) {
        engine_.system().handle(bindings::SaveConfig{
            QStringLiteral("speed_limit_bytes"), QString::number(std::max<qint64>(0, *download))});
    }
    if (upload) {
        engine_.system().handle(bindings::SaveConfig{
            QStringLiteral("upload_limit_bytes"), QString::number(std::max<qint64>(0, *upload))});
    }
    // Sent once, after both changes, so that the answer can hold both new limits.
    engine_.system().handle(bindings::RequestConfig{});
}

QString TaskApi::version() const {
    return QStringLiteral(VELMORA_ENGINE_VERSION);
}

}  // namespace velmora::engine
