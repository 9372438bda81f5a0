// The automatic route of proxy mode "auto": per host, direct or through the proxy the settings
// name (the system proxy when one is set, else the manual one). A transfer races the two on the
// file's first bytes, keeps the faster one that works and falls over to the other when its route
// fails; the choice is remembered per host for as long as a learnt connection cap.
#pragma once

#include "http/curl_util.h"
#include "store/state_file.h"

#include <QString>

#include <atomic>
#include <map>
#include <optional>
#include <string>

namespace velmora::engine {

class Config;

enum class Route { Direct, Proxy };

// How a transfer took its route; with the proxy's kind, the label the client shows.
enum class RouteReason { Plain, Sampled, Pinned, Cached, Failover };
// "direct", "direct:sampled", "direct:pinned", "proxy:cached", "proxy:sampled", "proxy:failover";
// a direct route that is remembered or came back after the proxy failed is plain "direct".
// A proxy label ends in `via` (":system" or ":manual").
std::string routeLabel(Route route, RouteReason reason, const std::string& via);

// What a transfer of a task that follows the global settings needs to route itself.
struct AutoRoutePlan {
    ProxySetting proxy;   // the proxy compared with direct
    std::string via;      // ":system" or ":manual"
    std::string proxyId;  // the proxy without its credentials: a choice holds for it alone
    bool pinned = false;  // the host is on the proxy's bypass list: direct, no sampling
    std::optional<Route> remembered;
};

// The plan for `url` in proxy mode "auto", or none: another mode, or no proxy to compare with
// (then the transfer goes direct).
std::optional<AutoRoutePlan> autoRoutePlan(const Config& config, const std::string& url);

// True when `host` is on a bypass list ("a.com, .b.org, *"), as libcurl reads one.
bool hostBypassesProxy(const std::string& host, const std::string& noProxy);

// How the file's first bytes came over one route.
struct RouteSample {
    bool works = false;
    double bytesPerSecond = 0;
    std::string failure;  // why it does not work
};

struct RouteRace {
    RouteSample direct;
    RouteSample proxy;
    Route winner = Route::Direct;
    bool decided = false;  // at least one route works: the choice is worth remembering
};

// Fetches the start of `url` over both routes at once, for a second or two at most; the proxy
// wins only when it works and direct does not, or when it is clearly faster. Returns early when
// `stop` becomes true.
RouteRace raceRoutes(const std::string& url, const ConnectionOptions& connection,
                     const ProxySetting& proxy, const std::atomic<bool>& stop);

// Engine thread only. Kept in the state file "route_choices.json".
class RouteMemory {
public:
    explicit RouteMemory(std::string dataDir);

    void load();
    std::optional<Route> lookup(const QString& host, const std::string& proxyId,
                                qint64 nowSecs) const;
    void remember(const QString& host, const std::string& proxyId, Route route, qint64 nowSecs);
    // Forgotten with the learnt connection caps.
    void clear();

private:
    struct Choice {
        Route route;
        std::string proxyId;
        qint64 at;
    };
    void save() const;

    StateFile file_;
    std::map<QString, Choice> choices_;
};

}  // namespace velmora::engine
