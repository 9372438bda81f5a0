/*
 * Fills a download form with defaults from the settings, the system proxy status and the
 * controller's queue filter, and subscribes it to later changes and engine messages. Edits of the
 * entry box come back through entriesParsed, which updates the magnet-only flag and may move the
 * save folder to the link's category folder. Pasting, appending and importing build the new text
 * themselves and hand it over with setUrlText followed by textsChanged. The magnet-only flag, the
 * torrent list and the busy flags then decide which fields show and whether a submit is blocked.
 */
#include "models/new_download_state.h"

#include "models/settings_provider.h"

#include <algorithm>
#include "models/system_proxy_status_service.h"

#include <QSet>

namespace velmora {

NewDownloadState::NewDownloadState(DownloadController& controller, SettingsProvider& settings,
                                   FilePicker& picker, NewDownloadHandoffs* handoffs,
                                   QObject* parent)
    : DownloadFormState(parent),
      controller_(controller),
      settings_(settings),
      picker_(picker),
      handoffs_(handoffs),
      controllerAlive_(&controller) {
    // The status known so far is applied first, and refresh() comes only after the connection, so
    // a change that the refresh reports is not missed.
    SystemProxyStatusService& proxyStatus = SystemProxyStatusService::instance();
    setSystemProxy(proxyStatus.enabled(), proxyStatus.summary());
    proxyStatusConnection_ =
        connect(&proxyStatus, &SystemProxyStatusService::changed, this, [this] {
            const SystemProxyStatusService& status = SystemProxyStatusService::instance();
            setSystemProxy(status.enabled(), status.summary());
        });
    proxyStatus.refresh();
    // Picker failures from the form base and from importFromTxt meet here and leave as one kind of
    // notice, so the screen listens to a single signal.
    connect(this, &DownloadFormState::pickerFailed, this, [this](FilePickerFailReason reason) {
        emit notice({.kind = NewDownloadNotice::Kind::pickerFailed, .reason = reason});
    });

    setSaveDir(settings_.effectiveDefaultSaveDir());
    connect(&settings_, &SettingsProvider::changed, this, &NewDownloadState::onSettingsChanged);

    // The queue being viewed wins over the default one. With filter "q2" and default "q1" the
    // dialog opens on "q2"; an empty filter string counts as no filter and gives "q1".
    const std::optional<QString>& filter = controller_.queueFilter();
    if (filter && !filter->isEmpty())
        selectedQueueId_ = *filter;
    else if (!settings_.defaultQueueId().isEmpty())
        selectedQueueId_ = settings_.defaultQueueId();
    else
        selectedQueueId_ = QStringLiteral("main");

    // A remembered device counts only while it is still known, online or not.
    const QString lastDevice = settings_.lastTargetDevice();
    if (!lastDevice.isEmpty()) {
        // Without handoffs this list is empty, so the remembered device is then ignored.
        for (const TargetDevice& device : targetDevices()) {
            if (device.id == lastDevice) {
                setTargetDeviceId(lastDevice);
                break;
            }
        }
    }

    metaSubscription_ = bindings::signalStream<bindings::TorrentMetaResult>().listen(
        [this](const auto& pack) { onTorrentMetaResult(pack.message); });
    progressSubscription_ = bindings::signalStream<bindings::TaskProgress>().listen(
        [this](const auto& pack) { onBtTaskProgress(pack.message); });
    duplicateSubscription_ = bindings::signalStream<bindings::DuplicateTorrentNotice>().listen(
        [this](const auto&) { onDuplicateTorrent(); });

    // Takes back the text that startDownloadInner stores: "auto" or a number.
    openThreads(settings_.lastDialogThreads());
}

void NewDownloadState::onSettingsChanged() {
    // A folder that the user touched or that is already filled in wins; a settings change only
    // fills a blank box. Spaces alone count as blank.
    if (saveDirTouched() || !saveDir().trimmed().isEmpty())
        return;
    const QString dir = settings_.effectiveDefaultSaveDir();
    if (!dir.trimmed().isEmpty())
        setSaveDir(dir);
}

void NewDownloadState::saveDirChanged() {
    // Writes the field directly, so unlike setSubmitBlock it emits no changed() of its own. A
    // folder edited to blank keeps its mark.
    if (submitBlock_ == SubmitBlock::saveDir && !saveDir().trimmed().isEmpty())
        submitBlock_ = SubmitBlock::none;
}

void NewDownloadState::setSubmitBlock(SubmitBlock block) {
    if (submitBlock_ == block)
        return;
    submitBlock_ = block;
    emit changed();
}

NewDownloadState::~NewDownloadState() {
    endMagnetWait();
    // Qt would cut this connection only in the QObject base's destructor, when this class's own
    // part is already gone, so it is cut here first.
    disconnect(proxyStatusConnection_);
    if (resolving() && handoffs_)
        handoffs_->cancelPageResolve();
}

// ---- the entry box -------------------------------------------------------------------------

QList<ParsedEntry> NewDownloadState::parseEntryText(const QString& text,
                                                    QStringList* unlinked) const {
    return parseEntries(text, false, unlinked);
}

bool NewDownloadState::linkListed(const QString& url) const {
    // Compares the whole link text, so a link that differs only by a trailing slash counts as not
    // listed.
    const QList<DownloadTask>& tasks = controller_.tasks();
    return std::any_of(tasks.begin(), tasks.end(),
                       [&url](const DownloadTask& t) { return t.url() == url; });
}

bool NewDownloadState::inputInvalid() const {
    return torrentMode() ? saveDirUnwritable() : DownloadFormState::inputInvalid();
}

bool NewDownloadState::entriesParsed(const QList<ParsedEntry>& entries) {
    if (submitBlock_ == SubmitBlock::entries)
        setSubmitBlock(SubmitBlock::none);
    // Starts false for an empty box, so no entries never count as magnet-only. One web link among
    // magnets is enough to turn it off.
    bool magnetOnly = !entries.isEmpty();
    for (const ParsedEntry& e : entries)
        magnetOnly = magnetOnly && isMagnetLink(e.url);
    // The return value tells whether the flag flipped: adding a web link to a box of magnets takes
    // it from true to false and returns true.
    const bool rebuild = magnetOnly != allMagnet_;
    allMagnet_ = magnetOnly;
    // Only the first entry picks the category folder, and a magnet link in first place picks none.
    if (!entries.isEmpty() && !isMagnetLink(entries.first().url))
        tryAutoApplySaveDir(entries.first().url);
    return rebuild;
}

void NewDownloadState::pasteFromClipboard(const QString& clipboardText) {
    const QString trimmed = clipboardText.trimmed();
    if (trimmed.isEmpty() || parseEntries(trimmed).isEmpty())
        return;
    // Replaces the whole box, unlike appendUrls, which keeps what is there.
    setUrlText(trimmed);
    emit textsChanged();
}

bool NewDownloadState::appendUrls(const QString& text) {
    const QList<ParsedEntry> added = parseEntries(text);
    if (added.isEmpty() || !torrentFiles_.isEmpty() || btStage_ != BtStage::none || resolving())
        return false;
    // Appended as lines: what the box holds already stays as it was typed.
    QSet<QString> present;
    // Links are compared in their parsed form, and each one added joins the set, so repeats within
    // the new text drop out too.
    for (const ParsedEntry& e : parseEntries(urlText()))
        present.insert(e.url);
    QString next = urlText();
    // Trailing blank lines go so that one line break separates old and new. A box of "A" and two
    // line breaks, given A, B and B, becomes A and B on two lines.
    while (!next.isEmpty() && next.back().isSpace())
        next.chop(1);
    bool any = false;
    for (const ParsedEntry& e : added) {
        if (present.contains(e.url))
            continue;
        present.insert(e.url);
        if (!next.isEmpty())
            next += u'\n';
        next += entryToText(e);
        any = true;
    }
    // With nothing new the box is left untouched, trailing spaces included.
    if (!any)
        return false;
    setUrlText(next);
    emit textsChanged();
    return true;
}

void NewDownloadState::importFromTxt(const QString& fileTypeLabel) {
    if (picking_)
        return;
    picking_ = true;
    emit changed();
    // Each way out below runs this; a path that skipped it would leave picking_ set and block
    // later imports.
    auto done = [this] {
        picking_ = false;
        emit changed();
    };
    std::optional<QStringList> picked;
    try {
        picked =
            picker_.pickFiles({QStringLiteral("txt"), QStringLiteral("text")}, fileTypeLabel, true);
    } catch (const FilePickerException& error) {
        done();
        emit pickerFailed(error.reason());
        return;
    } catch (...) {
        // An unexpected exception goes on to the caller, but only after the flag is released.
        done();
        throw;
    }
    if (!picked || picked->isEmpty()) {
        done();
        return;
    }
    const QList<ParsedEntry> imported = readEntriesFromFiles(*picked);
    if (imported.isEmpty()) {
        done();
        emit notice({.kind = NewDownloadNotice::Kind::importNoUrls});
        return;
    }
    setUrlText(mergeImportedEntries(urlText(), imported));
    emit textsChanged();
    done();
    // The count is what the files held, not how many links the merge added.
    emit notice({.kind = NewDownloadNotice::Kind::importFound, .count = imported.size()});
}

// ---- category folder ---------------------------------------------------------------------

void NewDownloadState::tryAutoApplySaveDir(const QString& link) {
    if (saveDirTouched())
        return;
    // Given no name, the settings take the link's last path segment when it holds a dot.
    const QString dir = settings_.resolveCategorySaveDir(QString(), link);
    // An empty answer leaves the present folder as it is.
    if (!dir.isEmpty())
        setSaveDir(dir);
}

QString NewDownloadState::storedSiteAuth() const {
    return settings_.siteAuthCredentials();
}

// ---- fields ----------------------------------------------------------------------------------

std::optional<QString> NewDownloadState::chooseDirectory(const QString& dialogTitle,
                                                         const std::optional<QString>& initial) {
    return picker_.pickDirectory(dialogTitle, initial);
}

qint64 NewDownloadState::globalDefaultSegments() const {
    return settings_.defaultSegments();
}

QList<TargetDevice> NewDownloadState::targetDevices() const {
    return handoffs_ ? handoffs_->targetDevices() : QList<TargetDevice>{};
}

QList<QuickQueueOption> NewDownloadState::queues() const {
    QList<QuickQueueOption> out;
    for (const DownloadQueue& queue : controller_.queues())
        out.append(
            {.id = queue.queueId, .name = queue.name, .defaultSegments = queue.defaultSegments});
    return out;
}

// ---- derived values --------------------------------------------------------------------------

QString NewDownloadState::resolveChecksum(const QString& entryChecksum) const {
    const QString spec = checksumSpec();
    return spec.isEmpty() ? entryChecksum : spec;
}

QString NewDownloadState::manualProxyUrl() const {
    return manualProxyUrlFromSettings(settings_).value_or(QString());
}

bool NewDownloadState::httpAuthShown() const {
    // Matches submitEntries, which passes a login only for a single entry that is not a magnet. An
    // empty box counts as at most one link, so the fields show there too.
    return urlCount() <= 1 && !allMagnet_ && !torrentMode();
}

bool NewDownloadState::threadsShown() const {
    return !allMagnet_ && !torrentMode();
}

bool NewDownloadState::submitBlocked() const {
    if (submitting_ || probing_)
        return true;
    // An empty selection blocks only once every listed torrent has been probed; before that it may
    // just mean that the files are not known yet.
    return torrentMode() && !hasAnyTorrentSelection() && allTorrentsProbed();
}

}  // namespace velmora
