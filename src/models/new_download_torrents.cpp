// The new-download dialog's two BitTorrent parts: local ".torrent" files, each read by the engine
// for its name and files, and the wait of a single magnet link for its file list, answered in
// the dialog.
#include "models/new_download_state.h"

#include "base/log.h"
#include "bindings/bridge.h"
#include "i18n/locale_provider.h"
#include "models/engine_error_text.h"
#include "models/prompt_options.h"

#include <QFileInfo>
#include <QPointer>
#include <QScopeGuard>

namespace velmora {

namespace {

const QString kTag = QStringLiteral("NewDownload");

void sendToEngineSelectBtFiles(const QString& taskId, const QList<qint64>& indices) {
    sendPromptAnswer(bindings::SelectBtFiles{.taskId = taskId, .selectedFileIndices = indices},
                     kTag);
}

}  // namespace

// ---- torrent files ------------------------------------------------------------------------------

void NewDownloadState::pickTorrentFiles(const QString& fileTypeLabel) {
    // A second pick, or a pick during a read, is ignored, because picking_ and probingPath_ each
    // describe a single operation.
    if (picking_ || probing_)
        return;
    picking_ = true;
    emit changed();
    QPointer<NewDownloadState> self(this);
    std::optional<QStringList> picked;
    // Whatever ends the pick, an error that is not the picker's own included, the buttons and
    // the folder field come back.
    auto done = qScopeGuard([this] {
        if (picking_) {
            picking_ = false;
            emit changed();
        }
    });
    try {
        picked = picker_.pickFiles({QStringLiteral("torrent")}, fileTypeLabel, true);
    } catch (const FilePickerException& error) {
        // This path resets the flag itself, so the guard is dismissed first. The order matters to
        // listeners: by the time pickerFailed arrives, picking_ is already false and changed has
        // gone out.
        done.dismiss();
        picking_ = false;
        emit changed();
        emit pickerFailed(error.reason());
        return;
    }
    // The flag drops before addTorrentFiles runs, so the changed signals sent from there already
    // show the pick as over. A cancelled or empty pick emits changed here instead.
    done.dismiss();
    picking_ = false;
    if (picked && !picked->isEmpty())
        addTorrentFiles(*picked);
    else
        emit changed();
}

// Appends the paths not yet listed and keeps the order. With [a, b] listed, adding [b, c] gives
// [a, b, c] and c is read. Adding [a] alone leaves b last, so b is read if it has no metadata yet.
void NewDownloadState::addTorrentFiles(const QStringList& paths) {
    for (const QString& path : paths) {
        if (!torrentFiles_.contains(path))
            torrentFiles_.append(path);
    }
    emit changed();
    // Only the last one is read: the others go by name, without a choice of files.
    if (!torrentFiles_.isEmpty() && !torrentMeta_.contains(torrentFiles_.last()))
        probeTorrentFile(torrentFiles_.last());
}

// Makes `path` the one awaited file and starts its read. A later call overwrites probingPath_, and
// the earlier read's answer is then dropped in the callback.
void NewDownloadState::probeTorrentFile(const QString& path) {
    probing_ = true;
    probeError_.clear();
    probeProblem_ = TorrentFileProblem::none;
    probingPath_ = path;
    emit changed();
    // Read off the UI thread; the answer is for this file only while it is still the one read.
    readTorrentFileLater(path, this, [this, path](TorrentFileContents contents) {
        if (probingPath_ != path)
            return;
        if (contents.problem != TorrentFileProblem::none) {
            logInfo(kTag, torrentFileProblemLog(path, contents));
            // A file that can't be used ends the wait here, since the engine is not asked about
            // it. The text put in probeError_ also counts as an outcome in allTorrentsProbed.
            probing_ = false;
            probingPath_.clear();
            probeProblem_ = contents.problem;
            probeProblemPath_ = path;
            probeError_ = torrentFileProblemLog(path, contents);
            emit changed();
            return;
        }
        // probing_ stays true past this point: the second half of the wait ends in
        // onTorrentMetaResult, when the engine answers for this path.
        bindings::sendToEngine(
            bindings::ProbeTorrentMeta{.path = path, .torrentBytes = contents.bytes});
    });
}

void NewDownloadState::onTorrentMetaResult(const bindings::TorrentMetaResult& result) {
    // Matched by path; a removed file's late answer finds nothing.
    if (!torrentFiles_.contains(result.path))
        return;
    // Only the awaited file's answer ends the wait. A result for another listed file is still
    // stored below, but the current read goes on.
    if (probingPath_ == result.path) {
        probing_ = false;
        probingPath_.clear();
    }
    // An engine error leaves both maps as they were, and the file stays listed. Setting
    // probeProblem_ to none keeps an earlier file problem from being shown with the engine's text.
    if (!result.error.isEmpty()) {
        probeError_ = result.error;
        probeProblem_ = TorrentFileProblem::none;
    } else {
        probeError_.clear();
        torrentMeta_.insert(result.path, result);
        // Every file of the torrent starts out selected; this replaces any earlier choice for the
        // path.
        const QList<qint64> all = btFileIndices(result.files);
        torrentSelections_.insert(result.path, BtSelection(all.begin(), all.end()));
    }
    emit changed();
}

void NewDownloadState::removeTorrentFile(int index) {
    if (index < 0 || index >= torrentFiles_.size())
        return;
    // The path is copied out because the list entry goes now, while the maps and probingPath_
    // still have to be searched by it.
    const QString path = torrentFiles_.takeAt(index);
    torrentMeta_.remove(path);
    torrentSelections_.remove(path);
    // With probingPath_ cleared, a read still in flight fails the path comparison in its callback
    // and sends nothing to the engine.
    if (probingPath_ == path) {
        probingPath_.clear();
        probing_ = false;
    }
    emit changed();
}

void NewDownloadState::clearTorrentFiles() {
    torrentFiles_.clear();
    torrentMeta_.clear();
    torrentSelections_.clear();
    probingPath_.clear();
    probing_ = false;
    probeError_.clear();
    probeProblem_ = TorrentFileProblem::none;
    emit changed();
}

// Replaces the list as given and starts no read, unlike addTorrentFiles. Metadata and selections
// survive for the paths that stay.
void NewDownloadState::setTorrentFiles(const QStringList& paths) {
    torrentFiles_ = paths;
    // erase returns the next valid iterator, so the loop must not advance by itself after a
    // removal.
    for (auto it = torrentMeta_.begin(); it != torrentMeta_.end();)
        it = paths.contains(it.key()) ? std::next(it) : torrentMeta_.erase(it);
    for (auto it = torrentSelections_.begin(); it != torrentSelections_.end();)
        it = paths.contains(it.key()) ? std::next(it) : torrentSelections_.erase(it);
    if (!paths.contains(probingPath_)) {
        probingPath_.clear();
        probing_ = false;
    }
    emit changed();
}

// Stores metadata without touching the selection or the probe state. Data for an unlisted path has
// no effect on the counts and sums, which walk torrentFiles_.
void NewDownloadState::setTorrentMeta(const QString& path,
                                      const bindings::TorrentMetaResult& meta) {
    torrentMeta_.insert(path, meta);
    emit changed();
}

void NewDownloadState::setTorrentSelection(const QString& path, const BtSelection& indices) {
    torrentSelections_.insert(path, indices);
    emit changed();
}

// The pointer leads into torrentMeta_ itself, so use it before the map changes next. Null means
// that no metadata is stored for the path.
const bindings::TorrentMetaResult* NewDownloadState::torrentMeta(const QString& path) const {
    const auto it = torrentMeta_.constFind(path);
    return it == torrentMeta_.cend() ? nullptr : &*it;
}

// A path without a stored selection yields an empty set and counts as nothing chosen. An empty
// list answers false here, but true in allTorrentsHaveMeta.
bool NewDownloadState::hasAnyTorrentSelection() const {
    return std::any_of(torrentFiles_.begin(), torrentFiles_.end(), [this](const QString& path) {
        return !torrentSelections_.value(path).isEmpty();
    });
}

bool NewDownloadState::allTorrentsHaveMeta() const {
    return std::all_of(torrentFiles_.begin(), torrentFiles_.end(),
                       [this](const QString& path) { return torrentMeta_.contains(path); });
}

// A failed read brings no metadata, so a non-empty probeError_ is accepted as an end of probing
// too. Without it, the answer would stay false after a failure.
bool NewDownloadState::allTorrentsProbed() const {
    if (probing_)
        return false;
    return !probeError_.isEmpty() || allTorrentsHaveMeta();
}

qint64 NewDownloadState::torrentSelectedCount() const {
    qint64 n = 0;
    for (const QString& path : torrentFiles_)
        n += torrentSelections_.value(path).size();
    return n;
}

qint64 NewDownloadState::torrentSelectedBytes() const {
    qint64 sum = 0;
    for (const QString& path : torrentFiles_) {
        // A file without metadata has no known sizes and adds nothing, even if a selection is
        // stored for it.
        if (const auto meta = torrentMeta_.constFind(path); meta != torrentMeta_.cend())
            sum += velmora::btSelectedBytes(meta->files, torrentSelections_.value(path));
    }
    return sum;
}

// ---- magnet file choice -------------------------------------------------------------------------

void NewDownloadState::startMagnetFileChoice(const QString& saveDir, const QString& url,
                                             const CreateTaskOptions& options) {
    // The snapshot must come before createTask. If tasks 3 and 5 exist now, only an id outside {3,
    // 5} with this link can be the new one, even when task 3 has the same link.
    preExistingTaskIds_.clear();
    for (const DownloadTask& task : controller_.tasks())
        preExistingTaskIds_.insert(task.id());
    btAborted_ = false;
    // Claimed before the task is created, so that its question can't arrive while nobody here is
    // listening.
    setBtClaim(true);
    // A magnet link has no web login, so those fields are emptied in a copy. The task must also
    // run at once, because its file list comes from peers and a paused task would not fetch it.
    CreateTaskOptions o = options;
    o.httpUser.clear();
    o.httpPassword.clear();
    o.saveSiteAuth = false;
    o.startPaused = false;
    controller_.createTask(saveDir, url, o);
    btStage_ = BtStage::probing;
    btTaskId_.reset();
    btProbeUrl_ = url;
    btError_.clear();
    emit changed();
}

void NewDownloadState::setBtClaim(bool on) {
    if (!on) {
        // The exchange zeroes btClaim_ while handing over the old value, so releasing twice does
        // not pass the same claim again.
        BtPendingClaim::clear(std::exchange(btClaim_, 0));
        return;
    }
    // The claim may outlive this object. The QPointer then turns null and the callback answers
    // false instead of calling into a destroyed state.
    QPointer<NewDownloadState> self(this);
    btClaim_ = BtPendingClaim::set(
        [self](const bindings::BtFilesInfo& info) { return self && self->claimBtFilesInfo(info); });
}

bool NewDownloadState::claimBtFilesInfo(const bindings::BtFilesInfo& info) {
    // Only the question of the task this link created is ours; any other takes the usual route.
    if (preExistingTaskIds_.contains(info.taskId) || !controllerAlive_)
        return false;
    const std::optional<DownloadTask> task = controller_.taskById(info.taskId);
    if (!task || task->url() != btProbeUrl_)
        return false;
    // The question is taken from here on, so the claim is just forgotten; a later
    // setBtClaim(false) passes 0.
    btClaim_ = 0;
    // Nobody is left to choose files, so the engine gets the same {-1} answer as in
    // cancelBtSelection rather than being left waiting.
    if (btAborted_ || btStage_ != BtStage::probing) {
        sendToEngineSelectBtFiles(info.taskId, {-1});
        return true;
    }
    btTaskId_ = info.taskId;
    btFiles_ = info.files;
    // All files are preselected, so confirming without a change sends the full list.
    const QList<qint64> all = btFileIndices(btFiles_);
    btSelected_ = BtSelection(all.begin(), all.end());
    btStage_ = BtStage::selecting;
    emit changed();
    return true;
}

// Moves the dialog to its error stage when a progress message with status 4 concerns its own task.
// While selecting, the task is known by id; while probing, no id is stored yet and the link
// decides.
void NewDownloadState::onBtTaskProgress(const bindings::TaskProgress& progress) {
    if (progress.status != 4 || !controllerAlive_)
        return;
    bool ours = false;
    if (btStage_ == BtStage::selecting) {
        ours = btTaskId_ == progress.taskId;
    } else if (btStage_ == BtStage::probing) {
        if (preExistingTaskIds_.contains(progress.taskId))
            return;
        const std::optional<DownloadTask> task = controller_.taskById(progress.taskId);
        // If the controller doesn't list the task, the link carried by the message itself is
        // compared.
        ours = (task ? task->url() : QString(progress.url)) == btProbeUrl_;
    }
    if (!ours)
        return;
    setBtClaim(false);
    btStage_ = BtStage::error;
    btError_ = engineErrorText(progress.errorMessage, currentS());
    btTaskId_.reset();
    emit changed();
}

void NewDownloadState::onDuplicateTorrent() {
    // A task made for the link would mean the notice is about another torrent.
    if (btStage_ != BtStage::probing || resolveProbingTaskId())
        return;
    // The main window's toast names the torrent; there is nothing left to wait for here.
    setBtClaim(false);
    btStage_ = BtStage::none;
    emit closeRequested();
}

void NewDownloadState::setBtSelected(const BtSelection& selection) {
    btSelected_ = selection;
    emit changed();
}

void NewDownloadState::confirmBtSelection() {
    // Needs an open question and at least one file; otherwise the dialog stays as it is.
    if (!btTaskId_ || btSelected_.isEmpty())
        return;
    sendToEngineSelectBtFiles(*btTaskId_, sortedBtSelection(btSelected_));
    // With the id gone and the stage at none, endMagnetWait sends no second answer for this task.
    btTaskId_.reset();
    btStage_ = BtStage::none;
    emit closeRequested();
}

void NewDownloadState::cancelBtSelection() {
    // Without an id no question has been taken yet, so there is nothing to answer and the new task
    // is paused instead.
    if (!btTaskId_) {
        abortProbingTask();
    } else {
        sendToEngineSelectBtFiles(*btTaskId_, {-1});
        setBtClaim(false);
        btTaskId_.reset();
    }
    btStage_ = BtStage::none;
    emit closeRequested();
}

void NewDownloadState::closeBtError() {
    setBtClaim(false);
    btStage_ = BtStage::none;
    emit closeRequested();
}

void NewDownloadState::abortProbingTask() {
    btAborted_ = true;
    // Gone at once: a later question of the new task, unseen here, goes to the usual prompt.
    setBtClaim(false);
    // If the new task is not listed yet, no id is found and nothing is paused.
    if (const std::optional<QString> id = resolveProbingTaskId(); id && controllerAlive_)
        controller_.pauseTask(*id);
}

std::optional<QString> NewDownloadState::resolveProbingTaskId() const {
    if (btProbeUrl_.isEmpty() || !controllerAlive_)
        return std::nullopt;
    const QList<DownloadTask>& tasks = controller_.tasks();
    // Searched from the back, so the last listed match wins if several new tasks have the link.
    for (auto it = tasks.crbegin(); it != tasks.crend(); ++it) {
        if (it->url() == btProbeUrl_ && !preExistingTaskIds_.contains(it->id()))
            return it->id();
    }
    return std::nullopt;
}

// Ends the wait like cancelBtSelection, but emits no signal. A repeated call finds the stage at
// none and sends nothing more.
void NewDownloadState::endMagnetWait() {
    if (btStage_ == BtStage::selecting && btTaskId_) {
        sendToEngineSelectBtFiles(*btTaskId_, {-1});
        btTaskId_.reset();
    } else if (btStage_ == BtStage::probing) {
        abortProbingTask();
    }
    setBtClaim(false);
    btStage_ = BtStage::none;
}

}  // namespace velmora
