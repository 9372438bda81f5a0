// Masking of text that leaves the application as a log (export, today's text for diagnostics
// and feedback): credentials, long query strings, cookies, authorisation headers and user
// names in home folders.
#pragma once

#include <QByteArray>
#include <QString>

namespace velmora {

// Every rule, in order, each on the output of the one before.
QString sanitizeLogContent(const QString& text);
// UTF-8 in and out; malformed sequences become U+FFFD before masking.
QByteArray sanitizeLogBytes(const QByteArray& bytes);
// Only the user information of URLs ("scheme://user:password@" -> "scheme://***@"), as applied
// to every line when it is written.
QString maskUrlCredentials(const QString& text);

}  // namespace velmora
