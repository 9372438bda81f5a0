// A cloud service on 127.0.0.1 for the cloud client's tests, grown from FakeHttpServer: a
// handler per method and path (the test may replace any), event streams held open for the test
// to write to, and the state the cloud features need: accounts, tokens, devices, remote tasks
// and sync items.
#pragma once

#include "support/fake_http_server.h"

#include <QList>
#include <QMap>
#include <QString>

#include <nlohmann/json.hpp>

#include <functional>

namespace velmora::test {

class FakeCloudServer {
public:
    using Json = nlohmann::ordered_json;
    using Request = FakeHttpServer::Request;
    using Response = FakeHttpServer::Response;
    using Handler = std::function<Response(const Request&)>;

    struct Account {
        QString id;
        QString email;
        QString password;
        QString nickname;
    };
    struct Device {
        QString id;        // the record id
        QString deviceId;  // the installation's id
        QString name;
        QString platform;
        bool online = false;
    };

    FakeCloudServer();

    QString baseUrl() const { return http_.baseUrl(); }
    FakeHttpServer& http() { return http_; }
    const QList<Request>& requests() const { return http_.requests(); }
    // The requests to one path (without query).
    QList<Request> requestsTo(const QString& path) const;

    // Replaces the handler of `method` on `path` (below "/api/v1").
    void on(const QByteArray& method, const QString& path, Handler handler);

    // State. A token pair is issued per sign-in and refresh; revoking forgets it.
    Account& addAccount(const QString& email, const QString& password);
    Device& addDevice(const QString& userId, const QString& deviceId, const QString& name);
    // A valid pair for `userId`, as a sign-in would give.
    QPair<QString, QString> issueTokens(const QString& userId);
    void revokeAccessTokens() { access_.clear(); }

    QMap<QString, QList<Device>> devices;  // by user id
    // Sync items by key, each with the revision ("version") and device that wrote it last. A
    // push is one revision; a pull gives the items written after `since`.
    QMap<QString, Json> syncItems;
    qint64 syncRevision = 0;
    // Remote tasks, as "/tasks/remote" lists them; a dispatch appends one ("task-<n>").
    QList<Json> tasks;
    // What the executing side reported: "/tasks/<id>/status" bodies with the id, and the items
    // of each "/tasks/progress" post. A status report is answered by `taskStatusAnswer`.
    QList<QPair<QString, Json>> statusReports;
    QList<Json> progressPosts;
    std::function<Response(const QString& taskId, const Json& body)> taskStatusAnswer;

    // The event streams opened so far (see FakeHttpServer::writeStream).
    void writeEvent(int stream, const Json& event);
    // The index of the last stream opened on `path` ("/sync/events", "/tasks/events"), or -1.
    int lastStream(const QString& path) const;

private:
    Response route(const Request& request);
    // The user of the request's bearer token, or empty.
    QString userOf(const Request& request) const;
    Json authAnswer(const Account& account, const Request& request);
    static Response json(int status, const Json& body);

    FakeHttpServer http_;
    QMap<QString, Handler> handlers_;  // "METHOD path"
    QList<Account> accounts_;
    QMap<QString, QString> access_;   // token -> user id
    QMap<QString, QString> refresh_;  // token -> user id
    QList<QString> streamPaths_;      // per opened stream
    int serial_ = 0;
};

}  // namespace velmora::test
