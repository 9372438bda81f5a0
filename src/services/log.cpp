/*
 * Formats each log line with local time and tag, then hands it to the installed sink, or to
 * standard error when there is none.
 */
#include "services/log.h"

#include <QDateTime>

#include <cstdio>

namespace velmora {

namespace {

// A function-local static, so logging works even from the static initialisation of other files.
LogSink& sink() {
    static LogSink s;
    return s;
}

void write(const QString& tag, const QString& message) {
    const QString line = QDateTime::currentDateTime().toString(QStringLiteral("HH:mm:ss.zzz")) +
                         QStringLiteral(" [") + tag + QStringLiteral("] ") + message;
    if (sink()) {
        sink()(line);
    } else {
        std::fprintf(stderr, "%s\n", qUtf8Printable(line));
    }
}

}  // namespace

void logInfo(const QString& tag, const QString& message) { write(tag, message); }

void logError(const QString& tag, const QString& message, const QString& error,
              const QString& stackTrace) {
    QString text = QStringLiteral("ERROR: ") + message;
    if (!error.isEmpty()) text += QStringLiteral(" | ") + error;
    if (!stackTrace.isEmpty()) text += QLatin1Char('\n') + stackTrace;
    write(tag, text);
}

// An empty function brings back standard error, because write() tests the sink for each line.
void setLogSink(LogSink sink_) { sink() = std::move(sink_); }

}  // namespace velmora
