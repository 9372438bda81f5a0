/*
 * Connects the task list with the one shared session. prepare decides whether a new task may run,
 * makeJob packs link, settings and password into the spec of a job, and reset and forget pass the
 * file's hash to the session. The service keeps no record of tasks: each call parses the task's
 * URL again, and the hash found there identifies the file.
 */
#include "ed2k/ed2k_service.h"

#include "bindings/engine_errors.h"
#include "ed2k/ed2k_session.h"
#include "engine.h"
#include "file_names.h"
#include "store/config.h"
#include "store/credentials.h"
#include "system/process.h"
#include "tasks/tasks.h"

#include <QRandomGenerator>

namespace velmora::engine {

namespace {

constexpr auto kPasswordKey = "ed2k.controlPassword";

}  // namespace

Ed2kService::Ed2kService(Engine& engine)
    : engine_(engine), session_(std::make_shared<Ed2kSession>(engine.dataDir() + "/ed2k")) {}

Ed2kService::~Ed2kService() {
    // The owner may have called stop() before; the session ignores a second call.
    stop();
}

void Ed2kService::stop() {
    session_->stop();
}

bool Ed2kService::isEd2kTask(const Task& task) {
    return isEd2kLink(task.url);
}

void Ed2kService::prepare(Task& task, const NewTask& spec,
                          const std::vector<Task>& existing) const {
    // Set before the checks, so that a task that fails them is still marked as an eD2k one.
    task.job["kind"] = job_kind::kEd2k;
    QString error;
    const auto link = parseEd2kFileLink(task.url, &error);
    if (!link) {
        task.status = Status::error;
        task.error = error;
        return;
    }
    // Files are compared by hash, so two links with different names for one file count as the
    // same. Tasks of any status count, and `existing` must not hold the new task, which would
    // match itself.
    const bool taken = std::any_of(existing.begin(), existing.end(), [&](const Task& other) {
        const auto otherLink = isEd2kTask(other) ? parseEd2kFileLink(other.url) : std::nullopt;
        return otherLink && otherLink->hash == link->hash;
    });
    if (taken) {
        task.status = Status::error;
        task.error =
            bindings::codedError(u"ed2k_already_listed", {},
                                 QStringLiteral("This eD2k file is already in the download list"));
        return;
    }
    // A name the task already has wins over the link's.
    if (task.fileName.isEmpty())
        task.fileName = link->name;
    task.total = link->size;
    task.status = spec.startPaused ? Status::paused : Status::pending;
}

// The task's status is left alone. With a link that does not parse, nothing changes here and the
// session is not asked either.
void Ed2kService::reset(Task& task) {
    forget(task);
    if (const auto link = parseEd2kFileLink(task.url)) {
        if (task.fileName.isEmpty())
            task.fileName = link->name;
        task.total = link->size;
    }
}

void Ed2kService::forget(const Task& task) {
    if (const auto link = parseEd2kFileLink(task.url))
        session_->forget(link->hash);
}

DaemonSettings Ed2kService::daemonSettings() const {
    const Config& config = engine_.config();
    DaemonSettings settings;
    settings.listenPort = static_cast<int>(config.whole(QStringLiteral("ed2k_listen_port")));
    settings.kad = config.flag(QStringLiteral("ed2k_enable_kad"));
    settings.upnp = config.flag(QStringLiteral("ed2k_enable_upnp"));
    settings.servers = parseServerEntries(config.text(QStringLiteral("ed2k_server_list")));
    // Servers from the subscription follow the user's own, and one that is in both lists is added
    // once.
    if (config.flag(QStringLiteral("ed2k_server_sub_enabled"))) {
        for (const Ed2kServer& s :
             parseServerEntries(config.text(QStringLiteral("ed2k_server_sub_cache")))) {
            if (!settings.servers.contains(s))
                settings.servers.append(s);
        }
    }
    settings.maxDownloadBytes = config.whole(QStringLiteral("speed_limit_bytes"));
    settings.maxUploadBytes = config.whole(QStringLiteral("upload_limit_bytes"));
    return settings;
}

QString Ed2kService::controlPassword() {
    const QString key = QString::fromLatin1(kPasswordKey);
    // An empty stored password counts as none, so a new one is made.
    if (auto stored = engine_.credentials().read(key); stored && !stored->isEmpty())
        return *stored;
    // Eight random words of eight hex digits each give 64 characters. The padding keeps the length
    // fixed: 0x1f becomes 0000001f.
    quint32 words[8];
    QRandomGenerator::system()->fillRange(words);
    QString password;
    for (quint32 w : words)
        password += QStringLiteral("%1").arg(w, 8, 16, QLatin1Char('0'));
    engine_.credentials().write(key, password);
    return password;
}

std::unique_ptr<TaskJob> Ed2kService::makeJob(const Task& task, const Queue& queue,
                                              TransferCallbacks callbacks, JobHooks hooks) {
    Ed2kJobSpec spec;
    QString error;
    if (const auto link = parseEd2kFileLink(task.url, &error)) {
        spec.hash = link->hash;
        spec.linkText = ed2kLinkText(*link);
        spec.size = link->size;
        spec.fileName = task.fileName.isEmpty() ? link->name : task.fileName;
    }
    spec.saveDir = task.saveDir;
    // A copy of the configuration as it is now. The session uses it only if this job makes it
    // start the daemon; one that is already running keeps its settings.
    spec.settings = daemonSettings();
    spec.password = controlPassword();
    // All jobs share one daemon, so a queue's own limit is only mentioned in the log. Zero means
    // the queue has none.
    if ((queue.speedLimit > 0 || queue.uploadLimit > 0) && hooks.log) {
        hooks.log(QStringLiteral("the speed limits of queue \"%1\" do not apply to eD2k "
                                 "downloads; the global limits do")
                      .arg(queue.name));
    }
    // The job holds a share of the session, which therefore outlives it.
    return std::make_unique<Ed2kJob>(session_, std::move(spec), std::move(callbacks),
                                     std::move(hooks));
}

void Ed2kService::configChanged(const QString& key) {
    if (key == QLatin1StringView("speed_limit_bytes") ||
        key == QLatin1StringView("upload_limit_bytes")) {
        // Both limits are read again whichever of them changed, because setLimits replaces the
        // pair. Other keys cause nothing here.
        session_->setLimits(engine_.config().whole(QStringLiteral("speed_limit_bytes")),
                            engine_.config().whole(QStringLiteral("upload_limit_bytes")));
    }
}

QString Ed2kService::daemonProgram() {
    return QString::fromStdString(AmuleDaemon::findProgram());
}

}  // namespace velmora::engine
