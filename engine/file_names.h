// File names that reach the disk: whatever a server or a request suggests is reduced to one
// plain name (no separators, no "..", no control characters) before it is used.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

namespace velmora::engine {

// Invisible format characters (Unicode category Cf: zero-width marks, direction overrides and
// isolates, the byte-order mark and the rest) removed: they make a name read otherwise than it is.
QString withoutFormatCharacters(const QString& text);

// Format characters go; separators and control characters become "_"; "." and ".." become
// empty; surrounding blanks are trimmed and the name is cut to 240 bytes keeping its extension.
// May return "".
QString sanitizeFileName(const QString& name);
// The same without removing format characters, for names a file on disk has already.
QString sanitizeStoredFileName(const QString& name);

// For names the user types (rename): refused instead of repaired.
bool isAcceptableFileName(const QString& name);

// The last path segment of a link, decoded and sanitised; "" when there is none.
QString fileNameFromUrl(const QString& url);

// The file name of a Content-Disposition header ("filename*" preferred), sanitised.
QString fileNameFromContentDisposition(const QByteArray& header);

// A relative folder path from outside input: each part sanitised, empty parts dropped.
QString sanitizeRelativePath(const QString& path);

// `name`, else "stem (1).ext", "stem (2).ext" ... : the first one `taken` refuses.
QString uniqueFileName(const QString& name, const std::function<bool(const QString&)>& taken);

// Creates `dir`/`name` exclusively (trying the unique variants of `name`); returns the open file
// descriptor and the name used, or -1.
int createFileExclusively(const QString& dir, const QString& name, QString* chosen);

// Moves `from` to `to` without replacing an existing file. Returns false with errno set.
bool moveWithoutReplacing(const QString& from, const QString& to);

QString joinPath(const QString& dir, const QString& name);

// Writes all of `data` at `offset` (pwrite, retried on EINTR and short writes).
bool writeAt(int fd, const char* data, size_t size, int64_t offset);

// An HTTP date ("Sun, 06 Nov 1994 08:49:37 GMT") in epoch seconds; none when it is not one.
std::optional<qint64> httpDateSecs(const QString& text);
// Gives the file the server's Last-Modified as its modification time; a missing or unreadable
// date leaves the file as it is.
void applyServerTime(const QString& path, const QString& lastModified);

}  // namespace velmora::engine
