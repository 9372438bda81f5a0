/*
 * Picks between a direct connection and the proxy. autoRoutePlan decides whether there is anything
 * to compare, raceRoutes fetches the same first bytes over both routes on the calling thread, and
 * sampleOf turns each request into a verdict and a speed. RouteMemory keeps one choice per host,
 * and its lookup answers only for the proxyId the choice was stored with, so a change of proxy
 * calls for a new race.
 */
#include "http/auto_route.h"

#include "http/conn_caps.h"
#include "store/config.h"

#include <QRegularExpression>
#include <QStringList>
#include <QUrl>

#include <algorithm>
#include <chrono>

namespace velmora::engine {

namespace {

constexpr const char* kRouteFile = "route_choices.json";

const char* routeName(Route route) {
    return route == Route::Proxy ? "proxy" : "direct";
}

// Enough of the file to tell the routes' speeds apart, and the longest a race may take.
constexpr curl_off_t kSampleBytes = 1024 * 1024;
constexpr auto kRaceLimit = std::chrono::milliseconds(2500);
// The proxy must be this much faster: direct spares the proxy and its operator.
constexpr double kProxyMargin = 1.25;

// One route's request. libcurl holds pointers to this object, to its error buffer and to its
// header list, so it must stay in place until the easy handle is cleaned up.
struct Runner {
    CURL* easy = nullptr;
    CurlHeaderList headers;
    char errbuf[CURL_ERROR_SIZE] = {};
    curl_off_t bytes = 0;
    bool done = false;
    CURLcode code = CURLE_OK;
    std::chrono::steady_clock::time_point endedAt{};

    static size_t onData(char*, size_t size, size_t count, void* user) {
        auto* self = static_cast<Runner*>(user);
        self->bytes += static_cast<curl_off_t>(size * count);
        // Enough: stopping here ends the request with a write error, which is no failure.
        return self->bytes >= kSampleBytes ? 0 : size * count;
    }
};

// Reads the response code from the easy handle, so it must run before raceRoutes cleans the
// handles up.
RouteSample sampleOf(Runner& r, std::chrono::steady_clock::time_point started,
                     std::chrono::steady_clock::time_point now) {
    RouteSample sample;
    long status = 0;
    curl_easy_getinfo(r.easy, CURLINFO_RESPONSE_CODE, &status);
    // Three outcomes count as a working connection: a complete answer, a write error after a
    // status arrived (onData had enough), and a request still running that has already brought
    // bytes. The last keeps a slow route usable at the deadline.
    const bool transportOk = r.code == CURLE_OK || (r.code == CURLE_WRITE_ERROR && status > 0) ||
                             (!r.done && r.bytes > 0);
    const auto end = r.done ? r.endedAt : now;
    // The time runs from the common start, so connecting counts against a route: 1 MiB in half a
    // second gives 2097152 bytes per second. The floor of a millisecond avoids a division by zero.
    const double seconds = std::max(1e-3, std::chrono::duration<double>(end - started).count());
    sample.bytesPerSecond = static_cast<double>(r.bytes) / seconds;
    // A 416 passes below as working: the server was reached and answered, and an empty file can
    // give that status to a byte range.
    if (!transportOk) {
        sample.failure = r.done ? curlErrorText(r.code, r.errbuf) : "no answer in time";
    } else if (status >= 400 && status != 416) {
        sample.failure = httpErrorText(status);
    } else {
        sample.works = true;
    }
    return sample;
}

}  // namespace

// Blocks until both requests end, the deadline passes or `stop` is seen. Without a multi handle
// the result is undecided, with direct as the winner.
RouteRace raceRoutes(const std::string& url, const ConnectionOptions& connection,
                     const ProxySetting& proxy, const std::atomic<bool>& stop) {
    using Clock = std::chrono::steady_clock;
    RouteRace race;
    CURLM* multi = curl_multi_init();
    if (!multi)
        return race;
    Runner runners[2];
    for (int i = 0; i < 2; ++i) {
        Runner& r = runners[i];
        r.easy = curl_easy_init();
        if (!r.easy)
            continue;
        ConnectionOptions options = connection;
        // Index 0 is the direct route and index 1 the proxy; the samples are read back in that
        // order.
        options.proxy = i == 0 ? ProxySetting{} : proxy;
        applyConnectionOptions(r.easy, options, r.headers);
        curl_easy_setopt(r.easy, CURLOPT_URL, url.c_str());
        curl_easy_setopt(r.easy, CURLOPT_ERRORBUFFER, r.errbuf);
        // Asks for bytes 0-1048575. A server that ignores ranges sends the whole file, and onData
        // then cuts it off.
        curl_easy_setopt(r.easy, CURLOPT_RANGE, ("0-" + std::to_string(kSampleBytes - 1)).c_str());
        curl_easy_setopt(r.easy, CURLOPT_WRITEFUNCTION, &Runner::onData);
        curl_easy_setopt(r.easy, CURLOPT_WRITEDATA, &r);
        curl_multi_add_handle(multi, r.easy);
    }
    const auto started = Clock::now();
    auto deadline = started + kRaceLimit;
    for (;;) {
        int running = 0;
        curl_multi_perform(multi, &running);
        int queued = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
            if (msg->msg != CURLMSG_DONE)
                continue;
            for (Runner& r : runners) {
                if (r.easy != msg->easy_handle)
                    continue;
                r.done = true;
                r.code = msg->data.result;
                r.endedAt = Clock::now();
                // A transfer that broke off or brought no bytes gives no time to measure against,
                // so the other route keeps its current deadline.
                if (r.bytes == 0 || (r.code != CURLE_OK && r.code != CURLE_WRITE_ERROR))
                    continue;
                // The other route has half as long again as this one took: slower than that, it
                // loses anyway.
                const auto took = r.endedAt - started;
                // Ended after 600 ms, the other route has until 900 ms; after 100 ms, the 250 ms
                // minimum gives it until 350 ms; after 2000 ms, the limit of 2500 ms stays.
                deadline =
                    std::min(deadline, r.endedAt + std::max<Clock::duration>(
                                                       took / 2, std::chrono::milliseconds(250)));
            }
        }
        const auto now = Clock::now();
        if (running == 0 || stop || now >= deadline)
            break;
        // Waits 50 ms at most, so `stop` and the deadline are noticed soon even when no data
        // arrives.
        curl_multi_poll(multi, nullptr, 0, 50, nullptr);
    }
    const auto now = Clock::now();
    race.direct = sampleOf(runners[0], started, now);
    race.proxy = sampleOf(runners[1], started, now);
    for (Runner& r : runners) {
        if (!r.easy)
            continue;
        curl_multi_remove_handle(multi, r.easy);
        curl_easy_cleanup(r.easy);
    }
    curl_multi_cleanup(multi);
    // A stopped race is never decided, since its samples were cut short.
    race.decided = !stop && (race.direct.works || race.proxy.works);
    // With direct at 4 MB/s the proxy must exceed 5 MB/s. When neither works, the winner stays
    // direct.
    if (race.proxy.works && (!race.direct.works ||
                             race.proxy.bytesPerSecond > race.direct.bytesPerSecond * kProxyMargin))
        race.winner = Route::Proxy;
    return race;
}

std::string routeLabel(Route route, RouteReason reason, const std::string& via) {
    std::string label = routeName(route);
    switch (reason) {
        case RouteReason::Sampled:
            label += ":sampled";
            break;
        case RouteReason::Pinned:
            label += ":pinned";
            break;
        case RouteReason::Cached:
            if (route == Route::Proxy)
                label += ":cached";
            break;
        case RouteReason::Failover:
            if (route == Route::Proxy)
                label += ":failover";
            break;
        case RouteReason::Plain:
            break;
    }
    // The suffix names the proxy the connections go through.
    return route == Route::Proxy ? label + via : label;
}

// Matches whole domain labels: "b.org" covers b.org and x.b.org but not ab.org.
bool hostBypassesProxy(const std::string& host, const std::string& noProxy) {
    const QString name = QString::fromStdString(host).toLower();
    if (name.isEmpty())
        return false;
    const QStringList entries = QString::fromStdString(noProxy).split(
        QRegularExpression(QStringLiteral("[,\\s]+")), Qt::SkipEmptyParts);
    for (QString entry : entries) {
        entry = entry.toLower();
        if (entry == u'*')
            return true;
        if (entry.startsWith(u'.'))
            entry.remove(0, 1);
        // An entry that was only a dot is empty by now and must not match a host name ending in
        // one.
        if (!entry.isEmpty() && (name == entry || name.endsWith(u'.' + entry)))
            return true;
    }
    return false;
}

std::optional<AutoRoutePlan> autoRoutePlan(const Config& config, const std::string& url) {
    if (config.text(QStringLiteral("proxy_mode")) != QLatin1StringView("auto"))
        return std::nullopt;
    const QUrl parsed(QString::fromStdString(url));
    const QString scheme = parsed.scheme().toLower();
    if (scheme != QLatin1StringView("http") && scheme != QLatin1StringView("https"))
        return std::nullopt;
    AutoRoutePlan plan;
    // A system proxy takes precedence even when its setting turns out to be direct: the manual
    // proxy is not tried then, and there is no plan.
    if (const auto system = systemProxyFromEnvironment()) {
        plan.proxy = systemProxySetting(*system);
        plan.via = ":system";
    } else {
        plan.proxy = manualProxySetting(config);
        plan.via = ":manual";
    }
    if (plan.proxy.kind == ProxySetting::Kind::Direct)
        return std::nullopt;
    // The kind is part of the identity, so the same address as system and as manual proxy has
    // separate choices.
    plan.proxyId = plan.via.substr(1) + " " + plan.proxy.url;
    plan.pinned = hostBypassesProxy(parsed.host().toStdString(), plan.proxy.noProxy);
    return plan;
}

RouteMemory::RouteMemory(std::string dataDir) : file_(std::move(dataDir), kRouteFile) {}

// Replaces what is in memory, so a missing or unusable file leaves no choices. Malformed entries
// are skipped one by one; expired ones are loaded, and lookup ignores them.
void RouteMemory::load() {
    choices_.clear();
    const StateFile::Loaded loaded = file_.load();
    if (!loaded.json)
        return;
    const auto hosts = loaded.json->find("hosts");
    if (hosts == loaded.json->end() || !hosts->is_object())
        return;
    for (const auto& [host, entry] : hosts->items()) {
        if (!entry.is_object())
            continue;
        const QString route = jsonString(entry, "route");
        if (route != QLatin1StringView("direct") && route != QLatin1StringView("proxy"))
            continue;
        choices_[QString::fromStdString(host)] = {
            route == QLatin1StringView("proxy") ? Route::Proxy : Route::Direct,
            jsonString(entry, "proxy").toStdString(), jsonWhole(entry, "at")};
    }
}

// A choice stored at 1000 holds from 1000 to 87399. A time before it was stored means the clock
// was set back, and its age can't be trusted.
std::optional<Route> RouteMemory::lookup(const QString& host, const std::string& proxyId,
                                         qint64 nowSecs) const {
    const auto it = choices_.find(host.toLower());
    if (it == choices_.end() || it->second.proxyId != proxyId ||
        nowSecs - it->second.at >= kConnCapLifetimeSecs || nowSecs < it->second.at)
        return std::nullopt;
    return it->second.route;
}

// Overwrites the host's earlier choice, also one made for another proxy, and writes the file on
// each call.
void RouteMemory::remember(const QString& host, const std::string& proxyId, Route route,
                           qint64 nowSecs) {
    choices_[host.toLower()] = {route, proxyId, nowSecs};
    // Expired choices go when the file is written anyway.
    std::erase_if(choices_, [nowSecs](const auto& entry) {
        return nowSecs - entry.second.at >= kConnCapLifetimeSecs;
    });
    save();
}

void RouteMemory::clear() {
    if (choices_.empty())
        return;
    choices_.clear();
    save();
}

void RouteMemory::save() const {
    Json hosts = Json::object();
    for (const auto& [host, choice] : choices_) {
        hosts[host.toStdString()] = {
            {"route", routeName(choice.route)}, {"proxy", choice.proxyId}, {"at", choice.at}};
    }
    file_.save(Json{{"hosts", hosts}});
}

}  // namespace velmora::engine
