/*
 * Keeps the list of downloads and takes each task from its creation to a file in place. A new task
 * waits for sendTaskList, schedule picks it when its queue and the limits have room, and
 * startTransfer runs it; onProbed, onCheckpoint and onEnded bring its results back. Completed data
 * goes through journalFinish, a save of the list, continueFinishing, the checksum and moveFinished
 * to finalizeCompleted. Callbacks hop to the engine thread with a task id, and those of a transfer
 * also carry a generation that must match running_. Changes set dirty_, and saveIfDirty writes the
 * list and then runs what waited in afterSave_.
 */
#include "tasks/tasks.h"

#include "base/link_rules.h"
#include "bt/bt_tasks.h"
#include "ed2k/ed2k_service.h"
#include "engine.h"
#include "file_names.h"
#include "hls/hls_task.h"
#include "http/conn_caps.h"
#include "http/part_file.h"
#include "http/transfer.h"
#include "ids.h"
#include "plugins/plugins.h"
#include "store/credentials.h"
#include "store/state_saves.h"
#include "velmora/secret_query_names.h"
#include "webhooks/webhooks.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSet>
#include <QUrl>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

namespace velmora::engine {

namespace {

constexpr auto kTasksFile = "engine_tasks.json";
constexpr auto kQueuesFile = "engine_queues.json";

// Where a file of version 2 or older had a task's login password and its whole links.
QString oldPasswordKey(const QString& taskId) {
    return QStringLiteral("task.httpPassword.") + taskId;
}
QString oldLinksKey(const QString& taskId) {
    return QStringLiteral("task.links.") + taskId;
}

// Whether a link of such a file may have left secrets in the task's links item: the writer
// kept "user@" without the password and secret query names without their values.
bool mayMissSecrets(const std::string& link) {
    const size_t scheme = link.find("://");
    if (scheme == std::string::npos || scheme == 0)
        return false;
    // The authority ends at the first slash, question mark or hash, so an "@" further on in the
    // path does not count. With none of these the end is npos and substr simply takes the rest of
    // the link.
    const size_t authorityEnd = link.find_first_of("/?#", scheme + 3);
    if (link.substr(scheme + 3, authorityEnd - scheme - 3).find('@') != std::string::npos)
        return true;
    const size_t question = link.find('?');
    if (question == std::string::npos)
        return false;
    // The query without its fragment; with no "#" the huge count is cut to the end of the link.
    const std::string query = link.substr(question + 1, link.find('#', question) - question - 1);
    size_t from = 0;
    while (from <= query.size()) {
        const size_t end = std::min(query.find('&', from), query.size());
        const std::string part = query.substr(from, end - from);
        // Matches a part that is a name followed by "=" and nothing else. For "a=1&b=" the part
        // "a=1" has its value and is passed over, while "b=" counts if b is a secret name. The
        // search then starts past the query's end and the loop stops.
        if (part.size() > 1 && part.back() == '=' &&
            isSecretQueryName(std::string_view(part).substr(0, part.size() - 1)))
            return true;
        from = end + 1;
    }
    return false;
}

// True when a link in the record looks cut, either in a link member of the task or somewhere in
// its job state. takeUpOldSecrets uses it to ask the credential store only for tasks that need it.
bool recordMayMissSecrets(const Json& record) {
    for (const char* name : taskSecretMembers().links) {
        if (const auto it = record.find(name);
            it != record.end() && it->is_string() && mayMissSecrets(it->get<std::string>()))
            return true;
    }
    const auto job = record.find("job");
    if (job == record.end() || !job->is_object() || job->empty())
        return false;
    // Flattening turns the nested job state into a plain list of leaf values, so links at
    // different depths are tested in one loop.
    for (const auto& [pointer, value] : job->flatten().items()) {
        if (value.is_string() && mayMissSecrets(value.get<std::string>()))
            return true;
    }
    return false;
}

// What the items of an older file hold: taken out of the records written in its form.
const SecretMembers& oldItemMembers() {
    // The password is the one plain value listed here, since the older items hold nothing else
    // besides links. Other secret values therefore stay in a record written this way instead of
    // getting lost.
    static const SecretMembers members{.links = taskSecretMembers().links,
                                       .values = {"httpPassword"},
                                       .nestedLinks = taskSecretMembers().nestedLinks};
    return members;
}

qint64 nowSecs() {
    return QDateTime::currentSecsSinceEpoch();
}

qint64 sumDownloaded(const std::vector<Segment>& parts) {
    qint64 sum = 0;
    for (const Segment& p : parts)
        sum += p.downloaded;
    return sum;
}

// A header line the request can carry, or nothing for a name or value that could smuggle in
// other headers.
std::optional<std::string> headerLine(const QString& name, const QString& value) {
    return requestHeaderLine(name.toStdString(), value.toStdString());
}

// Checksums are "algorithm:hex" or plain hex whose length names the algorithm.
std::optional<std::pair<QCryptographicHash::Algorithm, QByteArray>> parseChecksum(
    const QString& text) {
    QString algo;
    QString hex = text.trimmed();
    // A colon at the very start names no algorithm, so the text is then kept whole. "SHA-256:
    // AB12" becomes the algorithm "sha256" and the hex "ab12"; lower case is needed because the
    // result is compared with the output of toHex.
    if (const qsizetype colon = hex.indexOf(u':'); colon > 0) {
        algo = hex.left(colon).trimmed().toLower().remove(u'-');
        hex = hex.mid(colon + 1).trimmed();
    }
    hex = hex.toLower();
    if (algo.isEmpty()) {
        // Two hex digits stand for a byte, so 16 bytes of MD5 make 32 characters, 20 of SHA-1 make
        // 40, 32 of SHA-256 make 64 and 64 of SHA-512 make 128.
        switch (hex.size()) {
            case 32:
                algo = QStringLiteral("md5");
                break;
            case 40:
                algo = QStringLiteral("sha1");
                break;
            case 64:
                algo = QStringLiteral("sha256");
                break;
            case 128:
                algo = QStringLiteral("sha512");
                break;
            default:
                return std::nullopt;
        }
    }
    static const QHash<QString, QCryptographicHash::Algorithm> algorithms = {
        {QStringLiteral("md5"), QCryptographicHash::Md5},
        {QStringLiteral("sha1"), QCryptographicHash::Sha1},
        {QStringLiteral("sha256"), QCryptographicHash::Sha256},
        {QStringLiteral("sha512"), QCryptographicHash::Sha512},
    };
    // The length is not checked against an algorithm named in the text: "sha1:ab" is accepted here
    // and then simply matches no file.
    if (!algorithms.contains(algo))
        return std::nullopt;
    return std::make_pair(algorithms.value(algo), hex.toLatin1());
}

// The site key of a link: lower-case host, with ":port" for a port other than the default.
QString siteKey(const QString& url) {
    // Links other than HTTP and HTTPS, and links without a host, give an empty key, which the
    // callers take as "no site login".
    const QUrl u(url);
    const QString scheme = u.scheme().toLower();
    if (scheme != QLatin1StringView("http") && scheme != QLatin1StringView("https"))
        return {};
    const QString host = u.host().toLower();
    if (host.isEmpty())
        return {};
    const int port = u.port();
    const int defaultPort = scheme == QLatin1StringView("http") ? 80 : 443;
    // QUrl reports -1 for a link without a port. Port 443 on HTTPS gives the bare host, on HTTP it
    // gives "host:443". A host on its default ports therefore has one key for both schemes.
    return port < 0 || port == defaultPort ? host : host + u':' + QString::number(port);
}

}  // namespace

// Why this engine cannot fetch a link, or "" when it can.
QString unsupportedReason(const QString& url, bool torrentFile) {
    const auto coded = [](QStringView code, const char* english) {
        return bindings::codedError(code, {}, QString::fromLatin1(english));
    };
    // The callers that check an existing task pass whether its link is empty as torrentFile, so a
    // task without a link is refused right here.
    if (torrentFile)
        return coded(kBtUnsupported, "BitTorrent downloads are not supported by this engine");
    const QString lower = url.trimmed().toLower();
    if (lower.startsWith(QLatin1StringView("magnet:")) ||
        lower.startsWith(QLatin1StringView("torrent-file://"))) {
        return coded(kBtUnsupported, "BitTorrent downloads are not supported by this engine");
    }
    if (isEd2kLink(lower)) {
        // The parser gets the link as it was given, not the lower-case copy, and its own error
        // text becomes the reason.
        QString error;
        return parseEd2kFileLink(url, &error) ? QString() : error;
    }
    const QUrl parsed(url.trimmed());
    const QString scheme = parsed.scheme().toLower();
    if (scheme != QLatin1StringView("http") && scheme != QLatin1StringView("https") &&
        scheme != QLatin1StringView("ftp") && scheme != QLatin1StringView("ftps")) {
        return lower.isEmpty() ? coded(u"no_link", "The task has no link to download")
                               : coded(u"link_unsupported",
                                       "Links of this kind are not supported by this engine");
    }
    if (parsed.host().isEmpty())
        return coded(u"no_host", "The link has no server name");
    return {};
}

TaskService::TaskService(Engine& engine)
    : engine_(engine),
      tasksFile_(engine.dataDir(), kTasksFile),
      queuesFile_(engine.dataDir(), kQueuesFile),
      secrets_(engine.credentials(), QStringLiteral("tasks")),
      partOwner_(part_file::ownerOf(engine.dataDir())),
      routes_(engine.dataDir()),
      bt_(std::make_unique<BtTasks>(engine, *this)) {}

TaskService::~TaskService() {
    shutdown();
}

// ---- state ----------------------------------------------------------------------------------

void TaskService::load() {
    // The order of loading matters: queues come before tasks, because a task's queue id is checked
    // against them, and the clean-up, the limits, the unfinished moves and the first scheduling
    // round need both lists.
    routes_.load();
    const StateFile::Loaded queues = queuesFile_.load();
    engine_.reportLoad(queues);
    if (queues.json && (*queues.json)["queues"].is_array()) {
        for (const Json& j : (*queues.json)["queues"]) {
            if (!j.is_object())
                continue;
            Queue q = queueFromJson(j);
            // Queues without an id are dropped, and of two records with the same id the first one
            // stays.
            if (!q.id.isEmpty() && !findQueue(q.id))
                queues_.push_back(q);
        }
    }
    // The two built-in queues always exist: "main" runs, "later" waits to be started.
    auto builtIn = [&](const char* id, const char* name, qint64 order, bool running) {
        if (findQueue(QString::fromLatin1(id)))
            return;
        Queue q;
        q.id = QString::fromLatin1(id);
        q.name = QString::fromLatin1(name);
        q.sortOrder = order;
        q.running = running;
        // "main" goes to the front when it has to be made. Together the two calls below guarantee
        // that queues_ is not empty, which queueOf relies on when it falls back to the front.
        queues_.insert(order == 0 ? queues_.begin() : queues_.end(), q);
        queuesDirty_ = true;
    };
    builtIn("main", "Main", 0, true);
    builtIn("later", "Later", 1, false);

    StateFile::Loaded tasks = tasksFile_.load();
    engine_.reportLoad(tasks);
    const bool resume = engine_.config().flag(QStringLiteral("auto_resume_on_start"));
    std::vector<QString> finishing;
    if (tasks.json) {
        Json& root = *tasks.json;
        const int version = migrateTaskFile(root);
        // A list of an older version counts as changed, so that the next save writes it in the
        // current form.
        dirty_ = dirty_ || version < kTaskFileVersion;
        const QString trouble = secrets_.load();
        if (!trouble.isEmpty())
            engine_.log(QStringLiteral("the tasks' secrets could not be read: ") + trouble);
        // When the store cannot be read, an older list keeps its older form on disk. Otherwise the
        // next save would move secrets into a store that does not work and drop the old items that
        // still hold them.
        secretsInPlace_ = version < kTaskFileVersion && !trouble.isEmpty();
        if (root.contains("tasks") && root["tasks"].is_array()) {
            for (Json& j : root["tasks"]) {
                if (!j.is_object())
                    continue;
                const QString id = jsonString(j, "id");
                // This has to come before the record becomes a task: it puts the password and the
                // whole links from the older items back into the record.
                if (version < kTaskFileVersion)
                    takeUpOldSecrets(id, j);
                // Typed into the file by hand, or of an older version: written again without.
                dirty_ = dirty_ || StateSecrets::hasSecretsInPlace(j, taskSecretMembers());
                // A false result means that some secrets are missing. The reason is kept in
                // secretTrouble_, and startTransfer fails the task with it instead of sending a
                // request without its login.
                const bool whole = secrets_.join(id, j, taskSecretMembers());
                Task t = taskFromJson(j);
                if (t.id.isEmpty() || findTask(t.id))
                    continue;
                if (!whole)
                    secretTrouble_.insert(t.id, secrets_.trouble());
                if (version < kTaskFileVersion)
                    inPlaceTasks_.insert(t.id);
                if (!t.finishName.isEmpty() && !BtTasks::isBtTask(t)) {
                    // Stopped while its file moved into place: that ends first.
                    t.status = Status::downloading;
                    // Only noted for now. Finishing looks tasks up through findTask and compares
                    // names with other tasks, so it waits until the list is complete.
                    finishing.push_back(t.id);
                } else if (t.isActive()) {
                    // An active status in the file means that the last run ended in the middle of
                    // this download. The setting decides whether it starts again by itself or
                    // waits for the user.
                    t.status = resume ? Status::pending : Status::paused;
                }
                // The queue may have been deleted or lost. "main" exists at this point, so the
                // task ends up in a queue that can run it.
                if (!findQueue(t.queueId))
                    t.queueId = bindings::kMainQueueId.toString();
                tasks_.push_back(std::move(t));
            }
        }
        if (root.contains("groups") && root["groups"].is_array()) {
            for (const Json& j : root["groups"]) {
                if (j.is_object())
                    groups_.push_back(groupFromJson(j));
            }
        }
    }
    // Without a readable task list every part file would look like a leftover.
    if (tasks.error.empty())
        removeLeftoverPartFiles();
    bt_->afterLoad();
    applyLimits();
    // Runs before schedule, which counts finishing tasks as taken slots and can start those that
    // resumeFinishing has set back to pending.
    for (const QString& id : finishing)
        resumeFinishing(id);
    schedule();
}

void TaskService::removeLeftoverPartFiles() {
    // Looks in the folders that tasks, queues and the default setting name today. Part files
    // elsewhere are not found, and subfolders are not searched.
    QSet<QString> named;
    QSet<QString> folders = {defaultSaveDir()};
    for (const Task& t : tasks_) {
        if (!t.partPath.isEmpty())
            named.insert(t.partPath);
        folders.insert(t.saveDir);
    }
    for (const Queue& q : queues_)
        folders.insert(q.defaultSaveDir.trimmed());
    for (const QString& folder : std::as_const(folders)) {
        if (folder.isEmpty())
            continue;
        const QFileInfoList entries =
            QDir(folder).entryInfoList({QStringLiteral("*.part")}, QDir::Files | QDir::Hidden);
        for (const QFileInfo& entry : entries) {
            const QString path = entry.absoluteFilePath();
            // partPath may be spelled with the folder as the task has it, which can differ from
            // the absolute path. Both spellings are compared, so that a part file still in use is
            // not taken for a leftover.
            if (named.contains(path) || named.contains(joinPath(folder, entry.fileName())))
                continue;
            // Only files this engine made: tagged, and with the tag of this data folder.
            const auto tag = part_file::trailingTag(path.toStdString());
            if (!tag || !part_file::isOwnedBy(*tag, partOwner_))
                continue;
            if (::unlink(path.toUtf8().constData()) == 0)
                engine_.log(QStringLiteral("removed a part file that no task names: ") + path);
        }
    }
}

void TaskService::takeUpOldSecrets(const QString& id, Json& record) {
    // Three results are possible. A read error marks the task and keeps the list in its older
    // form. A value goes into the record and its key is noted, to be removed once a newer list is
    // saved. A missing item changes nothing.
    auto take = [&](const QString& key, const std::function<void(const QString&)>& apply) {
        const SecretRead old = engine_.credentials().fetch(key);
        if (!old.error.isEmpty()) {
            secretTrouble_.insert(id, old.error);
            secretsInPlace_ = true;
        } else if (old.value) {
            apply(*old.value);
            oldSecretItems_.insert(key);
        }
    };
    // The password item is asked for only when the task has a user name, because a password is not
    // used without one.
    if (!jsonString(record, "httpUser").isEmpty()) {
        take(oldPasswordKey(id),
             [&](const QString& password) { record["httpPassword"] = password.toStdString(); });
    }
    if (recordMayMissSecrets(record)) {
        // The same shape as the list's item: whole links by member, a job's by place.
        take(oldLinksKey(id), [&](const QString& links) {
            putSecrets(record, Json::parse(links.toStdString(), nullptr, false),
                       taskSecretMembers());
        });
    }
}

void TaskService::saveIfDirty() {
    if (dirty_) {
        // The text has to be built before secrets_.save(): while building it, taskFileText moves
        // the tasks' secrets out of the records and into secrets_.
        std::string text = taskFileText();
        // The secrets go first: the file then names only what the store holds.
        const QString error = secrets_.save();
        // The file is written all the same; the secrets serve this run and are written again
        // with the next save (said once, not on every save).
        if (!error.isEmpty() && error != secretSaveError_)
            engine_.log(QStringLiteral("the tasks' secrets could not be kept: ") + error);
        secretSaveError_ = error;
        // dirty_ is cleared only when the save reports success, so a failed one is tried again on
        // the next call.
        if (engine_.stateSaves().save(tasksFile_, std::move(text))) {
            dirty_ = false;
            // The older items are deleted only after a list was saved that no longer needs them.
            // While secretsInPlace_ is set the file still depends on them, so they stay.
            if (!secretsInPlace_) {
                for (const QString& key : std::as_const(oldSecretItems_))
                    engine_.credentials().remove(key);
                oldSecretItems_.clear();
            }
        }
    }
    // These calls rely on the list being on disk, so they wait while it is still dirty after a
    // failed save. They are also dropped once shutdown has begun.
    if (!dirty_ && !afterSave_.empty() && !shutDown_) {
        // What waited for the list to be on disk goes on; it may change the list again.
        std::vector<std::function<void()>> ready;
        // The list is swapped out first because a call may add to afterSave_, as moveFinished does
        // through journalFinish when a name was taken. Such an addition waits for the next save
        // instead of changing the vector in the middle of the loop.
        ready.swap(afterSave_);
        for (auto& fn : ready)
            fn();
    }
    if (queuesDirty_) {
        Json list = Json::array();
        for (const Queue& q : queues_)
            list.push_back(toJson(q));
        if (engine_.stateSaves().save(queuesFile_, {{"version", 1}, {"queues", std::move(list)}}))
            queuesDirty_ = false;
    }
}

// Puts the JSON together by hand, so that the stored text of unchanged tasks can be pasted in
// without serializing them again.
std::string TaskService::taskFileText() {
    // The list is written whole on every change, and every part-file record and finish waits
    // for it: a task that did not change since the last save keeps its text.
    const int version = secretsInPlace_ ? 2 : kTaskFileVersion;
    std::string text;
    // About as long as the last one: room for it at once instead of copies of a growing text.
    text.reserve(lastTaskFileSize_ + lastTaskFileSize_ / 8 + 4096);
    // The version tells the next load how to treat the records: with 2, it takes the older items
    // up again through takeUpOldSecrets.
    text += "{\"version\": " + std::to_string(version) + ", \"tasks\": [";
    for (const Task& t : tasks_) {
        SavedTask& saved = savedTasks_[t.id];
        // The headers' order is part of the task; their equality is not.
        if (!saved.text.empty() && saved.task == t &&
            saved.task.headers.entries() == t.headers.entries()) {
            text += saved.text;
        } else {
            // The whole task is kept next to its text, as the comparison above needs something to
            // detect the next change with.
            saved.task = t;
            Json record = toJson(t);
            // Only tasks read from an older file have items in the older form. A task made in this
            // run has none, so its secrets go to secrets_ even while the list keeps the older
            // version.
            if (secretsInPlace_ && inPlaceTasks_.contains(t.id))
                takeSecrets(record, oldItemMembers());  // the old items still hold them
            else
                secrets_.split(t.id, record, taskSecretMembers());
            saved.text = "\n" + record.dump();
            text += saved.text;
        }
        text += ',';
    }
    // Each record was followed by a comma, and JSON allows none after the last one. The check
    // matters: with no tasks the last character is the opening bracket.
    if (!tasks_.empty())
        text.pop_back();
    // By now each task has its entry, so a larger cache means that it still holds deleted tasks.
    // The set of ids is built only in that case.
    if (savedTasks_.size() > static_cast<qsizetype>(tasks_.size())) {
        QSet<QString> ids;
        for (const Task& t : tasks_)
            ids.insert(t.id);
        savedTasks_.removeIf([&](const auto& entry) { return !ids.contains(entry.key()); });
    }
    Json groups = Json::array();
    for (const Group& g : groups_)
        groups.push_back(toJson(g));
    text += "\n], \"groups\": ";
    text += groups.dump();
    text += "}\n";
    lastTaskFileSize_ = text.size();
    return text;
}

void TaskService::shutdown() {
    // What waits for a save is taken up by the next start (the journal of a finish), not now.
    shutDown_ = true;
    // All transfers are asked to stop before the first one is waited for, so their endings overlap
    // instead of adding up.
    for (auto& [id, running] : running_)
        running.transfer->requestStop();
    for (auto& [id, running] : running_) {
        running.transfer->join();
        // What the transfer wrote is synced; keep it for the next start.
        if (Task* task = findTask(id)) {
            // The counts are taken over only when the snapshot's tag is the one the task has.
            // Counts for another part file would make the next start skip bytes that this file
            // does not contain.
            const Transfer::Snapshot snap = running.transfer->snapshot();
            if (!snap.segments.empty() && !task->partPath.isEmpty() &&
                snap.partTag == task->partTag.toStdString()) {
                task->parts = snap.segments;
                task->downloaded = sumDownloaded(task->parts);
                markDirty();
            }
        }
    }
    // Calls that the transfers had still queued for the engine thread find no entry after this and
    // return without effect.
    running_.clear();
    if (bt_)
        bt_->shutdown();
}

// The pointer points into tasks_, so it must not be kept across a change of the list; later work
// looks the task up again by id.
Task* TaskService::findTask(const QString& id) {
    auto it = std::find_if(tasks_.begin(), tasks_.end(), [&](const Task& t) { return t.id == id; });
    return it == tasks_.end() ? nullptr : &*it;
}

const Task* TaskService::find(const QString& id) const {
    return const_cast<TaskService*>(this)->findTask(id);
}

// originUrl is compared too, so a task is still found by the link it was made with after a plugin
// has replaced its url.
bool TaskService::hasTaskFor(const QString& url) const {
    return std::any_of(tasks_.begin(), tasks_.end(),
                       [&](const Task& t) { return t.url == url || t.originUrl == url; });
}

Queue* TaskService::findQueue(const QString& id) {
    auto it =
        std::find_if(queues_.begin(), queues_.end(), [&](const Queue& q) { return q.id == id; });
    return it == queues_.end() ? nullptr : &*it;
}

// A task whose queue is gone is treated as part of the first queue. This needs at least one queue,
// which load makes sure of.
const Queue& TaskService::queueOf(const Task& task) const {
    auto it = std::find_if(queues_.begin(), queues_.end(),
                           [&](const Queue& q) { return q.id == task.queueId; });
    return it != queues_.end() ? *it : queues_.front();
}

QString TaskService::defaultSaveDir() const {
    return engine_.config().effectiveDefaultSaveDir();
}

// ---- creating -------------------------------------------------------------------------------

QString TaskService::createTask(const NewTask& spec) {
    Task task;
    task.id = newId();
    task.url = spec.url.trimmed();
    // A link above the cap is not kept: the task only says why, and cannot be started.
    const qsizetype linkLength = task.url.size();
    const bool linkTooLong = linkLength > kMaxLinkLength;
    if (linkTooLong)
        task.url.clear();
    // Copied after the check above, so a link that is too long is not kept here either.
    task.originUrl = task.url;
    // The queue asked for comes first, then the configured default, then "main". The last one
    // exists once load has run, and that is why queue is used below without a check.
    const Queue* queue = findQueue(spec.queueId);
    if (!queue)
        queue = findQueue(engine_.config().text(QStringLiteral("default_queue_id")));
    if (!queue)
        queue = findQueue(bindings::kMainQueueId.toString());
    task.queueId = queue->id;
    task.saveDir = spec.saveDir.trimmed();
    if (task.saveDir.isEmpty())
        task.saveDir = queue->defaultSaveDir.trimmed();
    if (task.saveDir.isEmpty())
        task.saveDir = defaultSaveDir();
    task.fileName = sanitizeFileName(spec.fileName);
    task.nameFromUser = !task.fileName.isEmpty();
    // A request above 256 is cut to 256. 0 is kept as it is and means that startTransfer uses the
    // default_segments setting.
    task.segments =
        std::clamp<qint64>(spec.segments > 0 ? spec.segments : queue->defaultSegments, 0, 256);
    task.cookies = spec.cookies;
    task.proxyUrl = spec.proxyUrl.trimmed();
    task.userAgent = spec.userAgent;
    task.checksum = spec.checksum.trimmed();
    task.referrer = spec.referrer;
    task.ignoreTls = spec.ignoreTls;
    task.headers = spec.headers;
    task.httpUser = spec.httpUser;
    task.httpPassword = spec.httpPassword;
    task.groupId = spec.groupId;
    task.rssSourceId = spec.rssSourceId;
    // -1 stands for an unknown size, so a missing hint and one of 0 both end up there.
    task.total = spec.sizeHint > 0 ? spec.sizeHint : -1;
    const QString audioScheme = QUrl(spec.audioUrl.trimmed()).scheme().toLower();
    // An audio link of another scheme or above the length limit is left out, and the task is made
    // without it.
    if ((audioScheme == QLatin1StringView("http") || audioScheme == QLatin1StringView("https")) &&
        spec.audioUrl.trimmed().size() <= kMaxLinkLength)
        task.job["audioUrl"] = spec.audioUrl.trimmed().toStdString();
    task.createdAt = nowSecs();
    // The task goes behind the last one of its own queue: with orders 3 and 7 it gets 8, and in an
    // empty queue 1.
    qint64 lastOrder = 0;
    for (const Task& t : tasks_) {
        if (t.queueId == task.queueId)
            lastOrder = std::max(lastOrder, t.queueOrder);
    }
    task.queueOrder = lastOrder + 1;
    if (!spec.httpPassword.isEmpty() && spec.saveSiteAuth && !spec.httpUser.isEmpty())
        rememberSiteAuth(task.url, spec.httpUser, spec.httpPassword);
    const QString unsupported = unsupportedReason(task.url, spec.torrentFile);
    // The order of the cases matters. A link that is too long was emptied above and must not reach
    // the other checks, and BitTorrent requests are prepared before the unsupported test, which
    // would refuse them.
    if (linkTooLong) {
        task.status = Status::error;
        task.error = bindings::codedError(
            u"link_too_long", {QString::number(linkLength), QString::number(kMaxLinkLength)},
            QStringLiteral("The link is too long: %1 characters, at most %2")
                .arg(linkLength)
                .arg(kMaxLinkLength));
    } else if (BtTasks::isBtRequest(spec)) {
        // The empty id tells the caller that no task was made; nothing has been added to the list
        // at this point.
        if (!bt_->prepare(task, spec))
            return {};  // a torrent that is a task already
    } else if (Ed2kService::isEd2kTask(task)) {
        engine_.ed2k().prepare(task, spec, tasks_);
    } else if (!unsupported.isEmpty()) {
        task.status = Status::error;
        task.error = unsupported;
    } else {
        task.status = spec.startPaused ? Status::paused : Status::pending;
    }
    tasks_.push_back(task);
    // Until sendTaskList has introduced the task, schedule does not start it and post stays silent
    // about it.
    unannounced_.insert(task.id);
    markDirty();
    engine_.webhooks().onTaskEvent(QStringLiteral("task.created"), task, queueOf(task));
    return task.id;
}

// Keeps one login per site key inside a single JSON setting. A new login replaces the one for the
// same site and leaves the other sites alone; a setting that is not a JSON object starts over as
// an empty one.
void TaskService::rememberSiteAuth(const QString& url, const QString& user,
                                   const QString& password) {
    const QString key = siteKey(url);
    if (key.isEmpty())
        return;
    const QString stored = engine_.config().text(QStringLiteral("site_auth_credentials"));
    // Parsing without exceptions gives a discarded value for bad text, which is not an object and
    // so takes the branch below.
    Json store = Json::parse(stored.toStdString(), nullptr, false);
    if (!store.is_object())
        store = Json::object();
    store[key.toStdString()] = {{"user", user.toStdString()}, {"pass", password.toStdString()}};
    engine_.config().set(QStringLiteral("site_auth_credentials"),
                         QString::fromStdString(store.dump()));
}

std::optional<std::pair<QString, QString>> TaskService::siteAuthFor(const QString& url) const {
    const QString key = siteKey(url);
    if (key.isEmpty())
        return std::nullopt;
    const Json store =
        Json::parse(engine_.config().text(QStringLiteral("site_auth_credentials")).toStdString(),
                    nullptr, false);
    if (!store.is_object())
        return std::nullopt;
    const auto it = store.find(key.toStdString());
    if (it == store.end() || !it->is_object())
        return std::nullopt;
    auto field = [&](const char* name) {
        const auto f = it->find(name);
        return f != it->end() && f->is_string() ? QString::fromStdString(f->get<std::string>())
                                                : QString();
    };
    // The user name decides whether there is a login. An empty password is returned as it is,
    // because some servers accept that.
    if (field("user").isEmpty())
        return std::nullopt;
    return std::make_pair(field("user"), field("pass"));
}

// ---- control --------------------------------------------------------------------------------

void TaskService::control(const QString& id, qint64 code, bool batch) {
    using bindings::TaskAction;
    const auto action = static_cast<TaskAction>(code);
    const bool deleting =
        action == TaskAction::deleteWithFiles || action == TaskAction::deleteKeepFiles;
    Task* task = findTask(id);
    if (!task) {
        // The client may still show it; confirm that it is gone.
        if (deleting) {
            bindings::TaskProgress gone;
            gone.taskId = id;
            gone.status = bindings::wireCode(Status::error);
            gone.errorMessage = bindings::kDeletedTaskMarker.toString();
            engine_.poster().post(gone);
        }
        return;
    }
    if (batch && !bindings::isBatchTaskAction(action))
        return;
    // The BitTorrent side goes first and returns true when it has dealt with the action; otherwise
    // the common handling below applies.
    if (BtTasks::isBtTask(*task) && bt_->control(*task, action))
        return;
    switch (action) {
        case TaskAction::pause:
            pause(*task);
            break;
        case TaskAction::resume:
            resume(*task);
            break;
        case TaskAction::cancel:
            cancel(*task);
            break;
        case TaskAction::deleteWithFiles:
            remove(id, true);
            break;
        case TaskAction::deleteKeepFiles:
            remove(id, false);
            break;
        case TaskAction::downloadAgain:
            restart(*task);
            break;
        default:
            engine_.log(QStringLiteral("unknown task action %1").arg(code));
            break;
    }
}

void TaskService::pause(Task& task, bool byBoost) {
    if (task.status != Status::pending && !task.isActive())
        return;
    // The status changes at once, but the entry in running_ stays until the transfer has really
    // ended and onEnded removes it. Until then the task still holds its slot.
    if (isRunning(task.id))
        stopTransfer(task.id, StopIntent::Pause);
    task.status = Status::paused;
    // Remembered so that endBoost can set just these tasks back to pending, not the ones the user
    // paused.
    if (byBoost)
        boostPaused_.append(task.id);
    markDirty();
    post(task);
    engine_.webhooks().onTaskEvent(QStringLiteral("task.paused"), task, queueOf(task));
}

void TaskService::resume(Task& task) {
    // Done before the status check: once the user has resumed a task, the end of a boost has no
    // more say over it.
    boostPaused_.removeAll(task.id);
    if (task.status != Status::paused && task.status != Status::error)
        return;
    // A task that could not run keeps its status and error instead of failing again in the next
    // round.
    if (BtTasks::isBtTask(task) ? !bt_->canRun(task)
                                : !unsupportedReason(task.url, task.url.isEmpty()).isEmpty()) {
        return;
    }
    task.status = Status::pending;
    task.error.clear();
    // Only a pause is turned around. A cancel or restart keeps its intent, because onEnded still
    // has to reset the progress for it.
    if (auto it = running_.find(task.id); it != running_.end()) {
        // Still winding down from a pause: it comes back through the queue.
        if (it->second.intent == StopIntent::Pause)
            it->second.intent = StopIntent::Requeue;
    }
    markDirty();
    post(task);
}

void TaskService::cancel(Task& task) {
    if (task.status == Status::completed)
        return;
    if (BtTasks::isBtTask(task))
        return bt_->cancel(task);
    task.status = Status::error;
    task.error = bindings::codedError(u"canceled", {}, QStringLiteral("Canceled"));
    // A running transfer may still write to its part file, so the reset waits for onEnded, which
    // does it for the Cancel intent. An idle task is reset right away.
    if (running_.count(task.id)) {
        stopTransfer(task.id, StopIntent::Cancel);
    } else {
        resetProgress(task);
    }
    markDirty();
    post(task);
}

void TaskService::restart(Task& task) {
    if (BtTasks::isBtTask(task)) {
        if (bt_->canRun(task))
            bt_->restart(task);
        return;
    }
    if (!unsupportedReason(task.url, task.url.isEmpty()).isEmpty())
        return;
    // The finished file of an earlier run stays where it is: finalizeCompleted cleared partPath,
    // so the reset has no file to delete. Unless overwriting is configured, the new download gets
    // a free name beside it.
    task.status = Status::pending;
    task.error.clear();
    task.completedAt = 0;
    task.fileMissing = false;
    if (running_.count(task.id)) {
        stopTransfer(task.id, StopIntent::Restart);
    } else {
        resetProgress(task);
    }
    markDirty();
    post(task);
}

void TaskService::resetProgress(Task& task) {
    // Takes the task back to the state before its first byte, while its link, headers, login and
    // queue stay. It must not run while a transfer still writes to the part file, which is why the
    // callers check running_ first.
    if (!task.partPath.isEmpty()) {
        ::unlink(task.partPath.toUtf8().constData());
        HlsJob::removeTrackFiles(task.partPath.toStdString());
    }
    task.partPath.clear();
    task.partTag.clear();
    task.finishName.clear();
    task.parts.clear();
    // The next start uses the task's own link again, not the address that the last probe or a
    // plugin gave.
    task.effectiveUrl.clear();
    task.validator.clear();
    task.lastModified.clear();
    task.rangesSupported = false;
    task.downloaded = 0;
    task.total = -1;
    task.job = freshJobState(task.job);
    // A name taken from the server is dropped so that the next probe can set it; one chosen by the
    // user or a plugin stays.
    if (!task.nameFromUser)
        task.fileName.clear();
    if (Ed2kService::isEd2kTask(task))
        engine_.ed2k().reset(task);
}

void TaskService::remove(const QString& id, bool deleteFiles) {
    auto it = std::find_if(tasks_.begin(), tasks_.end(), [&](const Task& t) { return t.id == id; });
    if (it == tasks_.end())
        return;
    // A copy, because the steps below still need the task's paths, group and status after it has
    // left the list.
    const Task task = *it;
    tasks_.erase(it);
    // The task is already gone from the list, so when the transfer ends, onEnded finds none and
    // merely frees the slot. Unlinking the part file meanwhile takes only its name away; a
    // transfer that has it open can still finish cleanly.
    if (running_.count(id))
        stopTransfer(id, StopIntent::Delete);
    // A part file is only ever the engine's; the finished file is the user's to keep.
    if (!task.partPath.isEmpty())
        ::unlink(task.partPath.toUtf8().constData());
    if (BtTasks::isBtTask(task)) {
        bt_->removed(task, deleteFiles);
    } else if (Ed2kService::isEd2kTask(task) && task.status != Status::completed) {
        engine_.ed2k().forget(task);
    } else if (deleteFiles && task.status == Status::completed && !task.fileName.isEmpty()) {
        ::unlink(task.filePath().toUtf8().constData());
    }
    secrets_.forget(id);
    secretTrouble_.remove(id);
    // Only items that were read for this task are in oldSecretItems_. They are removed here, since
    // their task will not be part of a later save.
    for (const QString& key : {oldPasswordKey(id), oldLinksKey(id)}) {
        if (oldSecretItems_.remove(key))
            engine_.credentials().remove(key);
    }
    boostPaused_.removeAll(id);
    markDirty();
    // The client learns of the deletion through a last progress message whose error text is the
    // deleted marker, the same one that control sends for an id it does not know.
    bindings::TaskProgress gone = toTaskProgress(task);
    gone.status = bindings::wireCode(Status::error);
    gone.errorMessage = bindings::kDeletedTaskMarker.toString();
    engine_.poster().post(gone);
    if (id == boostedId_)
        endBoost();
    // A group that lost its last task goes with it.
    if (!task.groupId.isEmpty() && std::none_of(tasks_.begin(), tasks_.end(), [&](const Task& t) {
            return t.groupId == task.groupId;
        })) {
        std::erase_if(groups_, [&](const Group& g) { return g.id == task.groupId; });
        postAllGroups();
    }
}

// Does not call schedule itself: startTransfer fails tasks from inside a scheduling round, and the
// callers outside of one, such as onEnded and failFinishing, schedule afterwards.
void TaskService::failTask(Task& task, const QString& error) {
    // The whole text for the day's log; the client shows its code in the user's language.
    engine_.log(QStringLiteral("task %1 failed: %2").arg(task.id, error));
    task.status = Status::error;
    task.error = error;
    markDirty();
    post(task);
    engine_.webhooks().onTaskEvent(QStringLiteral("task.failed"), task, queueOf(task));
    if (task.id == boostedId_)
        endBoost();
}

// ---- scheduling and transfers ---------------------------------------------------------------

void TaskService::schedule() {
    // While a task is boosted it is the only one that may start, even if slots are free. It also
    // passes over the limits and a stopped queue.
    if (!boostedId_.isEmpty()) {
        Task* boosted = findTask(boostedId_);
        if (boosted && boosted->status == Status::pending && !isRunning(boosted->id)) {
            startTransfer(*boosted);
        }
        postQueuePositions();
        return;
    }
    const qint64 maxTotal = engine_.config().whole(QStringLiteral("max_concurrent_tasks"));
    // Transfers, hook jobs, BitTorrent tasks and files moving into place count together against
    // the limit. With a limit of 3, two transfers and one finishing file leave no room.
    int total = static_cast<int>(running_.size()) + bt_->runningCount();
    std::vector<Task*> waiting;
    QHash<QString, int> finishingIn;  // a file moving into place still holds its slot
    for (Task& t : tasks_) {
        if (t.status == Status::pending && !isRunning(t.id) && queueOf(t).running &&
            !unannounced_.contains(t.id)) {
            // These pointers go into tasks_, so nothing started from this round may add or remove
            // tasks directly. That is one reason why such work is posted to the engine thread.
            waiting.push_back(&t);
        } else if (isFinishing(t)) {
            ++total;
            ++finishingIn[t.queueId];
        }
    }
    // Queues are served by their sortOrder, and tasks within a queue by queueOrder. The stable
    // sort keeps the list's order for equal values.
    std::stable_sort(waiting.begin(), waiting.end(), [&](const Task* a, const Task* b) {
        const Queue& qa = queueOf(*a);
        const Queue& qb = queueOf(*b);
        if (qa.sortOrder != qb.sortOrder)
            return qa.sortOrder < qb.sortOrder;
        return a->queueOrder < b->queueOrder;
    });
    for (Task* t : waiting) {
        // A limit of 0 means no limit.
        if (maxTotal > 0 && total >= maxTotal)
            break;
        const Queue& queue = queueOf(*t);
        if (queue.maxConcurrent > 0) {
            // Counted anew for each waiting task, because a start in this same loop adds to
            // running_. With a queue limit of 2, one transfer and one finishing file make the
            // queue full.
            int inQueue = bt_->runningCount(queue.id) + finishingIn.value(queue.id);
            for (const auto& [id, r] : running_) {
                const Task* other = find(id);
                if (other && other->queueId == queue.id)
                    ++inQueue;
            }
            // Only this queue is full, so the loop goes on: tasks of other queues may still have
            // room.
            if (inQueue >= queue.maxConcurrent)
                continue;
        }
        startTransfer(*t);
        ++total;
    }
    postQueuePositions();
}

bool TaskService::isRunning(const QString& id) const {
    return running_.count(id) || bt_->isRunning(id);
}

void TaskService::startTransfer(Task& task) {
    // The mark is good for a single start. It is taken away even if the start fails further down,
    // so a later run asks the hooks again.
    const bool hooksRan = hooksPassed_.remove(task.id);
    if (BtTasks::isBtTask(task))
        return bt_->start(task);
    if (!task.finishName.isEmpty()) {
        // Paused while it was finishing: the file needs no more bytes.
        task.status = Status::downloading;
        post(task);
        // Not from inside the scheduling round that started it.
        engine_.runOnEngineThread([this, id = task.id] { continueFinishing(id); });
        return;
    }
    const QString unsupported = unsupportedReason(task.url, task.url.isEmpty());
    // Checked again here because the link may have changed since the task was made, for example
    // through a plugin's answer.
    if (!unsupported.isEmpty()) {
        failTask(task, unsupported);
        return;
    }
    // Not even a plugin hook sees a task without the secrets it was made with.
    if (const std::string trouble = secretTroubleOf(task); !trouble.empty()) {
        failTask(task, QString::fromStdString(trouble));
        return;
    }
    // Hooks run only ahead of a fresh download. A task with parts resumes with the link, headers
    // and name that its earlier start settled on.
    if (!hooksRan && task.parts.empty() &&
        engine_.plugins().hasHook(QString::fromLatin1(hook_name::kBeforeStart),
                                  skippedPlugins(task))) {
        startHookJob(task, QString::fromLatin1(hook_name::kBeforeStart), {},
                     [this](Task& t, const HookOutcome& outcome) {
                         applyStartChanges(t, outcome);
                         // The mark has to be set before startTransfer is called again, or that
                         // call would start the same hooks once more without end.
                         hooksPassed_.insert(t.id);
                         startTransfer(t);
                     });
        return;
    }
    const Config& config = engine_.config();
    const Queue& queue = queueOf(task);
    TransferSpec spec;
    spec.url = (task.effectiveUrl.isEmpty() ? task.url : task.effectiveUrl).toStdString();
    spec.connection = connectionFor(task, queue);
    // A password or secret that could not be read fails the task here, before a connection is made
    // without it.
    if (!spec.connection.trouble.empty()) {
        failTask(task, QString::fromStdString(spec.connection.trouble));
        return;
    }
    spec.saveDir = task.saveDir.toStdString();
    spec.fileName = task.fileName.toStdString();
    // Resuming needs the part file and its plan together. What the last probe learnt about the
    // server's file goes along, so that the transfer can continue from it.
    if (!task.partPath.isEmpty() && !task.parts.empty()) {
        spec.partPath = task.partPath.toStdString();
        spec.partTag = task.partTag.toStdString();
        spec.segments = task.parts;
        spec.total = task.total;
        spec.rangesSupported = task.rangesSupported;
        spec.validator = task.validator.toStdString();
        spec.lastModified = task.lastModified.toStdString();
    } else if (!task.partPath.isEmpty()) {
        // A part file without progress is of no use; a fresh start makes its own.
        ::unlink(task.partPath.toUtf8().constData());
        task.partPath.clear();
        task.partTag.clear();
    }
    spec.partOwner = partOwner_;
    spec.segmentCount = static_cast<int>(
        task.segments > 0 ? task.segments : config.whole(QStringLiteral("default_segments")));
    spec.autoMaxConnections =
        static_cast<int>(config.whole(QStringLiteral("auto_max_connections")));
    // Settings may hold any number, so they are kept in range before the narrowing to int: at most
    // 1000 retries, with at most 3600 seconds between them.
    spec.maxRetries = static_cast<int>(
        std::clamp<qint64>(config.whole(QStringLiteral("max_auto_retries")), 0, 1000));
    spec.retryDelaySecs = static_cast<int>(
        std::clamp<qint64>(config.whole(QStringLiteral("auto_retry_delay_secs")), 0, 3600));
    // The limiters are shared objects, not copies of a rate. Transfers of a queue share its limit,
    // and applyLimits changes the speed of running transfers through the same objects.
    spec.limiters.push_back(globalLimiter_);
    if (auto it = queueLimiters_.constFind(queue.id); it != queueLimiters_.constEnd()) {
        spec.limiters.push_back(*it);
    }

    // Each start gets a new number. Callbacks carry it with the id, so that late news of an
    // earlier run does not touch the run that replaced it.
    const int generation = nextGeneration_++;
    const QString id = task.id;
    Engine* engine = &engine_;
    TransferCallbacks callbacks;
    // A host that refused extra connections lately gets no more than it took.
    const QString host = QUrl(QString::fromStdString(spec.url)).host().toLower();
    const QString caps = engine_.config().text(QStringLiteral("domain_conn_caps"));
    // 0 means that no limit is known for the host or that the remembered one is no longer live.
    spec.connectionCap = liveConnCap(caps, host, nowSecs()).value_or(0);
    callbacks.capped = [engine, host](int cap) {
        // The setting is read, changed and written back in one call on the engine thread, so that
        // two transfers reporting at the same time do not overwrite each other's entry.
        engine->runOnEngineThread([engine, host, cap] {
            const QString key = QStringLiteral("domain_conn_caps");
            engine->config().set(key,
                                 withConnCap(engine->config().text(key), host, cap, nowSecs()));
        });
    };
    // A proxy set on the task itself rules out automatic routing.
    if (task.proxyUrl.trimmed().isEmpty()) {
        spec.autoRoute = autoRoutePlan(config, spec.url);
        if (spec.autoRoute) {
            spec.autoRoute->remembered = routes_.lookup(host, spec.autoRoute->proxyId, nowSecs());
            callbacks.routed = [this, engine, id, host, proxyId = spec.autoRoute->proxyId](
                                   Route route, const std::string& label, bool remember) {
                engine->runOnEngineThread([this, engine, id, host, proxyId, route, remember,
                                           label = QString::fromStdString(label)] {
                    // The route is stored for the host only when the transfer asks for it, but the
                    // label is shown and kept with the task either way.
                    if (remember)
                        routes_.remember(host, proxyId, route, nowSecs());
                    engine->poster().post(bindings::TaskRouteChanged{id, label});
                    if (Task* t = findTask(id); t && t->autoRoute != label) {
                        t->autoRoute = label;
                        markDirty();
                    }
                });
            };
        }
    }
    callbacks.probed = [this, engine, id, generation](const ProbeResult& result,
                                                      std::function<void()> saved) {
        engine->runOnEngineThread([this, id, generation, result, saved = std::move(saved)] {
            onProbed(id, generation, result, saved);
        });
    };
    callbacks.checkpoint = [this, engine, id, generation](std::vector<Segment> segments,
                                                          std::string partTag) {
        engine->runOnEngineThread([this, id, generation, segments = std::move(segments),
                                   partTag = std::move(partTag)]() mutable {
            onCheckpoint(id, generation, std::move(segments), partTag);
        });
    };
    callbacks.split = [engine, id](bindings::SegmentSplitEvent event) {
        event.taskId = id;
        engine->runOnEngineThread([engine, event] { engine->poster().post(event); });
    };
    // The transfer's lines also go to the day's log, as every job's do.
    callbacks.log = [log = hooksFor(id, generation).log](const std::string& line) {
        log(QString::fromStdString(line));
    };
    NodePool::Events poolEvents;
    poolEvents.post = [engine, id](bindings::TaskCdnEvent event) {
        event.taskId = id;
        engine->runOnEngineThread([engine, event] { engine->poster().post(event); });
    };
    poolEvents.log = callbacks.log;
    spec.nodes = NodePool::forTask(config, spec.url, spec.connection, spec.autoRoute.has_value(),
                                   nodeHistory_, std::move(poolEvents));
    callbacks.ended = [this, engine, id, generation, nodes = spec.nodes](TransferEnd end) {
        if (nodes && end.outcome != TransferEnd::Outcome::Stopped)
            nodes->end();
        engine->runOnEngineThread([this, id, generation, end = std::move(end)]() mutable {
            onEnded(id, generation, std::move(end));
        });
    };

    Running running;
    running.transfer = makeJob(task, std::move(spec), std::move(callbacks), generation);
    running.generation = generation;
    // Counting starts from the bytes the task already has. From 0, a resumed download would show
    // them as a burst of speed in its first sample.
    running.meter.reset(task.downloaded, std::chrono::steady_clock::now());
    // Without a plan the task stays in preparing until onProbed moves it on.
    task.status = task.parts.empty() ? Status::preparing : Status::downloading;
    task.error.clear();
    Running& slot = running_[id] = std::move(running);
    slot.transfer->start();
    markDirty();
    post(task);
    // A resumed task already knows its name and size, so its start is announced now. Others are
    // announced by onProbed, or by onEnded if they end before that.
    if (!task.fileName.isEmpty() && task.total > 0)
        announceStarted(task, slot);
}

void TaskService::announceStarted(Task& task, Running& running) {
    // The flag belongs to one run, so the event goes out once for it, whichever caller comes
    // first.
    if (std::exchange(running.startAnnounced, true))
        return;
    engine_.webhooks().onTaskEvent(QStringLiteral("task.started"), task, queueOf(task));
}

// Returns an empty text for a task whose secrets were read in full. Otherwise it wraps the reason
// that load noted, which stays until the task is removed.
std::string TaskService::secretTroubleOf(const Task& task) const {
    const auto trouble = secretTrouble_.constFind(task.id);
    if (trouble == secretTrouble_.cend())
        return {};
    const std::string reason = trouble->toStdString();
    return bindings::codedError(
        "task_secrets_unreadable", {reason},
        "The saved login, cookies, headers or link of this task could not be read: " + reason);
}

ConnectionOptions TaskService::connectionFor(const Task& task, const Queue& queue) const {
    const Config& config = engine_.config();
    ConnectionOptions c;
    // The task's own agent comes first, then its queue's, then the global setting, and the
    // engine's own name is the last resort.
    QString agent = task.userAgent;
    if (agent.isEmpty())
        agent = queue.defaultUserAgent;
    if (agent.isEmpty())
        agent = config.text(QStringLiteral("global_user_agent"));
    if (agent.isEmpty())
        agent = QStringLiteral("Velmora/" VELMORA_ENGINE_VERSION);
    c.userAgent = agent.toStdString();
    c.cookies = task.cookies.toStdString();
    c.referrer = task.referrer.toStdString();
    for (const auto& [name, value] : task.headers) {
        // A header that cannot be sent as a single clean line is left out, and the request goes on
        // without it.
        if (auto line = headerLine(name, value))
            c.headers.push_back(*line);
    }
    c.proxy = resolveProxy(task.proxyUrl.toStdString(), config);
    c.ignoreTls = task.ignoreTls;
    if (!c.proxy.trouble.empty()) {
        c.trouble = bindings::codedError("proxy_password_unreadable", {c.proxy.trouble},
                                         proxyTroubleText(c.proxy));
    }
    // This reason replaces a proxy's when both exist, so the message is about the task's own data.
    if (const std::string trouble = secretTroubleOf(task); !trouble.empty())
        c.trouble = trouble;
    // A login on the task wins over one remembered for the site. The user name decides, so a task
    // password without a name is not used.
    if (!task.httpUser.isEmpty()) {
        c.httpUser = task.httpUser.toStdString();
        c.httpPassword = task.httpPassword.toStdString();
    } else if (auto site = siteAuthFor(task.url)) {
        c.httpUser = site->first.toStdString();
        c.httpPassword = site->second.toStdString();
    }
    return c;
}

void TaskService::stopTransfer(const QString& id, StopIntent intent) {
    if (bt_->isRunning(id))
        return bt_->hold(id);
    auto it = running_.find(id);
    if (it == running_.end())
        return;
    // This only asks the transfer to stop. onEnded later reads the intent and acts on it, and a
    // second call before then replaces the first: a pause followed by a cancel ends as a cancel.
    it->second.intent = intent;
    it->second.transfer->requestStop();
}

void TaskService::onProbed(const QString& id, int generation, const ProbeResult& result,
                           const std::function<void()>& saved) {
    auto it = running_.find(id);
    Task* task = findTask(id);
    if (it == running_.end() || it->second.generation != generation || !task)
        return;  // a stopped transfer; its wait ends with the stop
    task->total = result.total;
    task->rangesSupported = result.rangesSupported;
    task->validator = QString::fromStdString(result.validator);
    task->lastModified = QString::fromStdString(result.lastModified);
    task->effectiveUrl = QString::fromStdString(result.effectiveUrl);
    task->partPath = QString::fromStdString(result.partPath);
    // Without a tag the probe brought no new plan, and the parts the task has stay as they are.
    if (!result.partTag.empty()) {
        // The file, its tag and its plan go to disk together, before the first byte.
        task->partTag = QString::fromStdString(result.partTag);
        task->parts = result.segments;
        task->downloaded = sumDownloaded(task->parts);
    }
    if (!task->nameFromUser)
        task->fileName = QString::fromStdString(result.fileName);
    // Only preparing moves on. A task that was paused or set to pending while the probe was under
    // way keeps that status.
    if (task->status == Status::preparing)
        task->status = Status::downloading;
    // The list has to be dirty before saved is queued: saveIfDirty runs waiting calls as soon as
    // nothing is left to write, and this one must wait for a save that contains the plan.
    markDirty();
    afterSave(saved);
    engine_.poster().post(
        bindings::TaskMetaProbed{id, task->fileName, std::max<qint64>(0, task->total)});
    post(*task);
    announceStarted(*task, it->second);
}

void TaskService::onCheckpoint(const QString& id, int generation, std::vector<Segment> segments,
                               const std::string& partTag) {
    auto it = running_.find(id);
    Task* task = findTask(id);
    if (it == running_.end() || it->second.generation != generation || !task)
        return;
    // Counts of a plan that the file no longer follows (it started over since) are not its.
    if (partTag != task->partTag.toStdString())
        return;
    // Takes the counts silently. Clients get their progress from tick, while this keeps the saved
    // list in step with the part file.
    task->parts = std::move(segments);
    task->downloaded = sumDownloaded(task->parts);
    markDirty();
}

void TaskService::onEnded(const QString& id, int generation, TransferEnd end) {
    auto it = running_.find(id);
    if (it == running_.end() || it->second.generation != generation)
        return;
    // Both values are read now because the next step destroys the entry.
    const StopIntent intent = it->second.intent;
    const bool announced = it->second.startAnnounced;
    running_.erase(it);  // the transfer's thread has finished its work; this joins it
    Task* task = findTask(id);
    // A small download can end before its probe was announced. Its start is reported here, so that
    // listeners get "started" ahead of "completed" or "failed".
    if (task && !announced && intent == StopIntent::None &&
        (end.outcome == TransferEnd::Outcome::Completed ||
         end.outcome == TransferEnd::Outcome::Failed)) {
        engine_.webhooks().onTaskEvent(QStringLiteral("task.started"), *task, queueOf(*task));
    }
    if (task) {
        // As with a checkpoint, the counts are taken only if they belong to the part file the task
        // names. A negative total means unknown and leaves the known one alone.
        if (end.partTag == task->partTag.toStdString()) {
            task->parts = end.segments;
            task->downloaded = sumDownloaded(task->parts);
        }
        if (end.total >= 0)
            task->total = end.total;
        task->rangesSupported = end.rangesSupported;
        markDirty();
        // Tested before the outcome: after a cancel or restart, even a transfer that completed in
        // the meantime is thrown away.
        if (intent == StopIntent::Cancel || intent == StopIntent::Restart) {
            resetProgress(*task);
            post(*task);
        } else if (end.outcome == TransferEnd::Outcome::Handover) {
            handOver(*task, end.handoverKind, intent);
        } else if (end.outcome == TransferEnd::Outcome::Completed) {
            // The intent is not looked at here. If the last byte arrived while a pause was under
            // way, the file is finished and not left paused.
            completeTask(*task);
        } else if (end.outcome == TransferEnd::Outcome::Failed && intent == StopIntent::None) {
            // A failure after a requested stop is not reported, since the user did not expect the
            // transfer to go on anyway.
            if (!offerFailureToPlugins(*task, QString::fromStdString(end.error)))
                failTask(*task, QString::fromStdString(end.error));
        } else {
            // The transfer stopped without being asked by this service, so the task is paused and
            // does not start again at once. With an intent set, whoever asked for the stop has
            // already chosen the status.
            if (intent == StopIntent::None)
                task->status = Status::paused;
            post(*task);
        }
    }
    schedule();
}

void TaskService::afterSave(std::function<void()> fn) {
    afterSave_.push_back(std::move(fn));
}

void TaskService::completeTask(Task& task) {
    task.status = Status::downloading;  // until the file is checked and in place
    journalFinish(task);
}

// The name the finished file will have is saved with the task before anything moves, so that a
// crash at any later point ends in the task completed or still finishing, never downloading
// again beside its own file.
void TaskService::journalFinish(Task& task) {
    if (task.fileName.isEmpty())
        task.fileName = QStringLiteral("download");
    const bool overwrite = engine_.config().text(QStringLiteral("file_exists_behavior")) ==
                           QLatin1StringView("overwrite");
    const QString dir = task.saveDir;
    const QString id = task.id;
    // A free name must be missing on disk and must not be promised to another task finishing in
    // the same folder. If two downloads named "a.zip" end together, the second one sees the first
    // one's finishName and gets another name.
    task.finishName =
        overwrite ? task.fileName : uniqueFileName(task.fileName, [&](const QString& candidate) {
            return QFileInfo::exists(joinPath(dir, candidate)) ||
                   std::any_of(tasks_.begin(), tasks_.end(), [&](const Task& t) {
                       return t.id != id && t.saveDir == dir && t.finishName == candidate;
                   });
        });
    markDirty();
    // Continues only after the save, with the id instead of the reference, since the task may be
    // gone by then.
    afterSave([this, id] { continueFinishing(id); });
}

bool TaskService::isFinishing(const QString& id) {
    const Task* t = findTask(id);
    return t && isFinishing(*t);
}

// The state between the last byte and the completed file: a name is reserved, the status is
// downloading and no transfer runs. The steps below test it again after each wait, because a pause
// or deletion ends it.
bool TaskService::isFinishing(const Task& t) const {
    return !t.finishName.isEmpty() && t.status == Status::downloading && !running_.count(t.id);
}

// What follows the journal, again after a restart: the tag goes, the audio track is added, the
// checksum is checked and the file moves into place.
void TaskService::continueFinishing(const QString& id) {
    // A task paused in the meantime keeps its finishName, and startTransfer comes back here when
    // it is resumed.
    if (!isFinishing(id))
        return;
    Task& task = *findTask(id);
    if (!task.partTag.isEmpty()) {
        if (!part_file::stripTag(task.partPath.toStdString(), task.partTag.toStdString(),
                                 task.total)) {
            task.parts.clear();  // the file is not what was downloaded; it starts over
            failFinishing(task, bindings::codedError(
                                    u"file_incomplete", {},
                                    QStringLiteral("The downloaded file is not complete on disk")));
            return;
        }
        // Cleared once the tag is off the file, so that a second pass after a pause does not try
        // to strip it again.
        task.partTag.clear();
        markDirty();
    }
    if (addAudioTrackFirst(task))
        return;
    checkThenComplete(id, task.partPath, [this, id] { moveFinished(id); });
}

void TaskService::checkThenComplete(const QString& id, const QString& path,
                                    std::function<void()> next) {
    Task& task = *findTask(id);
    // Without a checksum the next step runs at once on this thread. Otherwise it is posted back
    // after hashing, so callers must not count on it having run when this returns.
    if (task.checksum.isEmpty())
        return next();
    const auto expected = parseChecksum(task.checksum);
    // An unreadable checksum says nothing about the file, so the parts are kept, unlike after a
    // mismatch.
    if (!expected) {
        failFinishing(task,
                      bindings::codedError(
                          u"checksum_unknown", {task.checksum},
                          QStringLiteral("The checksum is not understood: ") + task.checksum));
        return;
    }
    Engine* engine = &engine_;
    // Hashing a large file takes a while; the engine thread keeps serving meanwhile.
    engine_.workers().run([this, engine, id, path, expected,
                           next = std::move(next)](const std::atomic<bool>& stop) {
        QFile file(path);
        QCryptographicHash hash(expected->first);
        bool ok = file.open(QIODevice::ReadOnly);
        while (ok && !stop && !file.atEnd()) {
            const QByteArray chunk = file.read(1 << 20);
            // An empty chunk can be the end or a read error. The error has to end the loop, since
            // the file may then not reach its end.
            if (chunk.isEmpty() && file.error() != QFileDevice::NoError)
                ok = false;
            hash.addData(chunk);
        }
        const bool matches = ok && hash.result().toHex() == expected->second;
        // The comparison's result goes back to the engine thread, where the task is looked up
        // again: it may have been paused or deleted during the hashing.
        engine->runOnEngineThread([this, id, matches, next] {
            if (!isFinishing(id))
                return;
            if (!matches) {
                Task& t = *findTask(id);
                t.parts.clear();  // a resume fetches the file anew
                failFinishing(
                    t, bindings::codedError(u"checksum_mismatch", {},
                                            QStringLiteral("The downloaded file does not match its "
                                                           "checksum")));
                return;
            }
            next();
        });
    });
}

void TaskService::moveFinished(const QString& id) {
    if (!isFinishing(id))
        return;
    Task& task = *findTask(id);
    const bool overwrite = engine_.config().text(QStringLiteral("file_exists_behavior")) ==
                           QLatin1StringView("overwrite");
    const QString target = joinPath(task.saveDir, task.finishName);
    // rename replaces an existing file in one step. The other call leaves such a file alone and
    // reports EEXIST, which the next branch handles.
    bool moved =
        overwrite ? ::rename(task.partPath.toUtf8().constData(), target.toUtf8().constData()) == 0
                  : moveWithoutReplacing(task.partPath, target);
    if (!moved && errno == EEXIST) {
        struct stat from {};
        struct stat to {};
        // The same device and inode mean that both names belong to one file. The move is then
        // complete but for the old name.
        if (::stat(task.partPath.toUtf8().constData(), &from) == 0 &&
            ::stat(target.toUtf8().constData(), &to) == 0 && from.st_dev == to.st_dev &&
            from.st_ino == to.st_ino) {
            // Linked into place before a crash, the part name not yet gone.
            moved = ::unlink(task.partPath.toUtf8().constData()) == 0;
        } else {
            // The name was taken meanwhile: another one, saved again before the move.
            journalFinish(task);
            return;
        }
    }
    if (!moved) {
        // Kept at once, because the calls that build the message may change errno.
        const int err = errno;
        failFinishing(task, QString::fromStdString(bindings::fileError(
                                "file_move", target.toStdString(), err,
                                std::string("Cannot move the finished file into place: ") +
                                    std::strerror(err))));
        return;
    }
    finalizeCompleted(task);
}

// Found at start still finishing: the steps go on, or the file moved already and only the record
// of it was lost.
void TaskService::resumeFinishing(const QString& id) {
    Task* task = findTask(id);
    if (!task || task->finishName.isEmpty())
        return;
    const QString target = joinPath(task->saveDir, task->finishName);
    // The part file is still there, so the move did not take place and the usual steps run again.
    // The ones already done are recorded and skipped.
    if (!task->partPath.isEmpty() && QFileInfo::exists(task->partPath)) {
        continueFinishing(id);
        return;
    }
    const QFileInfo finished(target);
    // Neither name exists, so there is nothing left to finish and the task goes back to its
    // beginning.
    if (!finished.isFile()) {
        engine_.log(QStringLiteral("task %1: neither the part file nor %2 is there; it downloads "
                                   "again")
                        .arg(id, target));
        resetProgress(*task);
        task->status = engine_.config().flag(QStringLiteral("auto_resume_on_start"))
                           ? Status::pending
                           : Status::paused;
        markDirty();
        return;
    }
    // A merged audio track changes the size; otherwise the file has the downloaded size.
    const bool merged = !jsonString(task->job, "audioUrl").isEmpty();
    // Without a merged track, a size other than the downloaded one means that the file under this
    // name is not known to be the download, so the task fails instead of claiming it.
    if (!merged && finished.size() != task->total) {
        task->partPath.clear();
        failFinishing(*task,
                      bindings::codedError(u"finished_size", {target},
                                           QStringLiteral("The finished file %1 does not have the "
                                                          "downloaded size")
                                               .arg(target)));
        return;
    }
    // The file is already in its place, so the checksum is taken there and the move is left out.
    checkThenComplete(id, target, [this, id] {
        if (isFinishing(id))
            finalizeCompleted(*findTask(id));
    });
}

void TaskService::finalizeCompleted(Task& task) {
    const QString path = joinPath(task.saveDir, task.finishName);
    // Uses the path built from finishName, which is cleared just below.
    if (engine_.config().text(QStringLiteral("use_server_time")) == QLatin1StringView("true"))
        applyServerTime(path, task.lastModified);
    task.fileName = task.finishName;
    task.finishName.clear();
    task.partPath.clear();
    task.partTag.clear();
    task.parts.clear();
    task.status = Status::completed;
    task.completedAt = nowSecs();
    // Makes both numbers agree in the finished record. With 500 bytes received and an unknown
    // total of -1, both become 500.
    task.downloaded = std::max(task.downloaded, task.total);
    task.total = task.downloaded;
    task.fileMissing = false;
    // The run is over, so a later download of this task may get an offer from the plugins again.
    retriedByPlugin_.remove(task.id);
    // The completion is announced before the hooks run. They work in the background and may still
    // rename the file, which they post as a change of its own.
    announceCompleted(task);
    runAfterComplete(task);
    schedule();
}

void TaskService::failFinishing(Task& task, const QString& error) {
    // Ends the finishing state, so the slot is free and a resume goes through a normal transfer.
    // If the caller also emptied the parts, startTransfer deletes the old part file and begins
    // anew.
    task.finishName.clear();
    failTask(task, error);
    schedule();
}

void TaskService::announceCompleted(Task& task) {
    markDirty();
    post(task);
    const Queue& queue = queueOf(task);
    engine_.webhooks().onTaskEvent(QStringLiteral("task.completed"), task, queue);
    // Comes before the drained test, since it sets the tasks that the boost had paused back to
    // pending, and a queue with such tasks is not drained.
    if (task.id == boostedId_)
        endBoost();
    // Paused and failed tasks do not keep a queue from counting as drained; pending and active
    // ones do.
    const bool drained = std::none_of(tasks_.begin(), tasks_.end(), [&](const Task& t) {
        return t.queueId == queue.id && (t.status == Status::pending || t.isActive());
    });
    if (drained)
        engine_.webhooks().onQueueDrained(queue);
}

void TaskService::endBoost() {
    if (boostedId_.isEmpty())
        return;
    // Cleared first, so that the next scheduling round treats the tasks set free below like others
    // again.
    boostedId_.clear();
    for (const QString& id : std::as_const(boostPaused_)) {
        Task* t = findTask(id);
        // A task that was deleted, or whose status changed during the boost, is left as it is.
        if (t && t->status == Status::paused) {
            t->status = Status::pending;
            post(*t);
        }
    }
    boostPaused_.clear();
    engine_.poster().post(bindings::PriorityTaskChanged{QString(), 0});
    markDirty();
}

// ---- periodic work --------------------------------------------------------------------------

void TaskService::tick() {
    postProgressOfRunning();
    bt_->tick();
    runQueueSchedules();
}

void TaskService::postProgressOfRunning() {
    const auto now = std::chrono::steady_clock::now();
    for (auto& [id, running] : running_) {
        Task* task = findTask(id);
        // A transfer that is being stopped is skipped: its task already shows the status that was
        // asked for, and its last counts come with onEnded.
        if (!task || running.intent != StopIntent::None)
            continue;
        const Transfer::Snapshot snap = running.transfer->snapshot();
        // What has arrived, not only what is written: the progress moves with the bytes.
        if (snap.received >= 0)
            task->downloaded = snap.received;
        else if (!snap.segments.empty())
            task->downloaded = sumDownloaded(snap.segments);
        if (snap.total > 0)
            task->total = snap.total;
        if (snap.recordedSecs >= 0)
            task->recordedSecs = static_cast<qint64>(snap.recordedSecs);
        // The count can fall when a transfer starts over, and that must not show as a negative
        // speed.
        running.speed = std::max(0.0, running.meter.sample(task->downloaded, now));
        post(*task);
        if (!snap.probing) {
            bindings::SegmentProgress progress;
            progress.taskId = id;
            progress.number2 = std::max<qint64>(0, task->total);
            progress.number3 = snap.activeConnections;
            for (size_t i = 0; i < snap.segments.size(); ++i) {
                const Segment& s = snap.segments[i];
                // A part with an open end is shown as ending at its last received byte: from 0
                // with 100 bytes received, the end is 99.
                progress.segments.append(bindings::SegmentDetail{
                    static_cast<qint64>(i), s.start, s.end < 0 ? s.start + s.downloaded - 1 : s.end,
                    s.downloaded});
            }
            engine_.poster().post(progress);
        }
    }
}

void TaskService::runQueueSchedules() {
    const QDateTime now = QDateTime::currentDateTime();
    // Ticks come more often than once a minute, so the minute's number keeps the schedule from
    // acting twice in the same one.
    const int minute = static_cast<int>(now.toSecsSinceEpoch() / 60);
    if (minute == lastScheduleMinute_)
        return;
    lastScheduleMinute_ = minute;
    const QDate date = now.date();
    const QTime time = now.time();
    bool changed = false;
    for (Queue& q : queues_) {
        const int action = scheduleActionAt(q, date.dayOfWeek(), time.hour(), time.minute());
        // 0 means nothing is due, a positive value starts the queue and another one stops it. A
        // queue already in that state is skipped, so its tasks are not touched.
        if (action == 0 || q.running == (action > 0))
            continue;
        q.running = action > 0;
        changed = true;
        if (q.running)
            startQueueTasks(q);
        if (!q.running) {
            for (Task& t : tasks_) {
                if (t.queueId == q.id && isRunning(t.id)) {
                    // Stopped tasks go back to pending, not paused, so they continue without the
                    // user's help when the queue runs again.
                    stopTransfer(t.id, StopIntent::Requeue);
                    t.status = Status::pending;
                    post(t);
                }
            }
        }
    }
    if (changed) {
        queuesDirty_ = true;
        postAllQueues();
        schedule();
    }
}

void TaskService::startQueueTasks(const Queue& queue) {
    // The ids are gathered first, so that control does not change tasks while the list is being
    // walked. Tasks paused by a boost are left to endBoost.
    QStringList waiting;
    for (const Task& t : tasks_) {
        if (t.queueId == queue.id && t.status == Status::paused && !boostPaused_.contains(t.id))
            waiting.append(t.id);
    }
    for (const QString& id : waiting)
        control(id, static_cast<qint64>(bindings::TaskAction::resume), false);
}

void TaskService::applyLimits() {
    globalLimiter_->setRate(engine_.config().whole(QStringLiteral("speed_limit_bytes")));
    for (const Queue& q : queues_) {
        // A queue keeps its limiter object when the rate changes, because running transfers hold
        // on to it. The queue's limit is in units of 1024 bytes: 500 becomes 512000 bytes per
        // second.
        auto& limiter = queueLimiters_[q.id];
        if (!limiter)
            limiter = std::make_shared<RateLimiter>();
        limiter->setRate(std::max<qint64>(0, q.speedLimit) * 1024);
    }
}

void TaskService::configChanged(const QString& key) {
    // Clearing the learnt connection limits forgets the learnt routes with them.
    if (key == QLatin1StringView("domain_conn_caps") &&
        engine_.config().text(key).trimmed().isEmpty())
        routes_.clear();
    if (key == QLatin1StringView("speed_limit_bytes"))
        applyLimits();
    // A higher limit may make room for waiting tasks right away. A lower one stops no running
    // transfer, as schedule only starts tasks.
    if (key == QLatin1StringView("max_concurrent_tasks"))
        schedule();
    bt_->configChanged(key);
    engine_.ed2k().configChanged(key);
}

// ---- posting --------------------------------------------------------------------------------

bindings::TaskProgress TaskService::progressOf(const Task& task) const {
    // The speed lives in the running entry, not in the task, so an idle task reports 0.
    qint64 speed = 0;
    if (auto it = running_.find(task.id); it != running_.end()) {
        speed = static_cast<qint64>(it->second.speed);
    }
    bindings::TaskProgress progress = toTaskProgress(task, speed);
    bt_->addRates(progress);
    return progress;
}

void TaskService::post(const Task& task) {
    if (!unannounced_.isEmpty() && unannounced_.contains(task.id))
        return;
    engine_.poster().post(progressOf(task));
}

void TaskService::postAllTasks() {
    // Marks the list as due and sends it if the gap has passed. Otherwise the mark stays and a
    // later call of postDueTaskList sends it.
    taskListDue_ = true;
    postDueTaskList();
}

// Returns when to call again, or nothing if no list is waiting. If one was sent at second 10 and
// the gap were 2 seconds, a call at second 11 would return second 12 and send nothing.
std::optional<std::chrono::steady_clock::time_point> TaskService::postDueTaskList() {
    if (!taskListDue_)
        return std::nullopt;
    const auto now = std::chrono::steady_clock::now();
    if (lastTaskList_ && now < *lastTaskList_ + kAllTasksGap)
        return *lastTaskList_ + kAllTasksGap;
    sendTaskList();
    return std::nullopt;
}

void TaskService::sendTaskList() {
    // A burst of changes (a batch of links, a feed's new items) costs the client one list, not
    // one per change: the whole list is the only message that brings a new task's queue, group
    // and the rest, so new tasks wait for it before they start or report progress.
    taskListDue_ = false;
    lastTaskList_ = std::chrono::steady_clock::now();
    bindings::AllTasks all;
    all.tasks.reserve(static_cast<qsizetype>(tasks_.size()));
    // Walks the list from its end, so the tasks added last come first.
    for (auto it = tasks_.rbegin(); it != tasks_.rend(); ++it)
        all.tasks.append(toTaskInfo(*it));
    engine_.poster().post(all);
    if (unannounced_.isEmpty())
        return;
    // Each new task then reports its state as every other change does, for those who follow a
    // task by its progress alone.
    const QSet<QString> introduced = std::exchange(unannounced_, {});
    // The set was emptied just before, because post says nothing about tasks that are still in it.
    for (const Task& task : tasks_) {
        if (introduced.contains(task.id))
            post(task);
    }
    // Tasks that had to wait for their introduction may start from here on.
    schedule();
}

void TaskService::postAllQueues() {
    // Sorts pointers and leaves queues_ in its own order, since queueOf falls back to its first
    // element.
    std::vector<const Queue*> sorted;
    for (const Queue& q : queues_)
        sorted.push_back(&q);
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const Queue* a, const Queue* b) { return a->sortOrder < b->sortOrder; });
    bindings::AllQueues all;
    for (const Queue* q : sorted)
        all.queues.append(toQueueInfo(*q));
    engine_.poster().post(all);
}

void TaskService::postAllGroups() {
    bindings::AllGroups all;
    for (const Group& g : groups_)
        all.groups.append(toGroupInfo(g));
    engine_.poster().post(all);
}

void TaskService::postQueuePositions(bool force) {
    QList<bindings::QueuePosition> positions;
    for (const Queue& q : queues_) {
        std::vector<const Task*> waiting;
        for (const Task& t : tasks_) {
            if (t.queueId == q.id && t.status == Status::pending && !isRunning(t.id)) {
                waiting.push_back(&t);
            }
        }
        std::stable_sort(waiting.begin(), waiting.end(), [](const Task* a, const Task* b) {
            return a->queueOrder < b->queueOrder;
        });
        // Positions count from 1 within each queue, so tasks of two queues can both be at 1.
        for (size_t i = 0; i < waiting.size(); ++i) {
            positions.append({waiting[i]->id, static_cast<qint64>(i + 1)});
        }
    }
    // Each scheduling round calls this, so an unchanged result is not sent again. force is for a
    // receiver that needs the positions anyway.
    if (!force && positions == lastPositions_)
        return;
    lastPositions_ = positions;
    engine_.poster().post(bindings::QueuePositionsUpdate{positions});
}

}  // namespace velmora::engine
