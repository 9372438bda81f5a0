// eD2k file links ("ed2k://|file|<name>|<size>|<hash>|/"): read and checked before a task is
// made of one, and written back in the one plain form the daemon is given.
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace velmora::engine {

// The daemon's own limit: no eD2k file is larger.
inline constexpr qint64 kEd2kMaxFileSize = 256LL * 1024 * 1024 * 1024;

struct Ed2kFileLink {
    QString name;      // decoded and reduced to one plain file name
    qint64 size = 0;   // 1 .. kEd2kMaxFileSize
    QByteArray hash;   // 32 upper-case hex digits (the MD4 file hash)
    QString aichHash;  // the "h=" root hash when the link has one, else ""
};

bool isEd2kLink(const QString& url);

// The file link in `url`, or nothing with a readable reason in `error`.
std::optional<Ed2kFileLink> parseEd2kFileLink(const QString& url, QString* error = nullptr);

// The link as handed to the daemon: the checked name, size and hash (and the AICH hash).
QString ed2kLinkText(const Ed2kFileLink& link);

}  // namespace velmora::engine
