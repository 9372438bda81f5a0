// A small HTTP/1.1 server on 127.0.0.1 for the engine's tests and benchmark: files from memory
// or from disk, with or without byte ranges, throttled, redirected, failing or cut off mid-body.
#pragma once

#include "loopback_listener.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace velmora::test {

class TestHttpServer {
public:
    struct Resource {
        std::shared_ptr<const std::string> content;  // served from memory, or
        std::string diskPath;                        // from a file (sendfile)
        int64_t diskSize = 0;
        bool ranges = true;
        int64_t bytesPerSecond = 0;  // per response; 0 = as fast as possible
        int64_t dropAfter = -1;      // close the connection after this many body bytes
        int dropTimes = -1;          // how many responses are cut (-1: all)
        int status = 200;            // anything else is answered with an empty body
        std::string location;        // a redirect target (status 302)
        std::string etag = "\"v1\"";
        std::string lastModified;  // sent when set
        int maxConnections = 0;    // more responses at once are refused with 503; 0: no limit
        std::string contentDisposition;
        std::string contentType = "application/octet-stream";
        // When set, a request without exactly this Authorization value is challenged (401).
        std::string authorization;
        bool honourIfRange = true;  // false: a range is served whatever If-Range names
        int failEvery = 0;          // every n-th request of this path is answered 500; 0: none
        // A range that starts at this offset is served at slowBytesPerSecond (a slow connection).
        int64_t slowFrom = -1;
        int64_t slowBytesPerSecond = 0;
    };

    // On `port`, or on a free one for 0; on 127.0.0.1 or another loopback address (host order).
    explicit TestHttpServer(int port = 0, uint32_t address = 0x7f000001);
    ~TestHttpServer();

    void add(const std::string& path, Resource resource);
    // Shorthands.
    void addFile(const std::string& path, std::string content, bool ranges = true);
    void addRedirect(const std::string& path, const std::string& target);
    void addStatus(const std::string& path, int status);

    std::string url(const std::string& path) const;
    int port() const { return listener_.port(); }
    bool listening() const { return listener_.listening(); }

    // All responses together get at most this many body bytes a second, as a server behind a
    // per-address limit; 0: no such limit.
    void setTotalBytesPerSecond(int64_t rate) { totalRate_ = rate; }

    // Body bytes of the responses that began after the last reset.
    int64_t bodyBytesServed() const { return served_; }

    struct Received {
        std::string method;
        std::string target;
        std::string head;  // request line and headers
        std::string body;
    };
    std::vector<Received> received() const;
    // A header of a request head; `name` in lower case.
    static std::string headerValue(const std::string& head, const std::string& name);
    int requests() const { return requests_; }
    // Responses refused for maxConnections.
    int refusals() const { return refusals_; }
    int rangeRequests() const { return rangeRequests_; }
    void resetCounters();

    // Deterministic pseudo-random content.
    static std::string randomContent(size_t size, uint32_t seed = 1);

private:
    void serve(int fd);
    bool respond(int fd, const std::string& request, bool& keepAlive);

    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    std::map<std::string, Resource> resources_;
    std::map<std::string, int> cuts_;
    std::map<std::string, int> hits_;  // requests by path, for failEvery
    std::vector<Received> received_;
    std::atomic<int64_t> served_{0};
    std::atomic<int> epoch_{0};  // responses begun before a counter reset do not count
    std::atomic<int> requests_{0};
    std::atomic<int> refusals_{0};
    std::map<std::string, int> active_;  // responses under way, by target
    std::atomic<int> rangeRequests_{0};
    std::atomic<int64_t> totalRate_{0};
    std::mutex paceMutex_;
    std::chrono::steady_clock::time_point paceNext_{};  // when the shared limit has room again
    std::string address_;
    LoopbackListener listener_;  // last: stopped first
};

}  // namespace velmora::test
