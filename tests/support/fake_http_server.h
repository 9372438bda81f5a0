// A small HTTP/1.1 server on 127.0.0.1 on the test's own event loop, for the client's requests
// to the maker's endpoints: records every request and answers by path, one response per
// connection.
#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QUrlQuery>

#include <functional>

class QTcpServer;
class QTcpSocket;

namespace velmora::test {

class FakeHttpServer : public QObject {
public:
    struct Request {
        QByteArray method;
        QByteArray target;                     // as sent: path and query
        QMap<QByteArray, QByteArray> headers;  // names in lower case
        QByteArray body;
        QString path() const;
        QUrlQuery query() const;
    };
    struct Response {
        int status = 200;
        QByteArray body;
        QByteArray contentType = "application/json";
        // Never answers: the connection stays open until the server goes.
        bool hang = false;
        // Sends the head and then nothing of the body.
        bool hangAfterHead = false;
        // An event stream: the head without a length, then whatever the test writes.
        bool stream = false;
        QList<QPair<QByteArray, QByteArray>> headers;
    };

    FakeHttpServer();
    ~FakeHttpServer() override;

    // "http://127.0.0.1:<port>"
    QString baseUrl() const;
    // The answer for a path (without query); anything else gets 404.
    void route(const QString& path, Response response);
    // Takes precedence over the routes when set.
    void setHandler(std::function<Response(const Request&)> handler);

    const QList<Request>& requests() const { return requests_; }
    int requestCount() const { return static_cast<int>(requests_.size()); }

    // The event streams held open, in the order they were opened (closed ones stay counted).
    int streamCount() const { return static_cast<int>(streams_.size()); }
    void writeStream(int index, const QByteArray& bytes);
    void closeStream(int index);

private:
    void onConnection();
    void onReadable(QTcpSocket* socket);

    QTcpServer* server_;
    QMap<QString, Response> routes_;
    std::function<Response(const Request&)> handler_;
    QList<Request> requests_;
    QMap<QTcpSocket*, QByteArray> buffers_;
    QList<QPointer<QTcpSocket>> streams_;
};

}  // namespace velmora::test
