// The client's entry arguments: torrent files and download links, at start and from a second
// launch.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace velmora {

inline const QString kQuickPopupArg = QStringLiteral("--quick-popup");
inline const QString kSilentStartArg = QStringLiteral("--silentStart");

struct ProtocolRequest {
    QString filename;  // suggested file name; empty when the link carries none
    QString url;
    bool operator==(const ProtocolRequest&) const = default;
};

struct StartupArgs {
    QStringList torrentFiles;
    QList<ProtocolRequest> protocolRequests;
};

// A "file://" URI becomes its local path (percent escapes decoded); anything else, and a URI
// that does not convert, comes back unchanged.
QString decodeFilePath(const QString& text);
// Lower-cased, it ends with ".torrent"; shorter than 8 characters never passes.
bool isTorrentPath(const QString& text);
// "magnet:", "ed2k://" and "velmora://download?url=...&filename=..." links; anything else is
// nothing. Malformed velmora links are logged.
std::optional<ProtocolRequest> parseProtocolArg(const QString& text);

// Torrent paths: arguments not beginning with "-", decoded, passing the torrent test. Links:
// every argument accepted by parseProtocolArg. Both in argument order.
StartupArgs parseStartupArgs(const QStringList& args);

// "[a, b]", as the log lines show a list.
QString listText(const QStringList& items);

}  // namespace velmora
