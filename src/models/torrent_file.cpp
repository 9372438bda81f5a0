/*
 * Reads a torrent file whole into memory under a size cap and turns a failure into a problem code,
 * a log line and a user text. readTorrentFileLater queues readTorrentFile on a single-thread pool
 * and posts the result through the application object's event queue, so callbacks run in the order
 * of the requests. The two text functions work from the stored result and return an empty string
 * when there is no problem.
 */
#include "models/torrent_file.h"

#include "i18n/s.h"

#include <QCoreApplication>
#include <QFile>
#include <QPointer>
#include <QThreadPool>

namespace velmora {

namespace {

// One thread, so that files are read and handed on in the order they were given.
QThreadPool& readerPool() {
    // The pool is created on first use and never deleted, so no QThreadPool destructor waits for a
    // running read at exit. An idle thread ends after 5 seconds and the next read starts a new
    // one.
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool;
        p->setMaxThreadCount(1);
        p->setExpiryTimeout(5000);
        return p;
    }();
    return *pool;
}

}  // namespace

TorrentFileContents readTorrentFile(const QString& path) {
    TorrentFileContents out;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        out.problem = TorrentFileProblem::unreadable;
        out.error = file.errorString();
        return out;
    }
    // A file of exactly 67108864 bytes passes; one byte more is refused here before anything is
    // loaded.
    if (file.size() > kMaxTorrentFileBytes) {
        out.problem = TorrentFileProblem::tooLarge;
        return out;
    }
    // One more byte than allowed tells a file that grew meanwhile.
    out.bytes = file.read(kMaxTorrentFileBytes + 1);
    // The error is tested before the size, since a failed read can also leave no bytes and would
    // then be reported as an empty file.
    if (file.error() != QFileDevice::NoError) {
        out.problem = TorrentFileProblem::unreadable;
        out.error = file.errorString();
        out.bytes.clear();
    } else if (out.bytes.size() > kMaxTorrentFileBytes) {
        out.problem = TorrentFileProblem::tooLarge;
        out.bytes.clear();
    } else if (out.bytes.isEmpty()) {
        out.problem = TorrentFileProblem::empty;
    }
    return out;
}

void readTorrentFileLater(const QString& path, const QObject* context,
                          std::function<void(TorrentFileContents)> done) {
    // The context must still be alive here, where the guard starts to track it. A null context
    // gives a null guard, so done is then never called.
    QPointer<const QObject> guard(context);
    readerPool().start([path, guard, done = std::move(done)] {
        TorrentFileContents contents = readTorrentFile(path);
        // Handed to the application object, which outlives every context; the guard is read on
        // the UI thread only.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [guard, done, contents = std::move(contents)]() mutable {
                if (guard)
                    done(std::move(contents));
            },
            Qt::QueuedConnection);
    });
}

QString torrentFileProblemLog(const QString& path, const TorrentFileContents& contents) {
    switch (contents.problem) {
        case TorrentFileProblem::unreadable:
            return QStringLiteral("failed to read torrent file ") + path + QStringLiteral(": ") +
                   contents.error;
        case TorrentFileProblem::empty:
            return QStringLiteral("torrent file is empty: ") + path;
        case TorrentFileProblem::tooLarge:
            return QStringLiteral("torrent file is larger than %1 MiB: ")
                       .arg(kMaxTorrentFileBytes / (1024 * 1024)) +
                   path;
        case TorrentFileProblem::none:
            break;
    }
    return {};
}

QString torrentFileProblemText(const S& s, TorrentFileProblem problem, const QString& name) {
    switch (problem) {
        case TorrentFileProblem::unreadable:
            return s.torrentFileUnreadable(name);
        case TorrentFileProblem::empty:
            return s.torrentFileEmpty(name);
        case TorrentFileProblem::tooLarge:
            // Shifting by 20 divides by 1048576, so the user sees the same 64 as in the log line.
            return s.torrentFileTooLarge(name, QString::number(kMaxTorrentFileBytes >> 20));
        case TorrentFileProblem::none:
            break;
    }
    return {};
}

}  // namespace velmora
