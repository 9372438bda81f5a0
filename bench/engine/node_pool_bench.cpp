// Node pools next to one address and next to aria2c given the nodes as mirrors (each download in
// a child process of its own). "localhost" has its system address 127.0.0.1 and, through a local
// DNS-over-HTTPS resolver, 127.0.0.2 and up; every node is one server limited to 5 MB/s in all,
// as a content-delivery node behind a per-address limit:
// - four nodes: the engine's pool against the same download from 127.0.0.1 alone, and against
//   aria2c -x16 -s16 with the four addresses as mirrors;
// - three nodes, one of which serves each connection at a fiftieth of that: the pool against
//   127.0.0.1 alone and against aria2c -x16 -s16 with the three mirrors.
//
// Usage: bench_engine_node_pool [size in MiB, default 100] [rounds, default 1]
// The files live in VELMORA_BENCH_DIR, else in /dev/shm.
#include "bench_child.h"
#include "engine.h"
#include "support/dns_answer.h"
#include "support/http_server.h"
#include "system/process.h"

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using velmora::test::TestHttpServer;
constexpr int64_t kNodeRate = 5 * 1000 * 1000;

using Tool = velmora::bench::DownloadRun;

}  // namespace

int main(int argc, char** argv) {
    const int64_t mib = argc > 1 ? std::atoll(argv[1]) : 100;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 1;
    const int64_t size = mib * 1024 * 1024;
    const std::string dir = velmora::bench::makeBenchDir("velmora-node-pool");
    const std::string source = dir + "/source.bin";
    velmora::bench::makeSource(source, size);

    ::signal(SIGPIPE, SIG_IGN);
    std::vector<std::unique_ptr<TestHttpServer>> nodes;
    nodes.push_back(std::make_unique<TestHttpServer>());
    const int port = nodes[0]->port();
    for (uint32_t last = 2; last <= 4; ++last)
        nodes.push_back(std::make_unique<TestHttpServer>(port, 0x7f000000 | last));
    TestHttpServer::Resource file;
    file.diskPath = source;
    file.diskSize = size;
    for (size_t i = 0; i < nodes.size(); ++i) {
        if (!nodes[i]->listening()) {
            std::fprintf(stderr, "127.0.0.%zu:%d cannot be opened\n", i + 1, port);
            return 1;
        }
        nodes[i]->setTotalBytesPerSecond(kNodeRate);
        nodes[i]->add("/file.bin", file);
        // On the third node the second file comes slowly to every connection.
        TestHttpServer::Resource slow = file;
        if (i == 2)
            slow.bytesPerSecond = kNodeRate / 50;
        nodes[i]->add("/slow.bin", slow);
    }
    TestHttpServer resolver;
    auto dns = [](const std::vector<std::string>& ips) {
        TestHttpServer::Resource r;
        r.content = std::make_shared<const std::string>(velmora::test::dnsAnswer("localhost", ips));
        r.ranges = false;
        r.contentType = "application/dns-message";
        return r;
    };
    resolver.add("/four", dns({"127.0.0.2", "127.0.0.3", "127.0.0.4"}));
    resolver.add("/three", dns({"127.0.0.2", "127.0.0.3"}));

    const std::string host = "http://localhost:" + std::to_string(port);
    auto engine = [&](const std::string& name, const std::string& path,
                      const std::string& resolverPath, int maxNodes) {
        return Tool{
            name, dir + "/" + name + ".bin", [&, name, path, resolverPath, maxNodes] {
                velmora::bindings::CreateTask create;
                create.url = QString::fromStdString(host + path);
                create.saveDir = QString::fromStdString(dir);
                create.fileName = QString::fromStdString(name + ".bin");
                auto set = [](velmora::engine::Engine& e, const char* key,
                              const std::string& value) {
                    e.receive("SaveConfig",
                              velmora::bindings::toBytes(velmora::bindings::SaveConfig{
                                  QString::fromLatin1(key), QString::fromStdString(value)}));
                };
                return velmora::bench::runEngineTask(
                    dir + "/data-" + name, create, [&](velmora::engine::Engine& e) {
                        if (resolverPath.empty())
                            return;
                        set(e, "cdn_multi_enabled", "1");
                        set(e, "cdn_max_nodes", std::to_string(maxNodes));
                        set(e, "cdn_resolver_endpoints",
                            R"([{"url":")" + resolver.url(resolverPath) + R"(","ecs":false}])");
                    });
            }};
    };
    auto aria = [&](const std::string& name, const std::string& path, int mirrors) {
        return Tool{name, dir + "/" + name + ".bin", [&, name, path, mirrors] {
                        std::vector<std::string> argv{"aria2c",
                                                      "-q",
                                                      "-x16",
                                                      "-s16",
                                                      "-k1M",
                                                      "--file-allocation=none",
                                                      "--allow-overwrite=true",
                                                      "-d",
                                                      dir,
                                                      "-o",
                                                      name + ".bin"};
                        for (int i = 0; i < mirrors; ++i)
                            argv.push_back(nodes[static_cast<size_t>(i)]->url(path));
                        return velmora::bench::execQuietly(argv);
                    }};
    };
    std::vector<Tool> tools{engine("engine-pool-4", "/file.bin", "/four", 4),
                            engine("engine-one-addr", "/file.bin", "", 0),
                            engine("engine-pool-3-slow", "/slow.bin", "/three", 3),
                            engine("engine-one-slow", "/slow.bin", "", 0)};
    const bool haveAria = velmora::engine::findExecutable("aria2c").has_value();
    if (haveAria) {
        tools.push_back(aria("aria2c-4-mirrors", "/file.bin", 4));
        tools.push_back(aria("aria2c-3-slow", "/slow.bin", 3));
    }

    const std::vector<std::vector<double>> seconds =
        velmora::bench::timeRounds(tools, rounds, size);
    std::filesystem::remove_all(dir);

    auto speed = [&](size_t i) {
        const double m = velmora::bench::median(seconds[i]);
        return m > 0 ? static_cast<double>(size) / 1e6 / m : 0;
    };
    auto ratio = [&](size_t a, size_t b) { return speed(a) / std::max(1e-9, speed(b)); };
    std::printf("\n%-20s %10s\n", "tool", "med MB/s");
    for (size_t i = 0; i < tools.size(); ++i)
        std::printf("%-20s %10.1f\n", tools[i].name.c_str(), speed(i));
    std::printf("\nfour nodes: %.2fx one address (aim: 3.5x)\n", ratio(0, 1));
    std::printf("three nodes, one slow: %.2fx one address\n", ratio(2, 3));
    if (haveAria) {
        std::printf("four nodes: %.2fx aria2c -x16 with four mirrors (aim: 1.0x)\n", ratio(0, 4));
        std::printf("three nodes, one slow: %.2fx aria2c -x16 with three mirrors\n", ratio(2, 5));
    }
    return 0;
}
