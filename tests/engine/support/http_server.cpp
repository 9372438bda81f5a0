/*
 * Answers HTTP/1.1 requests from a table of resources, each of which carries its own faults and
 * pace. The listener runs serve() on one thread per connection; serve() cuts requests out of the
 * byte stream, logs them and passes each to respond(), which picks the resource, settles status
 * and range, and streams the body. Connection threads share the maps and the log under mutex_, the
 * counters are atomics, and the common rate limit has a lock of its own. Resources can be added
 * while requests are being served.
 */
#include "http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <random>
#include <sstream>

namespace velmora::test {

namespace {

// Loops because send() may take only part of the data. MSG_NOSIGNAL turns a client that has gone
// away into an error return instead of a SIGPIPE that would end the test process.
bool sendAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Takes unsigned char because tolower() is undefined for negative char values.
std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

}  // namespace

// Skips the request line, then returns the first header whose lower-cased name equals `name`. A
// missing header and an empty one both give "".
std::string TestHttpServer::headerValue(const std::string& request, const std::string& name) {
    std::istringstream in(request);
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const auto colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        if (lower(line.substr(0, colon)) == name) {
            std::string value = line.substr(colon + 1);
            // For a value of spaces only, the search gives npos and erase() clears the whole
            // string.
            value.erase(0, value.find_first_not_of(' '));
            return value;
        }
    }
    return {};
}

TestHttpServer::TestHttpServer(int port, uint32_t address)
    : address_(std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 0xff) + "." +
               std::to_string((address >> 8) & 0xff) + "." + std::to_string(address & 0xff)) {
    listener_.start([this](int fd) { serve(fd); }, 64, port, address);
}

TestHttpServer::~TestHttpServer() {
    // Set before the listener stops, so that the loops in serve() and respond() end at their next
    // check while stop() wakes blocked reads and joins the threads.
    stopping_ = true;
    listener_.stop();
}

// Replacing a resource starts its cut count again; the count behind failEvery runs on.
void TestHttpServer::add(const std::string& path, Resource resource) {
    std::lock_guard lock(mutex_);
    resources_[path] = std::move(resource);
    cuts_[path] = 0;
}

void TestHttpServer::addFile(const std::string& path, std::string content, bool ranges) {
    Resource r;
    r.content = std::make_shared<const std::string>(std::move(content));
    r.ranges = ranges;
    add(path, std::move(r));
}

void TestHttpServer::addRedirect(const std::string& path, const std::string& target) {
    Resource r;
    r.status = 302;
    r.location = target;
    add(path, std::move(r));
}

void TestHttpServer::addStatus(const std::string& path, int status) {
    Resource r;
    r.status = status;
    add(path, std::move(r));
}

std::string TestHttpServer::url(const std::string& path) const {
    return "http://" + address_ + ":" + std::to_string(listener_.port()) + path;
}

std::vector<TestHttpServer::Received> TestHttpServer::received() const {
    std::lock_guard lock(mutex_);
    return received_;
}

void TestHttpServer::resetCounters() {
    // A response under way keeps the old epoch, so its later chunks stay out of served_. The
    // refusal count and the request log are not reset.
    ++epoch_;
    served_ = 0;
    requests_ = 0;
    rangeRequests_ = 0;
}

// The generator's sequence is fixed by the C++ standard, so a seed gives the same numbers on every
// run. The last copy is shortened to fit: size 10 is filled with 4, 4 and 2 bytes.
std::string TestHttpServer::randomContent(size_t size, uint32_t seed) {
    std::mt19937 gen(seed);
    std::string out(size, '\0');
    for (size_t i = 0; i < size; i += 4) {
        const uint32_t v = gen();
        std::memcpy(out.data() + i, &v, std::min<size_t>(4, size - i));
    }
    return out;
}

void TestHttpServer::serve(int fd) {
    // Head and body go out in separate sends; without this option a small second one could wait
    // for the client's acknowledgement.
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::string buffer;
    char chunk[8192];
    bool keepAlive = true;
    while (keepAlive && !stopping_) {
        // One recv() may bring half a head or several requests, so bytes collect here until a
        // blank line ends a head.
        const auto end = buffer.find("\r\n\r\n");
        if (end == std::string::npos) {
            const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0)
                break;
            buffer.append(chunk, static_cast<size_t>(n));
            continue;
        }
        const std::string request = buffer.substr(0, end + 4);
        // What follows the head stays in the buffer: this request's body, or the next request.
        buffer.erase(0, end + 4);
        const std::string lengthText = headerValue(request, "content-length");
        const size_t length = lengthText.empty() ? 0 : std::stoul(lengthText);
        while (buffer.size() < length) {
            const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0)
                break;
            buffer.append(chunk, static_cast<size_t>(n));
        }
        // A client that closes early leaves fewer bytes than it announced; the log then gets the
        // shorter body.
        std::string body = buffer.substr(0, std::min(length, buffer.size()));
        buffer.erase(0, body.size());
        {
            std::istringstream first(request);
            Received r;
            first >> r.method >> r.target;
            r.head = request;
            r.body = std::move(body);
            // Logged before the answer goes out, so a client that has its response finds the
            // request in received().
            std::lock_guard lock(mutex_);
            received_.push_back(std::move(r));
        }
        if (!respond(fd, request, keepAlive))
            break;
    }
}

// Returns false when the connection has to end. The resource is chosen first, then authorization,
// status, connection limit and range are checked in that order, and each can answer without a
// body.
bool TestHttpServer::respond(int fd, const std::string& request, bool& keepAlive) {
    ++requests_;
    const int epoch = epoch_;
    std::istringstream first(request);
    std::string method;
    std::string target;
    first >> method >> target;
    keepAlive = lower(headerValue(request, "connection")) != "close";

    Resource resource;
    bool cut = false;
    {
        std::lock_guard lock(mutex_);
        auto it = resources_.find(target);
        // A resource without a query answers every query (a tracker's announce, for one).
        if (it == resources_.end() && target.find('?') != std::string::npos)
            it = resources_.find(target.substr(0, target.find('?')));
        if (it == resources_.end()) {
            resource.status = 404;
        } else {
            // A copy, so the body is sent without the lock and a later add() does not disturb it;
            // the shared pointer keeps the content alive.
            resource = it->second;
            // With failEvery 3, requests 1 and 2 pass and the third gets 500.
            if (resource.failEvery > 0 && ++hits_[target] % resource.failEvery == 0)
                resource.status = 500;
            // With dropTimes 2, the counts 0 and 1 are cut and from 2 on the response is whole.
            // The count goes up here, before authorization or method are looked at.
            if (resource.dropAfter >= 0 &&
                (resource.dropTimes < 0 || cuts_[target] < resource.dropTimes)) {
                cut = true;
                ++cuts_[target];
            }
        }
    }
    if (!resource.authorization.empty() &&
        headerValue(request, "authorization") != resource.authorization) {
        const std::string head =
            "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"test\"\r\n"
            "Content-Length: 0\r\n\r\n";
        return sendAll(fd, head.data(), head.size());
    }
    // The zero Content-Length tells the client where the answer ends, so the connection can serve
    // further requests.
    if (resource.status != 200) {
        std::string head = "HTTP/1.1 " + std::to_string(resource.status) +
                           (resource.status == 302 ? " Found" : " Error") + "\r\n";
        if (!resource.location.empty())
            head += "Location: " + resource.location + "\r\n";
        head += "Content-Length: 0\r\n\r\n";
        return sendAll(fd, head.data(), head.size());
    }

    if (resource.maxConnections > 0) {
        std::lock_guard lock(mutex_);
        // Test and increment share one lock, or two threads could both take the last slot.
        if (active_[target] >= resource.maxConnections) {
            ++refusals_;
            const std::string head =
                "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\n\r\n";
            return sendAll(fd, head.data(), head.size());
        }
        ++active_[target];
    }
    // Gives the slot back on every return below, be it a 416, a HEAD or a failed send. Without a
    // limit nothing was counted, so nothing is taken off.
    struct ActiveGuard {
        TestHttpServer* server;
        std::string target;
        bool counted;
        ~ActiveGuard() {
            if (!counted)
                return;
            std::lock_guard lock(server->mutex_);
            --server->active_[target];
        }
    } activeGuard{this, target, resource.maxConnections > 0};

    // Content in memory wins over a file; for a file the size is the one the resource states, not
    // one measured here.
    const int64_t size =
        resource.content ? static_cast<int64_t>(resource.content->size()) : resource.diskSize;
    int64_t from = 0;
    int64_t to = size - 1;
    bool partial = false;
    const std::string range = headerValue(request, "range");
    const std::string ifRange = headerValue(request, "if-range");
    // A range counts only without If-Range, with a matching ETag, or when the resource ignores
    // If-Range; otherwise the whole body goes out with 200.
    if (resource.ranges && range.rfind("bytes=", 0) == 0 &&
        (ifRange.empty() || ifRange == resource.etag || !resource.honourIfRange)) {
        ++rangeRequests_;
        const std::string spec = range.substr(6);
        const auto dash = spec.find('-');
        from = std::stoll(spec.substr(0, dash));
        const std::string last = spec.substr(dash + 1);
        // Of 1000 bytes, "bytes=100-" gives 100 to 999, and "bytes=900-2000" is clamped to 900 to
        // 999.
        to = last.empty() ? size - 1 : std::min<int64_t>(std::stoll(last), size - 1);
        if (from >= size) {
            const std::string head =
                "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */" +
                std::to_string(size) + "\r\nContent-Length: 0\r\n\r\n";
            return sendAll(fd, head.data(), head.size());
        }
        partial = true;
        if (from == resource.slowFrom)
            resource.bytesPerSecond = resource.slowBytesPerSecond;
    }
    // Both ends are inclusive: 100 to 199 is 100 bytes. An empty body has `to` at -1 and so length
    // 0.
    const int64_t length = to - from + 1;
    std::string head = partial ? "HTTP/1.1 206 Partial Content\r\n" : "HTTP/1.1 200 OK\r\n";
    head += "Content-Type: " + resource.contentType + "\r\n";
    head += "Content-Length: " + std::to_string(length) + "\r\n";
    if (partial) {
        head += "Content-Range: bytes " + std::to_string(from) + "-" + std::to_string(to) + "/" +
                std::to_string(size) + "\r\n";
    }
    if (resource.ranges)
        head += "Accept-Ranges: bytes\r\nETag: " + resource.etag + "\r\n";
    if (!resource.lastModified.empty())
        head += "Last-Modified: " + resource.lastModified + "\r\n";
    if (!resource.contentDisposition.empty()) {
        head += "Content-Disposition: " + resource.contentDisposition + "\r\n";
    }
    head += "\r\n";
    if (!sendAll(fd, head.data(), head.size()))
        return false;
    if (method == "HEAD")
        return true;

    // The head has already promised the full length, so a lower limit reaches the client as a body
    // that breaks off.
    int64_t limit = length;
    if (cut)
        limit = std::min(limit, resource.dropAfter);
    int diskFd = -1;
    if (!resource.content)
        diskFd = ::open(resource.diskPath.c_str(), O_RDONLY | O_CLOEXEC);
    const auto started = std::chrono::steady_clock::now();
    int64_t sent = 0;
    // About a twentieth of a second's bytes per chunk, so the flow is even: 100000 a second goes
    // out in chunks of 5000. Unthrottled responses use 1 MiB.
    int64_t step = resource.bytesPerSecond > 0
                       ? std::max<int64_t>(1024, resource.bytesPerSecond / 20)
                       : int64_t(1) << 20;
    if (const int64_t rate = totalRate_; rate > 0)
        step = std::min(step, std::max<int64_t>(1024, rate / 50));
    bool ok = true;
    while (sent < limit && !stopping_) {
        const int64_t n = std::min(step, limit - sent);
        if (resource.content) {
            ok = sendAll(fd, resource.content->data() + from + sent, static_cast<size_t>(n));
        } else {
            // sendfile() moves `offset` on itself and may send less than asked. A result of 0
            // means the file ended before the stated size, which fails the response.
            off_t offset = from + sent;
            int64_t left = n;
            while (ok && left > 0) {
                const ssize_t w = ::sendfile(fd, diskFd, &offset, static_cast<size_t>(left));
                if (w < 0 && errno == EINTR)
                    continue;
                ok = w > 0;
                left -= w;
            }
        }
        if (!ok)
            break;
        sent += n;
        if (epoch == epoch_)
            served_ += n;
        if (const int64_t rate = totalRate_; rate > 0) {
            std::chrono::steady_clock::time_point due;
            {
                std::lock_guard lock(paceMutex_);
                const auto now = std::chrono::steady_clock::now();
                // Each chunk books its time on a clock all responses share: 20000 bytes at 1000000
                // a second take 20 ms. Starting from now at the earliest keeps idle time from
                // being saved up for a burst.
                paceNext_ =
                    std::max(paceNext_, now) + std::chrono::microseconds(n * 1000000 / rate);
                due = paceNext_;
            }
            // Sleeps after the lock is released, so other responses can book their chunks
            // meanwhile.
            std::this_thread::sleep_until(due);
        }
        if (resource.bytesPerSecond > 0) {
            // Measured from the start of the response, so one late wake-up does not add to the
            // next: 50000 bytes at 100000 a second are due after 500 ms.
            const auto due =
                started + std::chrono::microseconds(sent * 1000000 / resource.bytesPerSecond);
            std::this_thread::sleep_until(due);
        }
    }
    if (diskFd >= 0)
        ::close(diskFd);
    // Only closing can end a body shorter than announced. A cut response closes even if dropAfter
    // lay beyond its end.
    if (cut || !ok) {
        keepAlive = false;
        return false;
    }
    return true;
}

}  // namespace velmora::test
