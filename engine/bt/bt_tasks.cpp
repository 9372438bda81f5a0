/*
 * Turns torrent files and magnet links into tasks and carries them through the file choice,
 * download, seeding and removal on the one libtorrent session. Two records describe a torrent: the
 * Task, which lives in the task service's list and is changed here in place, and the Live entry in
 * live_, which holds the session handle, the rates and some time marks while the torrent is in the
 * session. Orders go from the task to the handle; news comes back as alerts through onAlert, which
 * updates the task and posts it. A task needs the info-hash that prepare gives it before start
 * accepts it. Every torrent enters the session paused, so priorities and limits are set before any
 * data moves.
 */
#include "bt/bt_tasks.h"

#include "base/link_rules.h"
#include "bt/bt_metadata.h"
#include "engine.h"
#include "file_names.h"
#include "store/config.h"
#include "store/state_file.h"
#include "tasks/tasks.h"
#include "webhooks/webhooks.h"

#include <libtorrent/alert_types.hpp>
#include <libtorrent/magnet_uri.hpp>
#include <libtorrent/read_resume_data.hpp>
#include <libtorrent/torrent_status.hpp>
#include <libtorrent/write_resume_data.hpp>

#include <QDateTime>
#include <QDir>
#include <QFile>

#include <unistd.h>

#include <algorithm>

namespace velmora::engine {

using bindings::WireSeedingStatus;

namespace {

// A steady clock, because the values are only compared with each other: a change of the system
// time cannot stretch or cut a seeding limit or a save interval.
qint64 steadySecs() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Empty for a file that cannot be opened as well as for an empty one; add treats both as nothing
// saved.
QByteArray readWhole(const std::string& path) {
    QFile file(QString::fromStdString(path));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A queued task counts too: pausing it must take it out of the waiting line, and resuming it must
// not put it there twice.
bool isSeedingNow(WireSeedingStatus s) {
    return s == WireSeedingStatus::seeding || s == WireSeedingStatus::queued;
}

// A state without a text of its own gives an empty string, which clears the task's message.
QString seedingText(WireSeedingStatus s) {
    switch (s) {
        case WireSeedingStatus::seeding:
            return QStringLiteral("Seeding");
        case WireSeedingStatus::queued:
            return QStringLiteral("Waiting for a seeding slot");
        case WireSeedingStatus::ratioReached:
            return QStringLiteral("Seeding stopped: share ratio reached");
        case WireSeedingStatus::timeReached:
            return QStringLiteral("Seeding stopped: seeding time reached");
        case WireSeedingStatus::inactiveReached:
            return QStringLiteral("Seeding stopped: no upload for too long");
        case WireSeedingStatus::userStopped:
            return QStringLiteral("Seeding stopped");
        case WireSeedingStatus::sessionReleased:
            return QStringLiteral("Seeding ends with the session; resume to seed again");
        default:
            return {};
    }
}

// The chosen indices that name real files of the torrent, ascending and without repeats.
std::vector<qint64> validChoice(const std::vector<qint64>& chosen, const TorrentMeta& meta) {
    std::vector<qint64> out;
    // Without metadata no index can be checked, so the result is empty; prepare then leaves the
    // choice open and select takes it as no file chosen.
    if (!meta.info)
        return out;
    const lt::file_storage& files = meta.info->files();
    for (const qint64 i : chosen) {
        // The range is tested on the 64-bit value before the cast to int, so a huge index cannot
        // wrap round to a real file. Pad files are mere filler between files and are no choice for
        // a user.
        if (i >= 0 && i < files.num_files() && !files.pad_file_at(lt::file_index_t(int(i))))
            out.push_back(i);
    }
    // unique drops only neighbours that are equal, so the sort must come first: {3, 1, 3} becomes
    // {1, 3, 3} and then {1, 3}. A repeat left in would be counted twice by chosenSize.
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

// An empty choice means the whole torrent, the same reading as in priorities. A choice that is not
// empty must have passed validChoice, since meta.info is used without a test.
qint64 chosenSize(const TorrentMeta& meta, const std::vector<qint64>& choice) {
    if (choice.empty())
        return meta.totalSize;
    qint64 sum = 0;
    for (const qint64 i : choice)
        sum += meta.info->files().file_size(lt::file_index_t(int(i)));
    return sum;
}

// Unchosen files get no priority, so none of their bytes are fetched.
std::vector<lt::download_priority_t> priorities(const lt::torrent_info& info,
                                                const std::vector<qint64>& choice) {
    const int count = info.num_files();
    // With four files and the choice {0, 2}, the result is default, none, default, none. With an
    // empty choice all four get the default priority.
    std::vector<lt::download_priority_t> out(
        count, choice.empty() ? lt::default_priority : lt::dont_download);
    for (const qint64 i : choice) {
        // Only the upper end is tested here; negative indices must be gone already, which
        // validChoice sees to.
        if (i < count)
            out[static_cast<size_t>(i)] = lt::default_priority;
    }
    return out;
}

// Extra trackers from the settings and the subscription, one announce URL per line.
std::vector<std::string> extraTrackers(const Config& config) {
    QStringList lines = config.text(QStringLiteral("bt_custom_trackers")).split(u'\n');
    // The subscription counts as on unless the setting reads exactly "false"; an empty text leaves
    // it on.
    if (config.text(QStringLiteral("bt_tracker_sub_enabled")) != QLatin1StringView("false"))
        lines += config.text(QStringLiteral("bt_tracker_sub_cache")).split(u'\n');
    std::vector<std::string> out;
    for (const QString& line : lines) {
        const std::string t = line.trimmed().toStdString();
        // Blank lines and repeats are dropped, and the first place of each URL is kept, so the
        // user's own trackers stay ahead of the subscribed ones.
        if (!t.empty() && std::find(out.begin(), out.end(), t) == out.end())
            out.push_back(t);
    }
    return out;
}

}  // namespace

// The seeding limits that apply to one task, after its own values and the global settings have
// been merged by limitsOf. An optional without a value means that this limit is not set and plays
// no part in checkLimits.
struct BtTasks::Limits {
    std::optional<double> ratio;
    // Counts only what was uploaded after the download was completed, while ratio counts the whole
    // upload. Both are measured against the task's size.
    std::optional<double> postRatio;
    std::optional<qint64> minutes;
    std::optional<qint64> inactiveMinutes;
    bool all = false;  // "and": every limit that is set must be reached
    QString action;    // "stop", "delete" or "delete_files"
};

// The alert handler captures this, so the object must stay where it was built. lastTick_ is read
// through clock_, so clock_ has to be declared before it.
BtTasks::BtTasks(Engine& engine, TaskService& tasks)
    : engine_(engine),
      tasks_(tasks),
      session_(engine, [this](lt::alert* a) { onAlert(a); }),
      clock_(steadySecs),
      lastTick_(clock_()) {}

// Saves the resume data even if nobody called shutdown before; when no session is running,
// shutdown returns at once.
BtTasks::~BtTasks() {
    shutdown();
}

bool BtTasks::isBtLink(const QString& url) {
    const QString t = url.trimmed();
    return t.startsWith(QLatin1StringView("magnet:"), Qt::CaseInsensitive) ||
           t.startsWith(QLatin1StringView("torrent-file://"), Qt::CaseInsensitive);
}

bool BtTasks::isBtRequest(const NewTask& spec) {
    return spec.torrentFile || isBtLink(spec.url);
}

void BtTasks::setClock(std::function<qint64()> secs) {
    clock_ = std::move(secs);
    // Two clocks may count from different starting points. Without this reset the next tick would
    // add the gap between them to the seeding times.
    lastTick_ = clock_();
}

// The torrent file as it was handed in. It outlives cancel and restart, and only removed deletes
// it.
std::string BtTasks::torrentPath(const QString& id) const {
    return engine_.dataDir() + "/torrents/" + id.toStdString() + ".torrent";
}

// The session's progress data, written by onResumeData. Unlike the torrent file it is deleted by
// cancel and restart, so that the next start begins from nothing.
std::string BtTasks::resumePath(const QString& id) const {
    return engine_.dataDir() + "/torrents/" + id.toStdString() + ".resume";
}

Task* BtTasks::findTask(const QString& id) const {
    return tasks_.findTask(id);
}

// The pointer leads into live_ and is dead once dropTorrent has erased the entry.
BtTasks::Live* BtTasks::findLive(const QString& id) {
    auto it = live_.find(id);
    return it == live_.end() ? nullptr : &it->second;
}

// Alerts carry a handle but no task id, so the entries are searched for it. A torrent already
// dropped gives an empty id, by which onStatus and onResumeData know late alerts and ignore them.
QString BtTasks::idOf(const lt::torrent_handle& handle) const {
    for (const auto& [id, live] : live_) {
        if (live.handle == handle)
            return id;
    }
    return {};
}

// Compares info-hashes only; the name serves the notice. The check itself tells the user, so a
// caller just gives up. prepare stores the hash in the new task after this call, so the task
// cannot be taken for its own duplicate.
bool BtTasks::isDuplicate(const QString& infoHash, const QString& name) const {
    const bool known = std::any_of(tasks_.tasks_.begin(), tasks_.tasks_.end(),
                                   [&](const Task& t) { return t.bt.infoHash == infoHash; });
    if (known)
        engine_.poster().post(bindings::DuplicateTorrentNotice{QString(), QString(), name});
    return known;
}

void BtTasks::fail(Task& task, const QString& error) {
    if (Live* live = findLive(task.id)) {
        // Once this flag is down, status reports no longer change the task's status and onFinished
        // ignores the torrent. The entry itself stays in live_, so a later start resumes the
        // torrent without adding it again.
        live->downloading = false;
        live->awaitingChoice = false;
        if (live->handle.is_valid())
            live->handle.pause();
    }
    // Otherwise the last count of peers and seeds would stay beside the error.
    task.bt.message.clear();
    tasks_.failTask(task, error);
}

// ---- creating -------------------------------------------------------------------------------

bool BtTasks::prepare(Task& task, const NewTask& spec) {
    // False means just one thing: the torrent is a task already and no new one is wanted. Every
    // other failure returns true with the task in error, so that it can show the reason.
    task.segments = 0;
    task.nameFromUser = false;
    task.status = spec.startPaused ? Status::paused : Status::pending;
    if (spec.torrentFile) {
        const TorrentMeta meta = readTorrentFile(spec.torrentBytes);
        if (!meta.info) {
            // The task gets no info-hash on this path, so canRun refuses it and start shows the
            // error set here again.
            task.url = QStringLiteral("torrent-file://") +
                       (task.fileName.isEmpty() ? QStringLiteral("torrent") : task.fileName);
            task.originUrl = task.url;
            task.status = Status::error;
            task.error = meta.error;
            return true;
        }
        const QString hash = infoHashText(meta.info->info_hashes());
        if (isDuplicate(hash, meta.name))
            return false;
        task.bt.infoHash = hash;
        // The link is derived from the metadata, so add can still find the torrent through it if
        // the kept torrent file cannot be read from disk.
        task.url = QString::fromStdString(lt::make_magnet_uri(*meta.info));
        task.originUrl = task.url;
        task.fileName = meta.name;
        task.bt.selection = validChoice(spec.selectedFiles, meta);
        // No usable index given means that the files are still to be chosen, not that all are
        // wanted. The total is then the size of the whole torrent until select narrows it.
        task.bt.selectionPending = task.bt.selection.empty();
        task.total = chosenSize(meta, task.bt.selection);
        std::string error;
        // The directory must be there before the file is written. The write is skipped when the
        // directory fails, so error keeps the first cause.
        if (!ensurePrivateDir(engine_.dataDir() + "/torrents", &error) ||
            !writeFileAtomically(torrentPath(task.id),
                                 std::string_view(spec.torrentBytes.constData(),
                                                  static_cast<size_t>(spec.torrentBytes.size())),
                                 &error)) {
            task.status = Status::error;
            task.error =
                QStringLiteral("The torrent cannot be kept: ") + QString::fromStdString(error);
        }
        return true;
    }
    if (!isValidMagnetLink(task.url)) {
        task.status = Status::error;
        task.error = bindings::codedError(
            u"magnet_no_hash", {},
            QStringLiteral("The magnet link is not valid: it names no info-hash"));
        return true;
    }
    lt::error_code ec;
    const lt::add_torrent_params magnet = lt::parse_magnet_uri(task.url.toStdString(), ec);
    // A link can be parsed without an error and still yield no hash, so both cases end in the same
    // refusal below.
    const QString hash = ec ? QString() : infoHashText(magnet.info_hashes);
    if (hash.isEmpty()) {
        task.status = Status::error;
        const QString why =
            QString::fromStdString(ec ? ec.message() : std::string("it names no torrent"));
        task.error = bindings::codedError(u"magnet_invalid", {why},
                                          QStringLiteral("The magnet link is not valid: ") + why);
        return true;
    }
    // The name comes from the link and thus from outside, so it is cleaned before it can become a
    // file name. A link may carry none; the task then keeps its earlier name until onMetadata
    // brings the real one.
    const QString name = sanitizeFileName(QString::fromStdString(magnet.name));
    if (isDuplicate(hash, name))
        return false;
    task.bt.infoHash = hash;
    if (!name.isEmpty())
        task.fileName = name;
    // With skipSelection the selection stays empty but is not pending, which priorities reads as
    // every file wanted.
    task.bt.selectionPending = !spec.skipSelection;
    return true;
}

// prepare sets the hash only after the torrent file or link could be read, so an empty one marks a
// task that names no torrent.
bool BtTasks::canRun(const Task& task) const {
    return !task.bt.infoHash.isEmpty();
}

// ---- the session ----------------------------------------------------------------------------

QString BtTasks::add(Task& task) {
    // Brings the torrent into the session and makes its Live entry; returns an empty string on
    // success, else the error text. Sources are tried in order of how much they know: the resume
    // data, then the kept torrent file, then the magnet link.
    lt::add_torrent_params params;
    lt::error_code ec;
    const QByteArray resume = readWhole(resumePath(task.id));
    if (!resume.isEmpty()) {
        params = lt::read_resume_data(lt::span<const char>(resume.constData(), resume.size()), ec);
        if (ec) {
            engine_.log(QStringLiteral("resume data of %1 not used: %2")
                            .arg(task.id, QString::fromStdString(ec.message())));
            // Damaged resume data is no reason to fail. The parameters are emptied so that nothing
            // half read is used, and the sources below take over.
            params = {};
        }
    }
    if (!params.ti) {
        const QByteArray bytes = readWhole(torrentPath(task.id));
        if (!bytes.isEmpty()) {
            const TorrentMeta meta = readTorrentFile(bytes);
            if (!meta.info) {
                return meta.error;
            }
            // Only the metadata is filled in; the progress that the resume data may have given
            // stays in params.
            params.ti = meta.info;
        } else if (task.url.startsWith(QLatin1StringView("magnet:"), Qt::CaseInsensitive) &&
                   !params.info_hashes.has_v1() && !params.info_hashes.has_v2()) {
            // Reached only when the resume data gave no hash either, because this assignment
            // replaces params as a whole and would wipe out any progress read before.
            params = lt::parse_magnet_uri(task.url.toStdString(), ec);
            if (ec) {
                const QString why = QString::fromStdString(ec.message());
                return bindings::codedError(u"magnet_invalid", {why},
                                            QStringLiteral("The magnet link is not valid: ") + why);
            }
        }
    }
    // A hash alone is enough, as the session can fetch the metadata from peers. With neither there
    // is nothing to look for.
    if (!params.ti && !params.info_hashes.has_v1() && !params.info_hashes.has_v2()) {
        return QStringLiteral("The torrent's metadata is missing");
    }
    if (params.ti) {
        // Resume data is read back from disk: its paths are checked like any other.
        const TorrentMeta meta = checkTorrentMeta(params.ti);
        if (!meta.info) {
            return meta.error;
        }
        // The saved names are dropped as a whole: a file for which the check asks no new name
        // would otherwise keep the path from the resume data.
        params.renamed_files.clear();
        for (const auto& [index, path] : meta.renames)
            params.renamed_files[lt::file_index_t(index)] = path;
        // Set once the torrent is in the session (below): the plain-file storage keeps the
        // pieces that reach into unchosen files aside only for files it saw turned off.
        params.file_priorities.clear();
    }
    QDir().mkpath(task.saveDir);
    params.save_path = task.saveDir.toStdString();
    for (const std::string& tracker : extraTrackers(engine_.config())) {
        if (std::find(params.trackers.begin(), params.trackers.end(), tracker) ==
            params.trackers.end()) {
            params.trackers.push_back(tracker);
            // There may be fewer tiers than trackers, so the gap is filled with 0 before the new
            // tracker gets tier 1. Two trackers without tiers plus one extra give 0, 0, 1, so the
            // torrent's own trackers are tried first.
            params.tracker_tiers.resize(params.trackers.size() - 1, 0);
            params.tracker_tiers.push_back(1);
        }
    }
    // Left on, this flag would let libtorrent's own queue pause and resume torrents against the
    // task queues and the seeding slots kept here.
    params.flags &= ~lt::torrent_flags::auto_managed;
    // Keeps the torrent still until its priorities and limits are set; start or seed resumes it.
    params.flags |= lt::torrent_flags::paused;
    // Until the files are chosen, none is wanted: the torrent keeps its peers and fetches
    // nothing but metadata.
    if (task.bt.selectionPending)
        params.flags |= lt::torrent_flags::default_dont_download;
    // get starts the session if this is the first torrent. params is moved from and must not be
    // read afterwards.
    lt::torrent_handle handle = session_.get().add_torrent(std::move(params), ec);
    if (ec) {
        return QStringLiteral("The torrent could not be added: ") +
               QString::fromStdString(ec.message());
    }
    // A magnet link without metadata has no files yet, so onMetadata sets its priorities later.
    if (const auto info = handle.torrent_file(); info && !task.bt.selectionPending)
        handle.prioritize_files(priorities(*info, task.bt.selection));
    Live live;
    live.handle = handle;
    // Time without upload counts from now, and the first periodic save comes a full interval after
    // the torrent was added.
    live.lastUploadAt = clock_();
    live.lastSaveAt = clock_();
    applyLimits(task, handle);
    // Stored only after the torrent was added, so a failed add leaves no entry behind.
    live_[task.id] = live;
    return {};
}

void BtTasks::applyLimits(const Task& task, const lt::torrent_handle& handle) const {
    const Queue& queue = tasks_.queueOf(task);
    auto limit = [](qint64 a, qint64 b) {
        // Zero or less means no limit. If both are set the smaller wins: 102400 and 51200 give
        // 51200. If one is 0 the other counts: 102400 and 0 give 102400. The result is capped
        // because libtorrent takes an int, with 0 for unlimited.
        const qint64 v = a > 0 && b > 0 ? std::min(a, b) : std::max(a, b);
        return v > 0 ? static_cast<int>(std::min<qint64>(v, INT32_MAX)) : 0;
    };
    // The queue's limits are multiplied by 1024 to get bytes per second, while the task's own
    // upload limit is already in that unit.
    handle.set_download_limit(limit(queue.speedLimit * 1024, 0));
    handle.set_upload_limit(limit(queue.uploadLimit * 1024, task.seedUploadLimitBps));
}

void BtTasks::saveResume(Live& live) {
    if (live.handle.is_valid()) {
        // This only asks; the data arrives later as an alert. save_info_dict puts the metadata
        // into it, so a magnet link need not fetch it from peers again after a restart of the
        // program.
        live.handle.save_resume_data(lt::torrent_handle::save_info_dict);
        live.lastSaveAt = clock_();
        // Counts the requests still unanswered. onAlert takes one off for a success and for a
        // failure alike, and shutdown waits for zero.
        ++pendingResumeSaves_;
    }
}

void BtTasks::onResumeData(const lt::torrent_handle& handle, const lt::add_torrent_params& params) {
    // A torrent dropped in the meantime has no entry, so a late answer cannot bring back the
    // resume file that its removal deleted.
    const QString id = idOf(handle);
    if (id.isEmpty())
        return;
    const std::vector<char> bytes = lt::write_resume_data_buf(params);
    std::string error;
    if (!ensurePrivateDir(engine_.dataDir() + "/torrents", &error) ||
        !writeFileAtomically(resumePath(id), std::string_view(bytes.data(), bytes.size()),
                             &error)) {
        // A failed save is only logged; the download goes on and a later save may succeed.
        engine_.log(QStringLiteral("cannot save the resume data of %1: %2")
                        .arg(id, QString::fromStdString(error)));
    }
}

void BtTasks::dropTorrent(const QString& id, bool deleteFiles) {
    auto it = live_.find(id);
    if (it == live_.end())
        return;
    // Without the test for a running session, get would start one just to remove a torrent from
    // it.
    if (it->second.handle.is_valid() && session_.isRunning()) {
        session_.get().remove_torrent(
            it->second.handle, deleteFiles ? lt::session::delete_files : lt::remove_flags_t{});
    }
    // From here on a Live pointer or reference to this torrent is invalid, so callers must not use
    // theirs again.
    live_.erase(it);
}

void BtTasks::deleteFilesOf(Task& task) {
    // Only the session knows which files are the torrent's; a torrent not in it is added to be
    // removed with its files.
    if (!findLive(task.id) && !add(task).isEmpty())
        return;
    // A torrent added just for this is still paused and fetches nothing before it goes. The kept
    // torrent file is left alone, so the task can be started again.
    dropTorrent(task.id, true);
    ::unlink(resumePath(task.id).c_str());
}

// ---- running --------------------------------------------------------------------------------

bool BtTasks::isRunning(const QString& id) const {
    // Running means downloading. A torrent that only seeds is in live_ as well, but takes no place
    // in a download queue.
    auto it = live_.find(id);
    return it != live_.end() && it->second.downloading;
}

int BtTasks::runningCount(const QString& queueId) const {
    int n = 0;
    for (const auto& [id, live] : live_) {
        if (!live.downloading)
            continue;
        const Task* task = findTask(id);
        // An empty queueId counts the downloads of every queue together.
        if (task && (queueId.isEmpty() || task->queueId == queueId))
            ++n;
    }
    return n;
}

void BtTasks::start(Task& task) {
    if (!canRun(task)) {
        // Keeps the reason prepare found, if there is one, since it says more than the general
        // text.
        fail(task,
             task.error.isEmpty() ? QStringLiteral("The torrent cannot be read") : task.error);
        return;
    }
    if (!findLive(task.id)) {
        if (const QString error = add(task); !error.isEmpty())
            return fail(task, error);
    }
    Live& live = live_[task.id];
    // Must be set before any report is handled: onStatus leaves the status alone and onFinished
    // refuses to complete the task while it is false.
    live.downloading = true;
    task.status = Status::preparing;
    task.error.clear();
    live.handle.resume();
    // With the metadata at hand the prompt can open now; a bare magnet link gets it from
    // onMetadata. A task paused before its files were chosen is asked again here when it is
    // resumed.
    if (task.bt.selectionPending && live.handle.torrent_file())
        askChoice(task, live);
    tasks_.markDirty();
    tasks_.post(task);
    engine_.webhooks().onTaskEvent(QStringLiteral("task.started"), task, tasks_.queueOf(task));
}

void BtTasks::hold(const QString& id) {
    Live* live = findLive(id);
    if (!live)
        return;
    // Stops the torrent but leaves the task's status to the caller. selectionPending is not
    // touched, so a choice still open is asked for again by the next start.
    live->downloading = false;
    live->awaitingChoice = false;
    // addRates would otherwise go on reporting the last speeds until the next status report.
    live->downRate = 0;
    live->upRate = 0;
    live->handle.pause();
    saveResume(*live);
}

void BtTasks::askChoice(Task& task, Live& live) {
    const TorrentMeta meta = checkTorrentMeta(live.handle.torrent_file());
    if (!meta.info) {
        fail(task, meta.error);
        // fail pauses the torrent through its entry, so it comes first; the drop then destroys
        // live, which must not be used after it.
        dropTorrent(task.id, false);
        return;
    }
    // While this is set, onStatus does not touch the status, so the task does not look as if it
    // were downloading.
    live.awaitingChoice = true;
    task.total = meta.totalSize;
    engine_.poster().post(bindings::BtFilesInfo{task.id, meta.totalSize, torrentFiles(meta)});
}

void BtTasks::applyChoice(Task& task, Live& live) {
    // Without metadata there are no files to set priorities for; onMetadata does it once they are
    // known.
    const auto info = live.handle.torrent_file();
    if (!info)
        return;
    live.handle.prioritize_files(priorities(*info, task.bt.selection));
    // While nothing was wanted, seeds were turned away as useless and count as failed peers:
    // start the peer list afresh.
    live.handle.clear_peers();
    // 0 seconds and tracker index -1 ask all trackers at once. The peer list has just been emptied
    // and the last announcement may be recent, so the trackers' minimum interval is passed over.
    live.handle.force_reannounce(0, -1, lt::torrent_handle::ignore_min_interval);
    // The call above reaches trackers only; the DHT has to be told separately.
    if (engine_.config().flag(QStringLiteral("bt_enable_dht")))
        live.handle.force_dht_announce();
    live.awaitingChoice = false;
    // A task paused in the meantime keeps its status, though its choice is applied all the same.
    if (live.downloading)
        task.status = Status::downloading;
    saveResume(live);
}

void BtTasks::select(const bindings::SelectBtFiles& m) {
    Task* task = findTask(m.taskId);
    if (!task || !isBtTask(*task) || !task->bt.selectionPending) {
        engine_.log(
            QStringLiteral("file choice for %1 ignored: no choice is awaited").arg(m.taskId));
        return;
    }
    // Only a list of exactly one -1 means cancelled. A -1 among other indices is just dropped by
    // validChoice.
    if (m.selectedFileIndices == QList<qint64>{-1}) {
        // Cancelled in the prompt: the torrent was never wanted, so it leaves the list. Nothing
        // of it was fetched but its metadata, and files of the same name may be the user's.
        engine_.log(QStringLiteral("file choice for %1 cancelled: task removed").arg(m.taskId));
        tasks_.remove(task->id, false);
        tasks_.postAllTasks();
        tasks_.schedule();
        return;
    }
    Live* live = findLive(task->id);
    std::shared_ptr<const lt::torrent_info> info =
        live ? live->handle.torrent_file() : std::shared_ptr<const lt::torrent_info>();
    // Without a live torrent or its metadata an empty TorrentMeta is used, which makes the choice
    // empty and leads to the pause below.
    const TorrentMeta meta = info ? checkTorrentMeta(info) : TorrentMeta{};
    const std::vector<qint64> choice = validChoice(
        std::vector<qint64>(m.selectedFileIndices.begin(), m.selectedFileIndices.end()), meta);
    if (choice.empty()) {
        // No file of the torrent chosen: the task waits, paused; resuming it asks again.
        tasks_.pause(*task);
        task->bt.message = QStringLiteral("No files chosen");
        tasks_.post(*task);
        tasks_.schedule();
        return;
    }
    // Both fields must be set before applyChoice: it reads the selection from the task, and
    // onFinished refuses the torrent while the choice is pending.
    task->bt.selection = choice;
    task->bt.selectionPending = false;
    task->total = chosenSize(meta, choice);
    if (live)
        applyChoice(*task, *live);
    tasks_.markDirty();
    tasks_.post(*task);
}

void BtTasks::probe(const bindings::ProbeTorrentMeta& m) const {
    // Answers a question about a torrent file and creates nothing. A file that cannot be read is
    // answered too, with no name, size 0 and the error.
    const TorrentMeta meta = readTorrentFile(m.torrentBytes);
    // A torrent that is a task already is told now, before its files are chosen for nothing.
    if (meta.info && isDuplicate(infoHashText(meta.info->info_hashes()), meta.name)) {
        engine_.poster().post(
            bindings::TorrentMetaResult{m.path,
                                        meta.name,
                                        meta.totalSize,
                                        {},
                                        QStringLiteral("This torrent is already a task")});
        return;
    }
    engine_.poster().post(bindings::TorrentMetaResult{m.path, meta.info ? meta.name : QString(),
                                                      meta.info ? meta.totalSize : 0,
                                                      torrentFiles(meta), meta.error});
}

bool BtTasks::control(Task& task, bindings::TaskAction action) {
    using bindings::TaskAction;
    // False hands the action back to the caller. Here pause and resume mean seeding, which only a
    // completed task does.
    if (task.status != Status::completed)
        return false;
    if (action == TaskAction::pause) {
        if (isSeedingNow(task.bt.seeding))
            stopSeeding(task, WireSeedingStatus::userStopped);
        // True even when nothing had to change, so that the caller does not take it for an action
        // still to be carried out.
        return true;
    }
    if (action == TaskAction::resume) {
        if (!isSeedingNow(task.bt.seeding)) {
            seed(task);
            tasks_.post(task);
        }
        return true;
    }
    return false;
}

void BtTasks::cancel(Task& task) {
    // The files go first, while the task still has the link from which deleteFilesOf may have to
    // add the torrent.
    deleteFilesOf(task);
    task.status = Status::error;
    task.error = bindings::codedError(u"canceled", {}, QStringLiteral("Canceled"));
    task.downloaded = 0;
    task.bt.uploaded = 0;
    task.bt.seeding = WireSeedingStatus::none;
    task.bt.message.clear();
    tasks_.markDirty();
    tasks_.post(task);
}

void BtTasks::restart(Task& task) {
    // The info-hash and the file choice are kept, so files once chosen are not asked for again.
    // The task is only marked pending here; its download begins with the next start.
    deleteFilesOf(task);
    task.status = Status::pending;
    task.error.clear();
    task.completedAt = 0;
    task.fileMissing = false;
    task.downloaded = 0;
    task.bt.uploaded = 0;
    task.bt.uploadedAtCompletion = 0;
    task.bt.seedingSecs = 0;
    task.bt.seeding = WireSeedingStatus::none;
    task.bt.message.clear();
    tasks_.markDirty();
    tasks_.post(task);
    // The task may have been seeding; its slot is free now and the next one waiting can take it.
    fillSeedingSlots();
}

void BtTasks::removed(const Task& task, bool deleteFiles) {
    if (deleteFiles) {
        // deleteFilesOf needs a task it may change, and the caller's is const.
        Task copy = task;
        deleteFilesOf(copy);
    } else {
        dropTorrent(task.id, false);
    }
    ::unlink(resumePath(task.id).c_str());
    ::unlink(torrentPath(task.id).c_str());
    // Slots are counted over the task list, so this one's slot is free only if the task has left
    // the list by now.
    fillSeedingSlots();
}

void BtTasks::limitsChanged(Task& task) {
    // A torrent not in the session needs nothing, because add applies the limits when it enters.
    if (Live* live = findLive(task.id))
        applyLimits(task, live->handle);
}

void BtTasks::configChanged(const QString& key) {
    session_.configChanged(key);
    // A higher maximum lets waiting tasks start at once. A lower one stops nobody: slots are only
    // filled here, never taken away.
    if (key == QLatin1StringView("bt_seed_max_active"))
        fillSeedingSlots();
}

void BtTasks::addRates(bindings::TaskProgress& progress) const {
    auto it = live_.find(progress.taskId);
    if (it == live_.end())
        return;
    // Download speed is given only while downloading, but the upload speed below goes out in any
    // status, because a completed task may be seeding.
    if (progress.status == bindings::wireCode(Status::downloading))
        progress.speed = it->second.downRate;
    progress.uploadSpeedBps = it->second.upRate;
}

// ---- alerts ---------------------------------------------------------------------------------

void BtTasks::onAlert(lt::alert* a) {
    // An alert belongs to the session and lives only until the next batch is fetched, so its
    // contents are used at once and its address is never kept.
    if (auto* s = lt::alert_cast<lt::state_update_alert>(a)) {
        for (const lt::torrent_status& status : s->status)
            onStatus(status);
    } else if (auto* m = lt::alert_cast<lt::metadata_received_alert>(a)) {
        onMetadata(m->handle);
    } else if (auto* f = lt::alert_cast<lt::torrent_finished_alert>(a)) {
        onFinished(f->handle);
    } else if (auto* r = lt::alert_cast<lt::save_resume_data_alert>(a)) {
        --pendingResumeSaves_;
        onResumeData(r->handle, r->params);
    } else if (lt::alert_cast<lt::save_resume_data_failed_alert>(a)) {
        // A refused save is an answer as well. Without this the count would never get back to zero
        // and shutdown would wait until its deadline.
        --pendingResumeSaves_;
    } else if (auto* e = lt::alert_cast<lt::file_error_alert>(a)) {
        if (Task* task = findTask(idOf(e->handle))) {
            fail(*task, QStringLiteral("Cannot write %1: %2")
                            .arg(QString::fromUtf8(e->filename()),
                                 QString::fromStdString(e->error.message())));
        }
    } else if (auto* te = lt::alert_cast<lt::torrent_error_alert>(a)) {
        if (Task* task = findTask(idOf(te->handle)))
            fail(*task, QString::fromStdString(te->error.message()));
    } else if (auto* mf = lt::alert_cast<lt::metadata_failed_alert>(a)) {
        if (Task* task = findTask(idOf(mf->handle))) {
            fail(*task, QStringLiteral("The torrent's metadata could not be read: ") +
                            QString::fromStdString(mf->error.message()));
        }
    }
}

void BtTasks::onStatus(const lt::torrent_status& st) {
    const QString id = idOf(st.handle);
    Task* task = findTask(id);
    Live* live = findLive(id);
    if (!task || !live)
        return;
    // A paused torrent's payload rates die away over a few reports; it moves nothing.
    const bool paused = (st.flags & lt::torrent_flags::paused) != lt::torrent_flags_t{};
    live->downRate = paused ? 0 : st.download_payload_rate;
    live->upRate = paused ? 0 : st.upload_payload_rate;
    if (st.all_time_upload != live->lastUploaded) {
        // A negative value means no report has come yet. The first total may include uploads of
        // earlier runs, so it is only noted. If 5000 is reported first and 5600 next, the second
        // report alone restarts the time without upload.
        if (live->lastUploaded >= 0)
            live->lastUploadAt = clock_();
        live->lastUploaded = st.all_time_upload;
    }
    task->bt.uploaded = st.all_time_upload;
    // Before the metadata is known the session has no wanted files to count, so the task keeps its
    // figure.
    if (st.has_metadata)
        task->downloaded = st.total_wanted_done;
    // A completed task keeps its message about seeding instead of the count of peers.
    if (task->status != Status::completed) {
        task->bt.message = QStringLiteral("%1 peers, %2 seeds").arg(st.num_peers).arg(st.num_seeds);
        if (live->downloading && !live->awaitingChoice && task->isActive()) {
            // Checking files and fetching metadata both show as preparing.
            task->status = st.state == lt::torrent_status::downloading ? Status::downloading
                                                                       : Status::preparing;
        }
    }
    tasks_.markDirty();
    tasks_.post(*task);
    // A second way to completion, for a finish whose alert came while onFinished still had to
    // refuse it. onFinished tests again, so taking both ways does no more than one.
    if (st.is_finished && st.has_metadata && task->status != Status::completed && live->downloading)
        onFinished(st.handle);
}

void BtTasks::onMetadata(const lt::torrent_handle& handle) {
    const QString id = idOf(handle);
    Task* task = findTask(id);
    Live* live = findLive(id);
    if (!task || !live)
        return;
    const TorrentMeta meta = checkTorrentMeta(handle.torrent_file());
    if (!meta.info) {
        fail(*task, meta.error);
        dropTorrent(id, false);
        return;
    }
    // Gives the files the checked names that add passes in directly when the metadata is known
    // from the start.
    for (const auto& [index, path] : meta.renames)
        handle.rename_file(lt::file_index_t(index), path);
    task->fileName = meta.name;
    task->total = meta.totalSize;
    if (task->bt.selectionPending) {
        // A task on hold gets no prompt now; start asks when it is resumed.
        if (live->downloading)
            askChoice(*task, *live);
    } else {
        // An empty selection gives every file the default priority.
        handle.prioritize_files(priorities(*meta.info, task->bt.selection));
    }
    // Puts the metadata just received on disk, so the next run need not get it from peers again.
    saveResume(*live);
    tasks_.markDirty();
    tasks_.post(*task);
}

void BtTasks::onFinished(const lt::torrent_handle& handle) {
    const QString id = idOf(handle);
    Task* task = findTask(id);
    Live* live = findLive(id);
    // Called for the alert and for status reports, so it can run twice for one finish; the
    // completed status set below turns the second call away.
    if (!task || !live || task->status == Status::completed || task->bt.selectionPending ||
        !live->downloading) {
        return;
    }
    // An alert or status of the time before the choice may still arrive: ask the torrent now.
    const lt::torrent_status now = handle.status();
    // A torrent with no wanted file counts as finished at once, so being finished is not enough:
    // something must be wanted, and as much must be done.
    if (!now.is_finished || now.total_wanted <= 0 || now.total_wanted_done < now.total_wanted)
        return;
    // runningCount stops counting the task from here on, so the schedule call at the end can give
    // its place to another.
    live->downloading = false;
    task->status = Status::completed;
    // Wall clock time, unlike the other marks here, because it must still mean something in a
    // later run. fillSeedingSlots orders the waiting tasks by it.
    task->completedAt = QDateTime::currentSecsSinceEpoch();
    task->downloaded = std::max(task->downloaded, task->total);
    task->fileMissing = false;
    task->error.clear();
    // The starting point of the ratio after completion: with 300 uploaded by now and 800 later,
    // 500 count.
    task->bt.uploadedAtCompletion = task->bt.uploaded;
    task->bt.seedingSecs = 0;
    // Seeding is on unless the setting reads exactly "0".
    if (engine_.config().text(QStringLiteral("bt_seed_enabled")) != QLatin1StringView("0")) {
        seed(*task);
    } else {
        handle.pause();
        task->bt.seeding = WireSeedingStatus::none;
        task->bt.message.clear();
    }
    saveResume(*live);
    tasks_.announceCompleted(*task);
    tasks_.schedule();
}

// ---- seeding --------------------------------------------------------------------------------

int BtTasks::seedingCount() const {
    return static_cast<int>(
        std::count_if(tasks_.tasks_.begin(), tasks_.tasks_.end(),
                      [](const Task& t) { return t.bt.seeding == WireSeedingStatus::seeding; }));
}

void BtTasks::seed(Task& task) {
    const qint64 most = engine_.config().whole(QStringLiteral("bt_seed_max_active"));
    Live* live = findLive(task.id);
    // Zero or less means no maximum. The task must not be marked as seeding yet, or it would count
    // itself and could be sent to wait by its own slot.
    if (most > 0 && seedingCount() >= most) {
        if (live)
            live->handle.pause();
        task.bt.seeding = WireSeedingStatus::queued;
    } else {
        if (!live) {
            if (const QString error = add(task); !error.isEmpty())
                return fail(task, error);
        }
        // Looked up again because add may have made the entry just now.
        live = findLive(task.id);
        live->downloading = false;
        // Time spent paused or waiting must not count as time without upload.
        live->lastUploadAt = clock_();
        live->handle.resume();
        task.bt.seeding = WireSeedingStatus::seeding;
    }
    task.bt.message = seedingText(task.bt.seeding);
    tasks_.markDirty();
}

void BtTasks::stopSeeding(Task& task, WireSeedingStatus why) {
    if (Live* live = findLive(task.id)) {
        live->handle.pause();
        live->upRate = 0;
        saveResume(*live);
    }
    // Set before the slots are filled, since a task still marked as seeding would keep its slot.
    // For the same reason why must be one of the stopped states.
    task.bt.seeding = why;
    task.bt.message = seedingText(why);
    tasks_.markDirty();
    tasks_.post(task);
    fillSeedingSlots();
}

void BtTasks::fillSeedingSlots() {
    const qint64 most = engine_.config().whole(QStringLiteral("bt_seed_max_active"));
    for (;;) {
        if (most > 0 && seedingCount() >= most)
            return;
        Task* next = nullptr;
        for (Task& t : tasks_.tasks_) {
            // The task completed first goes first; at equal times the one earlier in the list
            // wins.
            if (t.bt.seeding == WireSeedingStatus::queued &&
                (!next || t.completedAt < next->completedAt)) {
                next = &t;
            }
        }
        if (!next)
            return;
        seed(*next);
        // If seed fails to add the torrent, the task stays marked as queued. Going on would pick
        // the same one again without end.
        if (next->bt.seeding != WireSeedingStatus::seeding)
            return;
        tasks_.post(*next);
    }
}

BtTasks::Limits BtTasks::limitsOf(const Task& task) const {
    const Config& config = engine_.config();
    auto decimal = [&](const char* key) -> std::optional<double> {
        bool ok = false;
        const double v = config.text(QLatin1StringView(key)).trimmed().toDouble(&ok);
        // Text that is no number, zero and negative values all mean that there is no global limit.
        return ok && v > 0 ? std::optional<double>(v) : std::nullopt;
    };
    auto minutes = [&](const char* key) -> std::optional<qint64> {
        const qint64 v = config.whole(QLatin1StringView(key));
        return v > 0 ? std::optional<qint64>(v) : std::nullopt;
    };
    auto pickRatio = [](qint64 own, std::optional<double> global) -> std::optional<double> {
        // A task's own value has three meanings: one fixed value follows the global setting,
        // another negative value means no limit, and the rest are thousandths, so 1500 is a ratio
        // of 1.5. An own value of 0 is a real limit, reached at the first check.
        if (own == bindings::kSeedLimitFollowGlobal)
            return global;
        return own < 0 ? std::nullopt : std::optional<double>(static_cast<double>(own) / 1000);
    };
    auto pickMinutes = [](qint64 own, std::optional<qint64> global) -> std::optional<qint64> {
        if (own == bindings::kSeedLimitFollowGlobal)
            return global;
        return own < 0 ? std::nullopt : std::optional<qint64>(own);
    };
    Limits l;
    l.ratio = pickRatio(task.seedRatioLimitMilli, decimal("bt_seed_ratio_limit"));
    l.postRatio = pickRatio(task.seedPostRatioLimitMilli, decimal("bt_seed_post_ratio_limit"));
    l.minutes = pickMinutes(task.seedTimeLimitMinutes, minutes("bt_seed_time_limit_minutes"));
    l.inactiveMinutes = pickMinutes(task.seedInactiveTimeLimitMinutes,
                                    minutes("bt_seed_inactive_time_limit_minutes"));
    // Anything but "and" means that one reached limit is enough.
    l.all = config.text(QStringLiteral("bt_seed_limit_operator")) == QLatin1StringView("and");
    l.action = config.text(QStringLiteral("bt_seed_then_action"));
    return l;
}

void BtTasks::checkLimits(Task& task, const Live& live, qint64 now) {
    const Limits l = limitsOf(task);
    // At least 1, so that a task of unknown or zero size does not divide by zero.
    const double size = static_cast<double>(std::max<qint64>(1, task.total));
    struct Check {
        bool set;
        bool reached;
        WireSeedingStatus why;
    };
    // With a size of 1000, 1500 uploaded in total and 400 of that by completion, the ratio is 1.5
    // and the ratio after completion 1.1. Minutes are compared as seconds, so 60 becomes 3600.
    const Check checks[] = {
        {l.ratio.has_value(), l.ratio && task.bt.uploaded / size >= *l.ratio,
         WireSeedingStatus::ratioReached},
        {l.postRatio.has_value(),
         l.postRatio && (task.bt.uploaded - task.bt.uploadedAtCompletion) / size >= *l.postRatio,
         WireSeedingStatus::ratioReached},
        {l.minutes.has_value(), l.minutes && task.bt.seedingSecs >= *l.minutes * 60,
         WireSeedingStatus::timeReached},
        {l.inactiveMinutes.has_value(),
         l.inactiveMinutes && now - live.lastUploadAt >= *l.inactiveMinutes * 60,
         WireSeedingStatus::inactiveReached},
    };
    bool anySet = false;
    bool allReached = true;
    std::optional<WireSeedingStatus> first;
    for (const Check& c : checks) {
        if (!c.set)
            continue;
        anySet = true;
        allReached = allReached && c.reached;
        // The order of the table decides which reason the user sees when several limits are
        // reached together.
        if (c.reached && !first)
            first = c.why;
    }
    // With a ratio reached and a time limit still open, "and" goes on seeding, while otherwise the
    // task stops here. Without a limit set it seeds on.
    if (!anySet || !first || (l.all && !allReached))
        return;
    if (l.action == QLatin1StringView("delete") || l.action == QLatin1StringView("delete_files")) {
        // A copy, because remove takes the task out of the list; neither task nor live may be used
        // after it.
        const QString id = task.id;
        tasks_.remove(id, l.action == QLatin1StringView("delete_files"));
        tasks_.postAllTasks();
        return;
    }
    stopSeeding(task, *first);
}

// ---- periodic work --------------------------------------------------------------------------

void BtTasks::tick() {
    const qint64 now = clock_();
    // Never negative, so a clock that steps back cannot shorten a seeding time.
    const qint64 elapsed = std::max<qint64>(0, now - lastTick_);
    // Moved on even when no session runs, so idle time is not added to the seeding times later.
    lastTick_ = now;
    if (!session_.isRunning())
        return;
    // Only asks for the changed states; they arrive later as an alert and reach onStatus, so the
    // limits below are checked with the figures of an earlier report.
    session_.get().post_torrent_updates();
    // The ids are gathered first because checkLimits may remove tasks from the list being walked.
    QStringList seeding;
    for (const Task& t : tasks_.tasks_) {
        if (t.bt.seeding == WireSeedingStatus::seeding)
            seeding.append(t.id);
    }
    for (const QString& id : seeding) {
        Task* task = findTask(id);
        Live* live = findLive(id);
        // The task may have gone while an earlier one in this round was handled, so it is looked
        // up afresh.
        if (!task || !live)
            continue;
        task->bt.seedingSecs += elapsed;
        checkLimits(*task, *live, now);
    }
    for (auto& [id, live] : live_) {
        // Saves only torrents whose state has changed since the last save, and not more often than
        // the interval.
        if (now - live.lastSaveAt >= resumeInterval_.count() && live.handle.is_valid() &&
            live.handle.need_save_resume_data()) {
            saveResume(live);
        }
    }
}

void BtTasks::afterLoad() {
    const bool reseed =
        engine_.config().text(QStringLiteral("bt_auto_reseed")) != QLatin1StringView("0");
    for (Task& t : tasks_.tasks_) {
        if (!isBtTask(t))
            continue;
        if (t.status != Status::completed || !isSeedingNow(t.bt.seeding))
            continue;
        if (reseed) {
            // A saved "seeding" is out of date, as no torrent is in the session after loading, yet
            // it would count as a taken slot. With all of them waiting, fillSeedingSlots starts as
            // many as the maximum allows.
            t.bt.seeding = WireSeedingStatus::queued;
        } else {
            // This state does not count as seeding, so a later resume by the user goes through
            // seed.
            t.bt.seeding = WireSeedingStatus::sessionReleased;
            t.bt.message = seedingText(t.bt.seeding);
        }
        tasks_.markDirty();
    }
    if (reseed)
        fillSeedingSlots();
}

void BtTasks::shutdown() {
    if (!session_.isRunning())
        return;
    for (auto& [id, live] : live_)
        saveResume(live);
    // Real time instead of clock_, so a clock set through setClock cannot keep the loop from
    // ending. After ten seconds the answers still missing are given up.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The answers are handled inside pumpFor, which brings the count down. live_ must stay filled
    // until then, as onResumeData finds the file's name through it.
    while (pendingResumeSaves_ > 0 && std::chrono::steady_clock::now() < deadline)
        session_.pumpFor(std::chrono::milliseconds(200));
    // The handles are let go before the session they belong to ends.
    live_.clear();
    session_.close();
}

}  // namespace velmora::engine
