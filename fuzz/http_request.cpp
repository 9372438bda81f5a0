// The local server's HTTP request parser, fed as a socket would: the first byte picks the size
// of the pieces the rest arrives in. Every request it completes is taken; a failure names an
// HTTP status of its own, and a completed request never exceeds the limits.
#include "server/http_message.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using velmora::engine::HttpRequestParser;
    if (size == 0)
        return 0;
    const size_t piece = size_t(data[0] % 64) + 1;
    const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
    HttpRequestParser parser({.maxHead = 4096, .maxBody = 8192});
    for (size_t at = 0; at < input.size(); at += piece) {
        parser.feed(input.substr(at, piece));
        while (parser.state() == HttpRequestParser::State::complete) {
            const auto request = parser.take();
            if (request.body.size() > 8192 || request.path.find('\0') != std::string::npos ||
                request.target.empty() || request.target.front() != '/')
                std::abort();
            (void)request.keepAlive();
            (void)velmora::engine::parseQuery(request.query);
        }
        if (parser.state() == HttpRequestParser::State::failed) {
            const int status = parser.failure();
            if (status != 400 && status != 411 && status != 413 && status != 431 && status != 505)
                std::abort();
            break;
        }
    }
    return 0;
}
