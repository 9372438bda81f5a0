// Whole-file writes that a crash can never leave half done: a temporary file beside the target,
// flushed to disk, then renamed over it.
#pragma once

#include <QByteArray>
#include <QString>

namespace velmora {

// Writes `data` to `path` through `path` + ".tmp" (fsync, rename, fsync of the folder). The file
// gets `mode` (0600 unless given). Returns an empty text on success, else what failed.
QString writeFileAtomically(const QString& path, const QByteArray& data, unsigned mode = 0600);

// Creates `path` with its parents; folders created here get mode 0700. Existing folders keep
// their mode. Returns an empty text on success, else what failed.
QString makePrivateDirs(const QString& path);

}  // namespace velmora
