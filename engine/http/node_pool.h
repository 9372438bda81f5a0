// Node pools: with the multi-node switch on, a task's connections spread over several addresses
// of its host (the system resolver's, and those DNS-over-HTTPS resolvers give, plain or for a
// client subnet). Each connection is pinned to its node while the name, and so TLS and Host, stay
// the host's. A node serving another version of the file, failing again and again, or far slower
// than the others is dropped; when most of a host's nodes fail, a breaker keeps the host on the
// system's own address for a while.
#pragma once

#include "bindings/messages.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace velmora::engine {

class Config;
struct ConnectionOptions;

struct PoolResolver {
    std::string url;
    bool ecs = false;  // also asked once per client subnet
};

struct PoolSettings {
    int maxNodes = 0;  // 0: automatic
    std::vector<PoolResolver> resolvers;
    std::vector<std::string> subnets;
};

// The settings of the configuration: "cdn_max_nodes", "cdn_resolver_endpoints" (a JSON list of
// {"url", "ecs"}) and "cdn_ecs_subnets" (a JSON list of texts). Entries that do not read are
// left out.
PoolSettings poolSettingsOf(const Config& config);

// What the engine keeps about a host's nodes across its tasks.
class NodeHistory {
public:
    using Clock = std::chrono::steady_clock;
    // How long a failing node, or a host whose breaker opened, stays out of pools.
    static constexpr auto kHoldBack = std::chrono::minutes(10);

    bool breakerOpen(const std::string& host, Clock::time_point now) const;
    void openBreaker(const std::string& host, Clock::time_point now);
    bool heldBack(const std::string& host, const std::string& ip, Clock::time_point now) const;
    void holdBack(const std::string& host, const std::string& ip, Clock::time_point now);
    // Bytes per second a node gave its last task; 0 when not known.
    int64_t speedOf(const std::string& host, const std::string& ip) const;
    void rememberSpeed(const std::string& host, const std::string& ip, int64_t speed);

private:
    using Key = std::pair<std::string, std::string>;
    mutable std::mutex mutex_;
    std::map<std::string, Clock::time_point> breakers_;
    std::map<Key, Clock::time_point> heldBack_;
    std::map<Key, int64_t> speeds_;
};

class NodePool {
public:
    struct Events {
        std::function<void(bindings::TaskCdnEvent)> post;  // the task id is left empty
        std::function<void(const std::string&)> log;       // a line for the day's log
    };
    NodePool(PoolSettings settings, std::shared_ptr<NodeHistory> history, Events events);

    // The pool for a task's connections to `url`, or none when the switch is off or the
    // connections go through a proxy (a pinned address means nothing to a proxy). With
    // `autoRouted` the transfer picks direct or the proxy itself, and pins only direct ones.
    static std::shared_ptr<NodePool> forTask(const Config& config, const std::string& url,
                                             const ConnectionOptions& connection, bool autoRouted,
                                             std::shared_ptr<NodeHistory> history, Events events);

    // Looks the host up and picks the nodes for up to `connections` connections; blocking for
    // the lookups, which end early when `cancel` becomes true. Addresses given as numbers have
    // no pool.
    void build(const std::string& url, int connections, const std::atomic<bool>& cancel);

    struct Lease {
        int node = -1;          // -1: the system's own address
        std::string connectTo;  // for CURLOPT_CONNECT_TO, "" when not pinned
    };
    Lease lease();

    enum class Outcome {
        Served,       // its piece or range arrived (or it was ended on purpose)
        Failed,       // an error answer, a cut or a stall
        Unreachable,  // no connection to the node
        OtherFile,    // the node serves another version of the file
    };
    // The connection on `node` ended having kept `bytes` in `seconds`. True when the failure is
    // the node's: the range is fetched again elsewhere and the task's retry budget is untouched.
    bool release(int node, int64_t bytes, double seconds, Outcome outcome);

    // The task's bytes are dropped (the file changed): the totals start again.
    void forgetBytes();
    // The task ended: the per-node totals.
    void end();

    static constexpr int kMaxNodes = 8;
    // The automatic cap: a node for every four connections, at least two.
    static int autoCap(int connections);

private:
    using Clock = std::chrono::steady_clock;
    struct Node {
        std::string ip;
        std::string origin;
        int64_t prior = 0;
        bool inUse = false;
        bool kicked = false;
        int leases = 0;
        int failures = 0;
        int slowPieces = 0;
        int64_t bytes = 0;
        double speed = -1;  // per connection, over its last pieces
        int pieces = 0;
        Clock::time_point firstLease{};
        Clock::time_point lastRelease{};
        bool leased = false;
    };

    void post(bindings::TaskCdnEvent event) const;
    void log(const std::string& line) const;
    void kick(Node& node, const std::string& reason);
    void leaveIfFailing();
    void postLeases(Clock::time_point now);
    bindings::CdnNodeDetail detailOf(const Node& node) const;

    PoolSettings settings_;
    std::shared_ptr<NodeHistory> history_;
    Events events_;

    std::mutex mutex_;
    std::string host_;
    bool built_ = false;   // the host was looked up: a summary follows at the end
    bool active_ = false;  // connections are pinned to nodes
    std::vector<Node> nodes_;
    int systemLeases_ = 0;
    int64_t systemBytes_ = 0;
    Clock::time_point systemFirst_{};
    Clock::time_point systemLast_{};
    bool systemLeased_ = false;
    Clock::time_point lastLeases_{};
    bool leasesChanged_ = false;
};

}  // namespace velmora::engine
