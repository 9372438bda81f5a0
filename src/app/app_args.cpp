#include "app/app_args.h"

#include "base/log.h"
#include "models/download_options.h"

#include <QUrl>
#include <QUrlQuery>

namespace velmora {

namespace {

const QString kTag = QStringLiteral("main");

// A missing key and a blank value both come back empty, so callers need one test. Full decoding
// turns "a%26b" into "a&b" after the query has been split.
QString queryValue(const QUrlQuery& query, const QString& key) {
    if (!query.hasQueryItem(key))
        return {};
    return query.queryItemValue(key, QUrl::FullyDecoded).trimmed();
}

// Covers the ASCII control range, DEL and the C1 range 0x80 to 0x9f.
bool isControl(QChar c) {
    const char16_t u = c.unicode();
    return u < 0x20 || u == 0x7f || (u >= 0x80 && u < 0xa0);
}

// Control characters shown as "?" so that a log line stays one line.
QString printable(const QString& text) {
    QString out = text;
    for (QChar& c : out) {
        if (isControl(c))
            c = QLatin1Char('?');
    }
    return out;
}

}  // namespace

// Returns the text unchanged unless it is a valid local file URL with a path, so plain paths pass
// straight through.
QString decodeFilePath(const QString& text) {
    if (!text.startsWith(QStringLiteral("file://")))
        return text;
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || !url.isLocalFile())
        return text;
    const QString path = url.toLocalFile();
    return path.isEmpty() ? text : path;
}

// The suffix is matched without regard to case, and the file itself is not looked at.
bool isTorrentPath(const QString& text) {
    return text.size() >= 8 && text.toLower().endsWith(QStringLiteral(".torrent"));
}

std::optional<ProtocolRequest> parseProtocolArg(const QString& text) {
    const QString lower = text.toLower();
    // These links are themselves the download address, so they are kept whole with an empty file
    // name.
    if (lower.startsWith(QStringLiteral("ed2k://")) || lower.startsWith(QStringLiteral("magnet:")))
        return ProtocolRequest{QString(), text.trimmed()};
    if (!lower.startsWith(QStringLiteral("velmora://")))
        return std::nullopt;

    const QUrl uri(text, QUrl::StrictMode);
    if (!uri.isValid() || uri.host().toLower() != QStringLiteral("download")) {
        logInfo(kTag, QStringLiteral("ignoring malformed velmora:// arg: ") + printable(text));
        return std::nullopt;
    }
    const QUrlQuery query(uri);
    const QString url = queryValue(query, QStringLiteral("url"));
    if (url.isEmpty()) {
        logInfo(kTag, QStringLiteral("velmora:// arg missing url parameter: ") + printable(text));
        return std::nullopt;
    }
    const QString given = queryValue(query, QStringLiteral("filename"));
    // The name comes from outside through the link, so it is cleaned before it enters the request;
    // a changed name is logged.
    const QString filename = safeTaskFileName(given);
    if (filename != given) {
        logInfo(kTag, QStringLiteral("cleaned velmora:// file name \"") + printable(given) +
                          QStringLiteral("\" to \"") + filename + QStringLiteral("\""));
    }
    return ProtocolRequest{filename, url};
}

StartupArgs parseStartupArgs(const QStringList& args) {
    StartupArgs out;
    for (const QString& arg : args) {
        if (!arg.startsWith(QLatin1Char('-'))) {
            const QString path = decodeFilePath(arg);
            if (isTorrentPath(path))
                out.torrentFiles << path;
        }
    }
    for (const QString& arg : args) {
        if (auto request = parseProtocolArg(arg))
            out.protocolRequests << *request;
    }
    return out;
}

// Gives "[a, b]" for two items and "[]" for an empty list.
QString listText(const QStringList& items) {
    return QLatin1Char('[') + items.join(QStringLiteral(", ")) + QLatin1Char(']');
}

}  // namespace velmora
