#include "models/new_download_state.h"

#include "models/settings_provider.h"
#include "models/system_proxy_status_service.h"

namespace velmora {

NewDownloadState::NewDownloadState(DownloadController& controller, SettingsProvider& settings,
                                   FilePicker& picker, NewDownloadHandoffs* handoffs,
                                   QObject* parent)
    : QObject(parent),
      controller_(controller),
      settings_(settings),
      picker_(picker),
      handoffs_(handoffs),
      controllerAlive_(&controller) {
    SystemProxyStatusService& proxyStatus = SystemProxyStatusService::instance();
    proxyStatusConnection_ =
        connect(&proxyStatus, &SystemProxyStatusService::changed, this, &NewDownloadState::changed);
    proxyStatus.refresh();

    saveDir_ = settings_.effectiveDefaultSaveDir();
    connect(&settings_, &SettingsProvider::changed, this, &NewDownloadState::onSettingsChanged);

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
        for (const TargetDevice& device : targetDevices()) {
            if (device.id == lastDevice) {
                targetDeviceId_ = lastDevice;
                break;
            }
        }
    }

    metaSubscription_ = bindings::signalStream<bindings::TorrentMetaResult>().listen(
        [this](const auto& pack) { onTorrentMetaResult(pack.message); });
    progressSubscription_ = bindings::signalStream<bindings::TaskProgress>().listen(
        [this](const auto& pack) { onBtTaskProgress(pack.message); });

    const QString lastThreads = settings_.lastDialogThreads();
    if (!lastThreads.isEmpty())
        threadsValue_ = lastThreads == u"auto" ? std::nullopt : std::optional(lastThreads);
    else
        threadsValue_ = effectiveSegmentsOption(selectedQueueId_);
}

void NewDownloadState::onSettingsChanged() {
    if (saveDirTouched_ || !saveDir_.trimmed().isEmpty())
        return;
    const QString dir = settings_.effectiveDefaultSaveDir();
    if (!dir.trimmed().isEmpty())
        setSaveDir(dir);
}

void NewDownloadState::setSaveDir(const QString& dir) {
    saveDir_ = dir;
    if (submitBlock_ == SubmitBlock::saveDir && !dir.trimmed().isEmpty())
        submitBlock_ = SubmitBlock::none;
    emit changed();
}

void NewDownloadState::setSubmitBlock(SubmitBlock block) {
    if (submitBlock_ == block)
        return;
    submitBlock_ = block;
    emit changed();
}

NewDownloadState::~NewDownloadState() {
    endMagnetWait();
    disconnect(proxyStatusConnection_);
    if (resolving_ && handoffs_)
        handoffs_->cancelPageResolve();
}

// ---- the entry box -------------------------------------------------------------------------

void NewDownloadState::setUrlText(const QString& text) {
    if (text == urlText_)
        return;
    urlText_ = text;
    if (submitBlock_ == SubmitBlock::entries)
        setSubmitBlock(SubmitBlock::none);
    onUrlChanged();
}

void NewDownloadState::onUrlChanged() {
    const QList<ParsedEntry> entries = parseEntries(urlText_);
    const int n = int(entries.size());
    bool magnetOnly = n >= 1;
    for (const ParsedEntry& e : entries)
        magnetOnly = magnetOnly && isMagnetLink(e.url);
    const bool countChanged = n != urlCount_ || magnetOnly != allMagnet_;
    urlCount_ = n;
    allMagnet_ = magnetOnly;

    maybeAutofillSiteAuth(n == 1 && torrentFiles_.isEmpty() ? std::optional(entries.first().url)
                                                            : std::nullopt);
    if (n >= 1 && !isMagnetLink(entries.first().url))
        tryAutoApplySaveDir(entries.first().url);
    if (countChanged)
        emit changed();
}

void NewDownloadState::pasteFromClipboard(const QString& clipboardText) {
    const QString trimmed = clipboardText.trimmed();
    if (trimmed.isEmpty() || parseEntries(trimmed).isEmpty())
        return;
    setUrlText(trimmed);
    emit textsChanged();
}

void NewDownloadState::importFromTxt(const QString& fileTypeLabel) {
    if (picking_)
        return;
    picking_ = true;
    emit changed();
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
        pickerFailed(error);
        return;
    } catch (...) {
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
    setUrlText(mergeImportedEntries(urlText_, imported));
    emit textsChanged();
    done();
    emit notice({.kind = NewDownloadNotice::Kind::importFound, .count = imported.size()});
}

void NewDownloadState::pickerFailed(const FilePickerException& error) {
    emit notice({.kind = NewDownloadNotice::Kind::pickerFailed, .reason = error.reason()});
}

// ---- autofill and category folder --------------------------------------------------------

void NewDownloadState::maybeAutofillSiteAuth(const std::optional<QString>& link) {
    if (authUserEdited_)
        return;
    std::optional<SiteCredential> credential;
    if (link) {
        if (const auto key = siteKeyFromUrl(*link)) {
            for (const auto& [site, stored] : parseSiteAuthStore(settings_.siteAuthCredentials())) {
                if (site == *key) {
                    credential = stored;
                    break;
                }
            }
        }
    }
    if (!credential) {
        if (authAutofilled_) {
            httpUser_.clear();
            httpPassword_.clear();
            authAutofilled_ = false;
            emit textsChanged();
        }
        return;
    }
    if (!authAutofilled_ && (!httpUser_.isEmpty() || !httpPassword_.isEmpty()))
        return;
    httpUser_ = credential->user;
    httpPassword_ = credential->pass;
    authAutofilled_ = true;
    emit textsChanged();
}

void NewDownloadState::tryAutoApplySaveDir(const QString& link) {
    if (saveDirTouched_)
        return;
    // Given no name, the settings take the link's last path segment when it holds a dot.
    const QString dir = settings_.resolveCategorySaveDir(QString(), link);
    if (dir.isEmpty() || dir == saveDir_)
        return;
    setSaveDir(dir);
}

void NewDownloadState::httpAuthEdited() {
    authUserEdited_ = true;
    authAutofilled_ = false;
}

void NewDownloadState::editHttpUser(const QString& text) {
    httpUser_ = text;
    httpAuthEdited();
}

void NewDownloadState::editHttpPassword(const QString& text) {
    httpPassword_ = text;
    httpAuthEdited();
}

// ---- option fields ---------------------------------------------------------------------------

void NewDownloadState::pickSaveDir(const QString& dialogTitle) {
    if (picking_)
        return;
    picking_ = true;
    emit changed();
    std::optional<QString> chosen;
    const QString initial = saveDir_.trimmed();
    try {
        chosen = picker_.pickDirectory(dialogTitle,
                                       initial.isEmpty() ? std::nullopt : std::optional(initial));
    } catch (const FilePickerException& error) {
        picking_ = false;
        emit changed();
        pickerFailed(error);
        return;
    } catch (...) {
        picking_ = false;
        emit changed();
        throw;
    }
    picking_ = false;
    if (chosen) {
        saveDirTouched_ = true;
        setSaveDir(*chosen);
    } else {
        emit changed();
    }
}

void NewDownloadState::setProxyChoice(TaskProxyChoice choice) {
    proxyChoice_ = choice;
    emit changed();
}

void NewDownloadState::setUserAgentText(const QString& text) {
    userAgentText_ = text;
    const QString preset = detectUaPreset(text);
    if (preset != uaPreset_) {
        uaPreset_ = preset;
        emit changed();
    }
}

void NewDownloadState::setUaPreset(const QString& preset) {
    uaPreset_ = preset;
    if (preset == u"default") {
        userAgentText_.clear();
    } else {
        for (const UserAgentPreset& p : kUserAgentPresets) {
            if (preset == QLatin1StringView(p.key))
                userAgentText_ = QString::fromLatin1(p.userAgent);
        }
    }
    emit textsChanged();
    emit changed();
}

void NewDownloadState::setChecksumAlgorithm(const QString& algorithm) {
    checksumAlgorithm_ = algorithm;
    emit changed();
}

void NewDownloadState::setShowHttpPassword(bool show) {
    showHttpPassword_ = show;
    emit changed();
}

void NewDownloadState::setSaveSiteAuth(bool on) {
    saveSiteAuth_ = on;
    emit changed();
}

void NewDownloadState::addHeaderRow() {
    headerRows_.append(HeaderRow{});
    emit changed();
}

void NewDownloadState::removeHeaderRow(int index) {
    if (index < 0 || index >= headerRows_.size())
        return;
    headerRows_.removeAt(index);
    emit changed();
}

void NewDownloadState::setHeaderKey(int index, const QString& key) {
    if (index >= 0 && index < headerRows_.size())
        headerRows_[index].key = key;
}

void NewDownloadState::setHeaderValue(int index, const QString& value) {
    if (index >= 0 && index < headerRows_.size())
        headerRows_[index].value = value;
}

void NewDownloadState::setThreadsValue(const std::optional<QString>& value) {
    threadsValue_ = value;
    threadsTouched_ = true;
    emit changed();
}

void NewDownloadState::setTargetDeviceId(const QString& id) {
    targetDeviceId_ = id.isEmpty() ? std::nullopt : std::optional(id);
    emit changed();
}

QList<TargetDevice> NewDownloadState::targetDevices() const {
    return handoffs_ ? handoffs_->targetDevices() : QList<TargetDevice>{};
}

void NewDownloadState::setAdvancedExpanded(bool open) {
    advancedExpanded_ = open;
    emit changed();
}

void NewDownloadState::setIgnoreTlsErrors(bool on) {
    ignoreTlsErrors_ = on;
    emit changed();
}

// ---- derived values --------------------------------------------------------------------------

bindings::TextMap NewDownloadState::extraHeaders() const {
    bindings::TextMap headers;
    for (const HeaderRow& row : headerRows_) {
        const QString key = row.key.trimmed();
        if (!key.isEmpty())
            headers.insert(key, row.value.trimmed());
    }
    return headers;
}

QString NewDownloadState::checksumSpec() const {
    const QString value = checksumText_.trimmed();
    return value.isEmpty() ? QString() : checksumAlgorithm_ + u'=' + value;
}

QString NewDownloadState::resolveChecksum(const QString& entryChecksum) const {
    const QString spec = checksumSpec();
    return spec.isEmpty() ? entryChecksum : spec;
}

QString NewDownloadState::manualProxyUrl() const {
    return manualProxyUrlFromSettings(settings_).value_or(QString());
}

QString NewDownloadState::proxyUrl() const {
    return proxyUrlFromChoice(proxyChoice_, manualProxyUrl(), customProxyText_);
}

qint64 NewDownloadState::segments() const {
    if (!threadsValue_)
        return 0;
    bool ok = false;
    const qint64 n = threadsValue_->trimmed().toLongLong(&ok);
    if (!ok || n < 1)
        return 0;
    return std::min<qint64>(n, 256);
}

std::optional<QString> NewDownloadState::effectiveSegmentsOption(const QString& queueId) const {
    if (const auto queue = controller_.queueById(queueId); queue && queue->defaultSegments > 0)
        return QString::number(queue->defaultSegments);
    if (settings_.defaultSegments() >= 1)
        return QString::number(settings_.defaultSegments());
    return std::nullopt;
}

QString NewDownloadState::queueFor(bool later, const std::optional<QString>& queueOverride) const {
    if (queueOverride)
        return *queueOverride;
    return later ? QStringLiteral("later") : selectedQueueId_;
}

bool NewDownloadState::submitBlocked() const {
    if (submitting_ || probing_)
        return true;
    return torrentMode() && !hasAnyTorrentSelection() && allTorrentsProbed();
}

}  // namespace velmora
