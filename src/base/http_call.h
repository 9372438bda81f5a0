// One HTTP exchange over QNetworkAccessManager with a deadline on the clock of the client
// logic (so tests drive time), for the requests to the maker's endpoints.
#pragma once

#include <QByteArray>
#include <QList>
#include <QNetworkRequest>
#include <QPair>
#include <QString>

#include <functional>

class QNetworkAccessManager;
class QObject;

namespace velmora {

struct HttpResponse {
    int status = 0;  // 0 when no response arrived
    QByteArray body;
    bool timedOut = false;
    QString error;  // empty unless the exchange failed (other than by its deadline)
    QList<QPair<QByteArray, QByteArray>> headers;  // as received
    bool failed() const { return timedOut || !error.isEmpty(); }
    // The first header of that name, compared without case; empty when absent.
    QByteArray header(const QByteArray& name) const;
};

struct HttpDeadlines {
    // Until the request body has been sent; 0 = none.
    int sendMs = 0;
    // Then until the response head arrives; 0 = none.
    int headMs = 0;
    // Then until the whole body has arrived; 0 = none. Running past it is a failure (`error`).
    int bodyMs = 0;
    // A longer body is a failure (`error`); 0 = no limit.
    qint64 maxBodyBytes = 0;
};

// Sends `method` with `body` and calls `done` once, on the event loop, with the whole response
// (a status other than 2xx is not a failure here). Nothing is called when `context` is
// destroyed first.
void httpExchange(QNetworkAccessManager& manager, const QNetworkRequest& request,
                  const QByteArray& method, const QByteArray& body, HttpDeadlines deadlines,
                  QObject* context, std::function<void(const HttpResponse&)> done);

}  // namespace velmora
