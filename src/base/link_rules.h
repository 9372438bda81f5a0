// Rules for links that the client and the engine share, so that a dialog refuses exactly what
// the engine would: the longest link kept, and what makes a magnet link usable.
#pragma once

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

}  // namespace velmora
