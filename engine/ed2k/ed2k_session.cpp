/*
 * Runs the eD2k jobs on one thread, which does the talking to the daemon. Calls from outside only
 * queue commands; run() carries out a batch of them and then lets tick() poll the daemon.
 * attachNow adds a link and registers its job in jobs_, tick reports progress, complete moves a
 * finished file out, and a registered job leaves through finish. jobs_ and daemon_ belong to the
 * session thread and need no lock, while the session's mutex_ guards the command queue and quit_.
 */
#include "ed2k/ed2k_session.h"

#include "bindings/engine_errors.h"
#include "file_names.h"
#include "system/process.h"

#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace velmora::engine {

namespace {

using namespace std::chrono_literals;

// The longest wait between two polls; a command wakes the thread sooner and is followed by a poll
// too.
constexpr auto kPollInterval = 500ms;
// The daemon's part file states that matter here.
constexpr uint64_t kStatusError = 4;
constexpr uint64_t kStatusPaused = 7;
// Answers missed in a row before the daemon counts as hung.
constexpr int kControlFailuresAllowed = 3;
// Polls in a row a job's file is neither downloading nor finished before the job fails.
constexpr int kMissesAllowed = 3;

// Queued commands name a job by this number, not by pointer, because the job may have ended before
// they run. Ids are never reused within the process.
std::atomic<uint64_t> nextJobId{1};

QString coded(QStringView code, const QString& english, const QStringList& args = {}) {
    return bindings::codedError(code, args, english);
}

// Describes the whole file as one segment whose end is inclusive: size 100 gives 0 to 99. `done`
// is cut to the size in case the daemon counts differently.
TransferEnd endOf(TransferEnd::Outcome outcome, qint64 size, int64_t done, QString error = {}) {
    TransferEnd end;
    end.outcome = outcome;
    end.error = error.toStdString();
    end.total = size;
    end.segments = {Segment{0, size - 1, std::clamp<int64_t>(done, 0, size)}};
    return end;
}

QString noAnswer(const QString& why) {
    return coded(u"ed2k_daemon_no_answer",
                 QStringLiteral("The eD2k daemon does not answer: ") + why, {why});
}

// Copies `from` into the open `to`, for a move across file systems.
bool copyInto(const QString& from, int to) {
    const int in = ::open(from.toUtf8().constData(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return false;
    char buffer[1 << 16];
    bool ok = true;
    int64_t offset = 0;
    for (;;) {
        const ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n == 0)
            break;
        if (n < 0) {
            // A signal interrupted the read before it got anything; the same piece is read again.
            if (errno == EINTR)
                continue;
            ok = false;
            break;
        }
        if (!writeAt(to, buffer, static_cast<size_t>(n), offset)) {
            ok = false;
            break;
        }
        offset += n;
    }
    ::close(in);
    // The data must have reached the disk before the caller deletes the source.
    return ok && ::fsync(to) == 0;
}

}  // namespace

// What one poll tells about one file. downloads() fills the status, stopped and transferring
// fields; for sharedFiles() they keep their defaults and `folder` is set instead.
struct Ed2kSession::FileState {
    QString name;
    QString folder;  // of a finished file; the part file's name while downloading
    int64_t size = 0;
    int64_t done = 0;
    uint64_t status = 0;
    bool stopped = false;
    int transferring = 0;  // sources sending now
};

// ---- job ------------------------------------------------------------------------------------

Ed2kJob::Ed2kJob(std::shared_ptr<Ed2kSession> session, Ed2kJobSpec spec,
                 TransferCallbacks callbacks, JobHooks hooks)
    : session_(std::move(session)),
      spec_(std::move(spec)),
      callbacks_(std::move(callbacks)),
      hooks_(std::move(hooks)),
      id_(nextJobId++) {}

// Waits until the job has ended, since the session holds a plain pointer to it. The session thread
// must not destroy a job that is still running, as it would wait for itself.
Ed2kJob::~Ed2kJob() {
    requestStop();
    join();
}

void Ed2kJob::start() {
    {
        std::lock_guard lock(mutex_);
        if (started_)
            return;
        started_ = true;
    }
    // Called without the lock: when the session has quit, attach ends the job right here, and
    // end() takes the same mutex.
    session_->attach(this);
}

// Only asks, and returns before the job has ended; join() waits for that. Repeated calls, and
// calls before start or after the end, do nothing.
void Ed2kJob::requestStop() {
    {
        std::lock_guard lock(mutex_);
        if (!started_ || ended_ || stopRequested_)
            return;
        stopRequested_ = true;
    }
    session_->detach(id_);
}

void Ed2kJob::join() {
    std::unique_lock lock(mutex_);
    // A job that was never started has nothing to wait for.
    endedWake_.wait(lock, [this] { return !started_ || ended_; });
}

JobSnapshot Ed2kJob::snapshot() const {
    std::lock_guard lock(mutex_);
    JobSnapshot snap;
    // The job counts as probing until the session has found its file in the daemon.
    snap.probing = !attached_;
    snap.total = spec_.size;
    snap.received = done_;
    snap.activeConnections = sources_;
    snap.segments = {Segment{0, spec_.size - 1, done_}};
    return snap;
}

void Ed2kJob::report(int64_t done, int sources) {
    std::lock_guard lock(mutex_);
    // The daemon's count may exceed the link's size; the clamp keeps the segment in snapshot()
    // within the file.
    done_ = std::clamp<int64_t>(done, 0, spec_.size);
    sources_ = sources;
}

// Can come twice for one job: first when the daemon has the file, without a path, and again from
// complete() with the place of the moved file. The callback runs outside the lock, so it may call
// snapshot().
void Ed2kJob::reportProbed(const ProbeResult& result) {
    {
        std::lock_guard lock(mutex_);
        attached_ = true;
    }
    // The daemon writes the file itself: nothing of ours waits for the record.
    if (callbacks_.probed)
        callbacks_.probed(result, [] {});
}

void Ed2kJob::log(const QString& line) {
    if (hooks_.log)
        hooks_.log(line);
}

// Runs on the session thread, or on the thread that called start when the session has quit.
// Setting ended_ lets join return and makes later stop requests do nothing.
void Ed2kJob::end(TransferEnd end) {
    // Once ended the job may be gone at any moment: nothing of it is used after this.
    auto ended = std::move(callbacks_.ended);
    {
        std::lock_guard lock(mutex_);
        ended_ = true;
    }
    endedWake_.notify_all();
    if (ended)
        ended(std::move(end));
}

// ---- session --------------------------------------------------------------------------------

Ed2kSession::Ed2kSession(std::string folder) : daemon_(std::move(folder)) {
    // Started in the body, when all members exist, because run() uses them at once.
    thread_ = std::thread([this] { run(); });
}

Ed2kSession::~Ed2kSession() {
    stop();
}

// After stop() the command is dropped without notice. attach does not use this function, because
// it has to know about the drop.
void Ed2kSession::post(std::function<void()> command) {
    {
        std::lock_guard lock(mutex_);
        if (quit_)
            return;
        commands_.push_back(std::move(command));
    }
    wake_.notify_one();
}

void Ed2kSession::stop() {
    {
        std::lock_guard lock(mutex_);
        if (quit_)
            return;
        quit_ = true;
    }
    wake_.notify_one();
    // Joined without the lock, which run() needs to leave its wait. A command must not call
    // stop(), since the thread cannot join itself.
    if (thread_.joinable())
        thread_.join();
}

void Ed2kSession::attach(Ed2kJob* job) {
    bool dropped = false;
    {
        std::lock_guard lock(mutex_);
        dropped = quit_;
        if (!dropped)
            commands_.push_back([this, job] { attachNow(job); });
    }
    wake_.notify_one();
    // No thread is left to end this job, so it is ended here; otherwise its join would wait
    // forever.
    if (dropped)
        job->end(endOf(TransferEnd::Outcome::Stopped, job->spec().size, 0));
}

void Ed2kSession::detach(uint64_t jobId) {
    post([this, jobId] { detachNow(jobId); });
}

void Ed2kSession::forget(const QByteArray& hash) {
    post([this, hash] { forgetNow(hash); });
}

void Ed2kSession::setLimits(qint64 downloadBytes, qint64 uploadBytes) {
    // The limits are remembered as a pair and applied at once only if the daemon is alive.
    post([this, downloadBytes, uploadBytes] {
        downloadLimit_ = downloadBytes;
        uploadLimit_ = uploadBytes;
        applyLimits();
    });
}

void Ed2kSession::setIdleStop(std::chrono::milliseconds delay) {
    post([this, delay] { idleStop_ = delay; });
}

void Ed2kSession::killDaemonForTest() {
    post([this] {
        if (daemon_.running())
            daemon_.killForTest();
    });
}

void Ed2kSession::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        // Returns on a command, on quit or after the interval. In the last case the batch is empty
        // and only the poll is done.
        wake_.wait_for(lock, kPollInterval, [this] { return quit_ || !commands_.empty(); });
        if (quit_)
            break;
        std::deque<std::function<void()>> batch;
        batch.swap(commands_);
        // Commands and polls wait for the daemon's answers; without the lock held, other threads
        // can keep posting meanwhile.
        lock.unlock();
        for (auto& command : batch)
            command();
        tick();
        lock.lock();
    }
    // What was still asked is dropped; every job ends and the daemon with them. Their files
    // stay active in the daemon, which asks for their sources again when it next starts.
    lock.unlock();
    // Iterates over a copy because finish() erases from jobs_.
    for (auto& [id, attached] : std::map(jobs_)) {
        finish(id,
               endOf(TransferEnd::Outcome::Stopped, attached.job->spec().size, attached.lastDone));
    }
    daemon_.stop();
    daemonRunning_ = false;
}

// True when a daemon is alive, started now if need be. On false, `error` holds the coded reason
// for the job.
bool Ed2kSession::ensureDaemon(const Ed2kJobSpec& spec, QString* error) {
    if (daemon_.alive())
        return true;
    const std::string program = AmuleDaemon::findProgram();
    if (program.empty()) {
        *error = missingDaemonError();
        return false;
    }
    // The remembered limits now match those the new daemon starts with, replacing what setLimits
    // stored before.
    downloadLimit_ = spec.settings.maxDownloadBytes;
    uploadLimit_ = spec.settings.maxUploadBytes;
    QString why;
    if (!daemon_.start(program, spec.settings, spec.password, &why)) {
        *error = coded(u"ed2k_daemon_start",
                       QStringLiteral("The eD2k daemon could not start: ") + why, {why});
        return false;
    }
    controlFailures_ = 0;
    daemonRunning_ = true;
    return true;
}

// Ends in one of three ways: the file is in the download queue and the job goes on, it is finished
// already and is moved out at once, or the daemon has it nowhere and the job fails.
void Ed2kSession::attachNow(Ed2kJob* job) {
    const Ed2kJobSpec& spec = job->spec();
    QString error;
    if (!ensureDaemon(spec, &error)) {
        // The job is not in jobs_ yet, so finish() would not find it; it is ended directly, here
        // and below.
        job->end(endOf(TransferEnd::Outcome::Failed, spec.size, 0, error));
        return;
    }
    QString refusal;
    auto added = daemon_.control().request(
        ec::Packet{ec::Op::AddLink, {ec::Tag::text(ec::tag::kString, spec.linkText)}}, &error);
    // Kept only for the message, in case the file turns up in neither list.
    if (added && added->op == ec::Op::Failed && added->tag(ec::tag::kString))
        refusal = added->tag(ec::tag::kString)->asText();
    // A link the daemon has already is refused; what counts is whether it holds the file.
    const auto queue = downloads(&error);
    if (!queue) {
        job->end(endOf(TransferEnd::Outcome::Failed, spec.size, 0, noAnswer(error)));
        return;
    }
    const uint64_t id = job->id();
    // Registered before anything below, because complete() and finish() look the job up by its id.
    jobs_[id] = Attached{job};
    ProbeResult probed;
    probed.total = spec.size;
    probed.fileName = spec.fileName.toStdString();
    if (auto it = queue->find(spec.hash); it != queue->end()) {
        // An earlier stop pauses the file in the daemon, so a task started again has to resume it.
        if (it->second.status == kStatusPaused || it->second.stopped)
            fileCommand(ec::Op::PartFileResume, spec.hash);
        jobs_[id].lastDone = it->second.done;
        job->report(it->second.done, it->second.transferring);
        job->reportProbed(probed);
        return;
    }
    // Finished while nobody watched: the file waits in the daemon's folder.
    if (const auto shared = sharedFiles(&error); shared && shared->count(spec.hash)) {
        job->reportProbed(probed);
        complete(id, shared->at(spec.hash));
        return;
    }
    // The daemon's own words are added to the error when it gave any.
    finish(id,
           endOf(TransferEnd::Outcome::Failed, spec.size, 0,
                 refusal.isEmpty()
                     ? coded(u"ed2k_link_refused",
                             QStringLiteral("The eD2k daemon did not take the link"))
                     : coded(u"ed2k_link_refused_saying",
                             QStringLiteral("The eD2k daemon did not take the link: ") + refusal,
                             {refusal})));
}

void Ed2kSession::detachNow(uint64_t jobId) {
    const auto it = jobs_.find(jobId);
    // The job ended by itself before the request got its turn.
    if (it == jobs_.end())
        return;
    // Paused, not deleted: the daemon keeps the part it has, and a later attachNow goes on from
    // there.
    if (daemon_.running())
        fileCommand(ec::Op::PartFilePause, it->second.job->spec().hash);
    finish(jobId,
           endOf(TransferEnd::Outcome::Stopped, it->second.job->spec().size, it->second.lastDone));
}

// Runs later than it was asked, so a new job for the same file may exist by now; deleting would
// take away its download. With no daemon alive to ask, the part files are removed directly.
void Ed2kSession::forgetNow(const QByteArray& hash) {
    for (const auto& [id, attached] : jobs_) {
        if (attached.job->spec().hash == hash)
            return;  // a job of the same file runs again meanwhile
    }
    if (daemon_.alive()) {
        fileCommand(ec::Op::PartFileDelete, hash);
    } else {
        daemon_.deletePartFiles(hash);
    }
}

void Ed2kSession::applyLimits() {
    if (daemon_.alive())
        daemon_.setLimits(downloadLimit_, uploadLimit_);
}

// `hash` is hex text and is sent as its 16 raw bytes. False means no answer or a refusal.
bool Ed2kSession::fileCommand(ec::Op op, const QByteArray& hash) {
    QString error;
    const auto answer = daemon_.control().request(
        ec::Packet{op, {ec::Tag::hash(ec::tag::kPartFile, QByteArray::fromHex(hash))}}, &error);
    return answer && answer->op != ec::Op::Failed;
}

// No value means the daemon did not answer; an empty map means that its queue is empty. tick
// counts the first towards a hung daemon and takes the second as files missing from the queue.
std::optional<std::map<QByteArray, Ed2kSession::FileState>> Ed2kSession::downloads(QString* error) {
    const auto answer = daemon_.control().request(ec::Packet{ec::Op::GetDownloadQueue, {}}, error);
    if (!answer)
        return std::nullopt;
    std::map<QByteArray, FileState> files;
    for (const ec::Tag& t : answer->tags) {
        const ec::Tag* hash = t.child(ec::tag::kPartFileHash);
        // An entry without a full hash cannot be matched to a job and is skipped; the rest of the
        // list still counts.
        if (t.name != ec::tag::kPartFile || !hash || hash->data.size() != 16)
            continue;
        FileState f;
        f.name = t.childText(ec::tag::kPartFileName);
        f.size = static_cast<int64_t>(t.childNumber(ec::tag::kPartFileSizeFull));
        f.done = static_cast<int64_t>(t.childNumber(ec::tag::kPartFileSizeDone));
        f.status = t.childNumber(ec::tag::kPartFileStatus);
        f.stopped = t.childNumber(ec::tag::kPartFileStopped) != 0;
        // Limited before the cast, so that no 64-bit count can overflow the int.
        f.transferring = static_cast<int>(
            std::min<uint64_t>(t.childNumber(ec::tag::kPartFileSourceCountXfer), 1000000));
        // Keys are upper-case hex and are compared with the spec's hash as plain bytes, so that
        // one has to be upper-case as well.
        files[hash->data.toHex().toUpper()] = f;
    }
    return files;
}

std::optional<std::map<QByteArray, Ed2kSession::FileState>> Ed2kSession::sharedFiles(
    QString* error) {
    const auto answer = daemon_.control().request(ec::Packet{ec::Op::GetSharedFiles, {}}, error);
    if (!answer)
        return std::nullopt;
    std::map<QByteArray, FileState> files;
    for (const ec::Tag& t : answer->tags) {
        const ec::Tag* hash = t.child(ec::tag::kPartFileHash);
        if (t.name != ec::tag::kKnownFile || !hash || hash->data.size() != 16)
            continue;
        FileState f;
        f.name = t.childText(ec::tag::kPartFileName);
        f.folder = t.childText(ec::tag::kKnownFileFileName);
        f.size = static_cast<int64_t>(t.childNumber(ec::tag::kPartFileSizeFull));
        // Callers look in the download queue first, so a file reaching this list's users counts as
        // whole.
        f.done = f.size;
        files[hash->data.toHex().toUpper()] = f;
    }
    return files;
}

// Moves the finished file to the save folder and ends the job in every case. The job must be
// registered, as at() throws otherwise. `job` and `spec` are not used after a finish(), which may
// have destroyed them.
void Ed2kSession::complete(uint64_t jobId, const FileState& file) {
    Ed2kJob* job = jobs_.at(jobId).job;
    const Ed2kJobSpec& spec = job->spec();
    const QString source = joinPath(file.folder, file.name);
    // Only a file in the daemon's own folder is taken; the daemon names nothing else.
    const QString incoming = QDir::cleanPath(daemon_.incomingDir()) + u'/';
    if (!QDir::cleanPath(source).startsWith(incoming) || file.name.contains(u'/')) {
        finish(jobId, endOf(TransferEnd::Outcome::Failed, spec.size, spec.size,
                            coded(u"ed2k_unexpected_place",
                                  QStringLiteral("The eD2k daemon finished the file in an "
                                                 "unexpected place"))));
        return;
    }
    QDir().mkpath(spec.saveDir);
    QString chosen;
    // Creating the file exclusively claims a free name, returned in `chosen`, so the move below
    // replaces only this empty placeholder.
    const int fd =
        createFileExclusively(spec.saveDir, spec.fileName + QStringLiteral(".part"), &chosen);
    if (fd < 0) {
        // Read at once, because the calls that build the message can change errno.
        const int err = errno;
        finish(jobId, endOf(TransferEnd::Outcome::Failed, spec.size, spec.size,
                            QString::fromStdString(bindings::fileError(
                                "file_create", spec.saveDir.toStdString(), err,
                                "Cannot create the file in " + spec.saveDir.toStdString() + ": " +
                                    std::strerror(err)))));
        return;
    }
    const QString target = joinPath(spec.saveDir, chosen);
    // On one file system this replaces the placeholder in a single step, without copying data.
    bool moved = ::rename(source.toUtf8().constData(), target.toUtf8().constData()) == 0;
    // The folders are on different file systems. The failed rename left the placeholder in place
    // and `fd` still refers to it, so the data is copied in, and the source goes only once the
    // copy is complete.
    if (!moved && errno == EXDEV) {
        moved = copyInto(source, fd);
        if (moved)
            ::unlink(source.toUtf8().constData());
    }
    // Saved before close and unlink can overwrite it.
    const int err = moved ? 0 : errno;
    ::close(fd);
    // Removes the placeholder or the partial copy. The source is still in the daemon's folder,
    // where a later attachNow can find it as a shared file.
    if (!moved) {
        ::unlink(target.toUtf8().constData());
        finish(jobId, endOf(TransferEnd::Outcome::Failed, spec.size, spec.size,
                            QString::fromStdString(bindings::fileError(
                                "file_move", target.toStdString(), err,
                                std::string("Cannot move the finished file out of the eD2k "
                                            "daemon's folder: ") +
                                    std::strerror(err)))));
        return;
    }
    // The daemon no longer shares a file it does not have.
    QString ignored;
    // The file is already in place, so a missing answer does not fail the job.
    daemon_.control().request(ec::Packet{ec::Op::ReloadSharedFiles, {}}, &ignored);
    ProbeResult probed;
    probed.total = spec.size;
    probed.fileName = spec.fileName.toStdString();
    probed.partPath = target.toStdString();
    // Comes before the end, so the receiver knows where the file lies when it learns of the
    // completion.
    job->reportProbed(probed);
    finish(jobId, endOf(TransferEnd::Outcome::Completed, spec.size, spec.size));
}

// Takes the job out of jobs_ before ending it, because the job may be destroyed during end() and
// no pointer to it may remain. An unknown id is ignored. When the last job goes, the idle time of
// the daemon starts.
void Ed2kSession::finish(uint64_t jobId, TransferEnd end) {
    const auto it = jobs_.find(jobId);
    if (it == jobs_.end())
        return;
    Ed2kJob* job = it->second.job;
    jobs_.erase(it);
    if (jobs_.empty())
        idleSince_ = std::chrono::steady_clock::now();
    job->end(std::move(end));
}

void Ed2kSession::failAll(const QString& error) {
    for (auto& [id, attached] : std::map(jobs_)) {
        finish(id, endOf(TransferEnd::Outcome::Failed, attached.job->spec().size, attached.lastDone,
                         error));
    }
}

// One poll, in a fixed order: stop an idle daemon, notice a dead one, fetch the queue, pause files
// without a job, then bring each job up to date. An early return leaves the rest to the next
// round.
void Ed2kSession::tick() {
    if (jobs_.empty()) {
        // The delay keeps the daemon up between two downloads that follow each other closely.
        if (daemon_.running() && std::chrono::steady_clock::now() - idleSince_ >= idleStop_) {
            daemon_.stop();
            daemonRunning_ = false;
        }
        return;
    }
    if (!daemon_.alive()) {
        daemonRunning_ = false;
        // The last line of the daemon's log goes into the error when there is one.
        const QString tail = daemon_.logTail(1);
        failAll(
            tail.isEmpty()
                ? coded(u"ed2k_daemon_died", QStringLiteral("The eD2k daemon stopped unexpectedly"))
                : coded(u"ed2k_daemon_died_saying",
                        QStringLiteral("The eD2k daemon stopped unexpectedly (") + tail + u')',
                        {tail}));
        return;
    }
    QString error;
    auto queue = downloads(&error);
    if (!queue) {
        // With three allowed, the first and second missed polls only reconnect; the third stops
        // the daemon and fails the jobs.
        if (++controlFailures_ >= kControlFailuresAllowed) {
            daemon_.stop();
            daemonRunning_ = false;
            failAll(noAnswer(error));
        } else {
            // A broken connection is opened again with the next poll.
            daemon_.reconnect();
        }
        return;
    }
    // Only misses in a row count, so an answer starts the count again.
    controlFailures_ = 0;
    // The daemon downloads only what runs as a task now.
    for (const auto& [hash, file] : *queue) {
        const QByteArray& queued = hash;  // a structured binding cannot be captured in C++20
        const bool running = std::any_of(jobs_.begin(), jobs_.end(), [&](const auto& j) {
            return j.second.job->spec().hash == queued;
        });
        // Files paused already are left out, or the command would be repeated with each poll.
        if (!running && file.status != kStatusPaused && !file.stopped)
            fileCommand(ec::Op::PartFilePause, hash);
    }
    // Fetched only when a job's file is missing from the queue; an answer then serves the other
    // jobs of this round.
    std::optional<std::map<QByteArray, FileState>> shared;
    // A copy again, since finish() and complete() erase entries. Changes to `attached` would be
    // lost, so misses and lastDone are written through jobs_[id].
    for (auto& [id, attached] : std::map(jobs_)) {
        Ed2kJob* job = attached.job;
        const QByteArray& hash = job->spec().hash;
        if (auto it = queue->find(hash); it != queue->end()) {
            const FileState& f = it->second;
            if (f.status == kStatusError) {
                finish(id, endOf(TransferEnd::Outcome::Failed, job->spec().size, f.done,
                                 coded(u"ed2k_daemon_file_error",
                                       QStringLiteral("The eD2k daemon stopped the download with "
                                                      "an error (is the disk full?)"))));
                continue;
            }
            // Paused behind the engine's back (low disk space, a restart): it runs while
            // the task does.
            if (f.status == kStatusPaused || f.stopped)
                fileCommand(ec::Op::PartFileResume, hash);
            // The file is in the queue, so earlier misses no longer count.
            jobs_[id].misses = 0;
            jobs_[id].lastDone = f.done;
            job->report(f.done, f.transferring);
            continue;
        }
        if (!shared)
            shared = sharedFiles(&error);
        if (shared && shared->count(hash)) {
            // Gone from the queue and shared by the daemon: the download is finished.
            complete(id, shared->at(hash));
        } else if (++jobs_[id].misses >= kMissesAllowed) {
            // In neither list for the third poll in a row. The two polls before are let pass, so a
            // file briefly absent from both lists does not fail its job.
            finish(id,
                   endOf(TransferEnd::Outcome::Failed, job->spec().size, attached.lastDone,
                         coded(u"ed2k_file_gone",
                               QStringLiteral("The download is no longer in the eD2k daemon"))));
        }
    }
}

}  // namespace velmora::engine
