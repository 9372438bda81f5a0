// The one logging entry used everywhere: a component tag and a message. Errors add the error
// text and, when known, a stack trace. Never pass a secret in any of them.
#pragma once

#include <QString>

#include <functional>

namespace velmora {

void logInfo(const QString& tag, const QString& message);
void logError(const QString& tag, const QString& message, const QString& error = {},
              const QString& stackTrace = {});

// Where log lines go. Standard error until the file log is opened.
using LogSink = std::function<void(const QString& line)>;
void setLogSink(LogSink sink);

}  // namespace velmora
