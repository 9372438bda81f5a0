/*
 * Keeps the state of a download form and derives option values from it. Entry text passes through
 * setUrlText into onUrlChanged, which parses it, gathers the issues and updates the stored site
 * login. The touched and edited flags mark what the user chose, so that automatic values can give
 * way to it. The changed signal reports form state, while textsChanged reports text that the code
 * itself put into fields. Getters at the end turn raw text into headers, checksum, proxy and
 * segment values.
 */
#include "models/download_form_state.h"

#include "base/link_rules.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QScopedValueRollback>

#include <algorithm>
#include <functional>

namespace velmora {

DownloadFormState::DownloadFormState(QObject* parent) : QObject(parent) {}

// Sets the starting value without marking it as touched. "auto" becomes no value, which segments
// turns into 0; an empty string means no earlier choice, so the default of the queue or the global
// one is used.
void DownloadFormState::openThreads(const QString& lastDialogThreads) {
    if (!lastDialogThreads.isEmpty())
        threadsValue_ =
            lastDialogThreads == u"auto" ? std::nullopt : std::optional(lastDialogThreads);
    else
        threadsValue_ = effectiveSegmentsOption(selectedQueueId_);
}

// ---- the entry box -------------------------------------------------------------------------

void DownloadFormState::setUrlText(const QString& text) {
    if (text == urlText_)
        return;
    urlText_ = text;
    onUrlChanged();
}

namespace {

QList<EntryIssue> entryIssuesOf(const QList<ParsedEntry>& entries, const QStringList& unlinked,
                                const std::function<bool(const QString&)>& listed) {
    QList<EntryIssue> issues;
    for (const QString& line : unlinked)
        issues.append({EntryIssue::Kind::notALink, line});
    for (const ParsedEntry& e : entries) {
        // Each entry gets at most one issue, the first that fits: an overlong magnet link is
        // reported as too long and its form is not examined. Lines that are no links come before
        // all of these.
        if (e.url.size() > kMaxLinkLength)
            issues.append({EntryIssue::Kind::tooLong, e.url});
        else if (isMagnetLink(e.url) && !isValidMagnetLink(e.url))
            issues.append({EntryIssue::Kind::magnetInvalid, e.url});
        else if (listed(e.url.trimmed()))
            issues.append({EntryIssue::Kind::listed, e.url});
    }
    return issues;
}

// A folder that exists and that this user may not write to, or a path through a file, where no
// folder can ever be made. A folder still to be made is left to the engine.
bool folderUnwritable(const QString& dir) {
    if (dir.trimmed().isEmpty())
        return false;
    QFileInfo info(QDir::cleanPath(dir.trimmed()));
    // Noted before the climb, because info is then replaced by an ancestor, whose write permission
    // is not judged.
    const bool exists = info.exists();
    // Climbs to the nearest path that exists. For /a/new/x with only /a present it stops at the
    // folder /a and the result is false; if /a/new is a file, it stops there and the result is
    // true.
    while (!info.exists()) {
        const QString parent = info.absolutePath();
        // A root is its own parent, so the climb ends here instead of looping forever.
        if (parent == info.absoluteFilePath())
            return false;
        info = QFileInfo(parent);
    }
    return !info.isDir() || (exists && !info.isWritable());
}

}  // namespace

void DownloadFormState::onUrlChanged() {
    QStringList unlinked;
    const QList<ParsedEntry> entries = parseEntryText(urlText_, &unlinked);
    bool rebuild = entries.size() != urlCount_;
    urlCount_ = int(entries.size());
    QList<EntryIssue> issues =
        entryIssuesOf(entries, unlinked, [this](const QString& url) { return linkListed(url); });
    if (issues != entryIssues_) {
        entryIssues_ = std::move(issues);
        rebuild = true;
    }
    // The call stands left of the || so that it runs even when rebuild is already true.
    rebuild = entriesParsed(entries) || rebuild;
    // A login belongs to one site, so it is looked up only for a single entry. In other cases no
    // link is passed, which takes back a login filled in earlier.
    maybeAutofillSiteAuth(urlCount_ == 1 && siteAuthApplies() ? std::optional(entries.first().url)
                                                              : std::nullopt);
    if (rebuild)
        emit changed();
}

void DownloadFormState::maybeAutofillSiteAuth(const std::optional<QString>& link) {
    if (authUserEdited_)
        return;
    std::optional<SiteCredential> stored;
    if (const auto key = link ? siteKeyFromUrl(*link) : std::nullopt) {
        for (const auto& [site, credential] : parseSiteAuthStore(storedSiteAuth())) {
            if (site == *key) {
                stored = credential;
                break;
            }
        }
    }
    // Changes made here are not the user's.
    QScopedValueRollback<bool> applying(applyingAuthAutofill_, true);
    if (!stored) {
        // Only a login that was filled in automatically is removed; typed text stays.
        if (authAutofilled_) {
            httpUser_.clear();
            httpPassword_.clear();
            authAutofilled_ = false;
            emit textsChanged();
        }
        return;
    }
    // Text typed by the user is never overwritten.
    if (!authAutofilled_ && (!httpUser_.isEmpty() || !httpPassword_.isEmpty()))
        return;
    httpUser_ = stored->user;
    httpPassword_ = stored->pass;
    authAutofilled_ = true;
    emit textsChanged();
}

void DownloadFormState::httpAuthEdited() {
    // Edits that arrive while a fill is under way, such as from a textsChanged handler, must not
    // count as the user's, or the first fill would block all later ones.
    if (applyingAuthAutofill_)
        return;
    authUserEdited_ = true;
    authAutofilled_ = false;
}

void DownloadFormState::editHttpUser(const QString& text) {
    httpUser_ = text;
    httpAuthEdited();
}

void DownloadFormState::editHttpPassword(const QString& text) {
    httpPassword_ = text;
    httpAuthEdited();
}

// ---- save folder ---------------------------------------------------------------------------

void DownloadFormState::setSaveDir(const QString& dir) {
    if (dir == saveDir_)
        return;
    saveDir_ = dir;
    // Worked out once per change and stored, so inputInvalid need not touch the disk. It is set
    // before saveDirChanged and the signal, so both find it up to date.
    saveDirUnwritable_ = folderUnwritable(dir);
    saveDirChanged();
    emit changed();
}

bool DownloadFormState::entriesInvalid() const {
    return std::any_of(entryIssues_.begin(), entryIssues_.end(),
                       [](const EntryIssue& i) { return i.blocks(); });
}

bool DownloadFormState::inputInvalid() const {
    return saveDirUnwritable() || entriesInvalid();
}

void DownloadFormState::pickSaveDir(const QString& dialogTitle) {
    // Keeps a second chooser from opening while the first is still running.
    if (picking_)
        return;
    picking_ = true;
    emit changed();
    // The chooser may run an event loop in which the form goes.
    QPointer<DownloadFormState> self(this);
    const QString initial = saveDir_.trimmed();
    std::optional<QString> chosen;
    try {
        chosen =
            chooseDirectory(dialogTitle, initial.isEmpty() ? std::nullopt : std::optional(initial));
    } catch (const FilePickerException& error) {
        // The form may be gone by now, so no member is touched unless the guarded pointer still
        // holds.
        if (self) {
            picking_ = false;
            emit changed();
            emit pickerFailed(error.reason());
        }
        return;
    } catch (...) {
        if (self) {
            picking_ = false;
            emit changed();
        }
        throw;
    }
    if (!self)
        return;
    picking_ = false;
    // No value means that nothing was chosen, and the folder stays as it was.
    if (chosen) {
        // The category rule no longer changes a folder the user chose.
        saveDirTouched_ = true;
        setSaveDir(*chosen);
    }
    // Sent in either case, because picking_ has changed even if the folder has not.
    emit changed();
}

// ---- option fields ---------------------------------------------------------------------------

void DownloadFormState::setProxyChoice(TaskProxyChoice choice) {
    if (choice == proxyChoice_)
        return;
    proxyChoice_ = choice;
    emit changed();
}

void DownloadFormState::setUserAgentText(const QString& text) {
    userAgentText_ = text;
    const QString preset = detectUaPreset(text);
    // The text came from the field itself, so only a change of the matching preset is reported.
    if (preset != uaPreset_) {
        uaPreset_ = preset;
        emit changed();
    }
}

void DownloadFormState::setUaPreset(const QString& preset) {
    uaPreset_ = preset;
    // "custom" keeps the text as it stands. Any other preset replaces it, and a key not in the
    // table leaves it empty.
    if (preset != u"custom") {
        userAgentText_.clear();
        for (const UserAgentPreset& p : kUserAgentPresets) {
            if (preset == QLatin1StringView(p.key))
                userAgentText_ = QString::fromLatin1(p.userAgent);
        }
        emit textsChanged();
    }
    emit changed();
}

void DownloadFormState::setChecksumAlgorithm(const QString& algorithm) {
    checksumAlgorithm_ = algorithm;
    emit changed();
}

void DownloadFormState::setShowHttpPassword(bool show) {
    showHttpPassword_ = show;
    emit changed();
}

void DownloadFormState::setSaveSiteAuth(bool on) {
    saveSiteAuth_ = on;
    emit changed();
}

void DownloadFormState::addHeaderRow() {
    headerRows_.append(HeaderRow{});
    emit changed();
}

void DownloadFormState::removeHeaderRow(int index) {
    if (index < 0 || index >= headerRows_.size())
        return;
    headerRows_.removeAt(index);
    emit changed();
}

// Stores typed text without a signal; an index outside the rows is ignored.
void DownloadFormState::setHeaderName(int index, const QString& name) {
    if (index >= 0 && index < headerRows_.size())
        headerRows_[index].name = name;
}

void DownloadFormState::setHeaderValue(int index, const QString& value) {
    if (index >= 0 && index < headerRows_.size())
        headerRows_[index].value = value;
}

void DownloadFormState::setThreadsValue(const std::optional<QString>& value) {
    threadsValue_ = value;
    threadsTouched_ = true;
    emit changed();
}

// The queue's own number wins if it is above 0, then the global one if it is at least 1. A queue
// with 0 and a global value of 8 give "8"; with neither there is no value.
std::optional<QString> DownloadFormState::effectiveSegmentsOption(const QString& queueId) const {
    if (!queueId.isEmpty()) {
        for (const QuickQueueOption& queue : queues()) {
            if (queue.id == queueId && queue.defaultSegments > 0)
                return QString::number(queue.defaultSegments);
        }
    }
    const qint64 global = globalDefaultSegments();
    return global >= 1 ? std::optional(QString::number(global)) : std::nullopt;
}

std::optional<QuickQueueOption> DownloadFormState::selectedQueue() const {
    for (const QuickQueueOption& queue : queues()) {
        if (queue.id == selectedQueueId_)
            return queue;
    }
    return std::nullopt;
}

QString DownloadFormState::queueFor(bool later, const std::optional<QString>& queueOverride) const {
    // An override wins even if it is empty, and also over the "later" queue.
    if (queueOverride)
        return *queueOverride;
    return later ? QStringLiteral("later") : selectedQueueId_;
}

void DownloadFormState::setTargetDeviceId(const QString& id) {
    if (id == targetDeviceId_)
        return;
    targetDeviceId_ = id;
    emit changed();
}

void DownloadFormState::setAdvancedExpanded(bool open) {
    advancedExpanded_ = open;
    emit changed();
}

void DownloadFormState::setIgnoreTlsErrors(bool on) {
    ignoreTlsErrors_ = on;
    emit changed();
}

void DownloadFormState::setSystemProxy(bool detected, const QString& summary) {
    if (detected == systemProxyDetected_ && summary == systemProxySummary_)
        return;
    systemProxyDetected_ = detected;
    systemProxySummary_ = summary;
    emit changed();
}

void DownloadFormState::setResolvingFlag(bool on) {
    if (on == resolving_)
        return;
    resolving_ = on;
    emit changed();
}

// ---- derived values --------------------------------------------------------------------------

bindings::TextMap DownloadFormState::extraHeaders() const {
    bindings::TextMap headers;
    for (const HeaderRow& row : headerRows_) {
        const QString name = row.name.trimmed();
        // Rows without a name, such as one just added, are left out.
        if (!name.isEmpty())
            headers.insert(name, row.value.trimmed());
    }
    return headers;
}

QString DownloadFormState::checksumSpec() const {
    const QString value = checksumText_.trimmed();
    // An algorithm "x" and the text " ab " give "x=ab"; blank text gives an empty string, without
    // the algorithm.
    return value.isEmpty() ? QString() : checksumAlgorithm_ + u'=' + value;
}

QString DownloadFormState::proxyUrl() const {
    return proxyUrlFromChoice(proxyChoice_, manualProxyUrl(), customProxyText_);
}

// Yields 0 if no usable number is set: no value, text that is not a number, or anything below 1.
// Larger numbers are capped, so "12" gives 12 and "1000" gives 256.
qint64 DownloadFormState::segments() const {
    if (!threadsValue_)
        return 0;
    bool ok = false;
    const qint64 n = threadsValue_->trimmed().toLongLong(&ok);
    if (!ok || n < 1)
        return 0;
    return std::min<qint64>(n, 256);
}

}  // namespace velmora
