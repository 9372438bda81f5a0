/*
 * Drives the native quick popup over a method channel and keeps the state of its current opening.
 * A request enters through tryShow or tryAppend; the host answers with a final result, a close
 * notice or relay messages, which are matched to the opening by request id before a download is
 * submitted. Requests the popup cannot take wait in two lists: appendQueue_ for links still to be
 * pushed into this opening, and deferred_ for those handed back to the redispatch handler later.
 * reset() ends an opening and moves the first list into the second. Replies arrive asynchronously,
 * so callbacks recheck the service and, where it matters, the opening.
 */
#include "services/link/popup_window_service.h"

#include "base/clock.h"
#include "base/log.h"
#include "bindings/bridge.h"
#include "bindings/message_codes.h"
#include "models/download_controller.h"
#include "models/download_options.h"
#include "models/manifest_model.h"
#include "models/new_download_state.h"
#include "models/quick_download_entry.h"
#include "models/settings_provider.h"
#include "models/system_proxy_status_service.h"
#include "services/link/quick_download_submit.h"
#include "services/resolve_preview_client.h"

#include <QCoreApplication>
#include <QSet>

namespace velmora {

namespace {

const QString kTag = QStringLiteral("PopupWinSvc");

// Both arguments are evaluated before the call, so callers choose 0 for `id` themselves when the
// pointer is null; that 0 is never printed, because the text is then "null".
QString idText(const std::shared_ptr<const void>& present, qint64 id) {
    return present ? QString::number(id) : QStringLiteral("null");
}

std::unique_ptr<PopupWindowService>& slot() {
    static std::unique_ptr<PopupWindowService> service;
    return service;
}

// The queued connection makes `fn` run from the event loop even when posted from the same thread,
// so the caller finishes its own state changes first.
void post(QObject* context, std::function<void()> fn) {
    QMetaObject::invokeMethod(context, std::move(fn), Qt::QueuedConnection);
}

}  // namespace

// Cuts the stored credentials down to the sites of the given links, in the same JSON form. With
// links to sites A and B and a store holding A and C, the result holds A alone. It is an empty
// string, not "{}", when no link yields a site key or no stored site matches.
QString siteAuthForLinks(const QString& stored, const QString& urlText) {
    QSet<QString> sites;
    for (const QuickDownloadEntry& entry : parseQuickDownloadEntries(urlText)) {
        if (const auto key = siteKeyFromUrl(entry.url))
            sites.insert(*key);
    }
    if (sites.isEmpty())
        return {};
    // Stays unset until the first match, which then starts from "{}"; each later match is added to
    // the text built so far.
    std::optional<QString> out;
    for (const auto& [site, credential] : parseSiteAuthStore(stored)) {
        if (!sites.contains(site))
            continue;
        out = siteAuthWithEntry(out.value_or(QStringLiteral("{}")), site, credential.user,
                                credential.pass);
        // An entry that cannot be written voids the whole result, so the caller gets either all
        // matching sites or none.
        if (!out)
            return {};
    }
    return out.value_or(QString());
}

PopupWindowService& PopupWindowService::instance() {
    if (!slot())
        slot().reset(new PopupWindowService());
    return *slot();
}

// Destroys the instance, which clears the QPointer in callbacks still waiting; the next instance()
// call starts with fresh state.
void PopupWindowService::resetForTests() {
    slot().reset();
}

// Built for each use from the current messenger, so a messenger replaced through init() serves
// from the next call on. messenger_ must be set before anything is sent.
MethodChannel PopupWindowService::channel() const {
    return MethodChannel(channels::kPopupHost, messenger_, ChannelEnd::client);
}

// The environment is replaced on every call, even when the early return skips the handler because
// this messenger already has it. A null messenger leaves the service unable to show, which tryShow
// checks.
void PopupWindowService::init(BinaryMessenger* messenger, PopupServiceEnv env) {
    env_ = std::move(env);
    if (handlerInstalled_ && messenger == messenger_)
        return;
    messenger_ = messenger;
    if (!messenger_)
        return;
    handlerInstalled_ = true;
    QPointer<PopupWindowService> self(this);
    // The handler holds a QPointer, not a bare `this`, as it can be called after the service is
    // gone; it still replies then, so the host does not wait for an answer.
    channel().setMethodCallHandler(
        [self](const QString& method, const QVariant& args, MethodReply reply) {
            if (self)
                self->onCall(method, args, reply);
            else
                reply(MethodResult::success());
        });
}

// Collects everything the popup needs up front into one snapshot. Each source may be absent:
// without settings, a download controller or handoffs the matching fields keep their defaults, and
// the locale falls back to "en".
QuickPopupPayload PopupWindowService::buildPayload(const bindings::ExternalDownloadRequest& r,
                                                   const QString& saveDir, qint64 requestId) const {
    const SettingsProvider* settings = SettingsProvider::globalInstance();
    QuickPopupPayload p;
    p.requestId = requestId;
    p.url = r.url;
    p.fileName = r.filename;
    p.fileSize = r.fileSize;
    p.mimeType = r.mimeType;
    p.saveDir = saveDir;
    p.cookies = r.cookies;
    p.locale = env_.locale ? env_.locale() : QStringLiteral("en");
    p.tokens =
        env_.themeTokens ? env_.themeTokens().value_or(PopupJson::object()) : PopupJson::object();
    if (const DownloadController* c = DownloadController::globalInstance()) {
        for (const DownloadQueue& q : c->queues())
            p.queues.append({q.queueId, q.name, q.defaultSegments});
    }
    if (env_.handoffs) {
        // One device list is split in two here: local devices go to `localDevices`, the rest to
        // `devices`.
        for (const TargetDevice& d : env_.handoffs->targetDevices())
            (d.local ? p.localDevices : p.devices).append({d.id, d.label, QString(), d.online});
    }
    SystemProxyStatusService& proxy = SystemProxyStatusService::instance();
    proxy.refresh();
    p.systemProxyDetected = proxy.enabled();
    p.systemProxySummary = proxy.summary();
    if (settings) {
        p.defaultSegments = settings->defaultSegments();
        p.lastDialogThreads = settings->lastDialogThreads();
        p.defaultQueueId = settings->defaultQueueId();
        p.manualProxyUrl = manualProxyUrlFromSettings(*settings).value_or(QString());
        // Only the sites of this request's links: the popup never holds the whole store.
        p.siteAuthCredentials = siteAuthForLinks(settings->siteAuthCredentials(), r.url);
    }
    return p;
}

// Refuses at once without a messenger, settings or theme tokens. Otherwise the outcome comes with
// the host's reply, and showing_ stays true until then so that tryAppend queues links that arrive
// in between.
void PopupWindowService::tryShow(const bindings::ExternalDownloadRequest& request,
                                 const QString& saveDir, std::function<void(bool)> done) {
    if (!messenger_ || !SettingsProvider::globalInstance() || !env_.themeTokens ||
        !env_.themeTokens()) {
        logError(kTag, QStringLiteral("not initialized, cannot show popup"));
        return done(false);
    }
    // The id ties later results and relays to this opening. It grows with every attempt, so a
    // message from opening 4 cannot pass for opening 5.
    const qint64 requestId = ++requestCounter_;
    const QuickPopupPayload payload = buildPayload(request, saveDir, requestId);
    showing_ = true;
    QPointer<PopupWindowService> self(this);
    // Keeps what the final submission needs from the original request but the popup's answer is
    // not relied on for: referrer, file size and audio track. It becomes pending_ only once the
    // host confirms the popup.
    auto pending = std::make_shared<Pending>(
        Pending{requestId, request.referrer, request.fileSize, request.audioUrl});
    channel().invokeMethod(
        QStringLiteral("show"), payload.toJsonString(),
        [self, pending, done](const MethodResult& result) {
            if (!self)
                return done(false);
            const bool shown = result.isSuccess() && result.value.toBool();
            if (shown) {
                self->visible_ = true;
                // Until this deadline a refused append is read as "not revealed yet" and tried
                // again; after it, as a popup that is not there.
                self->revealDeadlineMs_ = Clock::instance().monotonicMs() + kRevealDeadlineMs;
                self->pending_ = pending;
                self->armWatchdog();
                logInfo(kTag, QStringLiteral("popup shown, requestId=") +
                                  QString::number(pending->requestId));
                // Links queued while the show was in flight can be pushed now that visible_ and
                // pending_ are set; flushQueued stops at once without visible_.
                self->scheduleFlush();
            } else {
                if (result.isNotImplemented())
                    logInfo(kTag, QStringLiteral("popup host not implemented on this platform"));
                else if (result.isError())
                    logError(kTag, QStringLiteral("failed to show popup"), result.errorMessage);
                else
                    logError(kTag, QStringLiteral("native host refused to show popup"));
                // Requests queued for this popup go back to the intake.
                for (const auto& queued : std::exchange(self->appendQueue_, {}))
                    self->defer(queued);
                // The redispatch is posted, so it runs after showing_ is cleared and `done(false)`
                // has been called. The returned requests therefore do not meet a show that looks
                // as if it were still in flight.
                self->scheduleRedispatch();
            }
            self->showing_ = false;
            done(shown);
        });
}

// Answers true once responsibility for the request is accepted, which includes queuing or
// deferring it; false tells the caller to handle it elsewhere. The checks run from states that
// rule out an append to the plain case, where the host is asked.
void PopupWindowService::tryAppend(const bindings::ExternalDownloadRequest& request,
                                   std::function<void(bool)> done) {
    const bool open = visible_ || showing_;
    // While the manifest view is open, links are not added to the form; they wait until that view
    // or the popup closes.
    if (manifestOpen_ && open) {
        defer(request);
        return done(true);
    }
    if (!request.audioUrl.isEmpty()) {
        // The popup carries one audio track, its own request's.
        if (!open)
            return done(false);
        defer(request);
        return done(true);
    }
    // The host has not confirmed the popup yet, so the link waits for the flush that follows a
    // successful show, or is deferred if the show fails.
    if (showing_) {
        appendQueue_.append(request);
        logInfo(kTag, QStringLiteral("show in flight, queued append: ") + request.url);
        return done(true);
    }
    if (!visible_)
        return done(false);
    QPointer<PopupWindowService> self(this);
    channel().invokeMethod(
        QStringLiteral("append"), request.url, [self, request, done](const MethodResult& result) {
            if (!self)
                return done(false);
            if (result.isSuccess() && result.value.toBool()) {
                logInfo(kTag, QStringLiteral("appended external request into visible popup"));
                return done(true);
            }
            // The call worked but the host answered false. Before the reveal deadline the link is
            // queued for a retry; past it, or when this opening has ended, the popup counts as
            // gone and the request is not taken.
            if (result.isSuccess()) {
                if (self->visible_ && self->beforeRevealDeadline()) {
                    self->appendQueue_.append(request);
                    logInfo(kTag, QStringLiteral("append deferred until reveal: ") + request.url);
                    self->scheduleFlush();
                    return done(true);
                }
                logInfo(kTag, QStringLiteral("append refused: popup not visible, resetting state"));
                self->reset();
                return done(false);
            }
            // Not taken: kept for when this popup closes.
            if (result.isNotImplemented())
                logInfo(kTag, QStringLiteral("append not implemented, deferring request"));
            else
                logError(kTag, QStringLiteral("append failed, deferring request"),
                         result.errorMessage);
            self->defer(request);
            // If the popup closed while this call was in flight, its closing redispatch may have
            // run before this request was deferred, so another one is scheduled here. With the
            // popup open, its closing will do that.
            if (!self->visible_ && !self->showing_)
                self->scheduleRedispatch();
            done(true);
        });
}

// False when no deadline is set, as before the first show or after reset().
bool PopupWindowService::beforeRevealDeadline() const {
    return revealDeadlineMs_ && Clock::instance().monotonicMs() < *revealDeadlineMs_;
}

// Starts the flush unless one is running. flushing_ keeps it to a single chain, since two chains
// would both send the same head and then remove two entries.
void PopupWindowService::scheduleFlush() {
    if (flushing_ || appendQueue_.isEmpty())
        return;
    flushing_ = true;
    flushQueued();
}

// Sends the queue one link at a time, in order. The head stays queued until the host takes it, so
// a reset() in the meantime still finds it and defers it. Requests appended at the tail meanwhile
// are picked up by the same chain.
void PopupWindowService::flushQueued() {
    if (appendQueue_.isEmpty() || !visible_) {
        flushing_ = false;
        return;
    }
    // Kept to recognise the opening on reply: after a close and a new show, pending_ points to
    // another object and the old reply is dropped.
    const auto pending = pending_;
    const bindings::ExternalDownloadRequest head = appendQueue_.first();
    QPointer<PopupWindowService> self(this);
    channel().invokeMethod(
        QStringLiteral("append"), head.url, [self, pending, head](const MethodResult& result) {
            // An opening that ended meanwhile has handed its queue on already.
            if (!self || self->pending_ != pending || !self->flushing_)
                return;
            if (result.isSuccess() && result.value.toBool()) {
                self->appendQueue_.removeFirst();
                logInfo(kTag, QStringLiteral("flushed queued append: ") + head.url);
                return self->flushQueued();
            }
            // Not revealed yet: the same head is sent again after kAppendRetryMs. flushing_ stays
            // true while the timer runs, so scheduleFlush does not start a second chain.
            if (result.isSuccess() && self->beforeRevealDeadline()) {
                self->flushTimer_ = Clock::instance().createTimer();
                self->flushTimer_->setSingleShot(true);
                self->flushTimer_->setCallback([self] {
                    if (self)
                        self->flushQueued();
                });
                self->flushTimer_->start(kAppendRetryMs);
                return;
            }
            // An error costs only this link its place; the chain goes on with the next one. The
            // last branch below gives up on the whole queue instead, as the host lacks the method
            // or the reveal time has run out.
            if (result.isError()) {
                logError(kTag, QStringLiteral("queued append failed, deferring: ") + head.url,
                         result.errorMessage);
                self->defer(self->appendQueue_.takeFirst());
                return self->flushQueued();
            }
            if (result.isNotImplemented())
                logInfo(kTag, QStringLiteral("append not implemented, deferring queued requests"));
            else
                logError(kTag, QStringLiteral("popup never revealed, deferring ") +
                                   QString::number(self->appendQueue_.size()) +
                                   QStringLiteral(" queued request(s)"));
            for (const auto& queued : std::exchange(self->appendQueue_, {}))
                self->defer(queued);
            self->flushing_ = false;
        });
}

// Room is made before adding, so the list never exceeds kMaxDeferred: when full, the oldest
// leaves, the new one enters and the size is back at the cap.
void PopupWindowService::defer(const bindings::ExternalDownloadRequest& request) {
    while (deferred_.size() >= kMaxDeferred) {
        const auto oldest = deferred_.takeFirst();
        logError(kTag, QStringLiteral("deferred buffer full, dropping oldest: ") + oldest.url);
    }
    deferred_.append(request);
    logInfo(kTag, QStringLiteral("request deferred (") + QString::number(deferred_.size()) +
                      QStringLiteral(" pending): ") + request.url);
}

// Hands the deferred requests back in one posted round. Calls made before that round runs merge
// into it through redispatchScheduled_, and without a handler the requests stay in the list.
void PopupWindowService::scheduleRedispatch() {
    if (redispatchScheduled_ || deferred_.isEmpty())
        return;
    if (!redispatch_) {
        logError(kTag, QStringLiteral("no redispatch handler, keeping ") +
                           QString::number(deferred_.size()) +
                           QStringLiteral(" deferred request(s)"));
        return;
    }
    redispatchScheduled_ = true;
    QPointer<PopupWindowService> self(this);
    post(this, [self] {
        if (!self)
            return;
        // Cleared before the handler runs, so requests deferred again by it can schedule a round
        // of their own.
        self->redispatchScheduled_ = false;
        if (self->deferred_.isEmpty() || !self->redispatch_)
            return;
        // The list is emptied first because the handler may lead back to tryAppend and defer().
        // New entries then land in the fresh list rather than in the one being walked.
        const auto requests = std::exchange(self->deferred_, {});
        logInfo(kTag, QStringLiteral("redispatching ") + QString::number(requests.size()) +
                          QStringLiteral(" deferred request(s)"));
        // A local copy keeps the running function alive even if the handler is replaced during the
        // loop.
        const auto handler = self->redispatch_;
        for (const auto& request : requests)
            handler(request);
    });
}

// Starts the full kWatchdogMs over, replacing an earlier timer. It bounds how long an opening may
// stay without a valid message before the popup is closed by force.
void PopupWindowService::armWatchdog() {
    watchdog_ = Clock::instance().createTimer();
    watchdog_->setSingleShot(true);
    QPointer<PopupWindowService> self(this);
    watchdog_->setCallback([self] {
        if (!self)
            return;
        logError(kTag, QStringLiteral("popup pending timed out, force closing"));
        self->close();
    });
    watchdog_->start(kWatchdogMs);
}

// Does nothing unless the popup is visible. The state is cleared without waiting for the host's
// reply, and "close" is sent before the redispatch is posted, so a returned request that opens the
// popup again sends its "show" after this "close".
void PopupWindowService::close() {
    if (!visible_)
        return;
    reset();
    channel().invokeMethod(QStringLiteral("close"), {}, [](const MethodResult& result) {
        if (result.isError())
            logError(kTag, QStringLiteral("failed to close popup"), result.errorMessage);
    });
    scheduleRedispatch();
}

// Ends the opening on this side only: it neither tells the host nor schedules a redispatch, which
// is left to the callers. visible_ and pending_ are cleared together, just as tryShow sets them
// together.
void PopupWindowService::reset() {
    visible_ = false;
    pending_.reset();
    revealDeadlineMs_.reset();
    // Queued requests were answered as taken: they go back to the intake, never lost.
    for (const auto& queued : std::exchange(appendQueue_, {}))
        defer(queued);
    flushing_ = false;
    flushTimer_.reset();
    watchdog_.reset();
    manifestOpen_ = false;
    // Taken out of the member before cancel(), so a completion callback finds previewHandle_ no
    // longer matching and does nothing.
    if (auto handle = std::exchange(previewHandle_, nullptr))
        handle->cancel();
    previewSeq_ = -1;
}

void PopupWindowService::onCall(const QString& method, const QVariant& args, MethodReply reply) {
    if (method == QStringLiteral("onResult")) {
        onResult(args);
    } else if (method == QStringLiteral("onClosed")) {
        logInfo(kTag, QStringLiteral("popup closed by user"));
        reset();
        scheduleRedispatch();
    } else if (method == QStringLiteral("onRelay")) {
        onRelay(args);
    }
    // Every call is answered with success, including unknown methods and messages that were
    // ignored; problems show up only in the log.
    reply(MethodResult::success());
}

void PopupWindowService::onResult(const QVariant& args) {
    // Taken out before reset(), which would drop it; the submission below still needs its
    // referrer, size and audio track.
    const auto pending = std::exchange(pending_, nullptr);
    reset();
    const auto result = args.typeId() == QMetaType::QString
                            ? QuickPopupResult::fromJsonString(args.toString())
                            : std::nullopt;
    if (!result) {
        logError(kTag, QStringLiteral("unreadable popup result ignored"));
    } else if (!pending || pending->requestId != result->requestId) {
        // A result counts only for the opening that was pending: with 5 pending, a result for 4 is
        // logged and nothing is submitted.
        logError(kTag, QStringLiteral("stale popup result ignored: got=") +
                           QString::number(result->requestId) + QStringLiteral(", expected=") +
                           idText(pending, pending ? pending->requestId : 0));
    } else {
        logInfo(kTag,
                QStringLiteral("popup confirmed, requestId=") + QString::number(result->requestId));
        submitQuickDownload(pending->fileSize, pending->referrer, result->form, pending->audioUrl,
                            {env_.handoffs, env_.showResultToast});
    }
    // The popup is hidden now: whatever waited for it goes back to the intake.
    scheduleRedispatch();
}

// Handles messages sent while the popup stays open. Unreadable ones and those of another opening
// are dropped before they can have any effect, including on the watchdog.
void PopupWindowService::onRelay(const QVariant& args) {
    const auto message = args.typeId() == QMetaType::QString
                             ? PopupRelayMessage::fromJsonString(args.toString())
                             : std::nullopt;
    if (!message)
        return;
    // The copy keeps the Pending alive through the handlers below, which receive it by reference
    // and may call close(), where pending_ is cleared.
    const auto pending = pending_;
    if (!pending || pending->requestId != message->requestId) {
        logError(kTag, QStringLiteral("stale relay ") + message->kind +
                           QStringLiteral(" ignored: got=") + QString::number(message->requestId) +
                           QStringLiteral(", expected=") +
                           idText(pending, pending ? pending->requestId : 0));
        return;
    }
    // A valid message shows that the popup is in use, so the time limit starts over.
    armWatchdog();
    if (message->kind == relay_kind::kPreviewRequest) {
        onPreviewRequest(*message, *pending);
    } else if (message->kind == relay_kind::kPreviewCancel) {
        // Only the latest preview can be cancelled. If request 4 has replaced request 3, a late
        // cancel for 3 leaves 4 running.
        if (message->seq == previewSeq_) {
            logInfo(kTag, QStringLiteral("preview cancelled by popup, seq=") +
                              QString::number(message->seq));
            if (auto handle = std::exchange(previewHandle_, nullptr))
                handle->cancel();
        }
    } else if (message->kind == relay_kind::kManifestClosed) {
        logInfo(kTag, QStringLiteral("manifest view closed, flushing deferred requests"));
        manifestOpen_ = false;
        scheduleRedispatch();
    } else if (message->kind == relay_kind::kGroupSubmit) {
        onGroupSubmit(*message, *pending);
    } else {
        logError(kTag, QStringLiteral("unknown relay kind: ") + message->kind);
    }
}

// Handles a confirmed form whose link may hold several items. The link is resolved first: a
// manifest goes back to the popup for a choice, while anything without one is submitted directly.
void PopupWindowService::onPreviewRequest(const PopupRelayMessage& message,
                                          const Pending& pending) {
    const auto form = decodePreviewRequestForm(message);
    if (!form)
        return;
    manifestOpen_ = false;
    if (SettingsProvider* settings = SettingsProvider::globalInstance()) {
        // Saved before the paths part, so the folder and thread choice are remembered whether or
        // not a preview follows.
        settings->recordLastSaveDir(form->saveDir.trimmed());
        if (form->threadsUserModified)
            settings->setLastDialogThreads(form->segments < 1 ? QStringLiteral("auto")
                                                              : QString::number(form->segments));
    }
    const QList<QuickDownloadEntry> entries = parseQuickDownloadEntries(form->urlText);
    // A preview needs exactly one previewable link, no separate audio track and no target device.
    // Two pasted links, for example, give two entries and are submitted at once.
    if (!pending.audioUrl.isEmpty() || !form->targetDeviceId.trimmed().isEmpty() ||
        entries.size() != 1 || !bindings::isPreviewableUrl(entries.first().url)) {
        return finishSubmit(*form, pending);
    }
    if (auto previous = std::exchange(previewHandle_, nullptr))
        previous->cancel();
    previewSeq_ = message.seq;
    auto handle = ResolvePreviewClient::start(entries.first().url, form->cookies, pending.referrer,
                                              form->userAgent, form->extraHeaders);
    previewHandle_ = handle;
    logInfo(kTag, QStringLiteral("preview started for popup, seq=") + QString::number(message.seq));
    QPointer<PopupWindowService> self(this);
    // The service owns the handle through previewHandle_. The callback is given to that same
    // handle, so a strong pointer in it would form a cycle and keep the handle alive.
    std::weak_ptr<ResolvePreviewHandle> weak = handle;
    const auto opening = pending_;
    const qint64 seq = message.seq;
    const qint64 requestId = message.requestId;
    handle->onDone([self, weak, opening, seq, requestId,
                    form = *form](const ResolvePreviewHandle::Result& result) {
        const auto current = weak.lock();
        // Ignores a result that no longer applies: the preview was replaced or cancelled, or the
        // popup was closed or opened anew. Without this, an old form could be submitted into a
        // later opening.
        if (!self || !current || self->previewHandle_ != current || current->cancelled() ||
            self->pending_ != opening || !opening)
            return;
        // Released before going on, so the close() inside finishSubmit finds no finished preview
        // to cancel; `current` keeps the handle alive until the callback returns.
        self->previewHandle_.reset();
        if (!result) {
            logInfo(kTag, QStringLiteral("no manifest, submitting directly, seq=") +
                              QString::number(seq));
            return self->finishSubmit(form, *opening);
        }
        logInfo(kTag, QStringLiteral("manifest hit (") + QString::number(result->items.size()) +
                          QStringLiteral(" items), relaying to popup"));
        self->invokeRelay(encodePreviewResult(*result, requestId, seq), [self](bool delivered) {
            if (!self)
                return;
            // Set only once the popup has accepted the manifest; from then on tryAppend defers new
            // links instead of adding them to the form.
            if (delivered)
                self->manifestOpen_ = true;
            else
                logError(kTag, QStringLiteral("popup unreachable, dropping manifest preview"));
        });
    });
}

// Reduces the host's reply to one flag. `done` gets true only for a successful call whose value is
// true; a missing method, an error and a refusal all give false.
void PopupWindowService::invokeRelay(const PopupRelayMessage& message,
                                     std::function<void(bool)> done) {
    channel().invokeMethod(
        QStringLiteral("relay"), message.toJsonString(), [done](const MethodResult& result) {
            if (result.isNotImplemented()) {
                logInfo(kTag, QStringLiteral("relay not implemented by native host"));
                return done(false);
            }
            if (result.isError()) {
                logError(kTag, QStringLiteral("relay invoke failed"), result.errorMessage);
                return done(false);
            }
            done(result.value.toBool());
        });
}

// Submits, then closes. close() clears pending_, so the caller must hold its own reference to
// `pending`, as onRelay and the preview callback do.
void PopupWindowService::finishSubmit(const QuickDownloadFormResult& form, const Pending& pending) {
    submitQuickDownload(pending.fileSize, pending.referrer, form, pending.audioUrl,
                        {env_.handoffs, env_.showResultToast});
    close();
}

void PopupWindowService::onGroupSubmit(const PopupRelayMessage& message, const Pending& pending) {
    auto selection = decodeGroupSubmit(message);
    if (!selection)
        return;
    logInfo(kTag, QStringLiteral("popup group confirmed, requestId=") +
                      QString::number(message.requestId) + QStringLiteral(", items=") +
                      QString::number(selection->items.size()));
    // The referrer comes from the request that opened the popup, not from the relay message, and
    // must be set before the task group is built.
    selection->referrer = pending.referrer;
    try {
        bindings::sendToEngine(manifestCreateTaskGroup(*selection));
    } catch (const std::exception& e) {
        logError(kTag, QStringLiteral("group submit failed"), QString::fromUtf8(e.what()));
    }
    close();
}

}  // namespace velmora
