// Proxy mode "auto": each host's route is raced between direct and the proxy, remembered, pinned
// by the bypass list and failed over, with the route label the client shows. The "proxy" is a
// test server that serves the absolute addresses a forwarding proxy is asked for, so each side's
// speed, and whether it answers at all, is the test's to set.
#include "http/auto_route.h"
#include "http/conn_caps.h"
#include "scoped_env.h"
#include "support/engine_harness.h"
#include "support/http_server.h"
#include "support/loopback_listener.h"

#include <QTemporaryDir>

#include <memory>

#include <gtest/gtest.h>

namespace velmora::test {
namespace {

using bindings::TaskProgress;

// At this rate the 3 MiB file is six seconds of transfer, against a side with rate 0 that has no
// limit; the gap gives the race a clear winner.
constexpr int64_t kSlow = 512 * 1024;  // bytes per second of the slower side
constexpr size_t kFileSize = 3 * 1024 * 1024;

class AutoRouteTest : public ::testing::Test {
protected:
    // Failures are retried at most twice and without delay, so a refused route shows up quickly.
    // The proxy is built with the fixture, so its port is known here.
    void SetUp() override {
        configure("max_auto_retries", "2");
        configure("auto_retry_delay_secs", "0");
        configure("proxy_mode", "auto");
        configure("proxy_host", "127.0.0.1");
        configure("proxy_port", QString::number(proxy->port()));
    }

    void configure(const char* key, const QString& value) {
        engine.send(bindings::SaveConfig{QString::fromLatin1(key), value});
    }

    // The file at `path` of the origin's port `port`, on the origin (when `port` is its own) and
    // on the proxy, each side at its own speed (0: as fast as it goes).
    std::string serve(const std::string& path, int port, int64_t directRate, int64_t proxyRate) {
        // The origin is registered by path and the proxy by the whole URL, because a client asks a
        // forwarding proxy for the absolute address.
        const std::string url = "http://127.0.0.1:" + std::to_string(port) + path;
        // Overwrites content, which download() compares against, so each download has to follow
        // its own serve(). The seed is the path's length: "/a.bin" gives 6.
        content = TestHttpServer::randomContent(kFileSize, static_cast<uint32_t>(path.size()));
        const auto shared = std::make_shared<const std::string>(content);
        if (port == origin.port())
            origin.add(path, {.content = shared, .bytesPerSecond = directRate});
        proxy->add(url, {.content = shared, .bytesPerSecond = proxyRate});
        return url;
    }

    // Downloads `url` to the end; the route labels the task was given, in order.
    std::vector<std::string> download(const std::string& url) {
        bindings::CreateTask create;
        create.url = QString::fromStdString(url);
        create.saveDir = root.path();
        create.segments = 4;
        const QString id = engine.createTask(create);
        const auto done = engine.waitFinished(id);
        EXPECT_TRUE(done);
        std::vector<std::string> labels;
        if (!done)
            return labels;
        EXPECT_EQ(done->status, kCompleted) << done->errorMessage.toStdString();
        EXPECT_EQ(sha256OfFile(done->saveDir + u'/' + done->fileName), sha256Of(content));
        // The posts of earlier downloads are still in the list, so the labels are picked out by
        // task ID; a task that switches route has two.
        for (const auto& event : engine.posts().allOf<bindings::TaskRouteChanged>()) {
            if (event.taskId == id)
                labels.push_back(event.autoRoute.toStdString());
        }
        return labels;
    }

    static int requestsFor(const TestHttpServer& server, const std::string& target) {
        int n = 0;
        for (const auto& r : server.received())
            n += r.target == target ? 1 : 0;
        return n;
    }

    TestHttpServer origin;
    // Held by pointer so that a test can take the proxy away in the middle of its run. The engine
    // is declared after both servers and the directory, and is therefore destroyed before them.
    std::unique_ptr<TestHttpServer> proxy = std::make_unique<TestHttpServer>();
    QTemporaryDir root;
    EngineHarness engine;
    std::string content;
};

TEST_F(AutoRouteTest, TheFasterRouteWinsAndIsRememberedForTheHost) {
    struct Case {
        const char* name;
        int64_t directRate;
        int64_t proxyRate;
        std::string first;
        std::string again;
    };
    // A rate of 0 marks the side that should win: it leads the label of the first download, and
    // the second label shows what was remembered.
    const std::vector<Case> cases = {
        {"slow direct", kSlow, 0, "proxy:sampled:manual", "proxy:cached:manual"},
        {"slow proxy", 0, kSlow, "direct:sampled", "direct"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts without a remembered choice.
        configure("domain_conn_caps", "");
        // The cases use paths of their own, "/a.bin" and "/b.bin", so neither server answers one
        // case with the other's speed.
        const std::string path = std::string("/") + (c.directRate ? "a" : "b");
        const std::string url = serve(path + ".bin", origin.port(), c.directRate, c.proxyRate);
        origin.resetCounters();
        proxy->resetCounters();
        EXPECT_EQ(download(url), std::vector<std::string>{c.first});
        // Only the race reached the losing side.
        const bool viaProxy = c.proxyRate == 0;
        EXPECT_EQ(viaProxy ? origin.requests() : requestsFor(*proxy, url), 1);

        // Another file on the same host, to show that the choice belongs to the host and not to
        // the URL; the losing side must see no request this time.
        const std::string second = serve(path + "2.bin", origin.port(), c.directRate, c.proxyRate);
        origin.resetCounters();
        proxy->resetCounters();
        EXPECT_EQ(download(second), std::vector<std::string>{c.again});
        EXPECT_EQ(viaProxy ? origin.requests() : requestsFor(*proxy, second), 0);
    }
}

TEST_F(AutoRouteTest, ADirectRouteThatRefusesGoesThroughTheProxy) {
    // The origin does not listen on this port, so serve() offers the file on the proxy alone and
    // the direct attempt fails.
    const int refusing = freeLoopbackPort();
    const std::string url = serve("/refused.bin", refusing, 0, 0);
    EXPECT_EQ(download(url), std::vector<std::string>{"proxy:sampled:manual"});

    // Clearing the learnt connection limits forgets the route too: the next task races again.
    configure("domain_conn_caps", "");
    // With the route still remembered the label would read "proxy:cached:manual"; "sampled" proves
    // a new race.
    const std::string again = serve("/refused2.bin", refusing, 0, 0);
    EXPECT_EQ(download(again), std::vector<std::string>{"proxy:sampled:manual"});
}

TEST_F(AutoRouteTest, ARememberedRouteThatFailsFallsOverToTheOther) {
    // Direct is remembered for 127.0.0.1; a port of that host that refuses falls over to the
    // proxy, which is remembered from then on.
    EXPECT_EQ(download(serve("/first.bin", origin.port(), 0, kSlow)),
              std::vector<std::string>{"direct:sampled"});
    const int refusing = freeLoopbackPort();
    // The first label is the remembered route being tried, the second the switch after the
    // refusal, so one task reports both.
    EXPECT_EQ(download(serve("/moved.bin", refusing, 0, 0)),
              (std::vector<std::string>{"direct", "proxy:failover:manual"}));
    // The failover has replaced the remembered direct route, so this task starts on the proxy with
    // no failed attempt before it.
    EXPECT_EQ(download(serve("/moved2.bin", refusing, 0, 0)),
              std::vector<std::string>{"proxy:cached:manual"});

    // The proxy goes away: the remembered proxy route falls back to direct.
    const std::string url = serve("/back.bin", origin.port(), 0, 0);
    // Only after serve(), which registers the file on the proxy through this pointer and would
    // follow null.
    proxy.reset();
    EXPECT_EQ(download(url), (std::vector<std::string>{"proxy:cached:manual", "direct"}));
}

TEST_F(AutoRouteTest, TheChoiceOutlivesARestartOfTheEngine) {
    QTemporaryDir data;
    std::vector<bindings::TaskRouteChanged> routes;
    // Run 0 races and stores its choice, run 1 finds it: both engines use the one data directory.
    for (int run = 0; run < 2; ++run) {
        const std::string url =
            serve("/kept" + std::to_string(run) + ".bin", origin.port(), kSlow, 0);
        // Destroyed at the end of each pass, so the second engine opens the directory only after
        // the first has let go of it. The fixture's own engine gets no task in this test.
        EngineHarness restarted(data.path().toStdString());
        restarted.send(bindings::SaveConfig{QStringLiteral("proxy_mode"), QStringLiteral("auto")});
        restarted.send(
            bindings::SaveConfig{QStringLiteral("proxy_host"), QStringLiteral("127.0.0.1")});
        restarted.send(
            bindings::SaveConfig{QStringLiteral("proxy_port"), QString::number(proxy->port())});
        bindings::CreateTask create;
        create.url = QString::fromStdString(url);
        create.saveDir = root.path();
        const QString id = restarted.createTask(create);
        const auto done = restarted.waitFinished(id);
        ASSERT_TRUE(done);
        EXPECT_EQ(done->status, kCompleted) << done->errorMessage.toStdString();
        const auto all = restarted.posts().allOf<bindings::TaskRouteChanged>();
        ASSERT_EQ(all.size(), 1u);
        routes.push_back(all.front());
        // The task list tells the chosen route too.
        restarted.send(bindings::RequestAllTasks{});
        // Matches on ID and label together, so that a list posted before the route was chosen is
        // passed over.
        const auto list =
            restarted.posts().waitFor<bindings::AllTasks>([&](const bindings::AllTasks& m) {
                return std::any_of(m.tasks.begin(), m.tasks.end(), [&](const auto& t) {
                    return t.id == id && t.autoRoute == all.front().autoRoute;
                });
            });
        EXPECT_TRUE(list);
    }
    EXPECT_EQ(routes[0].autoRoute, QStringLiteral("proxy:sampled:manual"));
    EXPECT_EQ(routes[1].autoRoute, QStringLiteral("proxy:cached:manual"));
}

TEST_F(AutoRouteTest, TheBypassListPinsDirectAndOtherModesNeverRace) {
    struct Case {
        const char* name;
        QString mode;
        QString noList;
        std::vector<std::string> labels;
        bool viaProxy;
    };
    // Each case overwrites the mode and the bypass list of the one before, as all three share an
    // engine. Only auto mode reports labels, hence the empty lists for the others.
    const std::vector<Case> cases = {
        {"auto, bypassed host",
         "auto",
         "localhost, .127.0.0.1, 127.0.0.1",
         {"direct:pinned"},
         false},
        {"manual", "manual", "", {}, true},
        {"none", "none", "", {}, false},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        configure("proxy_mode", c.mode);
        configure("proxy_no_list", c.noList);
        const std::string path = "/mode-" + std::to_string(index++) + ".bin";
        const std::string url = serve(path, origin.port(), 0, 0);
        origin.resetCounters();
        proxy->resetCounters();
        EXPECT_EQ(download(url), c.labels);
        // In "manual" no connection goes direct, and a pinned host never meets the proxy.
        EXPECT_EQ(origin.requests() > 0, !c.viaProxy);
        EXPECT_EQ(requestsFor(*proxy, url) > 0, c.viaProxy);
    }
}

TEST_F(AutoRouteTest, TheSystemProxyIsRacedWhenTheEnvironmentNamesOne) {
    ScopedEnv env("http_proxy", "http://127.0.0.1:" + std::to_string(proxy->port()));
    // With the host emptied, no proxy is configured by hand and auto mode turns to the one in
    // http_proxy; the label's ending tells the two sources apart.
    configure("proxy_host", "");
    EXPECT_EQ(download(serve("/system.bin", origin.port(), kSlow, 0)),
              std::vector<std::string>{"proxy:sampled:system"});
}

TEST(AutoRouteRules, LabelsAndBypassLists) {
    using engine::Route;
    using engine::RouteReason;
    struct Label {
        Route route;
        RouteReason reason;
        const char* expected;
    };
    for (const Label& l : std::vector<Label>{
             {Route::Direct, RouteReason::Plain, "direct"},
             {Route::Direct, RouteReason::Sampled, "direct:sampled"},
             {Route::Direct, RouteReason::Pinned, "direct:pinned"},
             {Route::Direct, RouteReason::Cached, "direct"},
             {Route::Proxy, RouteReason::Cached, "proxy:cached:manual"},
             {Route::Proxy, RouteReason::Sampled, "proxy:sampled:manual"},
             {Route::Proxy, RouteReason::Failover, "proxy:failover:manual"},
         }) {
        // The ending is passed in for each row but shows only in proxy labels. A cached direct
        // route reads as plain "direct", with nothing to tell it from an unraced one.
        EXPECT_EQ(engine::routeLabel(l.route, l.reason, ":manual"), l.expected);
    }
    struct Bypass {
        const char* host;
        const char* list;
        bool bypassed;
    };
    // An entry covers subdomains with or without a leading dot, in either letter case, and the
    // dotted form covers the bare domain too. The match must begin at a dot, so "badexample.com"
    // is not covered by "example.com". An empty host is not bypassed even by "*".
    for (const Bypass& b : std::vector<Bypass>{
             {"files.example.com", "example.com", true},
             {"files.example.com", ".example.com", true},
             {"example.com", ".example.com", true},
             {"badexample.com", "example.com", false},
             {"Files.Example.COM", "a.org, example.com", true},
             {"anything", "*", true},
             {"anything", "", false},
             {"", "*", false},
         }) {
        EXPECT_EQ(engine::hostBypassesProxy(b.host, b.list), b.bypassed) << b.host << " " << b.list;
    }
}

TEST(AutoRouteRules, RememberedChoicesExpireAndBelongToTheirProxy) {
    QTemporaryDir dir;
    const qint64 now = 1'700'000'000;
    {
        // Ends its life before the next one loads, so that what is looked up below can only come
        // from the directory.
        engine::RouteMemory memory(dir.path().toStdString());
        memory.remember(QStringLiteral("Files.Example.com"), "manual http://p:1",
                        engine::Route::Proxy, now);
    }
    engine::RouteMemory memory(dir.path().toStdString());
    memory.load();
    // The host was stored in mixed case and is found in lower case, a minute later and under the
    // same proxy text.
    EXPECT_EQ(memory.lookup(QStringLiteral("files.example.com"), "manual http://p:1", now + 60),
              engine::Route::Proxy);
    // Another proxy, a day later, or cleared: nothing remembered.
    EXPECT_FALSE(memory.lookup(QStringLiteral("files.example.com"), "manual http://q:1", now));
    // At exactly the lifetime the entry has already expired: the last valid second is the one
    // before.
    EXPECT_FALSE(memory.lookup(QStringLiteral("files.example.com"), "manual http://p:1",
                               now + engine::kConnCapLifetimeSecs));
    memory.clear();
    EXPECT_FALSE(memory.lookup(QStringLiteral("files.example.com"), "manual http://p:1", now));
}

}  // namespace
}  // namespace velmora::test
