// The submit of the new-download dialog: one at a time, and the kinds of input tried in a fixed
// order (torrent files, devices, page resolve, magnet file choice, one task, a batch).
#include "models/new_download_state.h"

#include "models/settings_provider.h"

#include <QPointer>

#include <algorithm>

namespace velmora {

// Sets submitting_ for the whole submit, including the parts that answer later through callbacks,
// so a second call meanwhile returns at once.
void NewDownloadState::startDownload(bool later, const std::optional<QString>& queueOverride) {
    if (submitting_)
        return;
    submitting_ = true;
    emit changed();
    QPointer<NewDownloadState> self(this);
    // Holds a guarded pointer because page resolves and device sends may answer after the dialog
    // is gone. A second run finds submitting_ already false and does nothing, so the catch below
    // can call it even when a branch has finished.
    auto finish = [self] {
        if (!self || !self->submitting_)
            return;
        self->submitting_ = false;
        emit self->changed();
    };
    try {
        startDownloadInner(later, queueOverride, finish);
    } catch (...) {
        finish();
        throw;
    }
}

void NewDownloadState::startDownloadInner(bool later, const std::optional<QString>& queueOverride,
                                          std::function<void()> finish) {
    // A submit that cannot go ahead says so at the field that stops it.
    const QString saveDir = this->saveDir().trimmed();
    // Checked before the input kinds split, since each of them passes this folder on. A folder of
    // spaces is empty after the trim.
    if (saveDir.isEmpty()) {
        setSubmitBlock(SubmitBlock::saveDir);
        return finish();
    }
    const QString queue = queueFor(later, queueOverride);

    if (!torrentFiles_.isEmpty()) {
        // In torrent mode this looks only at whether the folder can be written, so leftover text
        // in the entry box cannot stop the submit.
        if (inputInvalid())
            return finish();
        // The torrents are sent without waiting for an answer, so the submit ends and the dialog
        // closes right away.
        submitTorrents(saveDir, queue, later);
        settings_.recordLastSaveDir(saveDir);
        finish();
        emit closeRequested();
        return;
    }

    const QList<ParsedEntry> entries = parseEntries(urlText());
    if (entries.isEmpty()) {
        setSubmitBlock(SubmitBlock::entries);
        return finish();
    }
    // The marked lines or folder are mended first.
    if (inputInvalid())
        return finish();
    // Reached only when the folder and the entries both hold. A submit refused above leaves the
    // remembered folder as it was.
    setSubmitBlock(SubmitBlock::none);
    settings_.recordLastSaveDir(saveDir);

    if (!targetDeviceId().isEmpty()) {
        // Starts from the bare id so that a device which has left the list meanwhile is still
        // tried, with its id standing in as the label in the notice.
        TargetDevice device{.id = targetDeviceId(), .label = targetDeviceId()};
        for (const TargetDevice& known : targetDevices()) {
            if (known.id == device.id) {
                device = known;
                break;
            }
        }
        // Returns before the last device and thread count are stored: the dispatch remembers the
        // device itself, once all entries are accepted.
        dispatchEntries(device, entries, saveDir, std::move(finish));
        return;
    }
    // This device is a choice too: the next dialog opens on it.
    settings_.setLastTargetDevice(QString());

    const qint64 segs = segments();
    // Only a choice made by hand is remembered: 0 is stored as "auto" and 8 as "8". An untouched
    // field leaves the earlier choice alone.
    if (threadsTouched())
        settings_.setLastDialogThreads(segs == 0 ? QStringLiteral("auto") : QString::number(segs));

    if (entries.size() == 1 && handoffs_ && handoffs_->canResolvePage(entries.first().url)) {
        // Set before the call because the callback may run inside it, as the default resolvePage
        // does. Set afterwards, the flag would stay on with nothing left to clear it.
        setResolvingFlag(true);
        QPointer<NewDownloadState> self(this);
        const PageResolveRequest request{.url = entries.first().url,
                                         .cookies = cookie(),
                                         .referrer = {},
                                         .userAgent = userAgent(),
                                         .extraHeaders = extraHeaders(),
                                         .ignoreTlsErrors = ignoreTlsErrors(),
                                         .queueId = queue,
                                         .saveDir = saveDir,
                                         .proxyUrl = proxyUrl(),
                                         .segments = static_cast<qint32>(segs)};
        // The entries, folder and queue are copied into the callback, so edits of those fields
        // during the resolve do not change what is submitted.
        handoffs_->resolvePage(
            request, [self, entries, saveDir, queue, later, finish](PageResolveOutcome outcome) {
                // With the dialog gone the answer is dropped, and no plain download is started
                // either.
                if (!self)
                    return;
                self->setResolvingFlag(false);
                switch (outcome) {
                    case PageResolveOutcome::plainDownload:
                        // The submit is not over yet: submitEntries takes finish along and runs
                        // it.
                        self->submitEntries(entries, saveDir, queue, later, finish);
                        return;
                    case PageResolveOutcome::submitted:
                        finish();
                        emit self->closeRequested();
                        return;
                    case PageResolveOutcome::stayOpen:
                        // Only frees the dialog for another submit; closeRequested is not emitted.
                        finish();
                        return;
                }
            });
        return;
    }
    submitEntries(entries, saveDir, queue, later, std::move(finish));
}

void NewDownloadState::submitTorrents(const QString& saveDir, const QString& queue, bool later) {
    const QString proxy = proxyUrl();
    for (const QString& path : torrentFiles_) {
        // These empty values stay for a torrent whose metadata was not read: it is still sent,
        // without file indices or a name.
        TorrentFileOptions options{.proxyUrl = proxy,
                                   .queueId = queue,
                                   .selectedFileIndices = {},
                                   .startPaused = later,
                                   .torrentName = {},
                                   .userAgent = userAgent()};
        // A file read without errors goes with its choice and its own name; the name comes from
        // the torrent, so it never carries a path out of the save folder.
        if (const auto meta = torrentMeta_.constFind(path); meta != torrentMeta_.cend()) {
            options.selectedFileIndices = sortedBtSelection(torrentSelections_.value(path));
            options.torrentName = safeTaskFileName(meta->name);
        }
        DownloadController::sendTorrentFileSignal(path, saveDir, options);
    }
}

void NewDownloadState::submitEntries(const QList<ParsedEntry>& entries, const QString& saveDir,
                                     const QString& queue, bool later,
                                     std::function<void()> finish) {
    CreateTaskOptions options{
        .checksum = {},
        .cookies = cookie(),
        .extraHeaders = extraHeaders(),
        .fileName = {},
        .httpPassword = {},
        .httpUser = {},
        .ignoreTlsErrors = ignoreTlsErrors(),
        .proxyUrl = proxyUrl(),
        .queueId = queue,
        .saveSiteAuth = false,
        .segments = segments(),
        .startPaused = false,
        .userAgent = userAgent(),
    };

    if (entries.size() == 1) {
        const ParsedEntry& entry = entries.first();
        // A typed name beats the entry's own; one made of spaces trims to empty and falls back to
        // it.
        const QString rename = renameText().trimmed();
        // Typed or imported names never carry a path out of the save folder.
        options.fileName = safeTaskFileName(rename.isEmpty() ? entry.fileName : rename);
        options.checksum = resolveChecksum(entry.checksum);
        // The file choice applies only when starting now. A magnet put off for later goes on to
        // createTask below and is added paused like any other link.
        if (!later && isMagnetLink(entry.url)) {
            startMagnetFileChoice(saveDir, entry.url, options);
            // Ends the submit without closeRequested, since the dialog itself shows the wait for
            // the file list and the choice.
            return finish();
        }
        options.httpUser = httpUser().trimmed();
        options.httpPassword = httpPassword();
        options.saveSiteAuth = saveSiteAuth();
        options.startPaused = later;
        controller_.createTask(saveDir, entry.url, options);
    } else {
        QList<bindings::UrlEntry> urlEntries;
        urlEntries.reserve(entries.size());
        // Each line keeps its own name and checksum. The dialog's rename, checksum and login
        // fields describe one download, so a batch leaves them out.
        for (const ParsedEntry& e : entries)
            urlEntries.append({e.url, safeTaskFileName(e.fileName), e.checksum, QString()});
        controller_.batchCreateTask({.entries = urlEntries,
                                     .saveDir = saveDir,
                                     .segments = options.segments,
                                     .proxyUrl = options.proxyUrl,
                                     .userAgent = options.userAgent,
                                     .queueId = queue,
                                     .ignoreTlsErrors = ignoreTlsErrors(),
                                     .cookies = options.cookies,
                                     .extraHeaders = options.extraHeaders,
                                     .startPaused = later});
    }
    // finish() emits changed(), and a slot may destroy the dialog in response, so the pointer is
    // checked again before closing.
    QPointer<NewDownloadState> self(this);
    finish();
    if (self)
        emit closeRequested();
}

namespace {

// One device dispatch: the entries one at a time. It goes on when the dialog closes meanwhile;
// only the dialog's own reactions need it open.
struct DeviceDispatch {
    TargetDevice device;
    QList<ParsedEntry> remaining;
    bool singleEntry = false;
    QString rename;
    QString saveDir;
    // Plain pointers that are used until the last entry is answered, possibly after the dialog has
    // closed, so both objects have to outlive the dispatch.
    NewDownloadHandoffs* handoffs = nullptr;
    SettingsProvider* settings = nullptr;
    QPointer<NewDownloadState> state;
    // Runs once: with true after the last entry is accepted, or with false at the first refusal.
    std::function<void(bool ok)> done;

    // Sends one entry and calls itself from the answer. Of three entries with the second refused,
    // the first stays sent, the third is never tried and the device is not remembered. The
    // callback holds the shared pointer, which keeps the job alive between sends.
    static void next(std::shared_ptr<DeviceDispatch> d) {
        if (d->remaining.isEmpty()) {
            d->settings->setLastTargetDevice(d->device.id);
            d->done(true);
            return;
        }
        // Taken off before sending, so the next round sees only what is left.
        const ParsedEntry entry = d->remaining.takeFirst();
        // The typed name counts only for a single entry, as otherwise all files would get the same
        // one. An empty result is passed as no name at all.
        const QString name =
            safeTaskFileName(d->singleEntry && !d->rename.isEmpty() ? d->rename : entry.fileName);
        d->handoffs->dispatchToDevice(d->device, entry.url, d->saveDir,
                                      name.isEmpty() ? std::nullopt : std::optional(name),
                                      [d](bool ok) {
                                          if (ok)
                                              next(d);
                                          else
                                              d->done(false);
                                      });
    }
};

}  // namespace

void NewDownloadState::dispatchEntries(const TargetDevice& device,
                                       const QList<ParsedEntry>& entries, const QString& saveDir,
                                       std::function<void()> finish) {
    QPointer<NewDownloadState> self(this);
    if (!handoffs_) {
        // Nothing can be sent, so the failure is reported and the dialog stays open.
        emit notice({.kind = NewDownloadNotice::Kind::dispatchFailed});
        return finish();
    }
    auto d = std::make_shared<DeviceDispatch>();
    d->device = device;
    d->remaining = entries;
    d->singleEntry = entries.size() == 1;
    d->rename = renameText().trimmed();
    d->saveDir = saveDir;
    d->handoffs = handoffs_;
    d->settings = &settings_;
    // The label is copied because `device` refers to a local of startDownloadInner, which has
    // returned by the time a late answer comes.
    d->done = [self, label = device.label, finish](bool ok) {
        // A closed dialog shows no notice, while the remaining entries still go out.
        if (!self)
            return;
        emit self->notice({.kind = ok ? NewDownloadNotice::Kind::dispatched
                                      : NewDownloadNotice::Kind::dispatchFailed,
                           .device = ok ? label : QString()});
        finish();
        // Checked again because finish() emits changed(), which may end the dialog. After a
        // failure it stays open with its input for another try.
        if (ok && self)
            emit self->closeRequested();
    };
    DeviceDispatch::next(d);
}

void NewDownloadState::cancelPageResolve() {
    // Only asks for the cancel. The resolving and submitting flags are cleared by the callback
    // given to resolvePage, so the dialog stays busy until that has run.
    if (resolving() && handoffs_)
        handoffs_->cancelPageResolve();
}

}  // namespace velmora
