/*
 * Reduces suggested names to one path component and does the file operations that must not disturb
 * an existing file. Names from links, headers and relative paths pass through sanitizeFileName,
 * which drops format characters and hands on to sanitizeStoredFileName for separators, dots and
 * length. createFileExclusively drives uniqueFileName with a test that itself opens the file, so
 * picking a name and claiming it are one step. The functions share no state; the rest writes at
 * offsets and carries a server's date over to a file.
 */
#include "file_names.h"

#include <QDateTime>
#include <QFileInfo>
#include <QStringList>
#include <QTimeZone>
#include <QUrl>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace velmora::engine {

namespace {

// Counted in UTF-8 bytes, as the common 255-byte limit on file names is. The 15 bytes left over
// hold a suffix from uniqueFileName, at most " (99999)" with 8.
constexpr qsizetype kMaxNameBytes = 240;

QString cutToBytes(const QString& name) {
    if (name.toUtf8().size() <= kMaxNameBytes)
        return name;
    const qsizetype dot = name.lastIndexOf(u'.');
    // A leading dot starts no extension, and a tail of more than 16 UTF-16 units, dot included,
    // counts as part of the stem and may be cut.
    const QString ext = (dot > 0 && name.size() - dot <= 16) ? name.mid(dot) : QString();
    QString stem = name.left(name.size() - ext.size());
    // The size is measured again after each unit, since one unit can take one to three bytes. 300
    // letters "a" with ".mp4" end as 236 letters and the extension.
    while (!stem.isEmpty() && (stem + ext).toUtf8().size() > kMaxNameBytes)
        stem.chop(1);
    // Never end on half a surrogate pair.
    if (!stem.isEmpty() && stem.back().isHighSurrogate())
        stem.chop(1);
    return stem + ext;
}

}  // namespace

QString withoutFormatCharacters(const QString& text) {
    QString out;
    out.reserve(text.size());
    // Goes by code points because some format characters lie outside the 16-bit range, where each
    // surrogate half would show a different category.
    for (const char32_t c : text.toUcs4()) {
        if (QChar::category(c) != QChar::Other_Format)
            out.append(QString::fromUcs4(&c, 1));
    }
    return out;
}

QString sanitizeFileName(const QString& name) {
    // Format characters go first: a mark between two dots would otherwise hide a ".." from the
    // check that follows.
    return sanitizeStoredFileName(withoutFormatCharacters(name));
}

QString sanitizeStoredFileName(const QString& name) {
    QString out;
    out.reserve(name.size());
    for (const QChar c : name) {
        const char16_t u = c.unicode();
        if (u == u'/' || u == u'\\' || u < 0x20 || u == 0x7f) {
            out += u'_';
        } else {
            out += c;
        }
    }
    // Trimming precedes the dot check so that " .. " is caught too. Tabs and line breaks are "_"
    // by now and stay.
    out = out.trimmed();
    if (out == QLatin1StringView(".") || out == QLatin1StringView(".."))
        return {};
    return cutToBytes(out);
}

bool isAcceptableFileName(const QString& name) {
    if (name.isEmpty() || name == QLatin1StringView(".") || name == QLatin1StringView("..")) {
        return false;
    }
    // Stricter than the sanitiser: "a..b" is refused here although it would pass there unchanged.
    if (name.contains(QLatin1StringView("..")))
        return false;
    for (const QChar c : name) {
        const char16_t u = c.unicode();
        if (u == u'/' || u == u'\\' || u < 0x20 || u == 0x7f)
            return false;
    }
    return name.toUtf8().size() <= 255;
}

QString fileNameFromUrl(const QString& url) {
    const QUrl parsed(url);
    // Decoded before it is split, so an encoded slash separates as well: "/a%2Fb.zip" gives
    // "b.zip".
    QString path = parsed.path(QUrl::FullyDecoded);
    while (path.endsWith(u'/'))
        path.chop(1);
    return sanitizeFileName(path.mid(path.lastIndexOf(u'/') + 1));
}

QString fileNameFromContentDisposition(const QByteArray& header) {
    QString plain;
    QString extended;
    for (const QByteArray& rawPart : header.split(';')) {
        const QByteArray part = rawPart.trimmed();
        const qsizetype eq = part.indexOf('=');
        if (eq < 0)
            continue;
        const QByteArray key = part.left(eq).trimmed().toLower();
        QByteArray value = part.mid(eq + 1).trimmed();
        if (key == "filename*") {
            // charset'language'percent-encoded
            const qsizetype quote = value.indexOf('\'');
            const qsizetype second = quote < 0 ? -1 : value.indexOf('\'', quote + 1);
            // A value without both quotes is skipped, which leaves a plain "filename" to be used.
            if (second < 0)
                continue;
            const QByteArray charset = value.left(quote).toLower();
            const QByteArray decoded = QByteArray::fromPercentEncoding(value.mid(second + 1));
            extended =
                charset == "utf-8" ? QString::fromUtf8(decoded) : QString::fromLatin1(decoded);
        } else if (key == "filename") {
            if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"')) {
                value = value.mid(1, value.size() - 2).replace("\\\"", "\"");
            }
            plain = QString::fromUtf8(value);
        }
    }
    return sanitizeFileName(extended.isEmpty() ? plain : extended);
}

QString sanitizeRelativePath(const QString& path) {
    QStringList parts;
    for (const QString& part : QString(path).replace(u'\\', u'/').split(u'/')) {
        // ".." and empty parts come back empty and are dropped: "/a/../b\c" becomes "a/b/c",
        // without its leading slash.
        const QString clean = sanitizeFileName(part);
        if (!clean.isEmpty())
            parts.append(clean);
    }
    return parts.join(u'/');
}

QString uniqueFileName(const QString& name, const std::function<bool(const QString&)>& taken) {
    if (!taken(name))
        return name;
    const qsizetype dot = name.lastIndexOf(u'.');
    // Only the last dot counts, and not a leading one: "a.tar.gz" becomes "a.tar (1).gz",
    // ".profile" becomes ".profile (1)".
    const bool hasExt = dot > 0;
    const QString stem = hasExt ? name.left(dot) : name;
    const QString ext = hasExt ? name.mid(dot) : QString();
    for (int i = 1; i < 100000; ++i) {
        const QString candidate = QStringLiteral("%1 (%2)%3").arg(stem).arg(i).arg(ext);
        if (!taken(candidate))
            return candidate;
    }
    return {};
}

int createFileExclusively(const QString& dir, const QString& name, QString* chosen) {
    int fd = -1;
    const QString picked = uniqueFileName(name, [&](const QString& candidate) {
        fd = ::open(joinPath(dir, candidate).toUtf8().constData(),
                    O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        // Only an existing file moves the search on. Another error, such as a missing folder, ends
        // it with `fd` still -1. On success the caller owns the descriptor.
        return fd < 0 && errno == EEXIST;
    });
    if (fd < 0 || picked.isEmpty())
        return -1;
    if (chosen)
        *chosen = picked;
    return fd;
}

bool moveWithoutReplacing(const QString& from, const QString& to) {
    const QByteArray src = from.toUtf8();
    const QByteArray dst = to.toUtf8();
#ifdef RENAME_NOREPLACE
    if (::renameat2(AT_FDCWD, src.constData(), AT_FDCWD, dst.constData(), RENAME_NOREPLACE) == 0) {
        return true;
    }
    // These two errors mean that the kernel or the file system lacks the flag; others are final.
    if (errno != EINVAL && errno != ENOSYS)
        return false;
#endif
    // Hard links fail atomically when the target exists.
    if (::link(src.constData(), dst.constData()) == 0) {
        ::unlink(src.constData());
        return true;
    }
    if (errno == EEXIST)
        return false;
    struct stat st {};
    // lstat looks at the name itself, so a dangling symbolic link counts as an existing target.
    if (::lstat(dst.constData(), &st) == 0) {
        errno = EEXIST;
        return false;
    }
    return ::rename(src.constData(), dst.constData()) == 0;
}

QString joinPath(const QString& dir, const QString& name) {
    if (dir.isEmpty())
        return name;
    return dir.endsWith(u'/') ? dir + name : dir + u'/' + name;
}

bool writeAt(int fd, const char* data, size_t size, int64_t offset) {
    while (size > 0) {
        const ssize_t n = ::pwrite(fd, data, size, offset);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
        offset += n;
    }
    return true;
}

std::optional<qint64> httpDateSecs(const QString& text) {
    const QString t = text.trimmed();
    // The fixed form of RFC 9110; the older RFC 850 and asctime forms are rare enough to skip.
    const QDateTime fixed =
        QDateTime::fromString(t, QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'"));
    // The pattern matches "GMT" as plain text and yields a local time, so the same date and clock
    // time are read again as UTC.
    if (fixed.isValid())
        return QDateTime(fixed.date(), fixed.time(), QTimeZone::utc()).toSecsSinceEpoch();
    const QDateTime other = QDateTime::fromString(t, Qt::RFC2822Date);
    if (!other.isValid())
        return std::nullopt;
    return other.toSecsSinceEpoch();
}

void applyServerTime(const QString& path, const QString& lastModified) {
    const std::optional<qint64> secs = httpDateSecs(lastModified);
    if (!secs)
        return;
    struct timespec times[2] = {};
    // Leaves the access time alone; only the modification time is set.
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>(*secs);
    ::utimensat(AT_FDCWD, path.toLocal8Bit().constData(), times, 0);
}

}  // namespace velmora::engine
