// JSON-RPC 2.0 in the method set that existing download-manager front ends and browser add-ons
// speak (aria2's): adding, watching, pausing and removing downloads, global statistics and speed
// limits. The secret travels as the first parameter, "token:<secret>".
#pragma once

#include "server/download_api.h"

#include <QString>

#include <string>
#include <string_view>

namespace velmora::engine {

class Aria2Rpc {
public:
    // Calls in one batch (or one multicall); a longer one gets a single error.
    static constexpr size_t kMaxCalls = 1000;

    struct Answer {
        std::string body;           // empty: only notifications, nothing to answer
        bool unauthorized = false;  // a single call refused for its secret
    };

    // `secret` is the configured token; "" when none is set.
    static Answer handle(std::string_view body, const QString& secret, DownloadApi& api);
};

}  // namespace velmora::engine
