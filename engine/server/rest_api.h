// The REST API under "/api/v1": the downloads, the queues and the statistics as JSON resources,
// failures as JSON with their HTTP status, and an OpenAPI document describing all of it.
#pragma once

#include "server/download_api.h"
#include "server/http_message.h"

#include <string>

namespace velmora::engine {

class RestApi {
public:
    static constexpr const char* kPrefix = "/api/v1";

    // A request whose path starts with kPrefix, already authorised.
    static HttpResponse handle(const HttpRequest& request, DownloadApi& api);
    static const std::string& openApiDocument();
};

// A JSON failure: {"error": {"code": ..., "message": ...}}.
HttpResponse apiError(int status, const std::string& message);

}  // namespace velmora::engine
