/*
 * Turns a preview request into a handle that completes once. Starting a request files the handle
 * under a fresh id, sends the message and sets a timeout. The engine's answer, the timeout, a
 * failed send and a cancel all end in finish, which takes the handle out of the pending map, so
 * the first of them decides the result and later ones find nothing. The map, the id counter and
 * the engine subscription live in one static state shared by all requests.
 */
#include "services/resolve_preview_client.h"

#include "base/clock.h"
#include "base/log.h"
#include "bindings/bridge.h"
#include "bindings/message_codes.h"
#include "bindings/signal_stream.h"

#include <QHash>

namespace velmora {

namespace {

struct ClientState {
    quint64 counter = 0;
    QHash<QString, std::shared_ptr<ResolvePreviewHandle>> pending;
    std::optional<bindings::Subscription> subscription;
};

ClientState& state() {
    static ClientState s;
    return s;
}

}  // namespace

void ResolvePreviewHandle::onDone(Callback callback) {
    if (done_) {
        callback(result_);
        return;
    }
    callbacks_.push_back(std::move(callback));
}

void ResolvePreviewHandle::cancel() {
    cancelled_ = true;
    if (!done_)
        ResolvePreviewClient::finish(requestId_, std::nullopt);
}

void ResolvePreviewHandle::complete(Result result) {
    timer_.reset();
    if (done_)
        return;
    done_ = true;
    result_ = std::move(result);
    // Callbacks may drop the last owner of this handle.
    const auto callbacks = std::move(callbacks_);
    callbacks_.clear();
    for (const auto& callback : callbacks)
        callback(result_);
}

std::shared_ptr<ResolvePreviewHandle> ResolvePreviewClient::start(
    const QString& url, const QString& cookies, const QString& referrer, const QString& userAgent,
    const bindings::TextMap& extraHeaders) {
    ClientState& s = state();
    if (!s.subscription) {
        // Listens before the first request goes out, so its answer has a receiver. The
        // subscription is kept for later requests.
        s.subscription = bindings::signalStream<bindings::ResolvePreviewResult>().listen(
            [](const bindings::SignalPack<bindings::ResolvePreviewResult>& pack) {
                onResult(pack.message);
            });
    }
    const QString id = bindings::makePreviewRequestId(++s.counter, Clock::instance().nowMs());
    std::shared_ptr<ResolvePreviewHandle> handle(new ResolvePreviewHandle(id));
    // Filed before sending, because the catch branch below and an early answer both look the
    // handle up by id.
    s.pending.insert(id, handle);
    try {
        bindings::sendToEngine(
            bindings::ResolvePreviewRequest{id, url, cookies, referrer, userAgent, extraHeaders});
    } catch (const std::exception& e) {
        logError(QStringLiteral("ResolvePreview"), QStringLiteral("request failed"),
                 QString::fromUtf8(e.what()));
        finish(id, std::nullopt);
        return handle;
    }
    // Captures the id and not the handle, which owns this timer; holding the handle here would
    // make the two keep each other alive.
    handle->timer_ = startSingleShot(kTimeoutMs, [id] { finish(id, std::nullopt); });
    return handle;
}

void ResolvePreviewClient::onResult(const bindings::ResolvePreviewResult& result) {
    // An answer that is not a manifest completes with none, just as a timeout does.
    finish(result.requestId,
           bindings::isManifest(result) ? ResolvePreviewHandle::Result(result) : std::nullopt);
}

void ResolvePreviewClient::finish(const QString& requestId, ResolvePreviewHandle::Result result) {
    // The local pointer keeps the handle alive while its callbacks run, since the map no longer
    // owns it.
    const auto handle = state().pending.take(requestId);
    if (handle)
        handle->complete(std::move(result));
}

void ResolvePreviewClient::resetForTests() {
    state() = ClientState{};
}

}  // namespace velmora
