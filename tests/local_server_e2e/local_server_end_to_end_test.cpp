// The local HTTP server against the clients users run: the npm package "aria2" (an RPC front
// end's client), the MCP TypeScript SDK, curl, and Debian's chromium running the takeover
// userscript through puppeteer-core. Files come from a real nginx on 127.0.0.1.
#include "models/takeover_userscript.h"
#include "server/local_server.h"
#include "server/mcp_server.h"
#include "store/state_file.h"
#include "support/engine_harness.h"
#include "support/http_server.h"
#include "support/loopback_listener.h"
#include "support/server_node.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

namespace velmora::test {
namespace {

using engine::Json;

// The build passes this folder in as a macro. Clients run with it as their working directory, so
// scripts such as aria2_client.mjs are named relative to it, and SetUp looks for node_modules
// there.
const QString kHere = QStringLiteral(VELMORA_E2E_DIR);

// Nothing is sent: a completed TCP connect is the whole test. True means that something listens on
// the port, not that it is nginx.
bool portAnswers(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(uint16_t(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
    ::close(fd);
    return ok;
}

// Debian's nginx on a port of its own, serving a folder; "/slow/" is throttled.
class Nginx {
public:
    // Blocks until the port accepts connections or the polling runs out, 200 sleeps of 25 ms,
    // about 5 seconds. Failure is not raised here; callers ask running().
    Nginx() {
        port_ = freeLoopbackPort();
        const QString d = dir_.path();
        QDir().mkpath(d + "/www/slow");
        QDir().mkpath(d + "/tmp");
        QFile conf(d + "/nginx.conf");
        conf.open(QIODevice::WriteOnly);
        // With daemon and master_process off, the process QProcess started is the server itself,
        // so terminate() reaches it and nothing forked stays behind. The log, pid and temp paths
        // all point into the temporary folder. limit_rate holds each response to 64 KiB per
        // second.
        conf.write(QStringLiteral("daemon off;\nmaster_process off;\nworker_processes 1;\n"
                                  "error_log %1/error.log;\npid %1/nginx.pid;\n"
                                  "events { worker_connections 64; }\n"
                                  "http {\n access_log off;\n client_body_temp_path %1/tmp;\n"
                                  " proxy_temp_path %1/tmp;\n fastcgi_temp_path %1/tmp;\n"
                                  " uwsgi_temp_path %1/tmp;\n scgi_temp_path %1/tmp;\n"
                                  " types { text/html html; application/zip zip; }\n"
                                  " default_type application/octet-stream;\n"
                                  " server {\n  listen 127.0.0.1:%2;\n  root %1/www;\n"
                                  "  location /slow/ { limit_rate 64k; }\n }\n}\n")
                       .arg(d)
                       .arg(port_)
                       .toUtf8());
        // Closing flushes QFile's buffer; nginx, started next, must find the whole configuration
        // on disk.
        conf.close();
        process_.start(QStringLiteral("/usr/sbin/nginx"),
                       {QStringLiteral("-p"), d, QStringLiteral("-c"), d + "/nginx.conf"});
        // waitForStarted only says that the program was launched. nginx still has to read its
        // configuration and bind the port, hence the polling that follows.
        started_ = process_.waitForStarted(10000);
        for (int i = 0; started_ && i < 200 && !portAnswers(port_); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    ~Nginx() {
        process_.terminate();
        // SIGTERM gets five seconds before the kill. The process has to be gone before the folder
        // it serves is deleted.
        if (!process_.waitForFinished(5000))
            process_.kill();
        process_.waitForFinished(2000);
    }
    // Probes the port again on each call, so an nginx that launched and then exited, over a bad
    // configuration for instance, counts as not running.
    bool running() const { return started_ && portAnswers(port_); }
    // The path starts with a slash and is joined to the web root. Only the root and /slow exist as
    // folders; a file in another one needs its folder made first.
    void put(const QString& path, const std::string& content) {
        QFile f(dir_.path() + "/www" + path);
        f.open(QIODevice::WriteOnly);
        f.write(content.data(), qint64(content.size()));
    }
    std::string url(const QString& path) const {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(port_).arg(path).toStdString();
    }

private:
    // Declared before process_ so that it is destroyed after it: members go in reverse order, and
    // the folder must outlast the server.
    QTemporaryDir dir_;
    QProcess process_;
    int port_ = 0;
    bool started_ = false;
};

struct ProgramRun {
    // Stays -1 when the program could not start, crashed or was killed at the timeout, so a check
    // for 0 covers all of these.
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
    // Only the last line of output is parsed, so a script may print other lines before its result.
    // Text that is not JSON gives a discarded value, not an exception.
    Json json() const {
        const QList<QByteArray> lines = out.trimmed().split('\n');
        return lines.isEmpty() ? Json() : Json::parse(lines.last().toStdString(), nullptr, false);
    }
};

// Runs a program of this folder with extra environment, within `timeout`.
ProgramRun runProgram(const QString& program, const QStringList& args,
                      const std::vector<std::pair<QString, QString>>& env,
                      std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
    QProcess p;
    p.setWorkingDirectory(kHere);
    // Starts from the test's own environment, so PATH and the like reach the child; a pair in env
    // replaces an inherited variable of the same name.
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    for (const auto& [k, v] : env)
        e.insert(k, v);
    p.setProcessEnvironment(e);
    p.start(program, args);
    ProgramRun r;
    if (!p.waitForStarted(10000))
        return r;
    // This wait blocks the calling thread without running its event loop, so the server under test
    // has to answer from another thread.
    if (!p.waitForFinished(int(timeout.count()))) {
        p.kill();
        p.waitForFinished(2000);
    }
    // A killed program reports CrashExit and so becomes -1. Its output is still collected, which
    // lets the assertion print what it wrote before the timeout.
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

// Each test gets a fresh nginx and a fresh server node. The node is created only after the checks
// on npm packages and nginx pass; a fatal failure in SetUp keeps the test body from running.
class LocalServerEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(QFile::exists(kHere + "/node_modules/aria2/package.json"))
            << "run scripts/setup: it installs this folder's npm packages";
        ASSERT_TRUE(nginx.running()) << "nginx did not start (scripts/setup installs it)";
        node = std::make_unique<ServerNode>();
        harness = node->harness.get();
        port = node->port;
        downloads = node->downloads;
    }
    std::vector<std::pair<QString, QString>> env() const {
        return {{"PORT", QString::number(port)},
                {"TOKEN", QString::fromLatin1(kServerToken)},
                {"SAVE_DIR", downloads}};
    }
    // A missing file reads as empty, so comparing it with the expected content fails without a
    // separate existence check.
    QByteArray fileAt(const QString& name) const {
        QFile f(downloads + "/" + name);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // Declared before node, so it is still serving while the node shuts down.
    Nginx nginx;
    std::unique_ptr<ServerNode> node;
    // Borrowed from node and valid only as long as node lives.
    EngineHarness* harness = nullptr;
    int port = 0;
    QString downloads;
};

TEST_F(LocalServerEndToEnd, TheAria2ClientAddsWatchesPausesAndResumes) {
    const std::string content = TestHttpServer::randomContent(2 << 20, 3);
    nginx.put("/file.bin", content);
    // 8 MiB at 64 KiB per second takes 128 seconds over one connection, so this download is still
    // unfinished while the client pauses and lists it.
    nginx.put("/slow/big.bin", TestHttpServer::randomContent(8 << 20, 4));
    auto e = env();
    e.push_back({"FILE_URL", QString::fromStdString(nginx.url("/file.bin"))});
    e.push_back({"SLOW_URL", QString::fromStdString(nginx.url("/slow/big.bin"))});
    const ProgramRun r = runProgram("node", {"aria2_client.mjs"}, e);
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const Json out = r.json();
    EXPECT_EQ(out["refused"], "Unauthorized");
    EXPECT_NE(std::find(out["methods"].begin(), out["methods"].end(), "addUri"),
              out["methods"].end());
    EXPECT_EQ(out["complete"]["status"], "complete") << out.dump();
    // aria2's RPC sends numbers as strings, so the size is compared as text: 2 << 20 bytes is
    // "2097152".
    EXPECT_EQ(out["complete"]["totalLength"], std::to_string(content.size()));
    EXPECT_EQ(out["complete"]["dir"], downloads.toStdString());
    EXPECT_EQ(out["paused"], "paused");
    EXPECT_NE(std::find(out["active"].begin(), out["active"].end(), out["slowGid"]),
              out["active"].end());
    EXPECT_TRUE(out["stat"].contains("numActive"));
    // Only the fast file has ended by then; the throttled one must not be counted as stopped.
    EXPECT_EQ(out["stat"]["numStopped"], "1");
    EXPECT_EQ(fileAt("from-aria2.bin"), QByteArray::fromStdString(content));
}

TEST_F(LocalServerEndToEnd, TheMcpSdkListsTheToolsAndAddsADownload) {
    const std::string content = TestHttpServer::randomContent(1 << 20, 5);
    nginx.put("/model.bin", content);
    auto e = env();
    e.push_back({"FILE_URL", QString::fromStdString(nginx.url("/model.bin"))});
    const ProgramRun r = runProgram("node", {"mcp_client.mjs"}, e);
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const Json out = r.json();
    EXPECT_EQ(out["revision"], engine::McpServer::kLatestRevision);
    std::vector<std::string> names;
    for (const Json& t : out["tools"])
        names.push_back(t["name"]);
    // Comparing whole vectors pins the order as well as the names, so adding, renaming or moving a
    // tool means changing this list.
    EXPECT_EQ(names,
              (std::vector<std::string>{"add_download", "list_downloads", "get_download",
                                        "pause_download", "resume_download", "remove_download"}));
    // A refused tool call comes back as an ordinary result marked isError.
    EXPECT_EQ(out["refused"]["isError"], true);
    const QString id = QString::fromStdString(out["added"]["download"]["id"].get<std::string>());
    // The client may exit before the transfer ends, so the test waits on the engine for the id the
    // client was given before it reads the file.
    auto done = harness->waitFinished(id);
    ASSERT_TRUE(done);
    EXPECT_EQ(done->status, kCompleted);
    EXPECT_EQ(fileAt("from-mcp.bin"), QByteArray::fromStdString(content));
}

TEST_F(LocalServerEndToEnd, CurlReachesEveryRestEndpointAndIsRefusedWhereItShouldBe) {
    nginx.put("/slow/rest.bin", TestHttpServer::randomContent(4 << 20, 6));
    QTemporaryDir out;
    auto e = env();
    e.push_back({"FILE_URL", QString::fromStdString(nginx.url("/slow/rest.bin"))});
    e.push_back({"OUT", out.path()});
    const ProgramRun r = runProgram("bash", {"rest_curl.sh"}, e);
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    std::map<std::string, int> status;
    // The script prints one "name code" pair per line, such as "add 201". The empty piece after
    // the last newline has a single part and is skipped.
    for (const QByteArray& line : r.out.split('\n')) {
        const QList<QByteArray> parts = line.split(' ');
        if (parts.size() == 2)
            status[parts[0].toStdString()] = parts[1].toInt();
    }
    const std::map<std::string, int> expected = {
        {"add", 201},      {"list", 200},         {"one", 200},          {"pause", 200},
        {"resume", 200},   {"queues", 200},       {"stats", 200},        {"openapi", 200},
        {"no_token", 401}, {"foreign_host", 403}, {"cross_origin", 401}, {"cross_origin_rpc", 401},
        {"remove", 200}};
    // A check the script never printed reads as 0 from the map and fails under its name.
    for (const auto& [name, code] : expected)
        EXPECT_EQ(status[name], code) << name;
    QFile doc(out.path() + "/openapi.json");
    ASSERT_TRUE(doc.open(QIODevice::ReadOnly));
    const Json openapi = Json::parse(doc.readAll().toStdString(), nullptr, false);
    EXPECT_EQ(openapi["openapi"], "3.0.3");
    EXPECT_EQ(openapi["paths"].size(), 7u);
}

TEST_F(LocalServerEndToEnd, ABrowserHandsClickedDownloadsOverThroughTheUserscript) {
    QTemporaryDir dir;
    QFile asset(QStringLiteral(":/assets/userscript/velmora.user.js"));
    ASSERT_TRUE(asset.open(QIODevice::ReadOnly));
    // Taken from the running engine's settings, so the generated script carries the key this
    // server instance holds.
    const QString key =
        harness->engine().config().text(QString::fromLatin1(engine::LocalServer::kTakeoverKeyName));
    QFile script(dir.path() + "/velmora.user.js");
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write(
        takeoverUserscript(QString::fromUtf8(asset.readAll()), port, key, {"zip", "iso"}).toUtf8());
    script.close();
    nginx.put("/index.html",
              "<html><body><a id=\"page-link\" href=\"/other.html\">a page</a> "
              "<a id=\"archive\" href=\"/files/archive.zip\">an archive</a></body></html>");
    nginx.put("/other.html", "<html><body>other</body></html>");
    const std::string evil = "https://evil.example/planted.exe";
    QTemporaryDir profile;
    // Marks where the log stands before the browser runs, so earlier posts are not mistaken for
    // clicks.
    const size_t from = harness->posts().count();
    const ProgramRun r =
        runProgram("node", {"takeover_browser.mjs"},
                   {{"PAGE_URL", QString::fromStdString(nginx.url("/index.html"))},
                    {"USERSCRIPT", script.fileName()},
                    {"EVIL_URL", QString::fromStdString(evil)},
                    {"TAKEOVER_URL", QStringLiteral("http://127.0.0.1:%1/takeover").arg(port)},
                    {"CHROMIUM", QStringLiteral("/usr/bin/chromium")},
                    {"PROFILE", profile.path()}},
                   std::chrono::seconds(90));
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const Json out = r.json();
    EXPECT_EQ(out["sent"], Json::array({202, 202})) << out.dump();
    // Neither click navigated away: both were taken over.
    EXPECT_EQ(out["url"], nginx.url("/index.html"));
    std::vector<std::string> urls;
    harness->posts().waitUntil([&] {
        // The predicate may run many times and rebuilds the list from the mark each time; without
        // the clear, URLs would pile up twice.
        urls.clear();
        const auto all = harness->posts().all();
        for (size_t i = from; i < all.size(); ++i) {
            if (all[i].name == bindings::ExternalDownloadRequest::kTypeName)
                urls.push_back(bindings::fromBytes<bindings::ExternalDownloadRequest>(all[i].bytes)
                                   .url.toStdString());
        }
        return urls.size() >= 2;
    });
    // Order matters: the plain page link is handed over first, then the archive, though only the
    // latter has a listed extension.
    EXPECT_EQ(urls, (std::vector<std::string>{nginx.url("/other.html"),
                                              nginx.url("/files/archive.zip")}));
    // The page's own POST went out and was refused: no request for its link.
    EXPECT_EQ(out["pageOwn"], "sent");
    // An absence cannot be waited for, so a late request gets 300 ms to show up before the whole
    // log is searched.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    for (const auto& p : harness->posts().allOf<bindings::ExternalDownloadRequest>())
        EXPECT_NE(p.url.toStdString(), evil);
}

}  // namespace
}  // namespace velmora::test
