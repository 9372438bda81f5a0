/*
 * Judges an address by its text alone, with no name lookup: https passes for whatever host is
 * named, http only for a loopback one.
 */
#include "http/remote_url.h"

#include <QRegularExpression>

namespace velmora::engine {

bool isHttpsOrLoopbackUrl(const QUrl& url) {
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1StringView("https"))
        return true;
    if (scheme != QLatin1StringView("http"))
        return false;
    // Loopback only: "localhost", 127.0.0.0/8 or ::1 (the engine does not link Qt Network).
    static const QRegularExpression ipv4Loopback(
        QStringLiteral("^127\\.\\d{1,3}\\.\\d{1,3}\\.\\d{1,3}$"));
    const QString host = url.host().toLower();
    // The anchors make the whole host match, so 127.0.0.1.example.com is refused; QUrl gives an
    // IPv6 host without its brackets.
    return host == QLatin1StringView("localhost") || host == QLatin1StringView("::1") ||
           ipv4Loopback.match(host).hasMatch();
}

}  // namespace velmora::engine
