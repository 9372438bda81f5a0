// The one reader of the cloud service's event streams: a GET held open on a connection of its
// own, whose "data:" lines each carry one JSON object. An end, an error, an over-long line or
// 75 s without any line is a disconnect; the owner decides when to open again.
#pragma once

#include "services/cloud/cloud_records.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;

namespace velmora {

class CloudClient;
class Timer;

// Splits a byte stream into lines at LF, CR or CRLF; each line must be UTF-8 and at most
// kMaxLineBytes long. After a fault the reader takes nothing more.
class SseLineReader {
public:
    static constexpr qsizetype kMaxLineBytes = 64 * 1024;
    enum class Status { ok, lineTooLong, badUtf8 };

    Status feed(QByteArrayView bytes, const std::function<void(const QString&)>& onLine);
    // The end of the stream: a last line without a line break still counts.
    Status finish(const std::function<void(const QString&)>& onLine);
    Status status() const { return status_; }

private:
    bool emitLine(const std::function<void(const QString&)>& onLine);

    QByteArray partial_;
    bool skipLf_ = false;
    Status status_ = Status::ok;
};

// What one line of the stream holds.
struct SseLine {
    enum class Kind { ignored, event, malformed };
    Kind kind = Kind::ignored;
    Json event;                   // the object of an event line
    qsizetype payloadLength = 0;  // the length of a data line's payload
};
SseLine parseSseLine(const QString& line);

class CloudEventStream : public QObject {
public:
    static constexpr int kConnectTimeoutMs = 10000;
    static constexpr int kWatchdogMs = 75000;
    static constexpr qint64 kMaxErrorBodyBytes = 4 * 1024 * 1024;

    struct Handlers {
        // Once: nullptr when the stream is open, else the CloudApiException.
        std::function<void(std::exception_ptr)> opened;
        std::function<void(const Json&)> event;
        // Once, after a successful open: the stream ended, failed or fell silent.
        std::function<void()> disconnected;
    };

    // `path` is "/sync/events" or "/tasks/events"; `tag` names the owner in the log.
    CloudEventStream(CloudClient& client, QString path, QString tag, QObject* parent = nullptr);
    ~CloudEventStream() override;

    void open(const QString& deviceId, Handlers handlers);
    void close();
    bool isOpen() const { return open_; }
    // Lines read since the last open.
    qint64 lineCount() const { return lineCount_; }

private:
    void onHead();
    void onReadable();
    void onFinished();
    void onLine(const QString& line);
    void armWatchdog();
    void fail(std::exception_ptr error);
    void dropStream();

    CloudClient& client_;
    QString path_;
    QString tag_;
    Handlers handlers_;
    QNetworkAccessManager* manager_ = nullptr;
    QPointer<QNetworkReply> reply_;
    std::unique_ptr<Timer> connectTimer_;
    std::unique_ptr<Timer> watchdog_;
    SseLineReader reader_;
    QByteArray errorBody_;
    int status_ = 0;
    qint64 lineCount_ = 0;
    bool open_ = false;
    bool headSeen_ = false;
};

// Handlers that reach `owner` only while it lives: the stream can answer after its owner went.
template <typename Owner>
CloudEventStream::Handlers guardedStreamHandlers(Owner* owner,
                                                 std::function<void(std::exception_ptr)> opened,
                                                 void (Owner::*onEvent)(const Json&),
                                                 void (Owner::*onDisconnected)()) {
    QPointer<Owner> self(owner);
    return {.opened =
                [self, opened = std::move(opened)](std::exception_ptr error) {
                    if (self)
                        opened(error);
                },
            .event =
                [self, onEvent](const Json& event) {
                    if (self)
                        (self.data()->*onEvent)(event);
                },
            .disconnected =
                [self, onDisconnected] {
                    if (self)
                        (self.data()->*onDisconnected)();
                }};
}

}  // namespace velmora
