#include "models/quick_download_form.h"

#include "models/quick_download_entry.h"

#include <QScopedValueRollback>

#include <algorithm>

namespace velmora {

QuickDownloadFormState::QuickDownloadFormState(QuickDownloadFormHost& host, Params params,
                                               QObject* parent)
    : QObject(parent), host_(host), params_(std::move(params)) {
    selectedQueueId_ = params_.queueId.isEmpty() ? QStringLiteral("main") : params_.queueId;
    urlText_ = params_.url;
    saveDir_ = params_.saveDir;
    if (!params_.fileName.isEmpty())
        renameText_ = params_.fileName;
    cookieText_ = params_.cookies;
    const QString last = host_.lastDialogThreads();
    if (!last.isEmpty())
        segmentChoice_ = last == u"auto" ? std::nullopt : std::optional(last);
    else
        segmentChoice_ = effectiveSegmentsOption(selectedQueueId_);
    onUrlChanged();
}

void QuickDownloadFormState::setUrlText(const QString& text) {
    if (text == urlText_)
        return;
    urlText_ = text;
    onUrlChanged();
}

void QuickDownloadFormState::onUrlChanged() {
    const QList<QuickDownloadEntry> entries = parseQuickDownloadEntries(urlText_);
    const bool countChanged = entries.size() != entryCount_;
    entryCount_ = int(entries.size());
    maybeAutofillSiteAuth(entries.size() == 1 ? std::optional(entries.first().url) : std::nullopt);
    if (countChanged)
        emit changed();
}

void QuickDownloadFormState::maybeAutofillSiteAuth(const std::optional<QString>& link) {
    if (credentialsEdited_)
        return;
    std::optional<SiteCredential> stored;
    if (const auto key = link ? siteKeyFromUrl(*link) : std::nullopt) {
        for (const auto& [site, credential] : parseSiteAuthStore(host_.siteAuthCredentials())) {
            if (site == *key) {
                stored = credential;
                break;
            }
        }
    }
    // Changes made here are not the user's.
    QScopedValueRollback<bool> filling(filling_, true);
    if (!stored) {
        if (credentialsFilled_) {
            httpUser_.clear();
            httpPassword_.clear();
            credentialsFilled_ = false;
            emit textsChanged();
        }
        return;
    }
    // Text typed by the user is never overwritten.
    if (!credentialsFilled_ && (!httpUser_.isEmpty() || !httpPassword_.isEmpty()))
        return;
    httpUser_ = stored->user;
    httpPassword_ = stored->pass;
    credentialsFilled_ = true;
    emit textsChanged();
}

void QuickDownloadFormState::credentialsEditedByUser() {
    if (filling_)
        return;
    credentialsEdited_ = true;
    credentialsFilled_ = false;
}

void QuickDownloadFormState::editHttpUser(const QString& text) {
    httpUser_ = text;
    credentialsEditedByUser();
}

void QuickDownloadFormState::editHttpPassword(const QString& text) {
    httpPassword_ = text;
    credentialsEditedByUser();
}

void QuickDownloadFormState::setSaveDir(const QString& dir) {
    if (dir == saveDir_)
        return;
    saveDir_ = dir;
    emit changed();
}

void QuickDownloadFormState::setProxyChoice(TaskProxyChoice choice) {
    if (choice == proxyChoice_)
        return;
    proxyChoice_ = choice;
    emit changed();
}

void QuickDownloadFormState::setUserAgentText(const QString& text) {
    userAgentText_ = text;
    const QString preset = detectUaPreset(text);
    if (preset != uaPreset_) {
        uaPreset_ = preset;
        emit changed();
    }
}

void QuickDownloadFormState::setUaPreset(const QString& preset) {
    uaPreset_ = preset;
    if (preset != u"custom") {
        userAgentText_.clear();
        for (const UserAgentPreset& p : kUserAgentPresets) {
            if (preset == QLatin1String(p.key))
                userAgentText_ = QString::fromLatin1(p.userAgent);
        }
        emit textsChanged();
    }
    emit changed();
}

void QuickDownloadFormState::setChecksumAlgorithm(const QString& algorithm) {
    checksumAlgorithm_ = algorithm;
    emit changed();
}

void QuickDownloadFormState::setPasswordRevealed(bool on) {
    passwordRevealed_ = on;
    emit changed();
}

void QuickDownloadFormState::setSaveSiteAuth(bool on) {
    saveSiteAuth_ = on;
    emit changed();
}

void QuickDownloadFormState::addHeaderRow() {
    headerRows_.append(QuickHeaderRow{});
    emit changed();
}

void QuickDownloadFormState::removeHeaderRow(int index) {
    if (index < 0 || index >= headerRows_.size())
        return;
    headerRows_.removeAt(index);
    emit changed();
}

void QuickDownloadFormState::setHeaderName(int index, const QString& name) {
    if (index >= 0 && index < headerRows_.size())
        headerRows_[index].name = name;
}

void QuickDownloadFormState::setHeaderValue(int index, const QString& value) {
    if (index >= 0 && index < headerRows_.size())
        headerRows_[index].value = value;
}

void QuickDownloadFormState::setTargetDeviceId(const QString& id) {
    if (id == targetDeviceId_)
        return;
    targetDeviceId_ = id;
    emit changed();
}

QList<QuickDeviceOption> QuickDownloadFormState::localDeviceOptions() const {
    return params_.localDevices.value_or(QList<QuickDeviceOption>{});
}

void QuickDownloadFormState::chooseSegments(const std::optional<QString>& choice) {
    segmentChoice_ = choice;
    threadsUserModified_ = true;
    emit changed();
}

std::optional<QString> QuickDownloadFormState::effectiveSegmentsOption(
    const QString& queueId) const {
    if (!queueId.isEmpty()) {
        for (const QuickQueueOption& queue : host_.queues()) {
            if (queue.id == queueId && queue.defaultSegments > 0)
                return QString::number(queue.defaultSegments);
        }
    }
    const qint64 global = host_.defaultSegments();
    return global >= 1 ? std::optional(QString::number(global)) : std::nullopt;
}

std::optional<QuickQueueOption> QuickDownloadFormState::selectedQueue() const {
    for (const QuickQueueOption& queue : host_.queues()) {
        if (queue.id == selectedQueueId_)
            return queue;
    }
    return std::nullopt;
}

void QuickDownloadFormState::setAdvancedOpen(bool open) {
    advancedOpen_ = open;
    emit changed();
}

void QuickDownloadFormState::setIgnoreTlsErrors(bool on) {
    ignoreTlsErrors_ = on;
    emit changed();
}

void QuickDownloadFormState::setResolving(bool on) {
    if (on == resolving_)
        return;
    resolving_ = on;
    emit changed();
}

int QuickDownloadFormState::appendUrls(const QString& text) {
    const QList<QuickDownloadEntry> added = parseQuickDownloadEntries(text);
    if (added.isEmpty())
        return 0;
    QStringList present;
    for (const QuickDownloadEntry& e : parseQuickDownloadEntries(urlText_))
        present.append(e.url);
    QString next = urlText_;
    while (!next.isEmpty() && next.back().isSpace())
        next.chop(1);
    int kept = 0;
    for (const QuickDownloadEntry& e : added) {
        if (present.contains(e.url))
            continue;
        if (!next.isEmpty())
            next += u'\n';
        next += e.url;
        if (!e.fileName.isEmpty())
            next += QStringLiteral("\n out=") + e.fileName;
        ++kept;
    }
    if (kept == 0)
        return 0;
    setUrlText(next);
    emit textsChanged();
    return kept;
}

void QuickDownloadFormState::startDownload(const std::optional<QString>& queueOverride,
                                           bool startLater) {
    if (resolving_)
        return;
    const QString saveDir = saveDir_.trimmed();
    if (saveDir.isEmpty())
        return;
    const QString queue = queueOverride ? *queueOverride
                          : startLater  ? QStringLiteral("later")
                                        : selectedQueueId_;
    const int count = int(parseQuickDownloadEntries(urlText_).size());
    if (count == 0)
        return;
    bool ok = false;
    const qint64 chosen = segmentChoice_ ? segmentChoice_->toLongLong(&ok) : 0;
    const qint32 segments = ok ? qint32(std::clamp<qint64>(chosen, 0, 256)) : 0;

    QuickDownloadFormResult result;
    result.urlText = urlText_;
    result.saveDir = saveDir;
    result.rename = renameText_.trimmed();
    result.segments = segments;
    result.proxyUrl = proxyUrlFromChoice(proxyChoice_, params_.manualProxyUrl, customProxyText_);
    result.userAgent = userAgentText_.trimmed();
    result.queueId = queue;
    result.cookies = cookieText_.trimmed();
    const QString sum = checksumText_.trimmed();
    result.checksum = sum.isEmpty() ? QString() : checksumAlgorithm_ + u'=' + sum;
    result.ignoreTlsErrors = ignoreTlsErrors_;
    result.threadsUserModified = threadsUserModified_;
    result.audioUrl = params_.audioUrl;
    for (const QuickHeaderRow& row : headerRows_) {
        const QString name = row.name.trimmed();
        if (!name.isEmpty())
            result.extraHeaders.insert(name, row.value.trimmed());
    }
    if (count <= 1) {
        result.httpUser = httpUser_.trimmed();
        result.httpPassword = httpPassword_;
        result.saveSiteAuth = saveSiteAuth_;
    }
    result.startLater = startLater;
    result.targetDeviceId = targetDeviceId_;
    emit submitted(result);
}

void QuickDownloadFormState::pickSaveDir(const QString& dialogTitle) {
    if (pickingFolder_)
        return;
    pickingFolder_ = true;
    emit changed();
    QPointer<QuickDownloadFormState> self(this);
    const QString initial = saveDir_.trimmed();
    try {
        const auto picked = host_.pickDirectory(
            dialogTitle, initial.isEmpty() ? std::nullopt : std::optional(initial));
        if (!self)
            return;
        if (picked) {
            saveDir_ = *picked;
            emit textsChanged();
        }
    } catch (const FilePickerException& e) {
        if (self)
            emit pickerFailed(e.reason());
    } catch (...) {
        if (self) {
            pickingFolder_ = false;
            emit changed();
        }
        throw;
    }
    if (!self)
        return;
    pickingFolder_ = false;
    emit changed();
}

}  // namespace velmora
