/*
 * Incoming bytes collect in a buffer per socket until a head and its declared body are complete;
 * the request is then parsed, logged and answered in the same call. The handler is asked first,
 * then the route table, then a 404 stands in. The chosen response decides how the socket ends:
 * left silent, kept as an event stream that the test feeds by index, or sent whole and closed.
 * Everything runs from socket signals, so a test has to let the event loop run for requests to
 * arrive.
 */
#include "support/fake_http_server.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

namespace velmora::test {

QString FakeHttpServer::Request::path() const {
    return QUrl(QString::fromLatin1(target)).path();
}

QUrlQuery FakeHttpServer::Request::query() const {
    return QUrlQuery(QUrl(QString::fromLatin1(target)));
}

FakeHttpServer::FakeHttpServer() : server_(new QTcpServer(this)) {
    // Port 0 lets the system pick a free port, which baseUrl() then reads back.
    server_->listen(QHostAddress::LocalHost, 0);
    connect(server_, &QTcpServer::newConnection, this, &FakeHttpServer::onConnection);
}

FakeHttpServer::~FakeHttpServer() = default;

QString FakeHttpServer::baseUrl() const {
    return QStringLiteral("http://127.0.0.1:%1").arg(server_->serverPort());
}

void FakeHttpServer::route(const QString& path, Response response) {
    routes_[path] = std::move(response);
}

void FakeHttpServer::setHandler(std::function<Response(const Request&)> handler) {
    handler_ = std::move(handler);
}

void FakeHttpServer::onConnection() {
    while (QTcpSocket* socket = server_->nextPendingConnection()) {
        socket->setParent(this);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadable(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            buffers_.remove(socket);
            socket->deleteLater();
        });
    }
}

void FakeHttpServer::onReadable(QTcpSocket* socket) {
    // One request may arrive over several readyRead signals, so an incomplete one stays here for
    // the next call.
    QByteArray& buffer = buffers_[socket];
    buffer += socket->readAll();
    const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
    if (headEnd < 0)
        return;
    Request request;
    const QList<QByteArray> lines = buffer.left(headEnd).split('\n');
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    request.method = first.value(0);
    request.target = first.value(1);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon > 0)
            request.headers[line.left(colon).trimmed().toLower()] = line.mid(colon + 1).trimmed();
    }
    const qsizetype length = request.headers.value("content-length", "0").toLongLong();
    // With headEnd 60 and a length of 10, the body starts at 64 and 74 bytes are needed. A missing
    // length counts as 0.
    if (buffer.size() - (headEnd + 4) < length)
        return;
    request.body = buffer.mid(headEnd + 4, length);
    buffer.clear();
    // Logged before the handler runs, so the handler already finds this request in requests().
    requests_.append(request);

    Response response;
    if (handler_)
        response = handler_(request);
    else if (routes_.contains(request.path()))
        response = routes_.value(request.path());
    else
        response = Response{404, "{}"};
    if (response.hang)
        return;
    if (response.stream) {
        QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + " Status\r\n";
        head += "Content-Type: text/event-stream\r\nConnection: close\r\n\r\n";
        socket->write(head);
        streams_.append(socket);
        return;
    }
    QByteArray out = "HTTP/1.1 " + QByteArray::number(response.status) + " Status\r\n";
    out += "Content-Type: " + response.contentType + "\r\n";
    for (const auto& [name, value] : response.headers)
        out += name + ": " + value + "\r\n";
    // Promising one byte more than is sent, such as 3 for a 2-byte body, keeps the client waiting
    // for the rest.
    const qsizetype declared =
        response.hangAfterHead ? response.body.size() + 1 : response.body.size();
    out += "Content-Length: " + QByteArray::number(declared) + "\r\n";
    out += "Connection: close\r\n\r\n";
    out += response.body;
    socket->write(out);
    if (!response.hangAfterHead)
        socket->disconnectFromHost();
}

void FakeHttpServer::writeStream(int index, const QByteArray& bytes) {
    // An index out of range, or a socket already deleted, yields null and the call does nothing.
    if (QTcpSocket* socket = streams_.value(index))
        socket->write(bytes);
}

void FakeHttpServer::closeStream(int index) {
    if (QTcpSocket* socket = streams_.value(index))
        socket->disconnectFromHost();
}

}  // namespace velmora::test
