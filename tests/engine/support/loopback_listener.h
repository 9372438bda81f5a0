// What the engine tests' servers share: a TCP listener on a free 127.0.0.1 port that serves each
// accepted connection on a thread of its own, and on stop shuts the open connections down and
// joins them.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace velmora::test {

// A listening socket on 127.0.0.1 (or another local IPv4 address, in host order), or -1: on
// `*port` when it is above 0, else on a port the system picks; `*port` gets the port.
int listenOnLoopback(int* port, int backlog, uint32_t address = 0x7f000001);
// A 127.0.0.1 port that was free a moment ago, for a server that binds it itself.
int freeLoopbackPort();

class LoopbackListener {
public:
    LoopbackListener() = default;
    ~LoopbackListener() { stop(); }
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    // Listens (on `port`, or a free one for 0; on 127.0.0.1 or another local IPv4 address) and
    // accepts until stopped; `serve` runs on the connection's own thread, which closes the
    // connection when it returns. False when the port could not be opened.
    bool start(std::function<void(int fd)> serve, int backlog = 64, int port = 0,
               uint32_t address = 0x7f000001);
    // Stops accepting, shuts every open connection down and waits for their threads. Owners call
    // it before anything their `serve` uses goes away.
    void stop();

    bool listening() const { return listenFd_ >= 0; }
    int port() const { return port_; }

private:
    void acceptLoop();

    std::function<void(int fd)> serve_;
    int listenFd_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread acceptThread_;
    std::mutex mutex_;
    std::vector<std::thread> connections_;
    std::vector<int> connectionFds_;
};

}  // namespace velmora::test
