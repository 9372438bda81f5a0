// eD2k downloads through the engine's private aMule daemon. Each running eD2k task is a job of the
// task service; the jobs share one session whose thread starts the daemon when the first of them
// needs it, talks to it, reports what it has into the jobs, moves finished files out of its
// folder and stops it again when none is left.
#pragma once

#include "ed2k/amule_daemon.h"
#include "ed2k/ed2k_link.h"
#include "http/transfer.h"
#include "tasks/model.h"
#include "tasks/task_job.h"

#include <QString>

#include <memory>

namespace velmora::engine {

class Engine;
class Ed2kSession;
struct NewTask;

namespace job_kind {
inline constexpr auto kEd2k = "ed2k";
}

class Ed2kService {
public:
    explicit Ed2kService(Engine& engine);
    ~Ed2kService();
    Ed2kService(const Ed2kService&) = delete;
    Ed2kService& operator=(const Ed2kService&) = delete;

    // Ends every job and the daemon. The task service has stopped its jobs by then.
    void stop();

    static bool isEd2kTask(const Task& task);
    // Fills a new task made from an eD2k link: the link's checked name, its size and the job's
    // kind; a link that is not a valid file link, or a file one of `existing` downloads already,
    // leaves the task failed with the reason.
    void prepare(Task& task, const NewTask& spec, const std::vector<Task>& existing) const;

    // Engine thread. The job of a running task.
    std::unique_ptr<TaskJob> makeJob(const Task& task, const Queue& queue,
                                     TransferCallbacks callbacks, JobHooks hooks);
    // The task's download in the daemon is to go (deleted).
    void forget(const Task& task);
    // The task starts over (canceled, downloaded again): the daemon's download goes, the task
    // keeps the link's name and size.
    void reset(Task& task);
    void configChanged(const QString& key);

    // For diagnostics: where the daemon program is, "" when it is not installed.
    static QString daemonProgram();
    // For tests.
    Ed2kSession& session() { return *session_; }

private:
    // The daemon's settings from the configuration.
    DaemonSettings daemonSettings() const;
    // The daemon's control password, made once and kept in the credential store.
    QString controlPassword();

    Engine& engine_;
    std::shared_ptr<Ed2kSession> session_;
};

}  // namespace velmora::engine
