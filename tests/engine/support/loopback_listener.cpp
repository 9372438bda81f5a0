/*
 * Opens loopback TCP sockets and gives each accepted connection a thread. start() opens the socket
 * before it launches acceptLoop(), which records descriptors and threads under mutex_. stop()
 * joins the accept thread first, so the lists no longer grow when it shuts down and joins the
 * connections.
 */
#include "loopback_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

namespace velmora::test {

int listenOnLoopback(int* port, int backlog, uint32_t address) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    // Lets a fixed port be bound again while old connections on it are still in TIME_WAIT.
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(address);
    addr.sin_port = htons(static_cast<uint16_t>(std::max(0, *port)));
    socklen_t len = sizeof addr;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(fd, backlog) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        ::close(fd);
        return -1;
    }
    *port = ntohs(addr.sin_port);
    return fd;
}

bool LoopbackListener::start(std::function<void(int fd)> serve, int backlog, int port,
                             uint32_t address) {
    serve_ = std::move(serve);
    port_ = port;
    listenFd_ = listenOnLoopback(&port_, backlog, address);
    if (listenFd_ < 0)
        return false;
    acceptThread_ = std::thread([this] { acceptLoop(); });
    return true;
}

void LoopbackListener::stop() {
    stopping_ = true;
    // On Linux the shutdown wakes a thread blocked in accept4(); closing alone would not.
    if (listenFd_ >= 0) {
        ::shutdown(listenFd_, SHUT_RDWR);
        ::close(listenFd_);
    }
    if (acceptThread_.joinable())
        acceptThread_.join();
    listenFd_ = -1;
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(mutex_);
        for (int fd : connectionFds_)
            ::shutdown(fd, SHUT_RDWR);
        // Moved out under the lock but joined without it, because a finishing connection needs
        // mutex_ to remove its descriptor.
        threads.swap(connections_);
    }
    for (std::thread& t : threads)
        t.join();
}

void LoopbackListener::acceptLoop() {
    while (!stopping_) {
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (stopping_)
                return;
            continue;
        }
        std::lock_guard lock(mutex_);
        connectionFds_.push_back(fd);
        connections_.emplace_back([this, fd] {
            serve_(fd);
            {
                std::lock_guard lock(mutex_);
                // Removed before the close, or stop() could shut down an unrelated descriptor that
                // had been given the same number.
                std::erase(connectionFds_, fd);
            }
            ::close(fd);
        });
    }
}

int freeLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

}  // namespace velmora::test
