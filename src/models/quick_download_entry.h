// The entry text of the quick download form, the browser intake and the quick popup: one link per
// line at the start of the line, each optionally followed by indented "out=" and "checksum="
// lines. Separate from the new-download dialog's parser, which has other rules for the link of a
// line (links inside running text).
#pragma once

#include "models/entry_parser.h"

#include <QList>
#include <QString>

namespace velmora {

// Its `url` is an http(s) or ftp URL up to the first white space, or a whole magnet or ed2k line
// as typed.
using QuickDownloadEntry = ParsedEntry;

// The entries of a text, in order. Never fails: text without links gives an empty list.
// Lines that are no link go to `unlinked` when given.
QList<QuickDownloadEntry> parseQuickDownloadEntries(const QString& text,
                                                    QStringList* unlinked = nullptr);

// "1.5 KB" and the like; `noSize` for a count below 1.
QString formatQuickFileSize(qint64 bytes, const QString& noSize);

}  // namespace velmora
