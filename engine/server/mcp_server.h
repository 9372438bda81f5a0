// The Model Context Protocol at "/mcp", over its Streamable HTTP transport: JSON-RPC messages
// POSTed and answered as JSON, without sessions and without a server-sent stream. The tools let
// an assistant add, list, inspect, pause, resume and remove downloads.
#pragma once

#include "server/download_api.h"
#include "server/http_message.h"

namespace velmora::engine {

class McpServer {
public:
    // The revision answered when the client asks for one this server does not know.
    static constexpr const char* kLatestRevision = "2025-11-25";

    // A request to "/mcp", already authorised.
    static HttpResponse handle(const HttpRequest& request, DownloadApi& api);
};

}  // namespace velmora::engine
