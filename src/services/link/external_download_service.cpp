/*
 * Takes download requests from the engine's signal stream, the popup and opened links, and turns
 * each into a task, a popup form or an in-window dialog. A request is first cleaned by accepted,
 * then decide either sends it to the engine (silent downloads) or tries the popup, with the dialog
 * as fallback. Only one dialog is open at a time, and later requests wait in the intake until it
 * closes. The state lives in function-local statics: the intake exists from init to shutdown,
 * while the popup port is kept independently of it. Asynchronous answers carry the generation they
 * were started in and are ignored once it has changed.
 */
#include "services/link/external_download_service.h"

#include "base/link_rules.h"
#include "base/log.h"
#include "bindings/bridge.h"
#include "bindings/signal_stream.h"
#include "models/quick_download_entry.h"
#include "models/settings_provider.h"
#include "services/analytics_service.h"
#include "services/link/quick_download_submit.h"

#include <QCoreApplication>
#include <QDir>
#include <QPointer>

#include <deque>
#include <memory>

namespace velmora {

namespace {

using bindings::ExternalDownloadRequest;

const QString kTag = QStringLiteral("ExtDownSvc");

// A request and where it came from, which the dialog tells the user.
struct Incoming {
    ExternalDownloadRequest request;
    QuickRequestSource source = QuickRequestSource::browserExtension;
};

// A null intake means the service is not running. Settings are held by QPointer, which turns null
// if the provider is destroyed first.
struct Intake {
    QPointer<SettingsProvider> settings;
    QuickDialogPort dialog;
    bindings::Subscription subscription;
    // Set as soon as opening begins, before the dialog is visible, and cleared by dialogGone.
    bool dialogShown = false;
    // Requests that came while the dialog was open, first in first out.
    std::deque<Incoming> waiting;
};

std::unique_ptr<Intake>& intake() {
    static std::unique_ptr<Intake> value;
    return value;
}

// Not owned, and kept outside Intake so that the port survives a shutdown and a new init.
QuickPopupPort*& popupPort() {
    static QuickPopupPort* port = nullptr;
    return port;
}

// Changes with every init and shutdown, so that answers for an intake that went are ignored.
quint64& generation() {
    static quint64 value = 0;
    return value;
}

// The global instance wins over the provider given to init. The result can be null, so callers
// check it.
const SettingsProvider* settingsInEffect() {
    if (const SettingsProvider* global = SettingsProvider::globalInstance())
        return global;
    return intake() ? intake()->settings.data() : nullptr;
}

// A folder from outside must name one place: absolute, without "..".
QString acceptedRequestDir(const QString& dir) {
    const QString trimmed = dir.trimmed();
    if (trimmed.isEmpty())
        return {};
    // Only a whole path part counts: "/data/../etc" splits into "", "data", "..", "etc" and is
    // refused, while "/data/a..b" passes.
    const bool climbs = QDir::fromNativeSeparators(trimmed).split(u'/').contains(u"..");
    if (!QDir::isAbsolutePath(trimmed) || climbs) {
        logError(kTag, QStringLiteral("refusing request save dir, using the default: ") +
                           logOneLine(trimmed));
        // Empty is also what a request without a folder has, so a refused folder leads to the same
        // category or default choice.
        return {};
    }
    return trimmed;
}

// The first folder found wins: the request's own, then the one for its category, then the default.
// The result may still be empty, which the silent paths check before they create tasks.
QString saveFolderFor(const ExternalDownloadRequest& r, const SettingsProvider& settings) {
    if (!r.saveDir.isEmpty())
        return r.saveDir;
    const QString category = settings.resolveCategorySaveDir(r.filename, r.url);
    if (!category.isEmpty())
        return category;
    return settings.effectiveDefaultSaveDir();
}

void openDialog(const Incoming& incoming);
void handleIncoming(const Incoming& incoming);

void runNextWaiting() {
    Intake* in = intake().get();
    if (!in || in->dialogShown || in->waiting.empty())
        return;
    // Copied, because pop_front destroys the element that front() refers to.
    const Incoming next = in->waiting.front();
    in->waiting.pop_front();
    // The request goes through the whole decision again, so settings changed while it waited
    // apply: with silent downloads now on, it becomes a task without a dialog.
    handleIncoming(next);
}

void dialogGone() {
    // Cleared at once, not on the later turn. If another request opens a dialog in between,
    // runNextWaiting sees the flag and leaves the queue for the next close.
    if (Intake* in = intake().get())
        in->dialogShown = false;
    // On a later turn: the closing dialog finishes before the next one opens.
    const quint64 gen = generation();
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [gen] {
            if (gen == generation())
                runNextWaiting();
        },
        Qt::QueuedConnection);
}

void showDialog(const Incoming& incoming) {
    Intake* in = intake().get();
    const SettingsProvider* settings = settingsInEffect();
    if (!in || !settings)
        return;
    logInfo(kTag, QStringLiteral("showing quick download dialog..."));
    // Captured by the close callback, so a dialog that outlives its intake cannot clear the flag
    // of a newer one.
    const quint64 gen = generation();
    const ExternalDownloadRequest& r = incoming.request;
    try {
        // Without a request folder the form starts with the default folder, not the category one
        // that saveFolderFor would pick. saveDirFromRequest tells the dialog which case it has.
        in->dialog.show(
            {.source = incoming.source,
             .url = r.url,
             .fileName = r.filename,
             .fileSize = r.fileSize,
             .mimeType = r.mimeType,
             .cookies = r.cookies,
             .referrer = r.referrer,
             .audioUrl = r.audioUrl,
             .queueId = settings->defaultQueueId(),
             .saveDir = r.saveDir.isEmpty() ? settings->effectiveDefaultSaveDir() : r.saveDir,
             .saveDirFromRequest = !r.saveDir.isEmpty()},
            [gen] {
                if (gen == generation())
                    dialogGone();
            });
    } catch (const std::exception& e) {
        logError(kTag, QStringLiteral("failed to show dialog"), QString::fromUtf8(e.what()));
        // A show that throws counts as a closed dialog; otherwise dialogShown would stay set and
        // each later request would only queue.
        dialogGone();
        return;
    }
    logInfo(kTag, QStringLiteral("dialog shown"));
}

// The last step of the fallback chain: queues the request behind an open dialog, or claims the
// single dialog slot, brings the window forward and shows the form. The slot is given back through
// dialogGone.
void openDialog(const Incoming& r) {
    Intake* in = intake().get();
    if (!in)
        return;
    if (in->dialogShown) {
        // One dialog at a time; the others follow when it closes.
        if (int(in->waiting.size()) >= ExternalDownloadService::kMaxWaiting) {
            logError(kTag, QStringLiteral("too many waiting requests, dropping the oldest: ") +
                               logOneLine(in->waiting.front().request.url));
            // Makes room before the push, so a full queue stays at kMaxWaiting: the oldest request
            // leaves and the new one goes to the end.
            in->waiting.pop_front();
        }
        in->waiting.push_back(r);
        logInfo(kTag, QStringLiteral("dialog still open, request queued"));
        return;
    }
    // The functions are tested before hasContext is called, since calling an empty std::function
    // throws. The slot is not yet claimed here, so a later request can try again.
    if (!in->dialog.hasContext || !in->dialog.show || !in->dialog.hasContext()) {
        logError(kTag, QStringLiteral("navigatorKey has no context, cannot show dialog"));
        return;
    }
    // Claimed before the window is restored, because that may answer later; requests arriving
    // meanwhile must queue and not open a second dialog.
    in->dialogShown = true;
    if (in->dialog.navigateHome)
        in->dialog.navigateHome();
    if (!in->dialog.bringToFront)
        return showDialog(r);
    const quint64 gen = generation();
    // The request is captured by value, as the caller's reference may be gone when the answer
    // comes.
    in->dialog.bringToFront([gen, r](bool usable) {
        if (gen != generation())
            return;
        if (!usable) {
            logError(kTag, QStringLiteral("context not mounted after window restore"));
            // This request is given up, but the slot is freed and the next waiting one gets its
            // turn.
            return dialogGone();
        }
        showDialog(r);
    });
}

void tryPopupShow(const Incoming& incoming) {
    Intake* in = intake().get();
    const SettingsProvider* settings = settingsInEffect();
    if (!in || !settings)
        return;
    // An open dialog takes precedence over the popup, so openDialog puts this request in its
    // queue.
    if (in->dialogShown)
        return openDialog(incoming);
    QuickPopupPort* popup = popupPort();
    if (!popup) {
        logInfo(kTag, QStringLiteral("popup unavailable, falling back to in-window dialog"));
        return openDialog(incoming);
    }
    const quint64 gen = generation();
    const ExternalDownloadRequest& r = incoming.request;
    // The popup gets the resolved folder, category included. If it reports that it did not show,
    // the same request goes on to the dialog.
    popup->tryShow(r, saveFolderFor(r, *settings), [gen, incoming](bool shown) {
        if (gen != generation() || shown)
            return;
        logInfo(kTag, QStringLiteral("popup unavailable, falling back to in-window dialog"));
        openDialog(incoming);
    });
}

// Adds to a popup that is visible or on its way. Without one, or when the popup does not take the
// request, a fresh show is tried, which in turn can end in the dialog.
void tryPopupAppend(const Incoming& incoming) {
    QuickPopupPort* popup = popupPort();
    if (!popup || !(popup->isVisible() || popup->isShowing()))
        return tryPopupShow(incoming);
    const quint64 gen = generation();
    popup->tryAppend(incoming.request, [gen, incoming](bool taken) {
        if (gen == generation() && !taken)
            tryPopupShow(incoming);
    });
}

// Expects a request already cleaned by accepted, since its name and folder are used here as they
// are.
void decide(const Incoming& incoming) {
    const ExternalDownloadRequest& r = incoming.request;
    const SettingsProvider* settings = settingsInEffect();
    if (!settings) {
        logError(kTag, QStringLiteral("no settings, dropping request: ") + logOneLine(r.url));
        return;
    }
    if (!settings->silentDownloadEnabled())
        return tryPopupAppend(incoming);

    // Video and audio links must stay together in one task, so this goes out as a single message
    // with the audio link beside the main one, and the url is not split into entries.
    if (!r.audioUrl.isEmpty()) {
        const QString folder = saveFolderFor(r, *settings);
        logInfo(kTag, QStringLiteral("track-pair request, creating task directly: url=") +
                          logOneLine(r.url) + QStringLiteral(", audioUrl=") +
                          logOneLine(r.audioUrl) + QStringLiteral(", saveDir=") +
                          logOneLine(folder));
        bindings::ConfirmExternalDownload m;
        m.url = r.url;
        m.saveDir = folder;
        m.fileName = r.filename;
        m.segments = settings->defaultSegments();
        m.cookies = r.cookies;
        m.referrer = r.referrer;
        m.fileSize = r.fileSize;
        m.queueId = settings->defaultQueueId();
        m.audioUrlOverride = r.audioUrl;
        m.skipSelection = settings->silentSkipSelection();
        // A failed send is only logged; the request does not fall back to the popup or dialog.
        try {
            bindings::sendToEngine(m);
        } catch (const std::exception& e) {
            logError(kTag, QStringLiteral("failed to create task"), QString::fromUtf8(e.what()));
        }
        return;
    }

    // One url text can hold several links, so a single request may create several tasks.
    const QList<QuickDownloadEntry> entries = parseQuickDownloadEntries(r.url);
    const QString folder = saveFolderFor(r, *settings);
    if (entries.isEmpty() || folder.isEmpty()) {
        logError(kTag, QStringLiteral("silent download: no entries or save dir, falling back"));
        // Without a link or a folder no task can be made, so the user gets the form even though
        // silent downloads are on.
        return tryPopupAppend(incoming);
    }
    logInfo(kTag, QStringLiteral("silent download enabled, creating ") +
                      QString::number(entries.size()) +
                      QStringLiteral(" task(s) directly: saveDir=") + logOneLine(folder));
    sendQuickEntries(entries, {.saveDir = folder,
                               .segments = settings->defaultSegments(),
                               .cookies = r.cookies,
                               .referrer = r.referrer,
                               .fileSize = r.fileSize,
                               .queueId = settings->defaultQueueId(),
                               .skipSelection = settings->silentSkipSelection(),
                               .rename = r.filename});
}

// Names and folders from outside never lead out of the chosen folder.
Incoming accepted(const Incoming& incoming) {
    const ExternalDownloadRequest& request = incoming.request;
    logInfo(kTag, QStringLiteral("received request: url=") + logOneLine(request.url) +
                      QStringLiteral(", filename=") + logOneLine(request.filename) +
                      QStringLiteral(", size=") + QString::number(request.fileSize));
    Incoming r = incoming;
    r.request.filename = safeTaskFileName(request.filename);
    // An eD2k file link carries its file's name and size; the forms show them from the start.
    if (const auto link =
            request.url.contains(u'\n') ? std::nullopt : ed2kFileLink(request.url)) {
        // The link only fills gaps: a request named "a.iso" keeps that name, while an empty name
        // takes the link's, cleaned in the same way.
        if (r.request.filename.isEmpty())
            r.request.filename = safeTaskFileName(link->name);
        // Any size below 1 counts as unknown, which includes the 0 that opened links start with.
        if (r.request.fileSize < 1)
            r.request.fileSize = link->size;
    }
    r.request.saveDir = acceptedRequestDir(request.saveDir);
    return r;
}

void handleIncoming(const Incoming& incoming) {
    if (!intake())
        return;
    decide(accepted(incoming));
}

// Opened links (no cookies, referrer or size of their own) that silent downloads turn into
// tasks at once: one batch per folder instead of one message, one task file save and one task
// list per link. Links that need more (a dialog, a fallback) go the single way.
void handleOpenedLinks(const QList<Incoming>& links) {
    // Checked again because this runs on a later turn, when the service may have been shut down.
    if (!intake())
        return;
    const SettingsProvider* settings = settingsInEffect();
    // A single link gains nothing from batching, and without silent downloads each link needs its
    // own form.
    if (!settings || !settings->silentDownloadEnabled() || links.size() < 2) {
        for (const Incoming& link : links)
            handleIncoming(link);
        return;
    }
    // A list rather than a map, so folders keep the order in which they first appear. Links for
    // folders A, B, A give two batches: A with the first and third, then B with the second.
    QList<std::pair<QString, QList<QuickDownloadEntry>>> byFolder;
    for (const Incoming& link : links) {
        const Incoming r = accepted(link);
        QList<QuickDownloadEntry> entries = parseQuickDownloadEntries(r.request.url);
        const QString folder = saveFolderFor(r.request, *settings);
        if (entries.isEmpty() || folder.isEmpty()) {
            // The link is already cleaned, so it goes to decide directly. It is handled here in
            // the loop, ahead of the batches collected so far.
            decide(r);
            continue;
        }
        // A batch shares one set of options, so a link's name has to travel in its entry. A link
        // text with several entries gets none, as one name cannot serve them all.
        if (entries.size() == 1 && !r.request.filename.isEmpty())
            entries.first().fileName = r.request.filename;
        auto it = std::find_if(byFolder.begin(), byFolder.end(),
                               [&](const auto& group) { return group.first == folder; });
        if (it == byFolder.end())
            it = byFolder.insert(byFolder.end(), {folder, {}});
        it->second.append(entries);
    }
    for (const auto& [folder, entries] : byFolder) {
        logInfo(kTag, QStringLiteral("silent download enabled, creating ") +
                          QString::number(entries.size()) +
                          QStringLiteral(" task(s) directly: saveDir=") + logOneLine(folder));
        sendQuickEntries(entries, {.saveDir = folder,
                                   .segments = settings->defaultSegments(),
                                   .queueId = settings->defaultQueueId(),
                                   .skipSelection = settings->silentSkipSelection()});
    }
}

// Detaches the inputs only. Callers must also raise the generation and replace or reset the
// intake.
void teardown(Intake& in) {
    logInfo(kTag, QStringLiteral("_teardown"));
    in.subscription = {};
    if (QuickPopupPort* popup = popupPort())
        popup->setRedispatchHandler({});
}

}  // namespace

// May be called again: the old intake is replaced along with its waiting requests, and answers
// still due for it are ignored.
void ExternalDownloadService::init(SettingsProvider* settings, QuickDialogPort dialog) {
    logInfo(kTag, QStringLiteral("init"));
    if (intake())
        teardown(*intake());
    ++generation();
    auto in = std::make_unique<Intake>();
    in->settings = settings;
    in->dialog = std::move(dialog);
    in->subscription = bindings::signalStream<ExternalDownloadRequest>().listen(
        [](const bindings::SignalPack<ExternalDownloadRequest>& pack) {
            // Marked only for requests from the stream; opened links and requests the popup hands
            // back do not pass through here.
            AnalyticsService::instance().markExtensionConnected();
            handleRequest(pack.message);
        });
    intake() = std::move(in);
    // Also done in setPopupPort, so the port and init may come in either order.
    if (QuickPopupPort* popup = popupPort())
        popup->setRedispatchHandler(&ExternalDownloadService::handleRequest);
}

void ExternalDownloadService::shutdown() {
    logInfo(kTag, QStringLiteral("shutdown"));
    if (intake())
        teardown(*intake());
    // Raised even when nothing was running, so no callback started earlier can act on an intake
    // created later.
    ++generation();
    intake().reset();
}

bool ExternalDownloadService::isInitialized() {
    return intake() != nullptr;
}

// Null is allowed and sends later requests to the dialog. The pointer is stored without ownership,
// so the port must be taken out here before it is destroyed.
void ExternalDownloadService::setPopupPort(QuickPopupPort* popup) {
    // A replaced port loses its handler so that it can no longer feed requests in; setting the
    // same port again skips this.
    if (QuickPopupPort* old = popupPort(); old && old != popup)
        old->setRedispatchHandler({});
    popupPort() = popup;
    if (popup && intake())
        popup->setRedispatchHandler(&ExternalDownloadService::handleRequest);
}

bool ExternalDownloadService::dialogShown() {
    return intake() && intake()->dialogShown;
}

int ExternalDownloadService::waitingCount() {
    return intake() ? int(intake()->waiting.size()) : 0;
}

void ExternalDownloadService::handleLocalRequest(const QString& filename, const QString& url) {
    handleLocalRequests({{filename, url}});
}

// Opened links are not held back for a later init: before it, each is logged and dropped.
void ExternalDownloadService::handleLocalRequests(const QList<LocalLink>& links) {
    if (!intake()) {
        for (const LocalLink& link : links) {
            logError(kTag, QStringLiteral("handleLocalRequest before init, dropping: ") +
                               logOneLine(link.url));
        }
        return;
    }
    QList<Incoming> incoming;
    incoming.reserve(links.size());
    for (const LocalLink& link : links) {
        ExternalDownloadRequest request;
        request.url = link.url;
        request.filename = link.filename;
        request.fileSize = 0;
        incoming.append({request, QuickRequestSource::openedLink});
    }
    // Returns at once; the requests are handled on a later turn, once every listener of the
    // event that brought the links (the configuration, say) has seen it.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [incoming] { handleOpenedLinks(incoming); },
        Qt::QueuedConnection);
}

// Entry point for both the signal stream and the popup's redispatch, so requests from either are
// labelled as coming from the browser extension.
void ExternalDownloadService::handleRequest(const ExternalDownloadRequest& request) {
    handleIncoming({request, QuickRequestSource::browserExtension});
}

}  // namespace velmora
