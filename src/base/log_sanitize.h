// Masking of log text: applied to every line when it is written, and again to everything that
// leaves the application as a log (export, today's text for diagnostics and feedback). Masks URL
// user information (escaped links inside links too), secret query values, key=value secrets,
// cookies, authorisation headers, long query strings and user names in home folders. Masking
// masked text changes nothing.
#pragma once

#include <QByteArray>
#include <QString>

namespace velmora {

// Every rule, in order, each on the output of the one before.
QString sanitizeLogContent(const QString& text);
// UTF-8 in and out; malformed sequences become U+FFFD before masking.
QByteArray sanitizeLogBytes(const QByteArray& bytes);

}  // namespace velmora
