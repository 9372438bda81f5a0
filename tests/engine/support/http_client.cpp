/*
 * Talks HTTP/1.1 over a blocking socket, with poll() bounding each wait for input. Received bytes
 * gather in a buffer that outlives a single call: read() cuts one complete response off its front
 * and leaves the rest for the next call, so several responses can be read from one connection.
 * requestText() builds an ordinary request, and httpCall() sends one on a fresh connection and
 * reads the answer.
 */
#include "support/http_client.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace velmora::test {

using Clock = std::chrono::steady_clock;

// A failed connect leaves fd_ at -1; connected() then reports false, and send() and read() fail
// without touching a socket.
HttpConnection::HttpConnection(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(uint16_t(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0)
        fd_ = fd;
    else if (fd >= 0)
        ::close(fd);
}

HttpConnection::~HttpConnection() {
    if (fd_ >= 0)
        ::close(fd_);
}

// False may mean that part of the bytes went out already. An empty string succeeds on an open
// connection.
bool HttpConnection::send(const std::string& bytes) {
    size_t sent = 0;
    while (fd_ >= 0 && sent < bytes.size()) {
        const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += size_t(n);
    }
    return fd_ >= 0;
}

std::optional<HttpReply> HttpConnection::read(std::chrono::milliseconds timeout) {
    // One deadline covers the whole response, so a server that trickles bytes can't extend the
    // wait.
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        // The buffer is searched before the socket is polled, as an earlier read may have left a
        // full response. An incomplete one is parsed again from the start after more bytes arrive.
        const size_t headEnd = buffer_.find("\r\n\r\n");
        if (headEnd != std::string::npos) {
            HttpReply reply;
            const std::string head = buffer_.substr(0, headEnd);
            // In "HTTP/1.1 200 OK" the code starts at index 9, after the eight characters of the
            // version and a space.
            reply.status = std::atoi(head.substr(9, 3).c_str());
            size_t length = 0;
            size_t pos = head.find("\r\n");
            while (pos != std::string::npos) {
                const size_t next = head.find("\r\n", pos + 2);
                // For the last header next is npos, and the oversized count makes substr() stop at
                // the end of the head.
                const std::string line = head.substr(pos + 2, next - pos - 2);
                const size_t colon = line.find(':');
                if (colon != std::string::npos) {
                    std::string name = line.substr(0, colon);
                    std::transform(name.begin(), name.end(), name.begin(),
                                   [](unsigned char c) { return char(std::tolower(c)); });
                    std::string value = line.substr(colon + 1);
                    while (!value.empty() && value.front() == ' ')
                        value.erase(0, 1);
                    if (name == "content-length")
                        length = std::stoul(value);
                    // A repeated header keeps its last value. Without a Content-Length the body
                    // counts as empty, and whatever follows the head stays in the buffer.
                    reply.headers[name] = value;
                }
                pos = next;
            }
            // The 4 is the blank line's "\r\n\r\n". With the head ending at 60 and a length of 5,
            // 69 bytes are needed; any beyond those belong to the next response.
            if (buffer_.size() >= headEnd + 4 + length) {
                reply.body = buffer_.substr(headEnd + 4, length);
                buffer_.erase(0, headEnd + 4 + length);
                return reply;
            }
        }
        // Rounded up, so that a remaining 0.4 ms polls for 1 ms instead of counting as expired.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (fd_ < 0 || left.count() <= 0)
            return std::nullopt;
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, int(left.count())) <= 0)
            return std::nullopt;
        char chunk[65536];
        const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
        if (n <= 0)
            return std::nullopt;
        buffer_.append(chunk, size_t(n));
    }
}

// Data that arrives meanwhile doesn't count as a close; it goes to the buffer, where read() can
// still find it. A connection that was never made counts as closed.
bool HttpConnection::closedWithin(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (fd_ >= 0) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return false;
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, int(left.count())) <= 0)
            return false;
        char chunk[4096];
        const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
        // A reset counts too: TCP stacks commonly send one when a socket is closed with unread
        // input.
        if (n == 0 || (n < 0 && errno == ECONNRESET))
            return true;
        if (n < 0)
            return false;
        buffer_.append(chunk, size_t(n));
    }
    return true;
}

std::string requestText(int port, const std::string& method, const std::string& target,
                        const Headers& headers, const std::string& body) {
    std::string text = method + " " + target + " HTTP/1.1\r\n";
    // Only the exact spelling "Host" replaces the default; "host" would be sent in addition to it.
    const bool hostGiven = std::any_of(headers.begin(), headers.end(),
                                       [](const auto& h) { return h.first == "Host"; });
    if (!hostGiven)
        text += "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
    for (const auto& [k, v] : headers)
        text += k + ": " + v + "\r\n";
    // Added even when the caller's headers already hold a Content-Length. A POST without a body
    // gets 0, while a GET without one gets no such line.
    if (!body.empty() || method == "POST")
        text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    text += "\r\n" + body;
    return text;
}

// None covers a failed connect, a failed send and no complete response within read()'s default
// timeout. The connection closes on return.
std::optional<HttpReply> httpCall(int port, const std::string& method, const std::string& target,
                                  const Headers& headers, const std::string& body) {
    HttpConnection c(port);
    if (!c.connected() || !c.send(requestText(port, method, target, headers, body)))
        return std::nullopt;
    return c.read();
}

}  // namespace velmora::test
