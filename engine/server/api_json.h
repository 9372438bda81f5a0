// The JSON forms that the REST API and MCP share: a download, the statistics, and the text of a
// value with any broken UTF-8 replaced, so that an answer never fails to encode.
#pragma once

#include "server/download_api.h"
#include "store/state_file.h"

#include <string>

namespace velmora::engine {

std::string jsonText(const Json& json);
Json apiTaskJson(const ApiTask& task);
Json apiQueueJson(const ApiQueue& queue);
Json apiStatsJson(const ApiStats& stats);

}  // namespace velmora::engine
