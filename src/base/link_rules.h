// Rules for links that the client and the engine share, so that a dialog refuses exactly what
// the engine would: the longest link kept, what makes a magnet link usable, and how an eD2k
// file link reads.
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace velmora {

// Links above this many characters are refused: a task keeps its link in the task file, which
// is written again on every change.
inline constexpr qsizetype kMaxLinkLength = 64 * 1024;

// The info-hash of a magnet link, in lower-case hex (40 digits for "urn:btih:", either hex or
// base32, and 64 digits for a "urn:btmh:" SHA-256 multihash); nothing when the text is no magnet
// link or names no valid info-hash.
std::optional<QString> magnetInfoHash(const QString& link);

inline bool isValidMagnetLink(const QString& link) {
    return magnetInfoHash(link).has_value();
}

// The eD2k daemon's own limit: no eD2k file is larger.
inline constexpr qint64 kEd2kMaxFileSize = 256LL * 1024 * 1024 * 1024;

// An eD2k file link, "ed2k://|file|<name>|<size>|<hash>|" and optional parts, then "/".
struct Ed2kFileLink {
    QString name;      // percent-decoded, as the link gives it: not yet a safe file name
    qint64 size = 0;   // 1 .. kEd2kMaxFileSize
    QByteArray hash;   // 32 upper-case hex digits (the MD4 file hash)
    QString aichHash;  // the "h=" root hash when the link has one, else ""
};

bool isEd2kLink(const QString& link);

// Why a text is not an eD2k file link.
enum class Ed2kLinkFault { NotEd2k, NotFile, Size, Hash };

// The file link, or nothing with the reason in `fault`.
std::optional<Ed2kFileLink> ed2kFileLink(const QString& link, Ed2kLinkFault* fault = nullptr);

}  // namespace velmora
