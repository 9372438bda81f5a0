/*
 * Turns the API's plain structs into JSON objects with fixed key names, and JSON values into
 * response text. The functions only read what they are given and share no state, so they can be
 * called in any order.
 */
#include "server/api_json.h"

namespace velmora::engine {

std::string jsonText(const Json& json) {
    // Indent -1 gives one compact line. The library's default error handler would throw on invalid
    // UTF-8 instead.
    return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Json apiTaskJson(const ApiTask& t) {
    // Null marks what isn't known yet: a total of -1 becomes null while 0 stays 0, and completedAt
    // is null until it is above 0.
    return {{"id", t.id.toStdString()},
            {"url", t.url.toStdString()},
            {"fileName", t.fileName.toStdString()},
            {"saveDir", t.saveDir.toStdString()},
            {"status", statusName(t.status).toStdString()},
            {"downloaded", t.downloaded},
            {"total", t.total >= 0 ? Json(t.total) : Json()},
            {"speed", t.speed},
            {"uploaded", t.uploaded},
            {"uploadSpeed", t.uploadSpeed},
            {"error", t.error.toStdString()},
            {"queueId", t.queueId.toStdString()},
            {"createdAt", t.createdAt},
            {"completedAt", t.completedAt > 0 ? Json(t.completedAt) : Json()}};
}

Json apiQueueJson(const ApiQueue& q) {
    return {{"id", q.id.toStdString()},
            {"name", q.name.toStdString()},
            {"running", q.running},
            {"maxConcurrent", q.maxConcurrent},
            {"saveDir", q.saveDir.toStdString()}};
}

Json apiStatsJson(const ApiStats& s) {
    return {{"downloadSpeed", s.downloadSpeed},
            {"uploadSpeed", s.uploadSpeed},
            {"active", s.active},
            {"waiting", s.waiting},
            {"stopped", s.stopped},
            {"downloadLimit", s.downloadLimit},
            {"uploadLimit", s.uploadLimit}};
}

}  // namespace velmora::engine
