// What the local API's front ends (JSON-RPC, REST, MCP) may do with downloads, in one
// interface: the engine's implementation goes through the task service's own operations, the
// same as the screens', and the front ends only translate. Engine thread only.
#pragma once

#include "bindings/codec.h"
#include "bindings/message_codes.h"

#include <QString>

#include <optional>
#include <vector>

namespace velmora::engine {

struct ApiTask {
    QString id;
    QString url;
    QString fileName;
    QString saveDir;
    QString error;
    QString queueId;
    bindings::WireTaskStatus status = bindings::WireTaskStatus::pending;
    qint64 downloaded = 0;
    qint64 total = -1;  // below 0: unknown
    qint64 speed = 0;
    qint64 uploaded = 0;
    qint64 uploadSpeed = 0;
    qint64 connections = 0;
    qint64 createdAt = 0;  // seconds since the epoch
    qint64 completedAt = 0;

    // The folder and name joined; the folder alone while the name is unknown.
    QString path() const;
};

struct ApiQueue {
    QString id;
    QString name;
    bool running = true;
    qint64 maxConcurrent = 0;
    QString saveDir;
};

struct ApiStats {
    qint64 downloadSpeed = 0;
    qint64 uploadSpeed = 0;
    qint64 active = 0;         // downloading or preparing
    qint64 waiting = 0;        // pending or paused
    qint64 stopped = 0;        // completed or failed
    qint64 downloadLimit = 0;  // bytes per second, 0: none
    qint64 uploadLimit = 0;
};

struct ApiAddition {
    QString url;
    QString fileName;
    QString saveDir;
    QString queueId;
    bindings::TextMap headers;
    qint64 segments = 0;  // 0: the queue's or the automatic choice
};

enum class ApiError { none, badRequest, notFound, conflict };

struct ApiOutcome {
    ApiError error = ApiError::none;
    QString message;  // for the caller; never a header value or a secret
    QString id;       // of the task concerned

    bool ok() const { return error == ApiError::none; }
    static ApiOutcome success(QString id) { return {ApiError::none, {}, std::move(id)}; }
    static ApiOutcome failure(ApiError error, QString message) {
        return {error, std::move(message), {}};
    }
};

class DownloadApi {
public:
    virtual ~DownloadApi() = default;
    // Oldest first.
    virtual std::vector<ApiTask> tasks() const = 0;
    virtual std::optional<ApiTask> task(const QString& id) const = 0;
    virtual ApiOutcome add(const ApiAddition& addition) = 0;
    virtual ApiOutcome pause(const QString& id) = 0;
    virtual ApiOutcome resume(const QString& id) = 0;
    virtual ApiOutcome remove(const QString& id, bool deleteFile) = 0;
    virtual void pauseAll() = 0;
    virtual void resumeAll() = 0;
    virtual std::vector<ApiQueue> queues() const = 0;
    virtual ApiStats stats() const = 0;
    // Bytes per second; 0 lifts the limit.
    virtual void setSpeedLimits(std::optional<qint64> download, std::optional<qint64> upload) = 0;
    virtual QString version() const = 0;
};

// Task states as the REST and MCP answers name them.
QString statusName(bindings::WireTaskStatus status);
bool isActiveStatus(bindings::WireTaskStatus status);
bool isWaitingStatus(bindings::WireTaskStatus status);
bool isStoppedStatus(bindings::WireTaskStatus status);

}  // namespace velmora::engine
