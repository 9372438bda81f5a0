// Node pools: a host name whose addresses come from the system resolver and from local
// DNS-over-HTTPS resolvers (127.0.0.2 and up, each a server of its own on the same port), some of
// them hostile. The file must come out byte-identical whatever the nodes do.
#include "http/doh_client.h"
#include "support/dns_answer.h"
#include "support/engine_harness.h"
#include "support/http_server.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <map>
#include <set>

#include <gtest/gtest.h>

namespace velmora::test {
namespace {

using bindings::CdnNodeDetail;
using bindings::TaskCdnEvent;
using bindings::TaskProgress;

TEST(DnsMessageTest, QueriesCarryTheNameAndTheSubnetHint) {
    const std::string plain = engine::dnsQuery("cdn.example.org");
    // A DNS name is a run of labels, each preceded by its length, and ends with a zero byte: 4 + 8
    // + 4 + 1 = 17 bytes. The literal is split after the escapes because `c`, `d` and `e` are hex
    // digits and would be read as part of them. The explicit length keeps the closing zero.
    const std::string name = std::string(
        "\x03"
        "cdn\x07"
        "example\x03"
        "org\x00",
        17);
    // A 12-byte header, the name, then two bytes each for type and class: 12 + 17 + 4 = 33, so
    // nothing may follow the question when no subnet is given.
    ASSERT_EQ(plain.size(), 12 + name.size() + 4);
    EXPECT_EQ(plain.substr(12, name.size()), name);
    EXPECT_EQ(plain.substr(4, 8), std::string("\0\x01\0\0\0\0\0\0", 8));  // one question

    // The address has host bits set on purpose. Only 203.0.113 may go out, as cb 00 71, and the 77
    // must not appear. The option takes 2 bytes of code, 2 of length and 7 of data, which makes
    // the 11 bytes compared at the end of the message.
    const std::string hinted = engine::dnsQuery("cdn.example.org", "203.0.113.77/24");
    EXPECT_EQ(hinted.substr(10, 2), std::string("\0\x01", 2));  // one extra record: OPT
    // Option 8, 7 bytes: family 1, prefix 24, scope 0, the prefix's three bytes with the host
    // part cleared.
    EXPECT_EQ(hinted.substr(hinted.size() - 11),
              std::string("\0\x08\0\x07\0\x01\x18\0\xcb\0\x71", 11));

    // Bad input gives an empty string, not a partial query. The first four pairs leave the subnet
    // empty, so the name alone is at fault: no name, an empty label, a label of 64 characters
    // where DNS allows 63, and a space. The other three have a good name and a bad subnet, such as
    // a prefix of 33 on a 32-bit address.
    for (const auto& [host, subnet] :
         std::vector<std::pair<std::string, std::string>>{{"", ""},
                                                          {"a..b", ""},
                                                          {std::string(64, 'a') + ".org", ""},
                                                          {"bad name.org", ""},
                                                          {"ok.org", "203.0.113.0/33"},
                                                          {"ok.org", "not-an-address/8"},
                                                          {"ok.org", "203.0.113.0/x"}}) {
        EXPECT_EQ(engine::dnsQuery(host, subnet), "") << host << " " << subnet;
    }
}

TEST(DnsMessageTest, AnswersGiveTheirAddressesAndBrokenOnesNothing) {
    const std::string good = dnsAnswer("cdn.example.org", {"127.0.0.2", "127.0.0.3"});
    EXPECT_EQ(engine::dnsAnswerAddresses(good),
              (std::vector<std::string>{"127.0.0.2", "127.0.0.3"}));

    std::string query = good;
    // The top bit of header byte 2 marks a response; 0x01 clears it.
    query[2] = 0x01;  // not a response
    std::string badLabel = good;
    // Byte 12 is the first one after the header, the length of the first label. 0x45 starts with
    // the bits 01, which are neither a plain length (00) nor a compression pointer (11).
    badLabel[12] = 0x45;  // a label length with the reserved bits
    std::string longer = good;
    // Bytes 6 and 7 hold the answer count, high byte first, so this announces 9 records where 2
    // follow.
    longer[7] = 9;  // more answers announced than sent
    for (const auto& [what, message] : std::vector<std::pair<std::string, std::string>>{
             {"empty", ""},
             {"short header", good.substr(0, 11)},
             {"cut in an address", good.substr(0, good.size() - 2)},
             {"query", query},
             {"name error", dnsAnswer("cdn.example.org", {}, 3)},
             {"reserved label bits", badLabel},
             {"missing answers", longer}}) {
        // False means no list at all. Even the answer cut inside its last address, whose first
        // address is intact, must not yield a partial result.
        EXPECT_FALSE(engine::dnsAnswerAddresses(message)) << what;
    }
}

TEST(DnsMessageTest, OnlyHttpsOrLoopbackResolversAreAsked) {
    for (const auto& [url, allowed] :
         std::vector<std::pair<std::string, bool>>{{"https://dns.example/dns-query", true},
                                                   {"http://127.0.0.1:8053/dns-query", true},
                                                   {"http://localhost:8053/dns-query", true},
                                                   {"http://[::1]:8053/dns-query", true},
                                                   {"http://dns.example/dns-query", false},
                                                   {"http://10.0.0.1/dns-query", false},
                                                   {"ftp://127.0.0.1/", false},
                                                   {"not a url", false}}) {
        EXPECT_EQ(engine::dohEndpointAllowed(url), allowed) << url;
    }
}

// This limits a whole server, not one connection. Five nodes give 25 MiB a second together, so a
// file of 24 MiB takes about a second even when all take part, which leaves time for connections
// to reach several nodes.
constexpr int64_t kNodeRate = 5 * 1024 * 1024;

// Servers on 127.0.0.1 to 127.0.0.5, one port; a plain resolver answering 127.0.0.2 and .3 and
// a client-subnet one answering .4 and .5.
class NodePoolTest : public ::testing::Test {
protected:
    // The settings go to an engine that is already running, before any task is created. A test may
    // override one afterwards, as the proxy tests do.
    void SetUp() override {
        configure("max_auto_retries", "2");
        configure("auto_retry_delay_secs", "1");
        configure("cdn_multi_enabled", "1");
        resolver.add("/plain", dnsResource({"127.0.0.2", "127.0.0.3"}));
        resolver.add("/subnet", dnsResource({"127.0.0.4", "127.0.0.5"}));
        // The pieces join into a JSON list of two objects. The `ecs` flag decides whether a
        // resolver is sent the subnet configured below, so only the second one gets the hint.
        configure(
            "cdn_resolver_endpoints",
            QString::fromStdString(R"([{"url":")" + plainResolver() + R"(","ecs":false},{"url":")" +
                                   subnetResolver() + R"(","ecs":true}])"));
        configure("cdn_ecs_subnets", QStringLiteral(R"(["203.0.113.0/24"])"));
        // The first server picks the port and the others must listen on the same one, because a
        // task's URL has a single port and the nodes differ only in address.
        nodes.push_back(std::make_unique<TestHttpServer>());
        for (uint32_t last = 2; last <= 5; ++last) {
            nodes.push_back(std::make_unique<TestHttpServer>(nodes[0]->port(), 0x7f000000 | last));
            ASSERT_TRUE(nodes.back()->listening()) << "127.0.0." << last;
        }
    }

    // Waits for no reply, so a setting has to be sent ahead of the task it is meant for.
    void configure(const char* key, const QString& value) {
        engine.send(bindings::SaveConfig{QString::fromLatin1(key), value});
    }

    static TestHttpServer::Resource dnsResource(const std::vector<std::string>& ips) {
        TestHttpServer::Resource r;
        // The answer is for `localhost` because that is the host in the URLs that `create` builds.
        r.content = std::make_shared<const std::string>(dnsAnswer("localhost", ips));
        r.ranges = false;
        r.contentType = "application/dns-message";
        return r;
    }
    std::string plainResolver() const { return resolver.url("/plain"); }
    std::string subnetResolver() const { return resolver.url("/subnet"); }

    // Takes the last number of the address, from 1 to 5: `node(5)` is `nodes[4]`, the server on
    // 127.0.0.5.
    TestHttpServer& node(int last) { return *nodes[static_cast<size_t>(last - 1)]; }

    // The same file on every node, each node limited as a whole.
    void serve(const std::string& content) {
        // This puts the good file on all the servers, so a test that spoils one node has to do so
        // after calling `serve`, or its change would be overwritten.
        for (auto& n : nodes) {
            TestHttpServer::Resource r;
            r.content = std::make_shared<const std::string>(content);
            n->add("/file.bin", r);
            n->setTotalBytesPerSecond(kNodeRate);
        }
    }

    QString create(int segments) {
        bindings::CreateTask create;
        // The URL names the host, not an address, since the pool is built from what the name
        // resolves to. The port is shared by all nodes.
        create.url = QStringLiteral("http://localhost:%1/file.bin").arg(nodes[0]->port());
        create.saveDir = saveDir;
        create.segments = segments;
        return engine.createTask(create);
    }

    // Returns what has been posted so far, in posting order, and doesn't wait. Callers first wait
    // for the task to finish, or poll this as `summaryOf` does.
    std::vector<TaskCdnEvent> events(const QString& id, QStringView kind) {
        std::vector<TaskCdnEvent> out;
        for (const TaskCdnEvent& e : engine.posts().allOf<TaskCdnEvent>()) {
            if (e.taskId == id && e.kind == kind)
                out.push_back(e);
        }
        return out;
    }

    // The summary's bytes by node address.
    std::map<QString, int64_t> summaryOf(const QString& id) {
        // The summary may arrive after the task's final status, so it has to be waited for. On a
        // timeout the expectation fails and the map comes back empty, which keeps `front()` off an
        // empty vector.
        EXPECT_TRUE(engine.posts().waitUntil([&] { return !events(id, u"summary").empty(); }));
        std::map<QString, int64_t> out;
        const auto summaries = events(id, u"summary");
        if (summaries.empty())
            return out;
        EXPECT_EQ(summaries.size(), 1u);
        // Entries with the same address are added up. The key is not always an address: bytes
        // fetched over the system's address without a pinned node are listed under `SYS`.
        for (const CdnNodeDetail& n : summaries.front().nodes)
            out[n.ip] += n.bytes;
        return out;
    }

    // A failed ASSERT leaves only this helper, and the calling test goes on. The helper also needs
    // a summary event, so it doesn't suit tasks that post none.
    void expectWhole(const QString& id, const std::string& content) {
        auto done = engine.waitFinished(id);
        ASSERT_TRUE(done);
        ASSERT_EQ(done->status, kCompleted) << done->errorMessage.toStdString();
        EXPECT_EQ(sha256OfFile(done->saveDir + u'/' + done->fileName), sha256Of(content));
        // The nodes' bytes must add up to exactly the file's size. A range counted twice, or bytes
        // counted for an answer that was thrown away, would push the sum above it.
        int64_t sum = 0;
        for (const auto& [ip, bytes] : summaryOf(id))
            sum += bytes;
        EXPECT_EQ(sum, static_cast<int64_t>(content.size()));
    }

    TestHttpServer resolver;
    std::vector<std::unique_ptr<TestHttpServer>> nodes;
    QTemporaryDir root;
    // Initialised from `root`, so it has to stay below it. The engine comes last so that it is
    // destroyed first, while the servers and the directory still exist.
    QString saveDir = root.path() + QStringLiteral("/downloads");
    EngineHarness engine;
};

TEST_F(NodePoolTest, ConnectionsSpreadOverTheNodesAndANodeWithAnotherFileIsDropped) {
    configure("cdn_max_nodes", "6");
    const std::string content = TestHttpServer::randomContent(24 * 1024 * 1024, 48);
    serve(content);
    TestHttpServer::Resource other;
    // Same length but other bytes and another ETag, so the size can't give this node away. Its
    // data would spoil the checksum if any of it were kept.
    other.content =
        std::make_shared<const std::string>(TestHttpServer::randomContent(content.size(), 49));
    other.etag = "\"v2\"";
    node(5).add("/file.bin", other);

    const QString id = create(16);
    expectWhole(id, content);

    const auto pools = events(id, u"pool");
    ASSERT_EQ(pools.size(), 1u);
    const TaskCdnEvent& pool = pools.front();
    EXPECT_EQ(pool.host, QStringLiteral("localhost"));
    EXPECT_FALSE(pool.autoCap);
    // The setting of 6 is above the five nodes there are, so the number of live nodes limits the
    // cap: with 5 alive it is 5.
    EXPECT_EQ(pool.cap, std::min<int>(6, pool.alive));
    // The origin tells who supplied an address: the system resolver, a plain DNS-over-HTTPS
    // resolver or one asked with a subnet, the last two followed by the resolver's URL. An address
    // missing from the pool reads as an empty string here and fails the comparison.
    std::map<QString, QString> origins;
    for (const CdnNodeDetail& n : pool.nodes)
        origins[n.ip] = n.origin;
    EXPECT_EQ(origins[QStringLiteral("127.0.0.1")], QStringLiteral("sys"));
    EXPECT_EQ(origins[QStringLiteral("127.0.0.2")],
              QString::fromStdString("doh:" + plainResolver()));
    EXPECT_EQ(origins[QStringLiteral("127.0.0.4")],
              QString::fromStdString("ecs:" + subnetResolver()));

    const auto kicks = events(id, u"kick");
    const auto kicked = std::find_if(kicks.begin(), kicks.end(), [](const TaskCdnEvent& e) {
        return e.ip == QStringLiteral("127.0.0.5");
    });
    ASSERT_NE(kicked, kicks.end());
    EXPECT_EQ(kicked->reason, QStringLiteral("validator"));
    const auto bytes = summaryOf(id);
    // The map is const, so a missing address is turned into 0 by hand. The four good nodes must
    // each have delivered something; it isn't enough that the file is whole.
    for (const char* ip : {"127.0.0.1", "127.0.0.2", "127.0.0.3", "127.0.0.4"})
        EXPECT_GT(bytes.count(QString::fromLatin1(ip)) ? bytes.at(QString::fromLatin1(ip)) : 0, 0)
            << ip;
    EXPECT_EQ(bytes.count(QStringLiteral("127.0.0.5")) ? bytes.at(QStringLiteral("127.0.0.5")) : 0,
              0);
    // Each resolver got a DNS message: the plain one without a hint, the other with the subnet.
    bool plainAsked = false, hintAsked = false;
    // The bodies are compared byte for byte with a freshly built query, so `dnsQuery` must give
    // the same bytes for the same input. A random message id would break this.
    for (const auto& r : resolver.received()) {
        EXPECT_EQ(r.method, "POST");
        EXPECT_EQ(TestHttpServer::headerValue(r.head, "content-type"), "application/dns-message");
        EXPECT_EQ(r.body, r.target == "/plain" ? engine::dnsQuery("localhost")
                                               : engine::dnsQuery("localhost", "203.0.113.0/24"));
        (r.target == "/plain" ? plainAsked : hintAsked) = true;
    }
    EXPECT_TRUE(plainAsked && hintAsked);
    // The other version's answers were refused before a byte of them was kept.
    EXPECT_GT(node(5).requests(), 0);
    // The pool's lines are in the day's log with the task's id.
    const QString logs = QString::fromStdString(engine.dataDir()) + QStringLiteral("/logs");
    const QStringList days = QDir(logs).entryList({QStringLiteral("velmora_*.log")});
    ASSERT_EQ(days.size(), 1);
    QFile day(logs + u'/' + days.first());
    // The engine is still running at this point, so the lines must already have reached the file
    // and can't wait for shutdown.
    ASSERT_TRUE(day.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(day.readAll());
    // Five are found because the system gives one address and the two resolvers two each. Each
    // line is filled with the task's id, so another task's line doesn't count.
    for (const QString& line : {QStringLiteral("task %1: node pool for localhost: 5 found"),
                                QStringLiteral("task %1: node 127.0.0.5 of localhost dropped: "
                                               "validator"),
                                QStringLiteral("task %1: node totals for localhost:")})
        EXPECT_TRUE(text.contains(line.arg(id))) << text.toStdString();
}

TEST_F(NodePoolTest, TheAutomaticCapLeasesNoMoreNodesAtOnce) {
    // Zero hands the choice of the cap to the engine; with 8 connections it comes to 8 / 4 = 2.
    configure("cdn_max_nodes", "0");
    const std::string content = TestHttpServer::randomContent(16 * 1024 * 1024, 50);
    serve(content);
    const QString id = create(8);
    expectWhole(id, content);
    const auto pools = events(id, u"pool");
    ASSERT_EQ(pools.size(), 1u);
    EXPECT_TRUE(pools.front().autoCap);
    EXPECT_EQ(pools.front().cap, 2);  // a node for every four connections
    const auto leases = events(id, u"leases");
    ASSERT_FALSE(leases.empty());
    for (const TaskCdnEvent& e : leases) {
        // `SYS` entries are connections not pinned to a node, so they don't count against the cap.
        const auto pinned = std::count_if(e.nodes.begin(), e.nodes.end(), [](const auto& n) {
            return n.ip != QStringLiteral("SYS");
        });
        EXPECT_LE(pinned, 2);
    }
    // Stricter than two at once: exactly two keys may have bytes over the whole task, so moving on
    // to a third node midway would fail.
    const auto bytes = summaryOf(id);
    EXPECT_EQ(std::count_if(bytes.begin(), bytes.end(), [](const auto& n) { return n.second > 0; }),
              2);
}

struct HostileCase {
    // Used as the suffix of the generated test's name, so it must be made of letters, digits or
    // underscores. It also picks the expected reason: `slow` for the case of that name, `failed`
    // for the others.
    const char* name;
    std::function<void(TestHttpServer::Resource&)> spoil;
    // The kick event carries this count in its `candidates` field.
    int failures;  // counted when it is dropped
};

// The first base brings the servers and the engine, the second gives access to `GetParam()`.
class HostileNodeTest : public NodePoolTest, public ::testing::WithParamInterface<HostileCase> {};

// A node answering 500, cutting every answer short or serving far slower than the others is
// dropped with its failure count; the others serve the file.
TEST_P(HostileNodeTest, AFailingNodeIsDroppedAndTheFileStaysWhole) {
    configure("cdn_max_nodes", "6");
    const std::string content = TestHttpServer::randomContent(16 * 1024 * 1024, 51);
    serve(content);
    TestHttpServer::Resource bad;
    // The node starts out with the right content, so the case's change is the only thing wrong
    // with it.
    bad.content = std::make_shared<const std::string>(content);
    GetParam().spoil(bad);
    node(3).add("/file.bin", bad);

    const QString id = create(16);
    expectWhole(id, content);
    const auto kicks = events(id, u"kick");
    const auto kicked = std::find_if(kicks.begin(), kicks.end(), [](const TaskCdnEvent& e) {
        return e.ip == QStringLiteral("127.0.0.3");
    });
    ASSERT_NE(kicked, kicks.end());
    // The name is compared as a `std::string` because comparing two `const char*` would compare
    // addresses, not text.
    EXPECT_EQ(kicked->reason,
              QString::fromLatin1(GetParam().name == std::string("slow") ? "slow" : "failed"));
    EXPECT_EQ(kicked->candidates, GetParam().failures);
}

// The first two cases spoil each answer, by an error or by a cut after 64 KiB, and are dropped at
// 3 failures. The slow one sends correct data at 64 KiB a second, an eightieth of a node's 5 MiB,
// and is dropped at 2.
INSTANTIATE_TEST_SUITE_P(
    Nodes, HostileNodeTest,
    ::testing::Values(HostileCase{"errors", [](auto& r) { r.failEvery = 1; }, 3},
                      HostileCase{"cuts", [](auto& r) { r.dropAfter = 64 * 1024; }, 3},
                      HostileCase{"slow", [](auto& r) { r.bytesPerSecond = 64 * 1024; }, 2}),
    [](const auto& info) { return std::string(info.param.name); });

// Behind a proxy set by hand no connection is pinned to a node and no resolver is asked: the
// proxy alone connects to the host.
TEST_F(NodePoolTest, AManualProxyKeepsEveryConnectionOnTheProxy) {
    const std::string content = TestHttpServer::randomContent(4 * 1024 * 1024, 53);
    serve(content);
    // A forward proxy is asked for the whole address; this one serves the file under it.
    TestHttpServer proxy;
    TestHttpServer::Resource viaProxy;
    viaProxy.content = std::make_shared<const std::string>(content);
    proxy.add("http://localhost:" + std::to_string(nodes[0]->port()) + "/file.bin", viaProxy);
    configure("proxy_mode", "manual");
    configure("proxy_type", "http");
    configure("proxy_host", "127.0.0.1");
    configure("proxy_port", QString::number(proxy.port()));
    // Clears the nodes' counts so that the zero expected below is about this task alone. The
    // resolver's count is not reset, so it must have stayed at zero since the setup.
    for (auto& n : nodes)
        n->resetCounters();

    const QString id = create(8);
    // The checks of `expectWhole` are repeated here without the summary, because this task must
    // post no node event at all and waiting for one would time out.
    auto done = engine.waitFinished(id);
    ASSERT_TRUE(done);
    ASSERT_EQ(done->status, kCompleted) << done->errorMessage.toStdString();
    EXPECT_EQ(sha256OfFile(done->saveDir + u'/' + done->fileName), sha256Of(content));
    // More than one request shows that the file was still fetched in parts, through the proxy.
    EXPECT_GE(proxy.requests(), 2);
    EXPECT_EQ(resolver.requests(), 0);
    for (auto& n : nodes)
        EXPECT_EQ(n->requests(), 0) << n->url("/");
    for (const TaskCdnEvent& e : engine.posts().allOf<TaskCdnEvent>())
        EXPECT_NE(e.taskId, id) << e.kind.toStdString();
}

// Proxy mode "auto" races direct against the proxy: when direct wins, the connections spread over
// the nodes; when the proxy wins, every connection goes through it and no node is pinned.
TEST_F(NodePoolTest, TheAutomaticRoutePinsOnlyDirectConnections) {
    const std::string content = TestHttpServer::randomContent(8 * 1024 * 1024, 54);
    serve(content);
    // Both rounds share one engine, so posts from the first are still there in the second; the
    // checks below therefore filter by task id.
    for (const bool proxyFaster : {false, true}) {
        SCOPED_TRACE(proxyFaster ? "proxy faster" : "direct faster");
        TestHttpServer proxy;
        TestHttpServer::Resource viaProxy;
        viaProxy.content = std::make_shared<const std::string>(content);
        // At 256 KiB a second the proxy has a twentieth of a node's 5 MiB, so direct wins clearly.
        // In the other round no rate is set for the proxy, while the nodes keep their limit.
        viaProxy.bytesPerSecond = proxyFaster ? 0 : 256 * 1024;
        proxy.add("http://localhost:" + std::to_string(nodes[0]->port()) + "/file.bin", viaProxy);
        configure("proxy_mode", "auto");
        configure("proxy_type", "http");
        configure("proxy_host", "127.0.0.1");
        configure("proxy_port", QString::number(proxy.port()));
        // Each host's choice is kept: a new choice needs the old one gone.
        configure("domain_conn_caps", "");

        const QString id = create(8);
        auto done = engine.waitFinished(id);
        ASSERT_TRUE(done);
        ASSERT_EQ(done->status, kCompleted) << done->errorMessage.toStdString();
        EXPECT_EQ(sha256OfFile(done->saveDir + u'/' + done->fileName), sha256Of(content));
        auto route = engine.posts().waitFor<bindings::TaskRouteChanged>(
            [&](const auto& r) { return r.taskId == id; });
        ASSERT_TRUE(route);
        EXPECT_EQ(route->autoRoute.startsWith(QStringLiteral("proxy")), proxyFaster)
            << route->autoRoute.toStdString();
        // The pool event tells the two rounds apart: one when direct wins, none when the proxy
        // does. The byte sum is checked only after a direct win, since `summaryOf` waits for a
        // summary.
        EXPECT_EQ(events(id, u"pool").size(), proxyFaster ? 0u : 1u);
        if (!proxyFaster) {
            int64_t sum = 0;
            for (const auto& [ip, bytes] : summaryOf(id))
                sum += bytes;
            EXPECT_EQ(sum, static_cast<int64_t>(content.size()));
        }
    }
}

// Most nodes failing opens the host's breaker: the task ends over the system's address, and the
// next task of the host uses no pool while the breaker is open.
TEST_F(NodePoolTest, MostNodesFailingOpensTheBreakerAndTheTaskFallsBack) {
    configure("cdn_max_nodes", "6");
    const std::string content = TestHttpServer::randomContent(8 * 1024 * 1024, 52);
    serve(content);
    for (int last = 2; last <= 5; ++last)
        node(last).addStatus("/file.bin", 500);

    const QString first = create(16);
    expectWhole(first, content);
    EXPECT_EQ(events(first, u"breaker").size(), 1u);
    const auto fallbacks = events(first, u"fallback");
    ASSERT_EQ(fallbacks.size(), 1u);
    EXPECT_EQ(fallbacks.front().reason, QStringLiteral("breaker"));
    // After the fallback, connections are no longer pinned and their bytes are booked under `SYS`
    // instead of an address. A missing key reads as 0 and fails the check.
    EXPECT_GT(summaryOf(first)[QStringLiteral("SYS")], 0);

    // Created right after the first task ends, while the host's breaker is still open. It posts no
    // pool event but still a summary, which `expectWhole` needs, and it gives the same fallback
    // reason without trying the nodes again.
    const QString second = create(16);
    expectWhole(second, content);
    EXPECT_TRUE(events(second, u"pool").empty());
    const auto later = events(second, u"fallback");
    ASSERT_EQ(later.size(), 1u);
    EXPECT_EQ(later.front().reason, QStringLiteral("breaker"));
}

}  // namespace
}  // namespace velmora::test
