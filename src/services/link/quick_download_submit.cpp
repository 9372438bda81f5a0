/*
 * Turns the result of a quick form into messages to the engine or into dispatches to another
 * device. submitQuickDownload checks the folder and the links first, then records the user's
 * choices in the settings, and only then branches on the target device. With no target,
 * sendQuickEntries picks the message type and hands it to the engine. With a target, the entries
 * travel through DeviceDispatch, a shared state object that each completion callback keeps alive
 * until the run ends in a toast.
 */
#include "services/link/quick_download_submit.h"

#include "base/log.h"
#include "bindings/bridge.h"
#include "models/new_download_state.h"
#include "models/settings_provider.h"

#include <memory>

namespace velmora {

namespace {

const QString kTag = QStringLiteral("QuickSubmit");

// A std::exception thrown by the bridge ends here as a log line, so callers get no sign that a
// message was not sent.
template <typename Message>
void send(const Message& message) {
    try {
        bindings::sendToEngine(message);
    } catch (const std::exception& e) {
        logError(kTag, QStringLiteral("send failed"), QString::fromUtf8(e.what()));
    }
}

// The entries go to the device one at a time; the first failure ends the run (entries already
// sent stay sent).
struct DeviceDispatch {
    NewDownloadHandoffs* handoffs = nullptr;
    TargetDevice device;
    QList<QuickDownloadEntry> remaining;
    bool singleEntry = false;
    QString rename;
    QString saveDir;
    std::function<void(const QString&, bool)> toast;

    // Each step holds the state through the shared pointer captured in the callback, so the run
    // outlives the submit that started it. An empty list means every entry was accepted, and only
    // then does the success toast appear.
    static void next(const std::shared_ptr<DeviceDispatch>& d) {
        if (d->remaining.isEmpty()) {
            logInfo(kTag, QStringLiteral("dispatched to device=") + d->device.id);
            if (d->toast)
                d->toast(d->device.label, true);
            return;
        }
        // Taken off the list before the dispatch, so that the callback's call to next() finds only
        // the entries still to be sent.
        const QuickDownloadEntry entry = d->remaining.takeFirst();
        // The rename applies only when the submit had one entry, because several files cannot
        // share one name. If no name is left after safeTaskFileName, the device gets nullopt
        // instead of an empty string.
        const QString name =
            safeTaskFileName(d->singleEntry && !d->rename.isEmpty() ? d->rename : entry.fileName);
        d->handoffs->dispatchToDevice(
            d->device, entry.url, d->saveDir, name.isEmpty() ? std::nullopt : std::optional(name),
            [d](bool ok) {
                // Continuing only from the callback is what keeps the entries in order, one at a
                // time. On failure the remaining ones are dropped along with the state.
                if (ok)
                    return next(d);
                logError(kTag, QStringLiteral("dispatch to device=") + d->device.id +
                                   QStringLiteral(" failed"));
                if (d->toast)
                    d->toast(d->device.label, false);
            });
    }
};

}  // namespace

void sendQuickEntries(const QList<QuickDownloadEntry>& entries, const QuickSendOptions& o) {
    if (entries.isEmpty())
        return;
    QList<bindings::UrlEntry> urlEntries;
    if (entries.size() == 1) {
        const QuickDownloadEntry& entry = entries.first();
        // The rename wins over the entry's own name: with rename "a.iso" and entry name "b.iso"
        // the task is called "a.iso".
        const QString fileName = safeTaskFileName(o.rename.isEmpty() ? entry.fileName : o.rename);
        // The form's checksum wins over the one parsed with the link. The outcome also decides the
        // message type, so it has to be settled before either message is built.
        const QString checksum = o.checksum.isEmpty() ? entry.checksum : o.checksum;
        if (checksum.isEmpty()) {
            bindings::ConfirmExternalDownload m;
            m.url = entry.url;
            m.saveDir = o.saveDir;
            m.fileName = fileName;
            m.segments = o.segments;
            m.cookies = o.cookies;
            m.referrer = o.referrer;
            m.fileSize = o.fileSize;
            m.proxyUrl = o.proxyUrl;
            m.userAgent = o.userAgent;
            m.queueId = o.queueId;
            m.ignoreTlsErrors = o.ignoreTlsErrors;
            m.audioUrlOverride = o.audioUrl;
            m.extraHeaders = o.extraHeaders;
            m.startPaused = o.startPaused;
            m.httpUser = o.httpUser;
            m.httpPassword = o.httpPassword;
            m.saveSiteAuth = o.saveSiteAuth;
            m.skipSelection = o.skipSelection;
            return send(m);
        }
        // Only the batch carries a checksum.
        urlEntries.append({entry.url, fileName, checksum, o.audioUrl});
    } else {
        // In a batch every entry keeps its own name and checksum. The audio address stays empty,
        // since a single track cannot belong to several files.
        for (const QuickDownloadEntry& e : entries)
            urlEntries.append({e.url, safeTaskFileName(e.fileName), e.checksum, QString()});
    }
    bindings::BatchCreateTask m;
    m.entries = urlEntries;
    m.saveDir = o.saveDir;
    m.segments = o.segments;
    m.proxyUrl = o.proxyUrl;
    m.userAgent = o.userAgent;
    m.queueId = o.queueId;
    m.ignoreTlsErrors = o.ignoreTlsErrors;
    m.cookies = o.cookies;
    m.referrer = o.referrer;
    m.extraHeaders = o.extraHeaders;
    m.startPaused = o.startPaused;
    m.skipSelection = o.skipSelection;
    send(m);
}

void submitQuickDownload(qint64 fileSize, const QString& referrer,
                         const QuickDownloadFormResult& result, const QString& audioUrlOverride,
                         const QuickSubmitHooks& hooks) {
    // Trimmed before the test, so a folder made only of spaces counts as empty and drops the
    // submit.
    const QString saveDir = result.saveDir.trimmed();
    if (saveDir.isEmpty()) {
        logError(kTag, QStringLiteral("empty save dir, dropping submit"));
        return;
    }
    // Parsed before any setting is written: a submit without usable links leaves the remembered
    // folder, threads and device as they were.
    const QList<QuickDownloadEntry> entries = parseQuickDownloadEntries(result.urlText);
    if (entries.isEmpty()) {
        logError(kTag, QStringLiteral("no valid entries, dropping submit"));
        return;
    }
    // "Start later" without a chosen queue goes to the queue "later"; a chosen queue is kept.
    // Without "start later" an empty queue id stays empty.
    const QString queue =
        result.startLater && result.queueId.isEmpty() ? QStringLiteral("later") : result.queueId;
    // May be null; the choices are then not remembered, but the submit goes on.
    SettingsProvider* settings = SettingsProvider::globalInstance();
    if (settings) {
        settings->recordLastSaveDir(saveDir);
        // Remembered only when the user changed the thread count in the form, so a prefilled value
        // does not become the preference. A count of 0 is stored as "auto", 8 as "8".
        if (result.threadsUserModified)
            settings->setLastDialogThreads(result.segments < 1 ? QStringLiteral("auto")
                                                               : QString::number(result.segments));
    }

    const QString target = result.targetDeviceId.trimmed();
    // The device chosen, this one included, is where the next new-download dialog opens.
    if (settings)
        settings->setLastTargetDevice(target);
    if (!target.isEmpty()) {
        auto d = std::make_shared<DeviceDispatch>();
        // The id doubles as the label until the device is found in the list below, so the toast
        // has a name to show even for an unknown device.
        d->device = {.id = target, .label = target};
        if (hooks.handoffs) {
            for (const TargetDevice& known : hooks.handoffs->targetDevices()) {
                if (known.id == target) {
                    d->device = known;
                    break;
                }
            }
        }
        d->toast = hooks.showResultToast;
        // A submit meant for another device never falls back to a local download: it is logged,
        // reported as failed and ends here.
        if (!hooks.handoffs) {
            logError(kTag, QStringLiteral("dispatch to device=") + target +
                               QStringLiteral(" failed: no device service"));
            if (d->toast)
                d->toast(d->device.label, false);
            return;
        }
        d->handoffs = hooks.handoffs;
        d->remaining = entries;
        d->singleEntry = entries.size() == 1;
        d->rename = result.rename.trimmed();
        d->saveDir = saveDir;
        // Only the address, name and folder of each entry go to the device; the queue, proxy,
        // cookies and other form values are not passed on.
        DeviceDispatch::next(d);
        return;
    }

    // An audio address given by the caller takes precedence over the form's. The form's rename and
    // checksum are passed on even for several entries, as sendQuickEntries reads them only for a
    // single one.
    sendQuickEntries(entries,
                     {.saveDir = saveDir,
                      .segments = result.segments,
                      .cookies = result.cookies,
                      .referrer = referrer,
                      .fileSize = fileSize,
                      .proxyUrl = result.proxyUrl,
                      .userAgent = result.userAgent,
                      .queueId = queue,
                      .ignoreTlsErrors = result.ignoreTlsErrors,
                      .extraHeaders = result.extraHeaders,
                      .startPaused = result.startLater,
                      .httpUser = result.httpUser,
                      .httpPassword = result.httpPassword,
                      .saveSiteAuth = result.saveSiteAuth,
                      .skipSelection = false,
                      .rename = result.rename,
                      .checksum = result.checksum,
                      .audioUrl = audioUrlOverride.isEmpty() ? result.audioUrl : audioUrlOverride});
}

}  // namespace velmora
