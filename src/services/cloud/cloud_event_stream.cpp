/*
 * Holds a GET open and turns its bytes into JSON events: network signals feed a line reader, each
 * decoded line restarts the idle timer and is parsed, and object payloads go to the owner's event
 * handler. A connection that never opens reports through the opened handler with an error; one
 * that did open reports its end through disconnected. close() tells the owner nothing, and open()
 * starts by calling it, so one object carries one connection at a time.
 */
#include "services/cloud/cloud_event_stream.h"

#include "base/clock.h"
#include "base/log.h"
#include "services/cloud/cloud_client.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStringDecoder>

namespace velmora {

// --- Lines -------------------------------------------------------------------------------

bool SseLineReader::emitLine(const std::function<void(const QString&)>& onLine) {
    // Stateless makes a character cut off at the end of the line an error at once, instead of
    // state waiting for the next decode.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString line = decoder.decode(partial_);
    partial_.clear();
    if (decoder.hasError()) {
        status_ = Status::badUtf8;
        return false;
    }
    onLine(line);
    return true;
}

// An unfinished line stays in partial_ and a pending LF in skipLf_, so both may be split between
// two reads. With "a\r" and then "\nb\n", the CR emits "a", the next call swallows the LF instead
// of emitting an empty line, and "b" follows.
SseLineReader::Status SseLineReader::feed(QByteArrayView bytes,
                                          const std::function<void(const QString&)>& onLine) {
    for (qsizetype i = 0; i < bytes.size() && status_ == Status::ok; ++i) {
        const char c = bytes[i];
        if (skipLf_) {
            skipLf_ = false;
            if (c == '\n')
                continue;
        }
        if (c == '\n' || c == '\r') {
            skipLf_ = c == '\r';
            if (!emitLine(onLine))
                break;
            continue;
        }
        // The limit counts undecoded bytes without the line break: 65536 bytes pass if a break
        // comes next, and one more byte is the fault.
        if (partial_.size() >= kMaxLineBytes) {
            status_ = Status::lineTooLong;
            partial_.clear();
            break;
        }
        partial_.append(c);
    }
    return status_;
}

SseLineReader::Status SseLineReader::finish(const std::function<void(const QString&)>& onLine) {
    if (status_ == Status::ok && !partial_.isEmpty())
        emitLine(onLine);
    return status_;
}

// Lines without the "data:" prefix and empty payloads stay ignored, and each data line is a
// payload by itself, not joined with the next. `data: {"a":1}` gives an event with payloadLength
// 7; `data: [1]` is valid JSON but malformed here, since it is not an object.
SseLine parseSseLine(const QString& line) {
    SseLine out;
    if (!line.startsWith(QLatin1String("data:")))
        return out;
    const QString rest = line.mid(5).trimmed();
    if (rest.isEmpty())
        return out;
    out.payloadLength = rest.size();
    const std::string bytes = rest.toStdString();
    // The false argument turns parse exceptions off, so bad text comes back as a discarded value.
    Json json = Json::parse(bytes, nullptr, false);
    if (json.is_discarded() || !json.is_object()) {
        out.kind = SseLine::Kind::malformed;
        return out;
    }
    out.kind = SseLine::Kind::event;
    out.event = std::move(json);
    return out;
}

// --- Stream ------------------------------------------------------------------------------

namespace {
std::exception_ptr connectFailure(const QString& what) {
    return std::make_exception_ptr(CloudApiException(QStringLiteral("network_error"),
                                                     QStringLiteral("SSE 连接失败：") + what, 0));
}
}  // namespace

CloudEventStream::CloudEventStream(CloudClient& client, QString path, QString tag, QObject* parent)
    : QObject(parent), client_(client), path_(std::move(path)), tag_(std::move(tag)) {}

CloudEventStream::~CloudEventStream() {
    close();
}

void CloudEventStream::close() {
    watchdog_.reset();
    connectTimer_.reset();
    open_ = false;
    headSeen_ = false;
    if (QNetworkReply* reply = reply_.data()) {
        // The reply is forgotten and disconnected before abort(), because abort() emits finished
        // and would otherwise re-enter onFinished() in the middle of the teardown. Deletion is
        // deferred since close() can run inside one of the reply's own signals.
        reply_ = nullptr;
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
    }
    // A connection of its own: dropping the manager closes it.
    if (manager_) {
        manager_->deleteLater();
        manager_ = nullptr;
    }
}

void CloudEventStream::open(const QString& deviceId, Handlers handlers) {
    close();
    handlers_ = std::move(handlers);
    reader_ = SseLineReader();
    errorBody_.clear();
    status_ = 0;
    lineCount_ = 0;
    const QUrl url = client_.eventStreamUrl(path_, deviceId);
    // On this path the opened handler is called before open() returns; the other failures reach it
    // later, from the timer or a network signal.
    if (!url.isValid()) {
        fail(std::make_exception_ptr(CloudApiException(QStringLiteral("not_configured"),
                                                       QStringLiteral("未配置云服务地址"), 0)));
        return;
    }
    manager_ = new QNetworkAccessManager(this);
    QNetworkRequest request(url);
    request.setRawHeader("Accept", "text/event-stream");
    request.setRawHeader("Authorization",
                         "Bearer " + client_.accessToken().value_or(QString()).toUtf8());
    // Redirects are not followed, so this request takes its bearer token to no other address. A
    // 3xx answer ends as "sse_error".
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    reply_ = manager_->get(request);
    // Covers only the wait for the response head; an open stream is then watched by the idle
    // timer.
    connectTimer_ = startSingleShot(kConnectTimeoutMs, [this] {
        if (!headSeen_)
            fail(connectFailure(QStringLiteral("connection timed out")));
    });
    connect(reply_, &QNetworkReply::metaDataChanged, this, &CloudEventStream::onHead);
    connect(reply_, &QNetworkReply::readyRead, this, &CloudEventStream::onReadable);
    connect(reply_, &QNetworkReply::finished, this, &CloudEventStream::onFinished);
}

// Reached from whichever of the three reply signals comes first, and headSeen_ lets it act once
// per connection. With a status other than 200 the opened handler is kept, so that onFinished()
// can report the error together with the body.
void CloudEventStream::onHead() {
    if (headSeen_ || !reply_)
        return;
    headSeen_ = true;
    connectTimer_.reset();
    status_ = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status_ == 200) {
        open_ = true;
        armWatchdog();
        // Taken out before the call, so a later fail() finds it empty and cannot report a second
        // time.
        if (auto opened = std::exchange(handlers_.opened, {}))
            opened(nullptr);
    }
}

void CloudEventStream::onReadable() {
    if (!reply_)
        return;
    if (!headSeen_)
        onHead();
    const QByteArray bytes = reply_->readAll();
    if (!open_) {
        // Only the room left under the 4 MiB cap is filled; further bytes are read and dropped.
        errorBody_.append(bytes.left(kMaxErrorBodyBytes - errorBody_.size()));
        return;
    }
    // An event handler that closes the stream clears open_, so the lines left in this chunk are
    // not delivered and no disconnect is reported.
    QPointer<CloudEventStream> guard(this);
    const auto status = reader_.feed(bytes, [this, guard](const QString& line) {
        if (guard && open_)
            onLine(line);
    });
    if (guard && open_ && status != SseLineReader::Status::ok)
        dropStream();
}

void CloudEventStream::onFinished() {
    if (!reply_)
        return;
    // A valid status means the server did answer, even if no earlier signal showed the head, so
    // this must not count as a connection failure.
    if (!headSeen_ && reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid())
        onHead();
    if (open_) {
        // Buffered bytes are read before the last unterminated line is flushed. Either step can
        // close the stream, hence the repeated tests of open_.
        onReadable();
        if (open_) {
            QPointer<CloudEventStream> guard(this);
            reader_.finish([this, guard](const QString& line) {
                if (guard && open_)
                    onLine(line);
            });
            if (guard && open_)
                dropStream();
        }
        return;
    }
    if (!headSeen_) {
        fail(connectFailure(reply_->errorString()));
        return;
    }
    errorBody_.append(reply_->readAll().left(kMaxErrorBodyBytes - errorBody_.size()));
    const QString body = QString::fromUtf8(errorBody_).trimmed();
    // The body, when there is one, becomes the message; an empty body with status 503 gives "HTTP
    // 503".
    const QString code =
        status_ == 401 ? QStringLiteral("unauthorized") : QStringLiteral("sse_error");
    fail(std::make_exception_ptr(CloudApiException(
        code, body.isEmpty() ? QStringLiteral("HTTP %1").arg(status_) : body, status_)));
}

// The watchdog restarts before the line is parsed, so blank and ignored lines also keep the stream
// alive.
void CloudEventStream::onLine(const QString& line) {
    ++lineCount_;
    armWatchdog();
    const SseLine parsed = parseSseLine(line);
    if (parsed.kind == SseLine::Kind::malformed) {
        // Payloads may carry links with credentials: only their size goes to the log.
        logError(
            tag_,
            QStringLiteral("sse payload parse failed: %1 characters").arg(parsed.payloadLength));
    } else if (parsed.kind == SseLine::Kind::event && handlers_.event) {
        handlers_.event(parsed.event);
    }
}

void CloudEventStream::armWatchdog() {
    if (!watchdog_) {
        watchdog_ = Clock::instance().createTimer();
        watchdog_->setCallback([this] {
            logInfo(tag_, QStringLiteral("sse idle for 75s, reconnecting"));
            dropStream();
        });
    }
    watchdog_->start(kWatchdogMs);
}

// The handler is moved out and the connection closed before the call, so a handler that calls
// open() again does not have its new connection torn down on return.
void CloudEventStream::fail(std::exception_ptr error) {
    auto opened = std::exchange(handlers_.opened, {});
    close();
    if (opened)
        opened(error);
}

// Same order as fail(). Emptying the handler first also means that the end of a connection is
// reported at most once.
void CloudEventStream::dropStream() {
    auto disconnected = std::exchange(handlers_.disconnected, {});
    close();
    if (disconnected)
        disconnected();
}

}  // namespace velmora
