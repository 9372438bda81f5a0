/*
 * Decides what each HTTP request on the local port may reach and answers it, and keeps the port in
 * step with the configuration. The configuration is copied into a Settings snapshot that is
 * replaced as a whole under mutex_, so the port's thread can read it while the engine changes it.
 * onRequest runs on the port's thread: it sends refusals directly and passes accepted work to the
 * engine thread, which sends the answer when done. start must come before HTTP is served, since
 * the first snapshot has it switched off.
 */
#include "server/local_server.h"

#include "base/link_rules.h"
#include "engine.h"
#include "server/api_json.h"
#include "server/aria2_rpc.h"
#include "server/mcp_server.h"
#include "server/rest_api.h"
#include "server/secret_compare.h"

#include <QRandomGenerator>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>

namespace velmora::engine {

namespace {

// Two digits per byte, padded with zero: 10 becomes "0a", and 16 bytes give 32 characters. The
// system generator is used because the result serves as a secret key.
QString randomHex(int bytes) {
    QString out;
    for (int i = 0; i < bytes; ++i)
        out += QStringLiteral("%1").arg(QRandomGenerator::system()->bounded(256), 2, 16,
                                        QLatin1Char('0'));
    return out;
}

// This computer's IPv4 addresses, loopback included.
std::vector<std::string> interfaceAddresses() {
    std::vector<std::string> out;
    ifaddrs* list = nullptr;
    // On failure the list is empty, and applyConfig still accepts its fixed loopback names.
    if (::getifaddrs(&list) != 0)
        return out;
    for (ifaddrs* i = list; i; i = i->ifa_next) {
        // An interface without an address has a null ifa_addr. Other families are skipped, as the
        // port listens on IPv4 only.
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET)
            continue;
        char text[INET_ADDRSTRLEN] = {0};
        ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr, text,
                    sizeof text);
        out.emplace_back(text);
    }
    ::freeifaddrs(list);
    return out;
}

// Works on ASCII names and schemes. The unsigned char matters: passing a negative char to tolower
// is undefined.
std::string lowerCase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

// The scheme is matched in any case and extra spaces before the token are skipped, so "BEARER
// abc" gives "abc". A missing header, another scheme and a bare "Bearer " all give an empty
// string.
std::string bearerOf(const HttpRequest& request) {
    const std::string* value = request.header("authorization");
    if (!value || value->size() < 7 || lowerCase(value->substr(0, 7)) != "bearer ")
        return {};
    std::string token = value->substr(7);
    while (!token.empty() && token.front() == ' ')
        token.erase(0, 1);
    return token;
}

// Parameters are cut off before comparing, so "Application/JSON; charset=utf-8" passes; without a
// semicolon the whole value is compared.
bool isJsonRequest(const HttpRequest& request) {
    const std::string* type = request.header("content-type");
    return type && lowerCase(type->substr(0, type->find(';'))) == "application/json";
}

}  // namespace

// Not changed once published. A request keeps the snapshot it began with, so all its checks and
// its answer follow one configuration even if a setting changes midway.
struct LocalServer::Settings {
    bool http = false;  // the HTTP side may serve (engine option and switch)
    int port = 0;
    bool lan = false;
    bool cors = false;
    bool takeover = false;
    bool jsonrpc = false;
    bool api = false;
    bool mcp = false;
    std::string token;
    std::string takeoverKey;
    // Why the access token or the takeover key could not be read: nothing is served without
    // them, rather than served open.
    std::string keysTrouble;
    std::vector<std::string> hosts;  // names a Host header may carry, lower case
};

// The hooks run on the port's thread and read settings_, which is set after the port is created;
// that order works because nothing listens until openPort.
LocalServer::LocalServer(Engine& engine) : engine_(engine), api_(engine) {
    LocalPort::Hooks hooks;
    hooks.tls = [this](int fd, const QString& address) {
        // Copied under the lock but called outside it, so the handler may take its time or call
        // back into this class without blocking or deadlocking on mutex_. Without a handler the
        // descriptor is closed here, as the port has already given it up.
        std::function<void(int, const QString&)> tls;
        {
            std::lock_guard lock(mutex_);
            tls = tls_;
        }
        if (tls)
            tls(fd, address);
        else
            ::close(fd);
    };
    hooks.httpOpen = [this] { return settings()->http; };
    hooks.request = [this](HttpRequest request, const HttpPeer& peer, LocalPort::Reply reply) {
        onRequest(std::move(request), peer, std::move(reply));
    };
    port_ = std::make_unique<LocalPort>(std::move(hooks));
    settings_ = std::make_shared<Settings>();
}

// Stopping joins the port's thread, so no hook runs while the members it uses are destroyed.
LocalServer::~LocalServer() {
    stop();
}

void LocalServer::setTlsHandler(std::function<void(int, const QString&)> handler) {
    std::lock_guard lock(mutex_);
    tls_ = std::move(handler);
}

// Returns a shared owner, so a caller that keeps it can go on reading after applyConfig publishes
// a newer snapshot.
std::shared_ptr<const LocalServer::Settings> LocalServer::settings() const {
    std::lock_guard lock(mutex_);
    return settings_;
}

// Either flag is enough to open the port; with link alone the snapshot's http stays false and only
// TLS connections get through. The takeover key is made before applyConfig so that the first
// snapshot already holds it.
void LocalServer::start(bool http, bool link) {
    http_ = http;
    link_ = link;
    Config& config = engine_.config();
    // A key that is kept but cannot be read now is not replaced: the browser has it.
    if (config.text(QString::fromLatin1(kTakeoverKeyName)).isEmpty() &&
        config.secretTrouble(QString::fromLatin1(kTakeoverKeyName)).isEmpty())
        config.set(QString::fromLatin1(kTakeoverKeyName), randomHex(16));
    applyConfig();
    if (http_ || link_)
        openPort();
}

void LocalServer::stop() {
    port_->close();
}

void LocalServer::openPort() {
    const Settings& s = *settings();
    portErrno_ = port_->open(s.lan, s.port);
    // Recorded even when opening failed: portError names this port, and configChanged compares new
    // settings with it.
    openedPort_ = s.port;
    openedLan_ = s.lan;
    if (portErrno_ != 0)
        engine_.log(QStringLiteral("local port: ") + portError());
}

QString LocalServer::portError() const {
    if (portErrno_ == 0)
        return {};
    if (portErrno_ == EADDRINUSE) {
        return QStringLiteral("Port %1 is already in use; choose another local port")
            .arg(openedPort_);
    }
    // LocalPort::open gives this for a port outside 1 to 65535, before it creates a socket.
    if (portErrno_ == EINVAL)
        return QStringLiteral("The local port %1 is not valid").arg(openedPort_);
    return QStringLiteral("Cannot listen on port %1: %2")
        .arg(openedPort_)
        .arg(QString::fromLocal8Bit(std::strerror(portErrno_)));
}

// Builds the new snapshot without the lock and holds mutex_ only for the swap, so readers see the
// old settings or the new ones, never a mixture.
void LocalServer::applyConfig() {
    const Config& c = engine_.config();
    auto s = std::make_shared<Settings>();
    s->http = http_ && c.flag(QStringLiteral("local_server_enabled"));
    s->port = int(c.whole(QStringLiteral("local_server_port")));
    s->lan = c.flag(QStringLiteral("local_server_lan_enabled"));
    s->cors = c.flag(QStringLiteral("local_server_cors_allow_all"));
    s->takeover = c.flag(QStringLiteral("local_server_takeover_enabled"));
    s->jsonrpc = c.flag(QStringLiteral("local_server_jsonrpc_enabled"));
    s->api = c.flag(QStringLiteral("local_server_api_enabled"));
    s->mcp = c.flag(QStringLiteral("local_server_mcp_enabled"));
    // Surrounding spaces or a pasted line break do not become part of the token; a value of spaces
    // alone counts as no token.
    s->token = c.text(QStringLiteral("local_server_token")).trimmed().toStdString();
    s->takeoverKey = c.text(QString::fromLatin1(kTakeoverKeyName)).toStdString();
    // Either failure is enough for onRequest to refuse everything; when both fail, the text of the
    // second is kept.
    for (const char* key : {"local_server_token", kTakeoverKeyName}) {
        if (const QString trouble = c.secretTrouble(QString::fromLatin1(key)); !trouble.isEmpty())
            s->keysTrouble = "the access keys could not be read: " + trouble.toStdString();
    }
    // The IPv6 name keeps its brackets, as a Host header writes it. Interface addresses are read
    // at this moment, so a new address counts from the next call.
    s->hosts = {"127.0.0.1", "localhost", "[::1]"};
    for (std::string& address : interfaceAddresses())
        s->hosts.push_back(std::move(address));
    std::lock_guard lock(mutex_);
    settings_ = std::move(s);
}

// Switching a single service on or off only replaces the snapshot and leaves the open connections
// alone. The port is reopened when its number or reach changed, or when it is not open, so any
// later change under this prefix also retries a failed opening.
void LocalServer::configChanged(const QString& key) {
    if (!key.startsWith(QLatin1StringView("local_server_")))
        return;
    // Read before applyConfig replaces the snapshot, as the old value is needed to see whether the
    // switch moved.
    const bool wasHttp = settings()->http;
    applyConfig();
    const auto s = settings();
    if ((http_ || link_) && (s->port != openedPort_ || s->lan != openedLan_ || !port_->isOpen()))
        openPort();
    // Comes after applyConfig because the port's thread asks httpOpen, which reads the new
    // snapshot.
    if (wasHttp != s->http)
        port_->httpSwitched();
}

// The first condition that applies decides the status, so the order is part of the result: not
// started, switched off, not listening, unreadable keys, LAN without a token, and then ok.
bindings::DiagnosticCheck LocalServer::check() const {
    const auto s = settings();
    bindings::DiagnosticCheck c;
    c.id = QStringLiteral("local_server");
    c.summary = QString::number(s->port);
    if (!http_) {
        c.status = QStringLiteral("info");
        c.detail = QStringLiteral("The local API service is not started in this run");
        return c;
    }
    if (!s->http) {
        c.status = QStringLiteral("info");
        c.detail = QStringLiteral(
            "The local API service is switched off; the pairing link keeps "
            "listening on this port");
        c.hint = QStringLiteral("enable_local_server");
        return c;
    }
    if (!port_->isOpen()) {
        c.status = QStringLiteral("error");
        c.detail = portError();
        return c;
    }
    QStringList on;
    if (s->takeover)
        on << QStringLiteral("browser takeover");
    if (s->jsonrpc)
        on << QStringLiteral("JSON-RPC");
    if (s->api)
        on << QStringLiteral("REST API");
    if (s->mcp)
        on << QStringLiteral("MCP");
    // Until here the summary was only the configured number; now it is the address in use.
    c.summary = QStringLiteral("%1:%2").arg(port_->host()).arg(port_->port());
    c.detail = QStringLiteral("Listening on %1:%2\nOn: %3")
                   .arg(port_->host())
                   .arg(port_->port())
                   .arg(on.isEmpty() ? QStringLiteral("nothing") : on.join(QStringLiteral(", ")));
    if (!s->keysTrouble.empty()) {
        c.status = QStringLiteral("error");
        c.detail +=
            QStringLiteral("\nRequests are refused: ") + QString::fromStdString(s->keysTrouble);
        return c;
    }
    if (s->lan && s->token.empty()) {
        c.status = QStringLiteral("warn");
        c.detail += QStringLiteral(
            "\nLAN access is on but no access token is set: requests from other devices are "
            "refused");
        return c;
    }
    c.status = QStringLiteral("ok");
    return c;
}

// Runs on the port's thread, so it only checks and dispatches. The checks go from general to
// specific: switch, Host, keys, peer, preflight, then the path. Each way through sends one answer.
void LocalServer::onRequest(HttpRequest request, const HttpPeer& peer, LocalPort::Reply reply) {
    const std::shared_ptr<const Settings> s = settings();
    // Holds the snapshot and the reply by value, so it can travel to the engine thread and outlive
    // this call. Refusals pass through it too; without the cross-origin headers a page could not
    // read why it was refused.
    auto send = [s, reply](HttpResponse response) {
        if (s->cors) {
            // Any page may read the answers, never with the user's credentials.
            response.headers.emplace_back("Access-Control-Allow-Origin", "*");
            response.headers.emplace_back("Access-Control-Allow-Methods",
                                          "GET, POST, DELETE, OPTIONS");
            response.headers.emplace_back(
                "Access-Control-Allow-Headers",
                "Authorization, Content-Type, Mcp-Protocol-Version, X-Velmora-Key");
            response.headers.emplace_back("Access-Control-Max-Age", "600");
        }
        reply(std::move(response));
    };
    // The switch can go off after the port has read the request; closing keeps the client from
    // sending another one on this connection.
    if (!s->http) {
        HttpResponse r = apiError(503, "the local API service is switched off");
        r.close = true;
        return send(std::move(r));
    }
    // DNS rebinding: a page's own host name resolving to this computer does not reach us.
    const std::string* host = request.header("host");
    // The name is split from the end, so the colons in "[::1]" do no harm. With port 8080,
    // "LocalHost:8080" loses the five characters ":8080" and "localhost" is found. A missing
    // header, a missing or different port and an unknown name are all refused. The size test comes
    // first, or the subtraction would wrap around.
    const std::string suffix = ":" + std::to_string(s->port);
    std::string name = host ? lowerCase(*host) : std::string();
    if (name.size() <= suffix.size() ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0 ||
        std::find(s->hosts.begin(), s->hosts.end(), name.substr(0, name.size() - suffix.size())) ==
            s->hosts.end()) {
        return send(apiError(403, "the Host header does not name this computer"));
    }
    if (!s->keysTrouble.empty())
        return send(apiError(503, s->keysTrouble));
    // When a token is set, other devices pass here and the checks of each path below decide.
    if (!peer.loopback && s->token.empty())
        return send(apiError(403, "requests from other devices need an access token"));
    // Answered before any token is asked for, because browsers send a preflight without the
    // Authorization header. The 204 gets its cross-origin headers from send.
    if (request.method == "OPTIONS") {
        if (!s->cors)
            return send(apiError(403, "cross-origin requests are not allowed"));
        HttpResponse r;
        r.status = 204;
        return send(std::move(r));
    }
    const std::string& path = request.path;
    const bool hasOrigin = request.header("origin") != nullptr;
    const bool bearerOk = sameSecret(bearerOf(request), s->token);
    Engine* engine = &engine_;
    DownloadApi* api = &api_;

    if (path == "/jsonrpc") {
        if (!s->jsonrpc)
            return send(apiError(404, "JSON-RPC is switched off"));
        if (request.method != "POST")
            return send(apiError(405, "POST JSON-RPC requests to this address"));
        // Without a secret nothing tells a page's cross-site POST from a front end's.
        if (hasOrigin && s->token.empty())
            return send(apiError(403, "set an access token to call JSON-RPC from a web page"));
        // JSON-RPC does not use bearerOk: the token goes to the handler together with the body,
        // and a mismatch comes back as unauthorized.
        const QString secret = QString::fromStdString(s->token);
        return engine->runOnEngineThread([api, secret, send, body = std::move(request.body)] {
            const Aria2Rpc::Answer a = Aria2Rpc::handle(body, secret, *api);
            // With nothing to return the answer is 204, which has no body, rather than a 200 that
            // promises JSON.
            if (a.body.empty()) {
                HttpResponse r;
                r.status = 204;
                return send(std::move(r));
            }
            send(jsonResponse(a.unauthorized ? 401 : 200, a.body));
        });
    }
    // Matches the prefix itself or the prefix followed by a slash: if it were "/x", then "/x/y"
    // would match and "/xy" would not. rfind from position 0 tests only the start.
    const bool rest =
        path == RestApi::kPrefix || path.rfind(std::string(RestApi::kPrefix) + "/", 0) == 0;
    if (rest || path == "/mcp") {
        if (!(rest ? s->api : s->mcp))
            return send(
                apiError(404, rest ? "the REST API is switched off" : "MCP is switched off"));
        if (!bearerOk) {
            HttpResponse r = apiError(401, "unauthorized");
            r.headers.emplace_back("WWW-Authenticate", "Bearer");
            return send(std::move(r));
        }
        // Moving the request also ends the use of path, which refers into it; this branch has to
        // return here.
        return engine->runOnEngineThread([api, rest, send, request = std::move(request)] {
            send(rest ? RestApi::handle(request, *api) : McpServer::handle(request, *api));
        });
    }
    if (path == kTakeoverPath) {
        if (!s->takeover)
            return send(apiError(404, "browser takeover is switched off"));
        if (request.method != "POST")
            return send(apiError(405, "POST takeover requests to this address"));
        // The key is required from this computer too, since a web page open here also arrives over
        // loopback. Another device needs both the key and the access token.
        const std::string* key = request.header(kTakeoverHeader);
        if (!key || !sameSecret(*key, s->takeoverKey))
            return send(apiError(403, "the takeover key is missing or wrong"));
        if (!peer.loopback && !bearerOk)
            return send(apiError(401, "unauthorized"));
        // A page on another site cannot send this content type without a preflight, which is
        // refused unless cross-origin access is on.
        if (!isJsonRequest(request))
            return send(apiError(415, "the body must be application/json"));
        // Exceptions are off, so malformed text gives a discarded value. That is not an object
        // either, and one check covers both it and valid JSON such as [1].
        const Json body = Json::parse(request.body, nullptr, false);
        if (!body.is_object())
            return send(apiError(400, "the body must be a JSON object"));
        bindings::ExternalDownloadRequest download;
        download.url = jsonString(body, "url").trimmed();
        if (download.url.isEmpty() || download.url.size() > kMaxLinkLength)
            return send(apiError(400, "a url is required"));
        download.filename = jsonString(body, "filename");
        download.referrer = jsonString(body, "referrer");
        download.mimeType = jsonString(body, "mimeType");
        // A size that is absent, a fraction or a string is ignored and the field keeps its
        // default; -5 becomes 0.
        if (auto it = body.find("fileSize"); it != body.end() && it->is_number_integer())
            download.fileSize = std::max<qint64>(0, it->get<qint64>());
        // The same request as the browser extension's: the client asks the user (or, with
        // silent downloads on, adds it at once).
        return engine->runOnEngineThread([engine, send, download] {
            engine->poster().post(download);
            // 202 because the request has only been passed on; whether a download follows is
            // decided later.
            send(jsonResponse(202, R"({"accepted":true})"));
        });
    }
    send(apiError(404, "no such resource"));
}

}  // namespace velmora::engine
