/*
 * Parses HTTP/1.x requests from bytes that arrive in pieces, and writes responses as text. The
 * parser gathers bytes in one buffer: feed looks for the end of the head, parseHead checks it and
 * fills in the request, and feed then waits until the announced body is there. Once the state is
 * complete, the caller takes the request, and take feeds any surplus bytes back in as the start of
 * the next one. A failure is kept as a status code, and later bytes are then stored but not
 * parsed. The query and percent decoders at the end stand alone.
 */
#include "server/http_message.h"

#include <algorithm>
#include <cctype>

namespace velmora::engine {

namespace {

// Characters allowed in methods and header names. The unsigned parameter matters, because isalnum
// is undefined for negative char values.
bool isTokenChar(unsigned char c) {
    if (std::isalnum(c))
        return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(char(c)) != std::string_view::npos;
}

std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return out;
}

// Strips only spaces and tabs. The result is a view into the caller's text and lives no longer
// than that text does.
std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// Gives 0 to 15, or -1 for a character that isn't a hex digit.
int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

}  // namespace

// The name must be given in lower case, since parseHead stores the keys that way and the
// comparison is exact. When a header is repeated the first one wins. The pointer refers into this
// request and ends with it.
const std::string* HttpRequest::header(std::string_view name) const {
    for (const auto& [k, v] : headers) {
        if (k == name)
            return &v;
    }
    return nullptr;
}

bool HttpRequest::keepAlive() const {
    const std::string* connection = header("connection");
    const std::string value = connection ? lower(*connection) : std::string();
    // HTTP/1.0 closes unless the client asks to keep the connection, while 1.1 keeps it unless the
    // client asks to close.
    if (minorVersion == 0)
        return value.find("keep-alive") != std::string::npos;
    return value.find("close") == std::string::npos;
}

HttpRequestParser::State HttpRequestParser::fail(int status) {
    failure_ = status;
    state_ = State::failed;
    return state_;
}

HttpRequestParser::State HttpRequestParser::feed(std::string_view bytes) {
    // After complete or failed, new bytes are only stored. This lets a client send its next
    // request early without disturbing the one waiting to be taken.
    if (state_ != State::incomplete) {
        buffer_.append(bytes);
        return state_;
    }
    const size_t before = buffer_.size();
    buffer_.append(bytes);
    if (!headDone_) {
        // A client may send blank lines before a request; they are skipped.
        size_t skip = 0;
        while (skip < buffer_.size() && (buffer_[skip] == '\r' || buffer_[skip] == '\n'))
            ++skip;
        if (skip > 0) {
            buffer_.erase(0, skip);
        }
        // The search restarts three bytes before the new data, as a terminator may be split
        // between two feeds. With 10 bytes held that end in "\n\r", a new "\n" completes a match
        // at index 8, and the search starts at 7. Subtracting skip accounts for the bytes just
        // erased.
        const size_t from = before > skip + 3 ? before - skip - 3 : 0;
        size_t end = buffer_.find("\n\r\n", from);
        size_t endLength = 3;
        const size_t bare = buffer_.find("\n\n", from);
        // Lines may end in a bare "\n" too. The earlier terminator wins, otherwise part of the
        // body could be taken for the head.
        if (bare != std::string::npos && (end == std::string::npos || bare < end)) {
            end = bare;
            endLength = 2;
        }
        if (end == std::string::npos) {
            // Without this limit a client that never ends its head would make the buffer grow on
            // and on.
            if (buffer_.size() > limits_.maxHead)
                return fail(431);
            return state_;
        }
        // Checked again for a finished head, because one large feed can bring it in whole and miss
        // the limit above.
        if (end + endLength > limits_.maxHead)
            return fail(431);
        bodyStart_ = end + endLength;
        // On success parseHead returns the unchanged state, incomplete, so only failed needs a
        // test.
        if (parseHead() == State::failed)
            return state_;
        headDone_ = true;
    }
    // The buffer reaches at least to bodyStart_ here, so the subtraction can't wrap around. Bytes
    // beyond the body stay in the buffer for take.
    if (buffer_.size() - bodyStart_ >= bodyLength_) {
        request_.body = buffer_.substr(bodyStart_, bodyLength_);
        state_ = State::complete;
    }
    return state_;
}

HttpRequestParser::State HttpRequestParser::parseHead() {
    request_ = HttpRequest{};
    bodyLength_ = 0;
    // The lines below are views into buffer_, so it must not change while this method runs.
    // Whatever has to last is copied into request_.
    std::string_view head(buffer_.data(), bodyStart_);
    std::vector<std::string_view> lines;
    while (!head.empty()) {
        const size_t nl = head.find('\n');
        std::string_view line = head.substr(0, nl);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        lines.push_back(line);
        if (nl == std::string_view::npos)
            break;
        head.remove_prefix(nl + 1);
    }
    // The blank line that ends the head was split off as an empty line; left in, the header loop
    // would refuse it.
    while (!lines.empty() && lines.back().empty())
        lines.pop_back();
    if (lines.empty())
        return fail(400);

    // The request line: METHOD SP origin-form SP HTTP/1.x
    const std::string_view first = lines.front();
    const size_t sp1 = first.find(' ');
    // The npos case is passed on by hand, because npos + 1 wraps to 0 and would start the search
    // over from the front.
    const size_t sp2 = sp1 == std::string_view::npos ? sp1 : first.find(' ', sp1 + 1);
    if (sp1 == 0 || sp1 == std::string_view::npos || sp2 == std::string_view::npos ||
        first.find(' ', sp2 + 1) != std::string_view::npos) {
        return fail(400);
    }
    const std::string_view method = first.substr(0, sp1);
    const std::string_view target = first.substr(sp1 + 1, sp2 - sp1 - 1);
    const std::string_view version = first.substr(sp2 + 1);
    if (!std::all_of(method.begin(), method.end(), [](unsigned char c) { return isTokenChar(c); }))
        return fail(400);
    // The size is tested first so that the indexes 5 to 7 exist. "HTTP/1" is malformed and gives
    // 400, while "HTTP/2.0" is well formed but unsupported and gives 505.
    if (version.size() != 8 || version.substr(0, 5) != "HTTP/" || version[6] != '.' ||
        !std::isdigit(static_cast<unsigned char>(version[5])) ||
        !std::isdigit(static_cast<unsigned char>(version[7]))) {
        return fail(400);
    }
    if (version[5] != '1' || (version[7] != '0' && version[7] != '1'))
        return fail(505);
    request_.minorVersion = version[7] - '0';
    if (target.empty() || target.front() != '/' ||
        std::any_of(target.begin(), target.end(),
                    [](unsigned char c) { return c <= 0x20 || c == 0x7f; })) {
        return fail(400);
    }
    request_.method = std::string(method);
    request_.target = std::string(target);
    // The query is split off before decoding, so an encoded question mark stays in the path:
    // "/a%3Fb?x=1" gives the path "/a?b" and the query "x=1". The query stays encoded for
    // parseQuery.
    const size_t q = target.find('?');
    const std::string_view rawPath = target.substr(0, q);
    const auto decoded = percentDecode(rawPath, false);
    if (!decoded)
        return fail(400);
    request_.path = *decoded;
    if (q != std::string_view::npos)
        request_.query = std::string(target.substr(q + 1));

    // Being optional, it tells a missing header from a length of 0, which is how a second
    // Content-Length is noticed and refused.
    std::optional<size_t> contentLength;
    for (size_t i = 1; i < lines.size(); ++i) {
        const std::string_view line = lines[i];
        if (line.empty() || line.front() == ' ' || line.front() == '\t')
            return fail(400);  // folded or stray blank-led lines
        const size_t colon = line.find(':');
        if (colon == 0 || colon == std::string_view::npos)
            return fail(400);
        const std::string_view name = line.substr(0, colon);
        // A blank before the colon fails here as well, since a space is not a token character.
        if (!std::all_of(name.begin(), name.end(), [](unsigned char c) { return isTokenChar(c); }))
            return fail(400);
        const std::string_view value = trimmed(line.substr(colon + 1));
        if (std::any_of(value.begin(), value.end(),
                        [](unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7f; })) {
            return fail(400);
        }
        std::string key = lower(name);
        // Body lengths come from Content-Length alone and chunked bodies aren't decoded, so the
        // client is told to send a length.
        if (key == "transfer-encoding")
            return fail(411);
        if (key == "content-length") {
            // Nineteen digits are always below the limit of an unsigned 64-bit number, so stoull
            // can't throw.
            if (contentLength || value.empty() || value.size() > 19 ||
                !std::all_of(value.begin(), value.end(),
                             [](unsigned char c) { return std::isdigit(c); })) {
                return fail(400);
            }
            contentLength = std::stoull(std::string(value));
            // Refused on the announced length, before the body has to be received.
            if (*contentLength > limits_.maxBody)
                return fail(413);
        }
        request_.headers.emplace_back(std::move(key), std::string(value));
    }
    // Without the header the body is empty, and the request is complete as soon as its head ends.
    bodyLength_ = contentLength.value_or(0);
    return state_;
}

// To be called once the state is complete. If two requests came in together, the second is parsed
// before this returns and the state may be complete again, so the caller should look at it before
// waiting for more bytes.
HttpRequest HttpRequestParser::take() {
    HttpRequest out = std::move(request_);
    buffer_.erase(0, bodyStart_ + bodyLength_);
    request_ = HttpRequest{};
    state_ = State::incomplete;
    headDone_ = false;
    bodyStart_ = 0;
    bodyLength_ = 0;
    std::string rest;
    // feed appends to buffer_, so the leftover is moved out first; otherwise it would be in there
    // twice. The fields above must be reset by then too, or feed would only store the bytes.
    rest.swap(buffer_);
    feed(rest);
    return out;
}

std::string reasonPhrase(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 201:
            return "Created";
        case 202:
            return "Accepted";
        case 204:
            return "No Content";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 406:
            return "Not Acceptable";
        case 408:
            return "Request Timeout";
        case 409:
            return "Conflict";
        case 411:
            return "Length Required";
        case 413:
            return "Content Too Large";
        case 415:
            return "Unsupported Media Type";
        case 431:
            return "Request Header Fields Too Large";
        case 500:
            return "Internal Server Error";
        case 503:
            return "Service Unavailable";
        case 505:
            return "HTTP Version Not Supported";
        default:
            // An unlisted code still gets a phrase, so the status line keeps its usual form.
            return "Status";
    }
}

std::string serializeResponse(const HttpResponse& response, bool keepAlive) {
    std::string out = "HTTP/1.1 " + std::to_string(response.status) + ' ' +
                      reasonPhrase(response.status) + "\r\n";
    if (!response.contentType.empty())
        out += "Content-Type: " + response.contentType + "\r\n";
    // Counted in bytes, which is what lets the client find the end of the body on a connection
    // that stays open.
    out += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
    out += "Cache-Control: no-store\r\n";
    out += "X-Content-Type-Options: nosniff\r\n";
    for (const auto& [k, v] : response.headers)
        out += k + ": " + v + "\r\n";
    // Either side can end the connection: the caller through keepAlive or the response through its
    // own flag.
    if (!keepAlive || response.close)
        out += "Connection: close\r\n";
    out += "\r\n";
    out += response.body;
    return out;
}

HttpResponse jsonResponse(int status, std::string body) {
    HttpResponse r;
    r.status = status;
    r.contentType = "application/json";
    r.body = std::move(body);
    return r;
}

// Decodes in one pass, so "%2541" gives "%41" and not "A". Bad input gives nullopt instead of a
// partial text.
std::optional<std::string> percentDecode(std::string_view text, bool plusIsSpace) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%') {
            // Two characters must follow the sign: "%41" passes with size 3, "%4" is refused.
            if (i + 2 >= text.size())
                return std::nullopt;
            const int hi = hexValue(text[i + 1]);
            const int lo = hexValue(text[i + 2]);
            if (hi < 0 || lo < 0)
                return std::nullopt;
            const char byte = char(hi * 16 + lo);
            // A zero byte is refused, since code that works with C strings would cut the text
            // there.
            if (byte == '\0')
                return std::nullopt;
            out += byte;
            i += 2;
        } else if (c == '+' && plusIsSpace) {
            out += ' ';
        } else {
            out += c;
        }
    }
    return out;
}

// Repeated names are all kept, in their order of arrival. For "a=1&b&=2" the result is a with "1"
// and b with an empty value; the last pair is dropped because it has no name.
std::multimap<std::string, std::string> parseQuery(std::string_view query) {
    std::multimap<std::string, std::string> out;
    while (!query.empty()) {
        const size_t amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        const size_t eq = pair.find('=');
        // Without an equals sign, eq is npos and substr takes the whole pair as the name. A pair
        // that can't be decoded is skipped below, and the rest of the query still counts.
        const auto name = percentDecode(pair.substr(0, eq), true);
        const auto value = eq == std::string_view::npos ? std::optional<std::string>(std::string())
                                                        : percentDecode(pair.substr(eq + 1), true);
        if (name && value && !name->empty())
            out.emplace(*name, *value);
        if (amp == std::string_view::npos)
            break;
        query.remove_prefix(amp + 1);
    }
    return out;
}

}  // namespace velmora::engine
