// HTTP/1.1 requests as the local server reads them and the answers it writes. The parser is
// incremental and strict where leniency would let a request mean two things: one
// Content-Length, no chunked bodies, no folded headers, limits on the head and the body.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora::engine {

struct HttpRequest {
    std::string method;
    std::string target;  // as sent
    std::string path;    // percent-decoded, without the query
    std::string query;   // raw, without "?"
    int minorVersion = 1;
    std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
    std::string body;

    // The first header of that (lower-case) name.
    const std::string* header(std::string_view name) const;
    bool keepAlive() const;
};

class HttpRequestParser {
public:
    struct Limits {
        size_t maxHead = 16 * 1024;
        size_t maxBody = 1024 * 1024;
    };
    enum class State { incomplete, complete, failed };

    HttpRequestParser() = default;
    explicit HttpRequestParser(Limits limits) : limits_(limits) {}

    // Takes more received bytes. Once complete or failed, further bytes are kept for later.
    State feed(std::string_view bytes);
    State state() const { return state_; }
    // When failed: the status to answer with (400, 411, 413, 431, 505).
    int failure() const { return failure_; }
    // The complete request; the parser then reads the bytes after it as the next request.
    HttpRequest take();
    // Bytes received and not yet part of a taken request.
    bool hasPending() const { return !buffer_.empty(); }

private:
    State parseHead();
    State fail(int status);

    Limits limits_;
    std::string buffer_;
    State state_ = State::incomplete;
    int failure_ = 0;
    bool headDone_ = false;
    size_t bodyStart_ = 0;
    size_t bodyLength_ = 0;
    HttpRequest request_;
};

struct HttpResponse {
    int status = 200;
    std::string contentType;  // empty with an empty body
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    bool close = false;  // end the connection after this answer
};

std::string reasonPhrase(int status);
// The bytes on the wire; `keepAlive` false adds "Connection: close".
std::string serializeResponse(const HttpResponse& response, bool keepAlive);
HttpResponse jsonResponse(int status, std::string body);

// Percent-decoding; "+" is a space only in query values. Fails on a malformed escape or NUL.
std::optional<std::string> percentDecode(std::string_view text, bool plusIsSpace);
// The query's name=value pairs, decoded; a malformed pair is skipped.
std::multimap<std::string, std::string> parseQuery(std::string_view query);

}  // namespace velmora::engine
