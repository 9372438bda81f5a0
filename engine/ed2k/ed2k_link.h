// eD2k file links in the engine: read by the shared rule, with the name reduced to one plain file
// name before anything is made of it, and written back in the one plain form the daemon is given.
#pragma once

#include "base/link_rules.h"

#include <QString>

#include <optional>

namespace velmora::engine {

using velmora::Ed2kFileLink;
using velmora::isEd2kLink;
using velmora::kEd2kMaxFileSize;

// The file link in `url` with a checked name, or nothing with a readable reason in `error`.
std::optional<Ed2kFileLink> parseEd2kFileLink(const QString& url, QString* error = nullptr);

// The link as handed to the daemon: the checked name, size and hash (and the AICH hash).
QString ed2kLinkText(const Ed2kFileLink& link);

}  // namespace velmora::engine
