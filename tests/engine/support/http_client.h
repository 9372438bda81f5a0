// A plain HTTP/1.1 client over a socket of its own, for the local server's tests: whatever the
// test writes goes out as written (a foreign Host, a slow head, a huge Content-Length), and one
// response is read back by its Content-Length.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velmora::test {

struct HttpReply {
    int status = 0;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
};

class HttpConnection {
public:
    explicit HttpConnection(int port);
    ~HttpConnection();
    HttpConnection(const HttpConnection&) = delete;
    HttpConnection& operator=(const HttpConnection&) = delete;

    bool connected() const { return fd_ >= 0; }
    bool send(const std::string& bytes);
    // The next response, or none when the connection ended or nothing came in time.
    std::optional<HttpReply> read(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Whether the server closed the connection (without a response) within `timeout`.
    bool closedWithin(std::chrono::milliseconds timeout);

private:
    int fd_ = -1;
    std::string buffer_;
};

using Headers = std::vector<std::pair<std::string, std::string>>;

// A request with Host 127.0.0.1:port (unless `headers` names one) on a new connection.
std::string requestText(int port, const std::string& method, const std::string& target,
                        const Headers& headers = {}, const std::string& body = {});
std::optional<HttpReply> httpCall(int port, const std::string& method, const std::string& target,
                                  const Headers& headers = {}, const std::string& body = {});

}  // namespace velmora::test
