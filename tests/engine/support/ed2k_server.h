// A tiny eD2k server for tests: it logs clients in with the address they come from as their id,
// keeps the files they offer and answers source requests; the part of the server protocol two
// clients need to find each other, on an address of this computer.
#pragma once

#include "loopback_listener.h"

#include <QByteArray>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>

namespace velmora::test {

class Ed2kTestServer {
public:
    Ed2kTestServer() = default;
    ~Ed2kTestServer() { stop(); }
    Ed2kTestServer(const Ed2kTestServer&) = delete;
    Ed2kTestServer& operator=(const Ed2kTestServer&) = delete;

    // `address`: the local IPv4 address to listen on, in host order.
    bool start(uint32_t address);
    void stop() { listener_.stop(); }
    int port() const { return listener_.port(); }

    // Waits until a logged-in client offered the file of `hash` (32 hex digits).
    bool waitForOffer(const QByteArray& hash, std::chrono::milliseconds timeout);
    // Waits for a client that listens on `port` to be logged in.
    bool waitForLogin(uint16_t port, std::chrono::milliseconds timeout);
    // Takes the file of `hash` as offered by the logged-in client of `port`, as if it had sent
    // the offer: the daemon sends its own only a minute after it logged in.
    bool addOffer(const QByteArray& hash, uint16_t port);
    int logins() const;
    // What the server heard and answered, one line each, for a failure's message.
    std::string trace() const;

private:
    // A source as the clients know it: the client's id (its address) and its port.
    using Source = std::pair<uint32_t, uint16_t>;

    void serve(int fd);
    // Adds a line to the trace, with the seconds since the start; under the lock.
    void note(const std::string& line);

    LoopbackListener listener_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::map<QByteArray, std::set<Source>> files_;
    std::set<Source> loggedIn_;
    int logins_ = 0;
    std::string trace_;
    std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
};

}  // namespace velmora::test
