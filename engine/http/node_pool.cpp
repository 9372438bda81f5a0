/*
 * Spreads a task's connections over several addresses of one host and stops using those that do
 * badly. The expected order is build, then pairs of lease and release, then end. A lease carries
 * an index into nodes_, so a dropped node keeps its place in that vector. Releases feed each
 * node's counts and speed, which can lead to kick and then leaveIfFailing, after which new leases
 * get the system's address. Pool state sits under mutex_, which the private helpers expect to be
 * held. NodeHistory has its own lock and carries hold-backs, breakers and speeds from one pool to
 * the next.
 */
#include "http/node_pool.h"

#include "bindings/message_codes.h"
#include "http/curl_util.h"
#include "http/doh_client.h"
#include "store/config.h"
#include "store/state_file.h"

#include <QUrl>

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdlib>

namespace velmora::engine {

namespace {

// Failed answers or cuts before a node is dropped.
constexpr int kMaxFailures = 3;
// A node whose connections run this many times slower than the other nodes' is far slower;
// two such pieces in a row drop it.
constexpr double kSlowFactor = 4;
// A piece at normal speed in between starts the count again, so a single slow stretch does not
// cost a node its place.
constexpr int kMaxSlowPieces = 2;
// A piece this short says little about a node's speed.
constexpr double kMinSampleSeconds = 0.3;
// Least time between two lease reports, so that many short pieces do not flood the receiver.
constexpr auto kLeasesInterval = std::chrono::seconds(2);

QString q(const std::string& text) {
    return QString::fromStdString(text);
}

// inet_pton wants an IPv6 address without its URL brackets, so these come off first: "[::1]" has
// five characters and substr(1, 3) leaves "::1".
bool isAddressLiteral(const std::string& host) {
    unsigned char bytes[16] = {};
    const std::string bare =
        host.size() > 2 && host.front() == '[' ? host.substr(1, host.size() - 2) : host;
    return ::inet_pton(AF_INET, bare.c_str(), bytes) == 1 ||
           ::inet_pton(AF_INET6, bare.c_str(), bytes) == 1;
}

// The system resolver's addresses of the host, IPv4 and IPv6, in its order.
std::vector<std::string> systemAddresses(const std::string& host) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // With one socket type named, getaddrinfo gives an address once instead of once per socket
    // type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    std::vector<std::string> out;
    // A failed lookup gives an empty list, not an error, so build can still go on with what the
    // other resolvers find.
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0)
        return out;
    for (addrinfo* a = found; a; a = a->ai_next) {
        char text[INET6_ADDRSTRLEN] = {};
        const void* raw =
            a->ai_family == AF_INET
                ? static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr)
                : static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(a->ai_addr)->sin6_addr);
        // The family is checked before inet_ntop reads raw, because the pointer above was formed
        // as IPv6 for whatever is not IPv4.
        if ((a->ai_family == AF_INET || a->ai_family == AF_INET6) &&
            ::inet_ntop(a->ai_family, raw, text, sizeof text)) {
            out.emplace_back(text);
        }
    }
    ::freeaddrinfo(found);
    return out;
}

// A proxy named in the environment takes the system's proxy setting's connections.
bool environmentProxyFor(const std::string& url) {
    const bool https = url.rfind("https:", 0) == 0;
    // The upper-case HTTP_PROXY is left out on purpose, as libcurl ignores it too; the empty
    // string only fills its slot and is skipped below.
    for (const char* name : {https ? "https_proxy" : "http_proxy", https ? "HTTPS_PROXY" : "",
                             "all_proxy", "ALL_PROXY"}) {
        if (!*name)
            continue;
        // A variable that is set but empty counts as not set.
        if (const char* value = std::getenv(name); value && *value)
            return true;
    }
    return false;
}

}  // namespace

// Bad settings shrink the result instead of failing: the two lists fall back to empty when their
// text is no JSON array.
PoolSettings poolSettingsOf(const Config& config) {
    PoolSettings settings;
    // The clamp keeps the number within 0 to kMaxNodes: 20 becomes 8, and -3 becomes 0, which
    // build takes as automatic.
    settings.maxNodes = static_cast<int>(
        std::clamp<qint64>(config.whole(QStringLiteral("cdn_max_nodes")), 0, NodePool::kMaxNodes));
    // The last argument turns exceptions off, so broken text gives a discarded value for which
    // is_array is false.
    const Json resolvers = Json::parse(
        config.text(QStringLiteral("cdn_resolver_endpoints")).toStdString(), nullptr, false);
    if (resolvers.is_array()) {
        for (const Json& entry : resolvers) {
            if (!entry.is_object() || !entry.contains("url") || !entry["url"].is_string())
                continue;
            PoolResolver r;
            r.url = entry["url"].get<std::string>();
            // A missing "ecs", or one that is not a boolean, reads as false; get is reached only
            // after the type check, since it would throw on another type.
            r.ecs = entry.contains("ecs") && entry["ecs"].is_boolean() && entry["ecs"].get<bool>();
            settings.resolvers.push_back(std::move(r));
        }
    }
    const Json subnets =
        Json::parse(config.text(QStringLiteral("cdn_ecs_subnets")).toStdString(), nullptr, false);
    if (subnets.is_array()) {
        for (const Json& entry : subnets) {
            if (entry.is_string())
                settings.subnets.push_back(entry.get<std::string>());
        }
    }
    return settings;
}

// Entries are not erased when they run out. A time that has passed simply reads as closed, and the
// next openBreaker overwrites it.
bool NodeHistory::breakerOpen(const std::string& host, Clock::time_point now) const {
    std::lock_guard lock(mutex_);
    const auto it = breakers_.find(host);
    return it != breakers_.end() && now < it->second;
}

void NodeHistory::openBreaker(const std::string& host, Clock::time_point now) {
    std::lock_guard lock(mutex_);
    breakers_[host] = now + kHoldBack;
}

// The key is the host together with the address, so an address that failed for one host can still
// serve another.
bool NodeHistory::heldBack(const std::string& host, const std::string& ip,
                           Clock::time_point now) const {
    std::lock_guard lock(mutex_);
    const auto it = heldBack_.find({host, ip});
    return it != heldBack_.end() && now < it->second;
}

void NodeHistory::holdBack(const std::string& host, const std::string& ip, Clock::time_point now) {
    std::lock_guard lock(mutex_);
    heldBack_[{host, ip}] = now + kHoldBack;
}

// The 0 for an unknown node also puts it behind the measured ones when build sorts by this value.
int64_t NodeHistory::speedOf(const std::string& host, const std::string& ip) const {
    std::lock_guard lock(mutex_);
    const auto it = speeds_.find({host, ip});
    return it == speeds_.end() ? 0 : it->second;
}

void NodeHistory::rememberSpeed(const std::string& host, const std::string& ip, int64_t speed) {
    std::lock_guard lock(mutex_);
    speeds_[{host, ip}] = speed;
}

NodePool::NodePool(PoolSettings settings, std::shared_ptr<NodeHistory> history, Events events)
    : settings_(std::move(settings)), history_(std::move(history)), events_(std::move(events)) {}

// A null result means the task runs without a pool, so callers have to check for it. The switch
// must read exactly "1" or "true" after trimming.
std::shared_ptr<NodePool> NodePool::forTask(const Config& config, const std::string& url,
                                            const ConnectionOptions& connection, bool autoRouted,
                                            std::shared_ptr<NodeHistory> history, Events events) {
    const QString multi = config.text(QStringLiteral("cdn_multi_enabled")).trimmed();
    if (multi != QLatin1StringView("1") && multi != QLatin1StringView("true"))
        return nullptr;
    // The system setting counts as direct only while the environment names no proxy for this URL's
    // scheme. autoRouted passes regardless of the proxy setting.
    const bool direct =
        autoRouted || connection.proxy.kind == ProxySetting::Kind::Direct ||
        (connection.proxy.kind == ProxySetting::Kind::System && !environmentProxyFor(url));
    if (!direct) {
        if (events.log)
            events.log(
                "multi-node downloading is on, but the connections go through a proxy: "
                "no node pool");
        return nullptr;
    }
    return std::make_shared<NodePool>(poolSettingsOf(config), std::move(history),
                                      std::move(events));
}

// Whole-number division, then the bounds: 16 connections give 4 nodes, 4 give 1 and so 2, and 40
// give 10 and so 8.
int NodePool::autoCap(int connections) {
    return std::clamp(connections / 4, 2, kMaxNodes);
}

// The callback runs while mutex_ is held, so it must not call back into the pool: the mutex is not
// recursive. The same goes for log.
void NodePool::post(bindings::TaskCdnEvent event) const {
    event.host = q(host_);
    if (events_.post)
        events_.post(std::move(event));
}

void NodePool::log(const std::string& line) const {
    if (events_.log)
        events_.log(line);
}

bindings::CdnNodeDetail NodePool::detailOf(const Node& node) const {
    bindings::CdnNodeDetail d;
    d.ip = q(node.ip);
    d.origin = q(node.origin);
    d.bytes = node.bytes;
    d.leaseCount = node.leases;
    return d;
}

// Gathers addresses without the lock, then filters, sorts and publishes them under it. An early
// return before that leaves built_ false, and then no lease reports or summary are sent. Nodes are
// appended, so this is meant to run once, before leases are handed out.
void NodePool::build(const std::string& url, int connections, const std::atomic<bool>& cancel) {
    const QUrl parsed(q(url));
    const std::string host = parsed.host().toLower().toStdString();
    // Fewer than two connections cannot be spread, and a numeric host has no name to look up.
    if (host.empty() || isAddressLiteral(host) || connections < 2)
        return;
    struct Found {
        std::string ip;
        std::string origin;
    };
    std::vector<Found> found;
    // An address found by several resolvers stays one node and keeps the origin that gave it
    // first. The system's addresses go in first, so they show as "sys".
    auto add = [&](const std::vector<std::string>& ips, const std::string& origin) {
        for (const std::string& ip : ips) {
            if (std::none_of(found.begin(), found.end(),
                             [&](const Found& f) { return f.ip == ip; }))
                found.push_back({ip, origin});
        }
    };
    add(systemAddresses(host), "sys");
    // The lines wait here until the lock is taken, because logging belongs to the locked part
    // below.
    std::vector<std::string> lookupLines;
    for (const PoolResolver& r : settings_.resolvers) {
        // Leaving here touches no member, so a cancelled build leaves the pool as it was and
        // leases go to the system's address.
        if (cancel)
            return;
        // A resolver that takes client-subnet hints is asked once per subnet instead.
        if (!r.ecs || settings_.subnets.empty()) {
            const DohLookup plain = dohLookup(r.url, host, {}, &cancel);
            lookupLines.push_back("doh " + r.url + ": " +
                                  (plain.error.empty()
                                       ? std::to_string(plain.addresses.size()) + " addresses"
                                       : plain.error));
            add(plain.addresses, "doh:" + r.url);
            continue;
        }
        for (const std::string& subnet : settings_.subnets) {
            if (cancel)
                return;
            const DohLookup hinted = dohLookup(r.url, host, subnet, &cancel);
            lookupLines.push_back("ecs " + r.url + " for " + subnet + ": " +
                                  (hinted.error.empty()
                                       ? std::to_string(hinted.addresses.size()) + " addresses"
                                       : hinted.error));
            add(hinted.addresses, "ecs:" + r.url);
        }
    }

    // Taken after the lookups, which can last a while, so that hold-backs are judged by the
    // current time.
    const auto now = Clock::now();
    std::lock_guard lock(mutex_);
    host_ = host;
    built_ = true;
    for (const std::string& line : lookupLines)
        log("node lookup for " + host + ": " + line);
    // Counted before held-back nodes are left out, so events can show how many were found next to
    // how many are usable.
    const int candidates = static_cast<int>(found.size());
    for (const Found& f : found) {
        if (history_ && history_->heldBack(host, f.ip, now))
            continue;
        Node n;
        n.ip = f.ip;
        n.origin = f.origin;
        n.prior = history_ ? history_->speedOf(host, f.ip) : 0;
        nodes_.push_back(std::move(n));
    }
    const int alive = static_cast<int>(nodes_.size());
    // Checked this late so that the event can carry both counts. Clearing nodes_ makes later
    // leases fall to the system's address, while built_ stays true for the reports.
    if (history_ && history_->breakerOpen(host, now)) {
        bindings::TaskCdnEvent e;
        e.kind = bindings::cdn_kind::fallback.toString();
        e.reason = QStringLiteral("breaker");
        e.candidates = candidates;
        e.alive = alive;
        post(e);
        log("node pool for " + host + ": its breaker is open; using the system's address");
        nodes_.clear();
        return;
    }
    // One node alone offers nothing to spread over and no reserve, so the system's address does as
    // well.
    if (alive < 2) {
        bindings::TaskCdnEvent e;
        e.kind = bindings::cdn_kind::fallback.toString();
        e.reason = bindings::kCdnFallbackFew.toString();
        e.candidates = candidates;
        e.alive = alive;
        post(e);
        log("node pool for " + host + ": " + std::to_string(alive) + " of " +
            std::to_string(candidates) + " nodes usable; using the system's address");
        nodes_.clear();
        return;
    }
    // Nodes that were fast before come first; the others in the order they were found.
    std::stable_sort(nodes_.begin(), nodes_.end(),
                     [](const Node& a, const Node& b) { return a.prior > b.prior; });
    // The sort above has to come before the first lease: leases hold positions in nodes_, and from
    // here on the order must stay fixed.
    const bool automatic = settings_.maxNodes <= 0;
    // The smallest limit wins: 16 connections suggest 4 nodes, but with 3 usable the cap is 3.
    // Nodes past the cap stay in reserve, to be brought in by kick.
    const int cap = std::min(
        {automatic ? autoCap(connections) : settings_.maxNodes, alive, connections, kMaxNodes});
    for (int i = 0; i < cap; ++i)
        nodes_[static_cast<size_t>(i)].inUse = true;
    active_ = true;

    bindings::TaskCdnEvent e;
    e.kind = bindings::cdn_kind::pool.toString();
    e.candidates = candidates;
    e.alive = alive;
    e.cap = cap;
    e.autoCap = automatic;
    std::string line = "node pool for " + host + ": " + std::to_string(candidates) + " found, " +
                       std::to_string(alive) + " usable, up to " + std::to_string(cap) +
                       (automatic ? " (automatic)" : "") + ":";
    for (const Node& n : nodes_) {
        bindings::CdnNodeDetail d;
        d.ip = q(n.ip);
        d.origin = q(n.origin);
        d.speed = n.prior;
        e.nodes.push_back(d);
        line += " " + n.ip + " (" + n.origin + ")";
    }
    post(e);
    log(line);
    // The first report once the connections are under way.
    lastLeases_ = now - kLeasesInterval + std::chrono::seconds(1);
}

// Picks the node in use with the fewest open leases. On a tie the earlier one wins, which after
// the sort is the one with the better remembered speed. A lease should be matched by one release
// with the same index, or the counts drift.
NodePool::Lease NodePool::lease() {
    std::lock_guard lock(mutex_);
    const auto now = Clock::now();
    Lease out;
    Node* best = nullptr;
    if (active_) {
        for (Node& n : nodes_) {
            if (n.inUse && !n.kicked && (!best || n.leases < best->leases))
                best = &n;
        }
    }
    if (!best) {
        // Connections without a node are counted as well, so that reports and the summary cover
        // the traffic of the system's address.
        ++systemLeases_;
        // exchange returns the old flag, so the start time is set by the first lease alone; end
        // measures speed from it.
        if (!std::exchange(systemLeased_, true))
            systemFirst_ = now;
    } else {
        ++best->leases;
        if (!std::exchange(best->leased, true))
            best->firstLease = now;
        out.node = static_cast<int>(best - nodes_.data());
        const bool v6 = best->ip.find(':') != std::string::npos;
        // The form is host:port:address:port. An empty first port matches any port, and an empty
        // last one keeps the request's own. IPv6 needs brackets, as its colons would otherwise
        // read as separators.
        out.connectTo = host_ + "::" + (v6 ? "[" + best->ip + "]" : best->ip) + ":";
    }
    leasesChanged_ = true;
    if (built_)
        postLeases(now);
    return out;
}

// Books the bytes first, then judges the node by the outcome. The order matters: a kick has to
// happen before leaveIfFailing counts what is left, and the report comes last so that it shows the
// result.
bool NodePool::release(int index, int64_t bytes, double seconds, Outcome outcome) {
    std::lock_guard lock(mutex_);
    const auto now = Clock::now();
    leasesChanged_ = true;
    // Leases on the system's address come back with -1. Their failures return false, since there
    // is no node to blame and the task's own retry budget has to bear them.
    if (index < 0 || static_cast<size_t>(index) >= nodes_.size()) {
        systemLeases_ = std::max(0, systemLeases_ - 1);
        systemBytes_ += std::max<int64_t>(0, bytes);
        systemLast_ = now;
        if (built_)
            postLeases(now);
        return false;
    }
    Node& node = nodes_[static_cast<size_t>(index)];
    node.leases = std::max(0, node.leases - 1);
    node.bytes += std::max<int64_t>(0, bytes);
    node.lastRelease = now;
    // Other connections may still have been open when the node was dropped. Their bytes count, but
    // they cannot drop it a second time, and their failures are still put down to the node.
    if (node.kicked) {
        postLeases(now);
        return outcome != Outcome::Served;
    }
    switch (outcome) {
        // Another version of the file is no sign of a broken node: failures stays as it is, and
        // kick does not hold the address back.
        case Outcome::OtherFile:
            kick(node, bindings::kCdnKickValidator.toString().toStdString());
            break;
        case Outcome::Unreachable:
            // Counted before the kick, because leaveIfFailing looks for dropped nodes with at
            // least one failure.
            ++node.failures;
            kick(node, bindings::kCdnKickBuild.toString().toStdString());
            break;
        // Served pieces do not reset this count, and slow pieces add to it too: one slow piece and
        // two failed answers reach the limit of 3.
        case Outcome::Failed:
            if (++node.failures >= kMaxFailures)
                kick(node, "failed");
            break;
        case Outcome::Served: {
            // Such a piece leaves the run of slow pieces as it is, neither adding to it nor ending
            // it.
            if (seconds < kMinSampleSeconds || bytes <= 0)
                break;
            const double sample = static_cast<double>(bytes) / seconds;
            // A negative speed means not yet measured, so the first sample is taken whole. Later
            // ones weigh half: 8 MB/s followed by a sample of 4 gives 6.
            node.speed = node.speed < 0 ? sample : (node.speed + sample) / 2;
            ++node.pieces;
            double others = 0;
            int measured = 0;
            for (const Node& n : nodes_) {
                if (&n != &node && n.inUse && !n.kicked && n.speed >= 0) {
                    others += n.speed;
                    ++measured;
                }
            }
            // With no other measured node there is nothing to compare with, so a lone node is not
            // dropped for being slow.
            if (measured == 0)
                break;
            others /= measured;
            // With the others at 8 MB/s on average, a node at 1.9 is slow, since 7.6 is below 8,
            // while one at exactly 2 is not.
            if (node.speed * kSlowFactor < others) {
                ++node.failures;
                if (++node.slowPieces >= kMaxSlowPieces) {
                    log("node " + node.ip + " of " + host_ + " runs at " +
                        std::to_string(static_cast<int64_t>(node.speed)) +
                        " B/s per connection against " +
                        std::to_string(static_cast<int64_t>(others)) + " B/s of the others");
                    kick(node, "slow");
                }
            } else {
                node.slowPieces = 0;
            }
            break;
        }
    }
    leaveIfFailing();
    postLeases(now);
    return outcome != Outcome::Served;
}

// Marks the node instead of erasing it, which keeps the indices of open leases and the caller's
// reference valid. The hold-back goes to the shared history, so later pools leave the address out
// as well.
void NodePool::kick(Node& node, const std::string& reason) {
    node.kicked = true;
    node.inUse = false;
    const bool failing = reason != bindings::kCdnKickValidator.toString().toStdString();
    if (failing && history_)
        history_->holdBack(host_, node.ip, Clock::now());
    bindings::TaskCdnEvent e;
    e.kind = bindings::cdn_kind::kick.toString();
    e.ip = q(node.ip);
    e.reason = q(reason);
    e.candidates = node.failures;
    post(e);
    log("node " + node.ip + " of " + host_ + " dropped: " + reason +
        (failing ? " (" + std::to_string(node.failures) + " failures)" : ""));
    // A node waiting in reserve takes its place.
    for (Node& n : nodes_) {
        // Neither in use nor dropped means in reserve. The first match is the best remaining one,
        // as nodes_ is still in sorted order.
        if (!n.inUse && !n.kicked) {
            n.inUse = true;
            log("node " + n.ip + " of " + host_ + " takes its place");
            break;
        }
    }
}

void NodePool::leaveIfFailing() {
    // Releases may still arrive after the pool was left; this keeps the breaker and the fallback
    // from being reported twice.
    if (!active_)
        return;
    const auto failed = std::count_if(nodes_.begin(), nodes_.end(),
                                      [](const Node& n) { return n.kicked && n.failures > 0; });
    const bool anyLeft =
        std::any_of(nodes_.begin(), nodes_.end(), [](const Node& n) { return n.inUse; });
    // More than half of all usable nodes, reserves included: 2 of 4 is not enough, 3 of 4 is.
    // Nodes dropped only for another file version do not count.
    const bool failing = failed * 2 > static_cast<std::ptrdiff_t>(nodes_.size());
    // The pool is also left when no node is in use any more, but then without opening the breaker.
    if (!failing && anyLeft)
        return;
    active_ = false;
    if (failing) {
        if (history_)
            history_->openBreaker(host_, Clock::now());
        bindings::TaskCdnEvent breaker;
        breaker.kind = bindings::cdn_kind::breaker.toString();
        post(breaker);
        log("most nodes of " + host_ + " failed: its breaker is open for " +
            std::to_string(
                std::chrono::duration_cast<std::chrono::minutes>(NodeHistory::kHoldBack).count()) +
            " minutes");
    }
    bindings::TaskCdnEvent e;
    e.kind = bindings::cdn_kind::fallback.toString();
    e.reason = failing ? QStringLiteral("breaker") : QStringLiteral("empty");
    e.candidates = static_cast<int>(nodes_.size());
    e.alive = static_cast<int>(
        std::count_if(nodes_.begin(), nodes_.end(), [](const Node& n) { return !n.kicked; }));
    post(e);
    log("the task goes on over the system's address of " + host_);
}

void NodePool::postLeases(Clock::time_point now) {
    // A change inside the interval stays marked and goes out with the next lease or release after
    // it; no timer sends it.
    if (!leasesChanged_ || now - lastLeases_ < kLeasesInterval)
        return;
    leasesChanged_ = false;
    lastLeases_ = now;
    bindings::TaskCdnEvent e;
    e.kind = bindings::cdn_kind::leases.toString();
    for (const Node& n : nodes_) {
        if (n.leases > 0)
            e.nodes.push_back(detailOf(n));
    }
    if (systemLeases_ > 0) {
        bindings::CdnNodeDetail d;
        d.ip = bindings::kCdnSystemNode.toString();
        d.origin = QStringLiteral("sys");
        d.bytes = systemBytes_;
        d.leaseCount = systemLeases_;
        e.nodes.push_back(d);
    }
    post(e);
}

// Leases, failures and measured speeds stay, since they describe the nodes and not the file.
void NodePool::forgetBytes() {
    std::lock_guard lock(mutex_);
    for (Node& n : nodes_)
        n.bytes = 0;
    systemBytes_ = 0;
}

void NodePool::end() {
    std::lock_guard lock(mutex_);
    if (!built_)
        return;
    // Measures over the whole span from first lease to last release, so parallel connections add
    // up, unlike the per-connection speed in release. A span of zero or less gives the byte count
    // instead of dividing.
    auto speedOf = [](int64_t bytes, Clock::time_point from, Clock::time_point to) {
        const double seconds = std::chrono::duration<double>(to - from).count();
        return seconds > 0 ? static_cast<int64_t>(static_cast<double>(bytes) / seconds) : bytes;
    };
    bindings::TaskCdnEvent e;
    e.kind = bindings::cdn_kind::summary.toString();
    std::string line = "node totals for " + host_ + ":";
    for (const Node& n : nodes_) {
        // A node that gave nothing (dropped at its first answer) has no total to show.
        if (!n.leased || n.bytes == 0)
            continue;
        bindings::CdnNodeDetail d = detailOf(n);
        d.leaseCount = 0;
        d.speed = speedOf(n.bytes, n.firstLease, n.lastRelease);
        e.nodes.push_back(d);
        line += " " + n.ip + " " + std::to_string(n.bytes) + " bytes at " +
                std::to_string(d.speed) + " B/s" + (n.kicked ? " (dropped)" : "") + ";";
        // Dropped nodes are not remembered, so a good figure from before the drop does not move
        // them to the front of a later pool.
        if (history_ && !n.kicked && n.bytes > 0)
            history_->rememberSpeed(host_, n.ip, d.speed);
    }
    if (systemLeased_) {
        bindings::CdnNodeDetail d;
        d.ip = bindings::kCdnSystemNode.toString();
        d.origin = QStringLiteral("sys");
        d.bytes = systemBytes_;
        d.speed = speedOf(systemBytes_, systemFirst_, systemLast_);
        e.nodes.push_back(d);
        line += " system address " + std::to_string(systemBytes_) + " bytes;";
    }
    post(e);
    log(line);
}

}  // namespace velmora::engine
