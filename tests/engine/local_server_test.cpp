// The engine's local HTTP server: one admission policy, a strict request parser, the
// page-facing rules (Host, Origin, token, CORS), the REST API over the task service, browser
// takeover, its switches and its diagnostics.
#include "server/local_server.h"
#include "server/admission.h"
#include "server/http_message.h"
#include "server/task_api.h"
#include "store/state_file.h"
#include "support/engine_harness.h"
#include "support/http_client.h"
#include "support/http_server.h"
#include "support/loopback_listener.h"
#include "support/server_node.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

namespace velmora::test {
namespace {

using engine::AdmissionLimits;
using engine::ConnectionAdmission;
using engine::HttpRequestParser;
using engine::Json;

// ---- admission ------------------------------------------------------------------------------

TEST(AdmissionTest, WaitingConnectionsAreCappedOldestFirstAndPerPeer) {
    const auto t0 = ConnectionAdmission::Clock::time_point{};
    ConnectionAdmission a({.firstFrame = std::chrono::seconds(5),
                           .maxWaiting = 3,
                           .maxWaitingPerPeer = 2,
                           .maxInService = 1});
    EXPECT_TRUE(a.admit(1, "p", t0).admitted);
    EXPECT_TRUE(a.admit(2, "p", t0 + 1ms).admitted);
    // A third from the same peer is refused; the others are not touched.
    const auto third = a.admit(3, "p", t0 + 2ms);
    EXPECT_FALSE(third.admitted);
    EXPECT_TRUE(third.dropped.empty());
    EXPECT_TRUE(a.admit(4, "", t0 + 3ms).admitted);
    // At the cap the oldest waiting one makes room.
    const auto fifth = a.admit(5, "", t0 + 4ms);
    EXPECT_TRUE(fifth.admitted);
    EXPECT_EQ(fifth.dropped, std::vector<ConnectionAdmission::Id>{1});
    // Promoted: out of the waiting count; the service holds one.
    EXPECT_TRUE(a.promote(2));
    EXPECT_FALSE(a.promote(4));
    EXPECT_TRUE(a.isWaiting(4));
    // Back to waiting with a fresh deadline; then the deadlines pass in order.
    a.wait(2, t0 + 10s);
    EXPECT_EQ(a.expire(t0 + 6s), (std::vector<ConnectionAdmission::Id>{4, 5}));
    EXPECT_EQ(a.nextDeadline(), t0 + 15s);
    a.release(2);
    EXPECT_EQ(a.waitingCount() + a.inServiceCount(), 0u);
    // A freed per-peer place can be taken again.
    EXPECT_TRUE(a.admit(6, "p", t0).admitted);
}

// ---- the request parser ---------------------------------------------------------------------

struct ParseCase {
    const char* name;
    std::string bytes;
    HttpRequestParser::State state;
    int status;  // when failed
};

TEST(HttpParserTest, RequestsAreReadStrictly) {
    const std::vector<ParseCase> cases = {
        {"plain", "GET /a?b=1 HTTP/1.1\r\nHost: x\r\n\r\n", HttpRequestParser::State::complete, 0},
        {"body", "POST / HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc",
         HttpRequestParser::State::complete, 0},
        {"body still coming", "POST / HTTP/1.1\r\nContent-Length: 4\r\n\r\nabc",
         HttpRequestParser::State::incomplete, 0},
        {"two gigabytes", "POST / HTTP/1.1\r\nContent-Length: 2147483648\r\n\r\n",
         HttpRequestParser::State::failed, 413},
        {"chunked", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n",
         HttpRequestParser::State::failed, 411},
        {"two lengths", "POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 1\r\n\r\nab",
         HttpRequestParser::State::failed, 400},
        {"signed length", "POST / HTTP/1.1\r\nContent-Length: +1\r\n\r\na",
         HttpRequestParser::State::failed, 400},
        {"folded header", "GET / HTTP/1.1\r\nA: b\r\n c\r\n\r\n", HttpRequestParser::State::failed,
         400},
        {"version 2", "GET / HTTP/2.0\r\n\r\n", HttpRequestParser::State::failed, 505},
        {"absolute target", "GET http://x/ HTTP/1.1\r\n\r\n", HttpRequestParser::State::failed,
         400},
        {"NUL in the path", "GET /%00 HTTP/1.1\r\n\r\n", HttpRequestParser::State::failed, 400},
        {"head too large", "GET / HTTP/1.1\r\nA: " + std::string(20000, 'a'),
         HttpRequestParser::State::failed, 431},
    };
    for (const ParseCase& c : cases) {
        HttpRequestParser whole;
        EXPECT_EQ(whole.feed(c.bytes), c.state) << c.name;
        // Byte by byte ends the same way.
        HttpRequestParser trickle;
        for (char b : c.bytes)
            trickle.feed(std::string_view(&b, 1));
        EXPECT_EQ(trickle.state(), c.state) << c.name;
        if (c.state == HttpRequestParser::State::failed) {
            EXPECT_EQ(whole.failure(), c.status) << c.name;
            EXPECT_EQ(trickle.failure(), c.status) << c.name;
        }
    }
}

TEST(HttpParserTest, PipelinedRequestsComeOutOneByOne) {
    HttpRequestParser p;
    p.feed("POST /one HTTP/1.1\r\nContent-Length: 2\r\n\r\nhiGET /t%20wo?x=a+b HTTP/1.0\r\n\r\n");
    ASSERT_EQ(p.state(), HttpRequestParser::State::complete);
    const auto first = p.take();
    EXPECT_EQ(first.path, "/one");
    EXPECT_EQ(first.body, "hi");
    EXPECT_TRUE(first.keepAlive());
    ASSERT_EQ(p.state(), HttpRequestParser::State::complete);
    const auto second = p.take();
    EXPECT_EQ(second.path, "/t wo");
    EXPECT_EQ(engine::parseQuery(second.query).find("x")->second, "a b");
    EXPECT_FALSE(second.keepAlive());
    EXPECT_EQ(p.state(), HttpRequestParser::State::incomplete);
}

// ---- save folders ---------------------------------------------------------------------------

TEST(SaveDirTest, OnlyTheDownloadFoldersAndWhatIsBelowThem) {
    QTemporaryDir dir;
    const QString downloads = dir.path() + "/Downloads";
    const QString autostart = dir.path() + "/.config/autostart";
    QDir().mkpath(downloads + "/music");
    QDir().mkpath(autostart);
    // A link inside the download folder that leads out of it.
    ASSERT_EQ(::symlink(autostart.toLocal8Bit().constData(),
                        (downloads + "/escape").toLocal8Bit().constData()),
              0);
    const QStringList roots{downloads};
    const std::vector<std::pair<QString, bool>> cases = {
        {downloads, true},
        {downloads + "/music", true},
        {downloads + "/new/folder", true},
        {downloads + "/../.config/autostart", false},
        {autostart, false},
        {downloads + "/escape", false},
        {downloads + "/escape/deeper", false},
        {downloads + "x", false},
        {"Downloads/music", false},
        {downloads + "/a\nb", false},
    };
    for (const auto& [path, allowed] : cases)
        EXPECT_EQ(engine::isAllowedSaveDir(path, roots), allowed) << path.toStdString();
}

// ---- the server -----------------------------------------------------------------------------

Json bodyOf(const std::optional<HttpReply>& reply) {
    return reply ? Json::parse(reply->body, nullptr, false) : Json();
}

TEST(LocalServerTest, ATokenTypedIntoTheFileMovesToTheCredentialStore) {
    ServerNode node;
    node.harness->stop();
    QFile file(QString::fromStdString(node.data) + "/engine_config.json");
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray saved = file.readAll();
    EXPECT_FALSE(saved.contains(kServerToken)) << saved.toStdString();
    EXPECT_FALSE(saved.contains("local_server_takeover_key"));
    EXPECT_EQ(node.harness->credentials()->read(QStringLiteral("config.local_server_token")),
              QString::fromLatin1(kServerToken));
}

TEST(LocalServerTest, RestDrivesTheTasksTheScreensShow) {
    TestHttpServer files;
    const std::string content = TestHttpServer::randomContent(300 * 1024, 7);
    files.addFile("/a.bin", content);
    TestHttpServer::Resource slow;
    slow.content = std::make_shared<const std::string>(TestHttpServer::randomContent(4 << 20, 8));
    slow.bytesPerSecond = 256 * 1024;
    files.add("/slow.bin", slow);
    ServerNode node;

    const size_t before = node.harness->posts().count();
    auto added = node.api("POST", "/api/v1/tasks",
                          Json{{"url", files.url("/a.bin")}, {"fileName", "a.bin"}}.dump());
    ASSERT_TRUE(added);
    ASSERT_EQ(added->status, 201) << added->body;
    const QString id = QString::fromStdString(bodyOf(added)["task"]["id"].get<std::string>());
    // The window hears of it as of any task.
    EXPECT_TRUE(node.harness->posts().waitFor<bindings::AllTasks>(
        [&](const bindings::AllTasks& all) {
            return std::any_of(all.tasks.begin(), all.tasks.end(),
                               [&](const auto& t) { return t.id == id; });
        },
        kWait, before));
    ASSERT_TRUE(node.harness->waitFinished(id));
    EXPECT_EQ(sha256OfFile(node.downloads + "/a.bin"), sha256Of(content));
    auto one = node.api("GET", "/api/v1/tasks/" + id.toStdString());
    ASSERT_TRUE(one);
    EXPECT_EQ(bodyOf(one)["task"]["status"], "completed");
    auto completed = node.api("GET", "/api/v1/tasks?status=completed");
    ASSERT_TRUE(completed);
    EXPECT_EQ(bodyOf(completed)["tasks"].size(), 1u);
    EXPECT_EQ(node.api("GET", "/api/v1/tasks?status=nonsense")->status, 400);

    auto slowAdded = node.api("POST", "/api/v1/tasks",
                              Json{{"url", files.url("/slow.bin")}, {"segments", 2}}.dump());
    ASSERT_EQ(slowAdded->status, 201);
    const std::string slowId = bodyOf(slowAdded)["task"]["id"];
    auto paused = node.api("POST", "/api/v1/tasks/" + slowId + "/pause");
    ASSERT_EQ(paused->status, 200) << paused->body;
    EXPECT_TRUE(node.harness->waitForTask(QString::fromStdString(slowId),
                                          [](const auto& p) { return p.status == kPaused; }));
    EXPECT_EQ(node.api("POST", "/api/v1/tasks/" + slowId + "/resume")->status, 200);
    EXPECT_TRUE(node.harness->waitForTask(QString::fromStdString(slowId),
                                          [](const auto& p) { return p.status == kDownloading; }));
    EXPECT_EQ(node.api("POST", "/api/v1/tasks/" + id.toStdString() + "/pause")->status, 409);
    EXPECT_EQ(node.api("GET", "/api/v1/tasks/ffffffffffffffff")->status, 404);
    EXPECT_EQ(node.api("PUT", "/api/v1/tasks/" + slowId)->status, 405);

    auto queues = node.api("GET", "/api/v1/queues");
    ASSERT_EQ(queues->status, 200);
    EXPECT_FALSE(bodyOf(queues)["queues"].empty());
    auto stats = node.api("GET", "/api/v1/stats");
    ASSERT_EQ(stats->status, 200);
    EXPECT_EQ(bodyOf(stats)["stopped"], 1);

    EXPECT_EQ(node.api("DELETE", "/api/v1/tasks/" + id.toStdString() + "?deleteFile=true")->status,
              200);
    EXPECT_TRUE(
        node.harness->posts().waitUntil([&] { return !QFile::exists(node.downloads + "/a.bin"); }));
    EXPECT_EQ(node.api("GET", "/api/v1/tasks/" + id.toStdString())->status, 404);

    auto openapi = node.api("GET", "/api/v1/openapi.json");
    ASSERT_EQ(openapi->status, 200);
    const Json doc = bodyOf(openapi);
    ASSERT_TRUE(doc.is_object());
    for (const char* path : {"/tasks", "/tasks/{id}", "/tasks/{id}/pause", "/tasks/{id}/resume",
                             "/queues", "/stats", "/openapi.json"})
        EXPECT_TRUE(doc["paths"].contains(path)) << path;
}

TEST(LocalServerTest, AdditionsAreCheckedOnceForEveryFrontEnd) {
    ServerNode node;
    const std::string url = "http://127.0.0.1:1/x.bin";
    struct Case {
        Json body;
        int status;
    };
    const std::vector<Case> cases = {
        {{{"url", url}, {"saveDir", node.dir.path().toStdString() + "/elsewhere"}}, 400},
        {{{"url", url}, {"saveDir", node.downloads.toStdString() + "/../../.config/autostart"}},
         400},
        {{{"url", url}, {"fileName", "../evil.desktop"}}, 400},
        {{{"url", url}, {"fileName", "a/b"}}, 400},
        {{{"url", url}, {"queueId", "nope"}}, 400},
        {{{"url", url}, {"segments", 1000}}, 400},
        {{{"url", url}, {"headers", {{"X-A", "1\r\nInjected: 2"}}}}, 400},
        {{{"url", ""}}, 400},
        {{{"url", 5}}, 400},
        {{{"url", url}, {"saveDir", node.downloads.toStdString() + "/sub"}}, 201},
    };
    for (const Case& c : cases) {
        auto reply = node.api("POST", "/api/v1/tasks", c.body.dump());
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, c.status) << c.body.dump() << " " << reply->body;
        if (c.status >= 400) {
            EXPECT_TRUE(bodyOf(reply)["error"]["message"].is_string());
        }
    }
    // The same rule through JSON-RPC.
    const Json refused =
        node.rpc({{"jsonrpc", "2.0"},
                  {"id", 1},
                  {"method", "aria2.addUri"},
                  {"params", {std::string("token:") + kServerToken, {url}, {{"dir", "/etc"}}}}});
    EXPECT_EQ(refused["error"]["code"], 1) << refused.dump();
}

struct RuleCase {
    const char* name;
    std::string method;
    std::string target;
    Headers headers;
    std::string body;
    int status;
};

TEST(LocalServerTest, PageFacingRules) {
    ServerNode node;
    const std::string bearer = std::string("Bearer ") + kServerToken;
    const std::string key = node.takeoverKey().toStdString();
    const std::string hostPort = "127.0.0.1:" + std::to_string(node.port);
    const std::string takeover = R"({"url":"https://example.com/a.zip"})";
    const Headers json = {{"Content-Type", "application/json"}};
    auto with = [&](Headers h, std::pair<std::string, std::string> extra) {
        h.push_back(std::move(extra));
        return h;
    };
    const std::vector<RuleCase> cases = {
        {"rebinding host",
         "GET",
         "/api/v1/stats",
         {{"Host", "evil.example:" + std::to_string(node.port)}, {"Authorization", bearer}},
         "",
         403},
        {"host with another port",
         "GET",
         "/api/v1/stats",
         {{"Host", "127.0.0.1:1"}, {"Authorization", bearer}},
         "",
         403},
        {"localhost",
         "GET",
         "/api/v1/stats",
         {{"Host", "localhost:" + std::to_string(node.port)}, {"Authorization", bearer}},
         "",
         200},
        {"no token", "GET", "/api/v1/stats", {}, "", 401},
        {"wrong token", "GET", "/api/v1/stats", {{"Authorization", "Bearer nope"}}, "", 401},
        {"token prefix",
         "GET",
         "/api/v1/stats",
         {{"Authorization", bearer.substr(0, 20)}},
         "",
         401},
        {"mcp without token", "POST", "/mcp", json, R"({"jsonrpc":"2.0","id":1,"method":"ping"})",
         401},
        {"takeover without key", "POST", "/takeover", json, takeover, 403},
        {"takeover, wrong key", "POST", "/takeover",
         with(json, {"X-Velmora-Key", std::string(32, '0')}), takeover, 403},
        {"takeover as a form", "POST", "/takeover", {{"X-Velmora-Key", key}}, "url=x", 415},
        {"takeover", "POST", "/takeover", with(json, {"X-Velmora-Key", key}), takeover, 202},
        {"preflight without CORS",
         "OPTIONS",
         "/api/v1/tasks",
         {{"Origin", "https://evil.example"}, {"Access-Control-Request-Method", "POST"}},
         "",
         403},
        {"unknown path", "GET", "/etc/passwd", {}, "", 404},
        {"JSON-RPC by GET", "GET", "/jsonrpc", {}, "", 405},
    };
    for (const RuleCase& c : cases) {
        auto reply = node.call(c.method, c.target, c.headers, c.body);
        ASSERT_TRUE(reply) << c.name;
        EXPECT_EQ(reply->status, c.status) << c.name << ": " << reply->body;
        // Refusals say what, never with a secret in them.
        EXPECT_EQ(reply->body.find(kServerToken), std::string::npos) << c.name;
        EXPECT_FALSE(reply->headers.count("access-control-allow-origin")) << c.name;
    }
    (void)hostPort;
}

TEST(LocalServerTest, WithoutATokenAPageCannotReachJsonRpc) {
    ServerNode node(ServerNode::Extra{{"local_server_token", ""}});
    const std::string call =
        R"({"jsonrpc":"2.0","id":1,"method":"aria2.getGlobalStat","params":[]})";
    // A front end on this computer is served without a secret.
    auto plain = node.call("POST", "/jsonrpc", {{"Content-Type", "application/json"}}, call);
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->status, 200);
    EXPECT_TRUE(bodyOf(plain)["result"].contains("numActive"));
    // A web page's cross-site POST is not, whatever its content type.
    for (const char* type : {"text/plain", "application/json"}) {
        auto page = node.call("POST", "/jsonrpc",
                              {{"Origin", "https://evil.example"}, {"Content-Type", type}}, call);
        ASSERT_TRUE(page);
        EXPECT_EQ(page->status, 403) << type;
    }
    // REST and MCP stay closed without a token, whatever their switches say.
    EXPECT_EQ(node.call("GET", "/api/v1/stats")->status, 401);
}

TEST(LocalServerTest, AConnectionServesRequestsUntilAskedToClose) {
    ServerNode node;
    HttpConnection c(node.port);
    const Headers auth = {{"Authorization", std::string("Bearer ") + kServerToken}};
    // Two pipelined requests, then one that asks to close.
    ASSERT_TRUE(c.send(requestText(node.port, "GET", "/api/v1/stats", auth) +
                       requestText(node.port, "GET", "/api/v1/queues", auth)));
    EXPECT_EQ(c.read()->status, 200);
    EXPECT_EQ(c.read()->status, 200);
    Headers closing = auth;
    closing.push_back({"Connection", "close"});
    ASSERT_TRUE(c.send(requestText(node.port, "GET", "/api/v1/stats", closing)));
    auto last = c.read();
    ASSERT_TRUE(last);
    EXPECT_EQ(last->headers["connection"], "close");
    EXPECT_TRUE(c.closedWithin(2s));
}

TEST(LocalServerTest, CorsOnlyWhenAllowedAndNeverWithCredentials) {
    ServerNode node(ServerNode::Extra{{"local_server_cors_allow_all", "true"}});
    auto preflight = node.call("OPTIONS", "/api/v1/tasks",
                               {{"Origin", "https://front.example"},
                                {"Access-Control-Request-Method", "POST"},
                                {"Access-Control-Request-Headers", "authorization,content-type"}});
    ASSERT_TRUE(preflight);
    EXPECT_EQ(preflight->status, 204);
    EXPECT_EQ(preflight->headers["access-control-allow-origin"], "*");
    EXPECT_NE(preflight->headers["access-control-allow-headers"].find("Authorization"),
              std::string::npos);
    auto get = node.call("GET", "/api/v1/stats",
                         {{"Origin", "https://front.example"},
                          {"Authorization", std::string("Bearer ") + kServerToken}});
    ASSERT_TRUE(get);
    EXPECT_EQ(get->status, 200);
    EXPECT_EQ(get->headers["access-control-allow-origin"], "*");
    EXPECT_FALSE(get->headers.count("access-control-allow-credentials"));
}

TEST(LocalServerTest, TakeoverAsksTheUserLikeTheBrowserExtension) {
    ServerNode node;
    const size_t from = node.harness->posts().count();
    auto reply = node.call(
        "POST", "/takeover",
        {{"Content-Type", "application/json"},
         {"X-Velmora-Key", node.takeoverKey().toStdString()},
         {"Origin", "chrome-extension://abc"}},
        R"({"url":"https://example.com/file.zip","filename":"file.zip","referrer":"https://example.com/"})");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 202);
    auto request =
        node.harness->posts().waitFor<bindings::ExternalDownloadRequest>({}, kWait, from);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->url, QStringLiteral("https://example.com/file.zip"));
    EXPECT_EQ(request->filename, QStringLiteral("file.zip"));
    EXPECT_EQ(request->referrer, QStringLiteral("https://example.com/"));
    // The key is per installation and reaches the client with the configuration.
    node.harness->send(bindings::RequestConfig{});
    auto config = node.harness->posts().waitFor<bindings::ConfigLoaded>();
    ASSERT_TRUE(config);
    EXPECT_TRUE(std::any_of(config->entries.begin(), config->entries.end(), [&](const auto& e) {
        return e.key == QLatin1String("local_server_takeover_key") && e.value == node.takeoverKey();
    }));
    EXPECT_EQ(node.takeoverKey().size(), 32);
}

TEST(LocalServerTest, SwitchesApplyAtOnce) {
    ServerNode node;
    const Json stat = {{"jsonrpc", "2.0"},
                       {"id", 1},
                       {"method", "aria2.getGlobalStat"},
                       {"params", {std::string("token:") + kServerToken}}};
    EXPECT_TRUE(node.rpc(stat).contains("result"));
    node.set("local_server_jsonrpc_enabled", "false");
    EXPECT_TRUE(node.harness->posts().waitUntil(
        [&] { return node.call("POST", "/jsonrpc", {}, stat.dump())->status == 404; }));
    node.set("local_server_api_enabled", "false");
    EXPECT_TRUE(node.harness->posts().waitUntil(
        [&] { return node.api("GET", "/api/v1/stats")->status == 404; }));

    // A new token: the old one no longer opens anything.
    node.set("local_server_token", "another-token-of-enough-length");
    EXPECT_TRUE(node.harness->posts().waitUntil([&] {
        return node.call("POST", "/mcp", {{"Authorization", std::string("Bearer ") + kServerToken}},
                         "{}")
                   ->status == 401;
    }));

    // Off: HTTP connections are closed unanswered, the port stays open for the link.
    node.set("local_server_enabled", "false");
    EXPECT_TRUE(node.harness->posts().waitUntil([&] {
        HttpConnection c(node.port);
        return c.connected() && c.send(requestText(node.port, "GET", "/api/v1/stats")) &&
               c.closedWithin(2s);
    }));
    EXPECT_EQ(node.serverPort(), node.port);

    // Another port: at once, without a restart.
    node.set("local_server_enabled", "true");
    const int next = freeLoopbackPort();
    node.set("local_server_port", QString::number(next));
    EXPECT_TRUE(node.harness->posts().waitUntil([&] { return node.serverPort() == next; }));
    auto moved = httpCall(next, "POST", "/mcp",
                          {{"Authorization", "Bearer another-token-of-enough-length"},
                           {"Content-Type", "application/json"}},
                          R"({"jsonrpc":"2.0","id":1,"method":"ping"})");
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->status, 200);
    EXPECT_FALSE(HttpConnection(node.port).connected());
}

std::optional<bindings::DiagnosticCheck> serverCheck(ServerNode& node) {
    const size_t from = node.harness->posts().count();
    node.harness->send(bindings::RunDiagnostics{17800, true});
    auto report = node.harness->posts().waitFor<bindings::DiagnosticsReport>({}, kWait, from);
    if (!report)
        return std::nullopt;
    for (const auto& c : report->checks) {
        if (c.id == QLatin1String("local_server"))
            return c;
    }
    return std::nullopt;
}

TEST(LocalServerTest, DiagnosticsReportTheRealState) {
    // A port another program holds.
    int taken = 0;
    const int holder = listenOnLoopback(&taken, 4);
    ASSERT_GE(holder, 0);
    ServerNode busy({}, taken);
    auto c = serverCheck(busy);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->status, QStringLiteral("error"));
    EXPECT_TRUE(c->detail.contains(QStringLiteral("already in use"))) << c->detail.toStdString();
    ::close(holder);

    ServerNode node;
    c = serverCheck(node);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->status, QStringLiteral("ok"));
    EXPECT_TRUE(c->detail.contains(QStringLiteral("127.0.0.1:%1").arg(node.port)));

    node.set("local_server_lan_enabled", "true");
    node.set("local_server_token", "");
    c = serverCheck(node);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->status, QStringLiteral("warn"));
    EXPECT_TRUE(c->detail.contains(QStringLiteral("no access token")));

    node.set("local_server_enabled", "false");
    c = serverCheck(node);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->status, QStringLiteral("info"));
    EXPECT_EQ(c->hint, QStringLiteral("enable_local_server"));
}

// ---- hostile input --------------------------------------------------------------------------

// Sends a well-behaved request every 40 ms on a thread of its own and keeps the slowest answer.
class Prober {
public:
    explicit Prober(int port) : port_(port), thread_([this] { run(); }) {}
    ~Prober() { stop(); }
    void stop() {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }
    std::chrono::milliseconds slowest() const { return slowest_; }
    int failures() const { return failures_; }
    int answered() const { return answered_; }

private:
    void run() {
        while (!stop_) {
            const auto start = std::chrono::steady_clock::now();
            auto reply = httpCall(port_, "GET", "/api/v1/stats",
                                  {{"Authorization", std::string("Bearer ") + kServerToken}});
            const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now() - start);
            if (!reply || reply->status != 200)
                ++failures_;
            else
                ++answered_;
            slowest_ = std::max(slowest_.load(), took);
            std::this_thread::sleep_for(40ms);
        }
    }
    int port_;
    std::atomic<bool> stop_{false};
    std::atomic<std::chrono::milliseconds> slowest_{0ms};
    std::atomic<int> failures_{0};
    std::atomic<int> answered_{0};
    std::thread thread_;
};

TEST(LocalServerTest, HostileClientsDoNotHoldUpAWellBehavedOne) {
    ServerNode node;
    Prober prober(node.port);

    // A body of 2 GiB announced: refused before a byte of it is read.
    {
        HttpConnection c(node.port);
        ASSERT_TRUE(
            c.send("POST /api/v1/tasks HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(node.port) +
                   "\r\nContent-Length: 2147483648\r\nAuthorization: Bearer " + kServerToken +
                   "\r\n\r\n"));
        auto reply = c.read();
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, 413);
    }
    // Malformed JSON and a batch of 10,000 calls: one error each.
    {
        auto reply = node.call("POST", "/jsonrpc", {}, "{\"jsonrpc\":\"2.0\",");
        ASSERT_TRUE(reply);
        EXPECT_EQ(bodyOf(reply)["error"]["code"], -32700);
        Json batch = Json::array();
        for (int i = 0; i < 10000; ++i)
            batch.push_back({{"jsonrpc", "2.0"}, {"id", i}, {"method", "aria2.getVersion"}});
        const Json answer = node.rpc(batch);
        ASSERT_TRUE(answer.is_object()) << answer.dump().substr(0, 200);
        EXPECT_EQ(answer["error"]["code"], -32600);
    }
    // Slow-loris: heads that trickle in are closed 5 s after their connections began.
    std::vector<std::unique_ptr<HttpConnection>> loris;
    for (int i = 0; i < 20; ++i) {
        loris.push_back(std::make_unique<HttpConnection>(node.port));
        loris.back()->send("GET /api/v1/stats HTTP/1.1\r\n");
    }
    const auto began = std::chrono::steady_clock::now();
    std::optional<std::chrono::steady_clock::duration> closedAfter;
    while (!closedAfter && std::chrono::steady_clock::now() - began < 10s) {
        std::this_thread::sleep_for(200ms);
        int closed = 0;
        for (auto& l : loris) {
            l->send("X-Slow: 1\r\n");
            closed += l->closedWithin(1ms);
        }
        if (closed == 20)
            closedAfter = std::chrono::steady_clock::now() - began;
    }
    ASSERT_TRUE(closedAfter);
    EXPECT_GE(*closedAfter, 4800ms);
    EXPECT_LE(*closedAfter, 6500ms);
    // A thousand connections at once, silent: the oldest make room for the newest.
    std::vector<std::unique_ptr<HttpConnection>> crowd;
    for (int i = 0; i < 1000; ++i)
        crowd.push_back(std::make_unique<HttpConnection>(node.port));
    std::this_thread::sleep_for(1s);
    crowd.clear();
    prober.stop();
    EXPECT_GT(prober.answered(), 50);
    EXPECT_EQ(prober.failures(), 0);
    EXPECT_LT(prober.slowest(), 100ms);
}

}  // namespace
}  // namespace velmora::test
