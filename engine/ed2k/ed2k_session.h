// The thread that owns the private daemon and the jobs of the running eD2k tasks. Everything it
// does runs on its own thread, in the order it was asked; the jobs see its reports through their
// callbacks, like any transfer.
#pragma once

#include "ed2k/amule_daemon.h"
#include "http/transfer.h"
#include "tasks/task_job.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace velmora::engine {

class Ed2kSession;

// What a job downloads and where its file goes.
struct Ed2kJobSpec {
    QByteArray hash;   // 32 upper-case hex digits
    QString linkText;  // as the daemon is given it
    QString fileName;  // the task's checked name
    qint64 size = 0;
    QString saveDir;
    DaemonSettings settings;  // used when this job starts the daemon
    QString password;
};

class Ed2kJob final : public TaskJob {
public:
    Ed2kJob(std::shared_ptr<Ed2kSession> session, Ed2kJobSpec spec, TransferCallbacks callbacks,
            JobHooks hooks);
    ~Ed2kJob() override;

    void start() override;
    void requestStop() override;
    void join() override;
    JobSnapshot snapshot() const override;

    // The session's side.
    uint64_t id() const { return id_; }
    const Ed2kJobSpec& spec() const { return spec_; }
    void report(int64_t done, int sources);
    void reportProbed(const ProbeResult& result);
    void log(const QString& line);
    // The last call the session makes on the job.
    void end(TransferEnd end);

private:
    std::shared_ptr<Ed2kSession> session_;
    Ed2kJobSpec spec_;
    TransferCallbacks callbacks_;
    JobHooks hooks_;
    const uint64_t id_;

    mutable std::mutex mutex_;
    std::condition_variable endedWake_;
    bool started_ = false;
    bool stopRequested_ = false;
    bool ended_ = false;
    int64_t done_ = 0;
    int sources_ = 0;
    bool attached_ = false;
};

class Ed2kSession {
public:
    explicit Ed2kSession(std::string folder);
    ~Ed2kSession();
    Ed2kSession(const Ed2kSession&) = delete;
    Ed2kSession& operator=(const Ed2kSession&) = delete;

    // Ends every job, stops the daemon and the thread; later requests are dropped.
    void stop();

    // Any thread.
    void attach(Ed2kJob* job);
    void detach(uint64_t jobId);
    // The daemon's download of `hash` goes, now or, while it is not running, from its folder.
    void forget(const QByteArray& hash);
    void setLimits(qint64 downloadBytes, qint64 uploadBytes);
    void setIdleStop(std::chrono::milliseconds delay);

    // The daemon's process is running (for tests and diagnostics).
    bool daemonRunning() const { return daemonRunning_; }
    // Ends the daemon's process without asking it, as a crash would (tests).
    void killDaemonForTest();

private:
    struct Attached {
        Ed2kJob* job = nullptr;
        int misses = 0;
        int64_t lastDone = -1;
    };
    struct FileState;

    void post(std::function<void()> command);
    void run();
    void tick();

    void attachNow(Ed2kJob* job);
    void detachNow(uint64_t jobId);
    void forgetNow(const QByteArray& hash);
    void applyLimits();
    bool ensureDaemon(const Ed2kJobSpec& spec, QString* error);
    std::optional<std::map<QByteArray, FileState>> downloads(QString* error);
    std::optional<std::map<QByteArray, FileState>> sharedFiles(QString* error);
    bool fileCommand(ec::Op op, const QByteArray& hash);
    void complete(uint64_t jobId, const FileState& file);
    void failAll(const QString& error);
    void finish(uint64_t jobId, TransferEnd end);

    AmuleDaemon daemon_;
    std::map<uint64_t, Attached> jobs_;
    qint64 downloadLimit_ = 0;
    qint64 uploadLimit_ = 0;
    int controlFailures_ = 0;
    std::chrono::steady_clock::time_point idleSince_;
    std::chrono::milliseconds idleStop_{std::chrono::seconds(10)};
    std::atomic<bool> daemonRunning_{false};

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> commands_;
    bool quit_ = false;
    std::thread thread_;
};

}  // namespace velmora::engine
