// Local torrent files, read for the engine: at most 64 MiB (a real one is a few hundred KiB at the
// most; a large file that only has the name is refused, not read whole), and never on the UI
// thread.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <functional>

namespace velmora {

class S;

inline constexpr qint64 kMaxTorrentFileBytes = 64 * 1024 * 1024;

enum class TorrentFileProblem { none, unreadable, empty, tooLarge };

struct TorrentFileContents {
    QByteArray bytes;
    TorrentFileProblem problem = TorrentFileProblem::none;
    QString error;  // what the system said, for the log
};

// Blocking: for the reading thread.
TorrentFileContents readTorrentFile(const QString& path);

// Reads on a thread of its own, one file at a time in the order asked, and then calls `done` on
// the UI thread, unless `context` is gone by then.
void readTorrentFileLater(const QString& path, const QObject* context,
                          std::function<void(TorrentFileContents)> done);

// The log line of a problem ("torrent file is empty: <path>" ...); "" for none.
QString torrentFileProblemLog(const QString& path, const TorrentFileContents& contents);
// What the user reads about the problem of the file called `name`.
QString torrentFileProblemText(const S& s, TorrentFileProblem problem, const QString& name);

}  // namespace velmora
