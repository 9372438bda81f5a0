// BitTorrent tasks: torrent files and magnet links as tasks of the task service, downloaded and
// seeded by the engine's one libtorrent session. The task service keeps the tasks, queues and
// snapshots; this part adds what only torrents have: metadata, the file choice, seeding and its
// limits, and resume data kept beside the task list. Engine thread only.
#pragma once

#include "bindings/message_codes.h"
#include "bindings/messages.h"
#include "bt/bt_session.h"
#include "tasks/model.h"

#include <libtorrent/torrent_handle.hpp>

#include <QString>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace velmora::engine {

class Engine;
class TaskService;
struct NewTask;

class BtTasks {
public:
    BtTasks(Engine& engine, TaskService& tasks);
    ~BtTasks();
    BtTasks(const BtTasks&) = delete;
    BtTasks& operator=(const BtTasks&) = delete;

    // "magnet:" links, and the links the engine gives tasks made from torrent files.
    static bool isBtLink(const QString& url);
    static bool isBtTask(const Task& task) { return isBtLink(task.url); }
    static bool isBtRequest(const NewTask& spec);

    // Fills a new task from its torrent file or magnet link; a torrent that cannot be read leaves
    // the task in the error state. False when the torrent is a task already: the client is told
    // and nothing is to be created.
    bool prepare(Task& task, const NewTask& spec);
    // After the task list was loaded: finished torrents seed again as the settings say.
    void afterLoad();
    void tick();
    // Saves every torrent's resume data and ends the session.
    void shutdown();
    void configChanged(const QString& key);

    // The task has metadata or a link to fetch it with.
    bool canRun(const Task& task) const;
    // Downloading (or waiting for its metadata or file choice): counts against the queues.
    bool isRunning(const QString& id) const;
    int runningCount(const QString& queueId = {}) const;

    void start(Task& task);
    // Stops a running download (pause, or back to the queue); what it has stays.
    void hold(const QString& id);
    // Pause and resume of a finished torrent stop and restart its seeding. False when the action
    // is not about seeding.
    bool control(Task& task, bindings::TaskAction action);
    void cancel(Task& task);
    void restart(Task& task);
    // The task has left the list.
    void removed(const Task& task, bool deleteFiles);
    void limitsChanged(Task& task);
    void select(const bindings::SelectBtFiles& m);
    void probe(const bindings::ProbeTorrentMeta& m) const;
    // Speeds of a torrent task for its progress event.
    void addRates(bindings::TaskProgress& progress) const;

    // For tests: the session, a clock in seconds that drives seeding times, how often the resume
    // data of active torrents is saved, and the address to listen on.
    BtSession& session() { return session_; }
    void setClock(std::function<qint64()> secs);
    void setResumeSaveInterval(std::chrono::seconds interval) { resumeInterval_ = interval; }

private:
    struct Live {
        lt::torrent_handle handle;
        bool downloading = false;  // started and not yet finished, held or stopped
        bool awaitingChoice = false;
        qint64 downRate = 0;
        qint64 upRate = 0;
        qint64 lastUploaded = -1;
        qint64 lastUploadAt = 0;  // clock seconds of the last upload seen
        qint64 lastSaveAt = 0;
    };
    struct Limits;

    std::string torrentPath(const QString& id) const;
    std::string resumePath(const QString& id) const;
    Task* findTask(const QString& id) const;
    Live* findLive(const QString& id);
    QString idOf(const lt::torrent_handle& handle) const;
    bool isDuplicate(const QString& infoHash, const QString& name) const;

    // Puts the task's torrent into the session, paused; an error text when it cannot.
    QString add(Task& task);
    void applyLimits(const Task& task, const lt::torrent_handle& handle) const;
    void askChoice(Task& task, Live& live);
    void applyChoice(Task& task, Live& live);
    void saveResume(Live& live);
    void dropTorrent(const QString& id, bool deleteFiles);
    void deleteFilesOf(Task& task);
    void fail(Task& task, const QString& error);

    void onAlert(lt::alert* alert);
    void onStatus(const lt::torrent_status& status);
    void onMetadata(const lt::torrent_handle& handle);
    void onFinished(const lt::torrent_handle& handle);
    void onResumeData(const lt::torrent_handle& handle, const lt::add_torrent_params& params);

    // Seeding: start it, or queue it behind the most that may seed at once.
    void seed(Task& task);
    void stopSeeding(Task& task, bindings::WireSeedingStatus why);
    void fillSeedingSlots();
    int seedingCount() const;
    Limits limitsOf(const Task& task) const;
    void checkLimits(Task& task, const Live& live, qint64 now);

    Engine& engine_;
    TaskService& tasks_;
    BtSession session_;
    std::map<QString, Live> live_;
    std::function<qint64()> clock_;
    qint64 lastTick_ = 0;
    std::chrono::seconds resumeInterval_{10};
    int pendingResumeSaves_ = 0;
};

}  // namespace velmora::engine
