/*
 * Runs one request and turns its end into a single HttpResponse. One timer serves the send, head
 * and body phases in turn, restarted as the reply's signals report progress. The handlers share a
 * State that records why an exchange was cut short; a deadline or size limit sets its reason there
 * and aborts the reply, and the finished handler then builds the answer from it.
 */
#include "base/http_call.h"

#include "base/clock.h"

#include <QBuffer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>

#include <memory>

namespace velmora {

QByteArray HttpResponse::header(const QByteArray& name) const {
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

void httpExchange(QNetworkAccessManager& manager, const QNetworkRequest& request,
                  const QByteArray& method, const QByteArray& body, HttpDeadlines deadlines,
                  QObject* context, std::function<void(const HttpResponse&)> done) {
    QNetworkRequest req(request);
    // Redirects are not followed: a status other than the expected one is the answer.
    req.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                     QNetworkRequest::ManualRedirectPolicy);
    QNetworkReply* reply = nullptr;
    if (method == "GET")
        reply = manager.get(req);
    else
        reply = manager.sendCustomRequest(req, method, body);

    struct State {
        // Starting it again replaces the deadline of the previous phase.
        std::unique_ptr<Timer> timer;
        bool timedOut = false;
        bool finished = false;
        bool headSeen = false;
        QString bodyError;
    };
    auto state = std::make_shared<State>();
    // The guard turns null when the reply is deleted, so a late timer or progress handler does not
    // touch it.
    QPointer<QNetworkReply> guard(reply);
    QPointer<QObject> ctx(context);
    state->timer = Clock::instance().createTimer();
    state->timer->setCallback([state, guard] {
        if (state->finished || !guard)
            return;
        // The reason is stored before abort(), because aborting leads to the finished handler,
        // which reads it. A deadline missed before the head is a timeout; one missed after it is a
        // body error.
        if (state->headSeen)
            state->bodyError = QStringLiteral("the answer body did not arrive in time");
        else
            state->timedOut = true;
        guard->abort();
    });
    // With sendMs 10000 and headMs 5000, a request with a body gets 10 s to send and then 5 s for
    // the head, while one without a body gets a single 15 s deadline.
    const bool hasBody = !body.isEmpty() && deadlines.sendMs > 0;
    if (hasBody)
        state->timer->start(deadlines.sendMs);
    else if (deadlines.sendMs + deadlines.headMs > 0)
        state->timer->start(deadlines.sendMs + deadlines.headMs);

    QObject::connect(
        reply, &QNetworkReply::uploadProgress, reply,
        [state, deadlines, hasBody](qint64 sent, qint64 total) {
            // The total can be -1 when unknown, hence the check for a positive one. Once the head
            // is seen, late upload progress must not replace the body deadline.
            if (hasBody && !state->headSeen && total > 0 && sent >= total && deadlines.headMs > 0)
                state->timer->start(deadlines.headMs);
        });
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [state, deadlines] {
        // This signal can come more than once; only the first may start the body deadline, or each
        // repeat would extend it.
        if (state->headSeen)
            return;
        state->headSeen = true;
        if (deadlines.bodyMs > 0)
            state->timer->start(deadlines.bodyMs);
        else
            state->timer->stop();
    });
    if (deadlines.maxBodyBytes > 0) {
        QObject::connect(
            reply, &QNetworkReply::downloadProgress, reply,
            [state, guard, deadlines](qint64 received, qint64 total) {
                if (state->finished || !guard)
                    return;
                // With a limit of 1000, an announced length of 5000 is refused at the first
                // report; if no length is known, total is -1 and the received count decides.
                if (received > deadlines.maxBodyBytes || total > deadlines.maxBodyBytes) {
                    state->bodyError = QStringLiteral("the answer body is too large");
                    guard->abort();
                }
            });
    }
    QObject::connect(
        reply, &QNetworkReply::finished, reply, [state, reply, ctx, done = std::move(done)] {
            state->finished = true;
            state->timer->stop();
            HttpResponse response;
            response.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            // An aborted reply is closed and can no longer be read.
            response.body = reply->isOpen() ? reply->readAll() : QByteArray();
            response.headers = reply->rawHeaderPairs();
            response.timedOut = state->timedOut;
            const auto error = reply->error();
            // A status the server sent is an answer, not a failure.
            if (!state->bodyError.isEmpty()) {
                // This comes first because the status may already be 200 when the body is cut off.
                // The stored error makes failed() true, and the partial body is dropped.
                response.error = state->bodyError;
                response.body.clear();
            } else if (!state->timedOut && error != QNetworkReply::NoError &&
                       response.status == 0) {
                response.error = reply->errorString();
            }
            // The reply is still emitting its signal here, so it cannot be deleted at once. A null
            // context counts as destroyed: done is not called.
            reply->deleteLater();
            if (ctx && done)
                done(response);
        });
}

}  // namespace velmora
