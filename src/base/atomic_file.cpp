/*
 * Replaces a file in one step and creates private folders, reporting failure as text instead of
 * throwing. A write goes to a temporary name, is synced and closed, and only then renamed, so a
 * failure before the rename leaves the old target as it was. Writers of one path must take turns,
 * because they share the same temporary name.
 */
#include "base/atomic_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

namespace velmora {

namespace {

// Reads errno, so it must run before any other call that can change it.
QString errnoText(const char* what, const QString& path) {
    return QStringLiteral("%1 %2: %3")
        .arg(QLatin1String(what), path, QString::fromLocal8Bit(std::strerror(errno)));
}

}  // namespace

QString writeFileAtomically(const QString& path, const QByteArray& data, unsigned mode) {
    const QByteArray target = QFile::encodeName(path);
    const QByteArray temp = target + ".tmp";
    const int fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0)
        return errnoText("cannot create", QString::fromLocal8Bit(temp));
    // open() honours the umask; the mode asked for is what the file must have.
    ::fchmod(fd, mode);
    const char* p = data.constData();
    qsizetype left = data.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, static_cast<size_t>(left));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // The text is built before close() and unlink(), which may overwrite errno.
            const QString err = errnoText("cannot write", QString::fromLocal8Bit(temp));
            ::close(fd);
            ::unlink(temp.constData());
            return err;
        }
        // write() may take only part of the data: after 4096 of 10000 bytes, the next round offers
        // the remaining 5904.
        p += n;
        left -= n;
    }
    // Closed whether or not the sync worked, so that a failing disk leaks no descriptors.
    QString err;
    if (::fsync(fd) != 0)
        err = errnoText("cannot sync", QString::fromLocal8Bit(temp));
    // An earlier sync error is kept, as it is the first cause.
    if (::close(fd) != 0 && err.isEmpty())
        err = errnoText("cannot close", QString::fromLocal8Bit(temp));
    if (!err.isEmpty()) {
        ::unlink(temp.constData());
        return err;
    }
    if (::rename(temp.constData(), target.constData()) != 0) {
        const QString err = errnoText("cannot rename to", path);
        ::unlink(temp.constData());
        return err;
    }
    // The rename itself is durable only once the folder is synced.
    const QByteArray dir = QFile::encodeName(QFileInfo(path).absolutePath());
    if (const int dfd = ::open(dir.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return {};
}

QString makePrivateDirs(const QString& path) {
    if (path.isEmpty())
        return QStringLiteral("no folder given");
    const QString clean = QDir::cleanPath(QDir(path).absolutePath());
    if (QFileInfo(clean).isDir())
        return {};
    const QString parent = QFileInfo(clean).absolutePath();
    // The root is its own parent, which ends the recursion. For /a/b/c with only /a present, /a/b
    // is made first, then /a/b/c.
    if (parent != clean) {
        if (QString err = makePrivateDirs(parent); !err.isEmpty())
            return err;
    }
    // EEXIST is let through because another process may have made the folder since the check
    // above; the last check tells a folder from a file of that name.
    if (::mkdir(QFile::encodeName(clean).constData(), 0700) != 0 && errno != EEXIST) {
        return errnoText("cannot create folder", clean);
    }
    return QFileInfo(clean).isDir() ? QString() : QStringLiteral("not a folder: ") + clean;
}

}  // namespace velmora
