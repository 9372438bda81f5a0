/*
 * Fills a quick download form from a request, merges further links into its text and packs the
 * fields into one result for the submitted signal. The entry text is the shared state: appending
 * rewrites it and starting counts its entries again, both with the parser that the base class
 * reaches through an override. Target devices are put together anew on each call from the host and
 * the request parameters.
 */
#include "models/quick_download_form.h"

#include "models/quick_download_entry.h"

namespace velmora {

// The fields are filled in the constructor body, when host_ and params_ are already set and
// virtual calls reach this class. The base constructor could not reach the overrides that the
// setters may need.
QuickDownloadFormState::QuickDownloadFormState(QuickDownloadFormHost& host, Params params,
                                               QObject* parent)
    : DownloadFormState(parent), host_(host), params_(std::move(params)) {
    selectedQueueId_ = params_.queueId.isEmpty() ? QStringLiteral("main") : params_.queueId;
    setSaveDir(params_.saveDir);
    if (!params_.fileName.isEmpty())
        setRenameText(params_.fileName);
    setCookieText(params_.cookies);
    openThreads(host_.lastDialogThreads());
    // Runs the entry rules for the request's links.
    setUrlText(params_.url);
}

QList<ParsedEntry> QuickDownloadFormState::parseEntryText(const QString& text,
                                                          QStringList* unlinked) const {
    return parseQuickDownloadEntries(text, unlinked);
}

QList<TargetDevice> QuickDownloadFormState::targetDevices() const {
    QList<TargetDevice> out;
    for (const QuickDeviceOption& device : host_.devices())
        out.append({.id = device.deviceId, .label = device.name, .online = device.isOnline});
    // Marked local, so that a local network device can be told from an account device after both
    // are in one list.
    for (const QuickDeviceOption& device : localDeviceOptions())
        out.append({.id = device.deviceId,
                    .label = device.name,
                    .online = device.isOnline,
                    .local = true});
    return out;
}

QList<QuickDeviceOption> QuickDownloadFormState::localDeviceOptions() const {
    return params_.localDevices.value_or(QList<QuickDeviceOption>{});
}

int QuickDownloadFormState::appendUrls(const QString& text) {
    const QList<QuickDownloadEntry> added = parseQuickDownloadEntries(text);
    if (added.isEmpty())
        return 0;
    // Compared are the parsed links, not the raw text, so an option line or running text never
    // counts as present. The comparison is exact and case-sensitive.
    QStringList present;
    for (const QuickDownloadEntry& e : parseQuickDownloadEntries(urlText()))
        present.append(e.url);
    // Trailing white space goes first, so that one line break separates old from new: "a", two
    // line breaks and an appended "b" give "a", one break and "b".
    QString next = urlText();
    while (!next.isEmpty() && next.back().isSpace())
        next.chop(1);
    int kept = 0;
    for (const QuickDownloadEntry& e : added) {
        if (present.contains(e.url))
            continue;
        if (!next.isEmpty())
            next += u'\n';
        next += e.url;
        // The leading space makes this an indented option line of the link above it rather than an
        // entry of its own.
        if (!e.fileName.isEmpty())
            next += QStringLiteral("\n out=") + e.fileName;
        ++kept;
    }
    // With nothing new, the text keeps even its trailing white space and no signal is sent.
    if (kept == 0)
        return 0;
    setUrlText(next);
    emit textsChanged();
    return kept;
}

void QuickDownloadFormState::startDownload(bool later,
                                           const std::optional<QString>& queueOverride) {
    if (resolving() || submitBlocked())
        return;
    const QString saveDir = this->saveDir().trimmed();
    if (saveDir.isEmpty())
        return;
    const int count = int(parseQuickDownloadEntries(urlText()).size());
    if (count == 0 || inputInvalid())
        return;

    QuickDownloadFormResult result;
    result.urlText = urlText();
    result.saveDir = saveDir;
    result.rename = renameText().trimmed();
    result.segments = qint32(segments());
    result.proxyUrl = proxyUrl();
    result.userAgent = userAgent();
    result.queueId = queueFor(later, queueOverride);
    result.cookies = cookie();
    result.checksum = checksumSpec();
    result.ignoreTlsErrors = ignoreTlsErrors();
    result.threadsUserModified = threadsTouched();
    result.audioUrl = params_.audioUrl;
    result.extraHeaders = extraHeaders();
    // An empty text was refused above, so this means exactly one entry. With several, the login
    // fields keep their empty defaults.
    if (count <= 1) {
        result.httpUser = httpUser().trimmed();
        result.httpPassword = httpPassword();
        result.saveSiteAuth = saveSiteAuth();
    }
    result.startLater = later;
    result.targetDeviceId = targetDeviceId();
    emit submitted(result);
}

}  // namespace velmora
