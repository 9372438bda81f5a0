// The engine's one TCP port, `local_server_port`: the pairing link and the local HTTP API share
// it, told apart by the first byte (a TLS handshake opens with 0x16; anything else is HTTP).
// One thread accepts, sniffs and serves the HTTP connections without blocking; TLS connections
// are handed to the link. Every connection goes through one admission policy: a deadline to its
// first request, caps on waiting connections (the oldest goes first) and on requests in service.
#pragma once

#include "server/admission.h"
#include "server/http_message.h"

#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace velmora::engine {

struct HttpPeer {
    std::string address;
    bool loopback = true;
};

class LocalPort {
public:
    // Sends the answer to one request; callable from any thread, once. After the port closed it
    // does nothing.
    using Reply = std::function<void(HttpResponse)>;

    struct Hooks {
        // A connection that opened with a TLS handshake; the callee owns the descriptor. Null:
        // such connections are closed.
        std::function<void(int fd, const QString& address)> tls;
        // Whether HTTP connections are served at all (the server switch); null: never.
        std::function<bool()> httpOpen;
        // One complete request, on the port's thread: quick, the work goes elsewhere.
        std::function<void(HttpRequest request, const HttpPeer& peer, Reply reply)> request;
    };

    static AdmissionLimits defaultLimits();

    explicit LocalPort(Hooks hooks, AdmissionLimits limits = defaultLimits());
    ~LocalPort();
    LocalPort(const LocalPort&) = delete;
    LocalPort& operator=(const LocalPort&) = delete;

    // Closes what is open, then listens on 127.0.0.1 (every address with `lan`) at `port`.
    // Returns 0 or the errno of the failure (EADDRINUSE when the port is taken).
    int open(bool lan, int port);
    void close();
    // HTTP connections are closed at once when the switch goes off (the link's are not).
    void httpSwitched();

    int port() const { return port_; }
    QString host() const;
    bool isOpen() const { return port_ != 0; }

private:
    struct Connection;
    struct Mailbox;
    class Loop;

    Hooks hooks_;
    AdmissionLimits limits_;
    std::unique_ptr<Loop> loop_;
    std::thread thread_;
    std::atomic<int> port_{0};
    std::atomic<bool> lan_{false};
};

}  // namespace velmora::engine
