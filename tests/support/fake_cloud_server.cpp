/*
 * Answers the cloud client's requests from state held in memory. Each request enters route(),
 * which finds a handler by method and path, demands a known bearer token outside "/auth/", and
 * falls back to the task status route, whose path holds an id. Sign-in and refresh hand out tokens
 * through issueTokens(), and userOf() maps them back to a user for the other handlers. Answers
 * marked as streams are noted in order, so that a test can find one again and write events to it.
 */
#include "support/fake_cloud_server.h"

namespace velmora::test {

namespace {
const QString kPrefix = QStringLiteral("/api/v1");

// Gives an empty string for a missing key, a value that is not a string, or a body that failed to
// parse, so the sign-in handlers need no separate check for bad JSON.
QString text(const nlohmann::ordered_json& body, const char* key) {
    const auto it = body.find(key);
    return it != body.end() && it->is_string() ? QString::fromStdString(it->get<std::string>())
                                               : QString();
}
}  // namespace

FakeCloudServer::FakeCloudServer() {
    http_.setHandler([this](const Request& request) { return route(request); });

    // Shared by the password and the code routes. The account may come as "account" or "email",
    // and any non-empty "code" is accepted in place of the password.
    auto signIn = [this](const Request& r) {
        const Json body = Json::parse(r.body.toStdString(), nullptr, false);
        const QString account =
            text(body, "account").isEmpty() ? text(body, "email") : text(body, "account");
        for (const Account& a : accounts_) {
            if (a.email == account &&
                (a.password == text(body, "password") || !text(body, "code").isEmpty()))
                return json(200, authAnswer(a, r));
        }
        return json(401, {{"code", "invalid_credentials"}, {"message", "bad account"}});
    };
    on("POST", "/auth/login", [this, signIn](const Request& r) {
        Response answer = signIn(r);
        if (answer.status != 200)
            return answer;
        // Only this route wraps the tokens, under "auth" beside a "status"; the two verify routes
        // return the same object bare. A refusal is passed on unchanged.
        Json out = {{"status", "ok"}};
        out["auth"] = Json::parse(answer.body.toStdString());
        return json(200, out);
    });
    on("POST", "/auth/login/verify", signIn);
    on("POST", "/auth/code/verify", signIn);
    on("POST", "/auth/refresh", [this](const Request& r) {
        const Json body = Json::parse(r.body.toStdString(), nullptr, false);
        // take() removes the token, so a refresh token works once and a second use gets the 401.
        // An unknown token gives an empty user id, which must not match an account.
        const QString userId = refresh_.take(text(body, "refreshToken"));
        for (const Account& a : accounts_) {
            if (!userId.isEmpty() && a.id == userId)
                return json(200, authAnswer(a, r));
        }
        return json(401, {{"code", "invalid_refresh_token"}, {"message", "expired"}});
    });
    on("POST", "/auth/logout", [this](const Request& r) {
        const Json body = Json::parse(r.body.toStdString(), nullptr, false);
        // Only the refresh token is forgotten here; an access token stays valid until
        // revokeAccessTokens().
        refresh_.remove(text(body, "refreshToken"));
        return Response{204, ""};
    });
    on("GET", "/me", [this](const Request& r) {
        for (const Account& a : accounts_) {
            if (a.id == userOf(r))
                return json(200, {{"id", a.id.toStdString()},
                                  {"email", a.email.toStdString()},
                                  {"nickname", a.nickname.toStdString()}});
        }
        // Reached when the token belongs to a user id without an account, which issueTokens()
        // permits.
        return json(404, {{"code", "not_found"}});
    });
    on("GET", "/devices", [this](const Request& r) {
        const QString self = r.query().queryItemValue(QStringLiteral("deviceId"));
        Json list = Json::array();
        for (const Device& d : devices.value(userOf(r))) {
            list.push_back({{"id", d.id.toStdString()},
                            {"deviceId", d.deviceId.toStdString()},
                            {"name", d.name.toStdString()},
                            {"platform", d.platform.toStdString()},
                            {"isOnline", d.online},
                            {"isCurrent", d.deviceId == self}});
        }
        return json(200, {{"devices", list}});
    });
    on("GET", "/sync/items", [this](const Request& r) {
        const qint64 since = r.query().queryItemValue(QStringLiteral("since")).toLongLong();
        Json items = Json::array();
        for (const Json& item : syncItems) {
            // Strictly greater: with since=3, items of versions 2, 3 and 4 give only the last. A
            // missing "since" reads as 0 and gives every item a push has written.
            if (item.value("version", qint64(0)) > since)
                items.push_back(item);
        }
        return json(200, {{"revision", syncRevision}, {"resync", false}, {"items", items}});
    });
    on("PUT", "/sync/items", [this](const Request& r) {
        const Json body = Json::parse(r.body.toStdString(), nullptr, false);
        // Raised once per push, not per item: at revision 4, a push of two items stores both with
        // version 5 and answers 5.
        ++syncRevision;
        for (const Json& item : body.value("items", Json::array())) {
            const QString key = text(item, "key");
            syncItems[key] = {{"key", key.toStdString()},
                              {"value", item.value("value", Json())},
                              {"version", syncRevision},
                              {"deviceId", text(body, "deviceId").toStdString()}};
        }
        return json(200, {{"revision", syncRevision}});
    });
    on("POST", "/tasks/dispatch", [this](const Request& r) {
        const Json body = Json::parse(r.body.toStdString(), nullptr, false);
        // The counter is shared with accounts, devices and tokens, so ids are unique but not
        // consecutive within a kind: after one account (user-1) and one sign-in (access-2), the
        // first task is task-3.
        Json task = {{"id", QStringLiteral("task-%1").arg(++serial_).toStdString()},
                     {"fromDevice", body.value("deviceId", "")},
                     {"toDevice", body.value("toDevice", "")},
                     {"url", body.value("url", "")},
                     {"fileName", body.value("fileName", "")},
                     {"status", "pending"},
                     {"downloadedBytes", 0},
                     {"speed", 0},
                     {"progress", 0},
                     {"createdAt", "2026-01-15T10:00:00Z"}};
        // Copied only when sent, so the listed task has no such key otherwise.
        if (body.contains("saveDir"))
            task["saveDir"] = body["saveDir"];
        tasks.append(task);
        return json(200, task);
    });
    on("GET", "/tasks/remote", [this](const Request&) {
        Json list = Json::array();
        for (const Json& t : tasks)
            list.push_back(t);
        return json(200, {{"tasks", list}});
    });
    on("POST", "/tasks/progress", [this](const Request& r) {
        const Json body = Json::parse(r.body.toStdString(), nullptr, false);
        progressPosts.append(body.value("items", Json::array()));
        return Response{204, ""};
    });
    on("POST", "/tasks/presence", [](const Request&) { return Response{204, ""}; });
    // A default, so status reports succeed until a test puts its own answer here.
    taskStatusAnswer = [](const QString&, const Json&) { return Response{204, ""}; };
    for (const QString& stream :
         {QStringLiteral("/sync/events"), QStringLiteral("/tasks/events")}) {
        on("GET", stream, [](const Request&) {
            Response live;
            live.stream = true;
            return live;
        });
    }
}

// Compares the whole path, so callers include "/api/v1" here, unlike with on() and lastStream(),
// which add it themselves.
QList<FakeCloudServer::Request> FakeCloudServer::requestsTo(const QString& path) const {
    QList<Request> out;
    for (const Request& r : http_.requests()) {
        if (r.path() == path)
            out.append(r);
    }
    return out;
}

void FakeCloudServer::on(const QByteArray& method, const QString& path, Handler handler) {
    // The key has the form "GET /api/v1/me". Assigning to it is what lets a test replace a handler
    // set by the constructor.
    handlers_[QString::fromLatin1(method) + u' ' + kPrefix + path] = std::move(handler);
}

FakeCloudServer::Account& FakeCloudServer::addAccount(const QString& email,
                                                      const QString& password) {
    accounts_.append({QStringLiteral("user-%1").arg(++serial_), email, password, {}});
    // The reference points into the list, so it should be used before another account is added,
    // which may move the elements.
    return accounts_.last();
}

FakeCloudServer::Device& FakeCloudServer::addDevice(const QString& userId, const QString& deviceId,
                                                    const QString& name) {
    auto& list = devices[userId];
    list.append(
        {QStringLiteral("rec-%1").arg(++serial_), deviceId, name, QStringLiteral("linux"), false});
    return list.last();
}

QPair<QString, QString> FakeCloudServer::issueTokens(const QString& userId) {
    ++serial_;
    const QString access = QStringLiteral("access-%1").arg(serial_);
    const QString refresh = QStringLiteral("refresh-%1").arg(serial_);
    access_.insert(access, userId);
    refresh_.insert(refresh, userId);
    return {access, refresh};
}

void FakeCloudServer::writeEvent(int stream, const Json& event) {
    // dump() without an indent writes one line and escapes newlines inside strings, so an event
    // always fits a single "data:" line.
    http_.writeStream(stream, "data: " + QByteArray::fromStdString(event.dump()) + "\n");
}

int FakeCloudServer::lastStream(const QString& path) const {
    // The position in the list serves as the stream number for writeEvent(). After streams on
    // sync, tasks and sync again, the last sync stream is 2.
    return int(streamPaths_.lastIndexOf(kPrefix + path));
}

FakeCloudServer::Response FakeCloudServer::route(const Request& request) {
    const QString path = request.path();
    const bool open = path.startsWith(kPrefix + QStringLiteral("/auth/"));
    const QString key = QString::fromLatin1(request.method) + u' ' + path;
    // Exact matches come first, so a handler set with on() for one task's full status path wins
    // over the general status route below.
    if (const auto it = handlers_.constFind(key); it != handlers_.constEnd()) {
        if (!open && userOf(request).isEmpty())
            return json(401, {{"code", "unauthorized"}, {"message", "token expired"}});
        Response answer = (*it)(request);
        if (answer.stream)
            streamPaths_.append(path);
        return answer;
    }
    const QString tasksPrefix = kPrefix + QStringLiteral("/tasks/");
    if (request.method == "POST" && path.startsWith(tasksPrefix) &&
        path.endsWith(QStringLiteral("/status"))) {
        if (userOf(request).isEmpty())
            return json(401, {{"code", "unauthorized"}, {"message", "token expired"}});
        // The 7 is the length of "/status": "/api/v1/tasks/task-3/status" has a prefix of 14
        // characters and 27 in all, which leaves the 6 of "task-3". Decoding comes after the cut,
        // so an escaped slash stays part of the id.
        const QString id = QUrl::fromPercentEncoding(
            path.mid(tasksPrefix.size(), path.size() - tasksPrefix.size() - 7).toUtf8());
        const Json body = Json::parse(request.body.toStdString(), nullptr, false);
        // Recorded before the answer is made, so a report the test chooses to refuse is still
        // listed.
        statusReports.append({id, body});
        return taskStatusAnswer(id, body);
    }
    return json(404, {{"code", "not_found"}, {"message", "no route"}});
}

QString FakeCloudServer::userOf(const Request& request) const {
    const QByteArray header = request.headers.value("authorization");
    if (!header.startsWith("Bearer "))
        return {};
    // Skips the 7 characters of "Bearer ". An unknown or revoked token gives an empty string,
    // which route() turns into a 401.
    return access_.value(QString::fromUtf8(header.mid(7)));
}

// Issues a new pair on every call and leaves earlier pairs valid. The lifetime of 3600 is only
// announced: no token expires here by itself. The device part echoes the "deviceId" of the request
// body.
FakeCloudServer::Json FakeCloudServer::authAnswer(const Account& a, const Request& request) {
    const auto [access, refresh] = issueTokens(a.id);
    const Json body = Json::parse(request.body.toStdString(), nullptr, false);
    const QString deviceId = text(body, "deviceId");
    return {{"accessToken", access.toStdString()},
            {"refreshToken", refresh.toStdString()},
            {"expiresIn", 3600},
            {"user", {{"id", a.id.toStdString()}, {"email", a.email.toStdString()}}},
            {"device", {{"id", "rec-self"}, {"deviceId", deviceId.toStdString()}}}};
}

FakeCloudServer::Response FakeCloudServer::json(int status, const Json& body) {
    return {status, QByteArray::fromStdString(body.dump())};
}

}  // namespace velmora::test
