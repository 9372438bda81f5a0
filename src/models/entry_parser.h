// The entry text of the new-download dialog: one link per line, each optionally followed by
// indented "out=" and "checksum=" lines. Strict parsing serves everything typed or pasted; loose
// parsing finds links inside running text and serves imported text files only. The quick form
// has a parser of its own with other rules.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace velmora {

struct ParsedEntry {
    // As typed: an http(s) or ftp URL, a magnet or an ed2k link.
    QString url;
    // From an indented "out=" line; empty = none.
    QString fileName;
    // From an indented "checksum=" line; empty = none.
    QString checksum;

    bool operator==(const ParsedEntry&) const = default;
};

// The entries of a text, in order. Never fails: text without links gives an empty list.
QList<ParsedEntry> parseEntries(const QString& text, bool loose = false);

// The entry written back as entry text; strict parsing gives the same entry again.
QString entryToText(const ParsedEntry& entry);

// Whether the link is a magnet link (any letter case).
bool isMagnetLink(const QString& url);

// The entry box after an import: its own entries (strict parse, so normalised) followed by the
// imported entries whose link the box does not hold yet, each written back, joined by "\n".
QString mergeImportedEntries(const QString& boxText, const QList<ParsedEntry>& imported);

// The entries of text files read whole as UTF-8 and parsed loosely, file by file; a file that
// cannot be read or decoded is skipped.
QList<ParsedEntry> readEntriesFromFiles(const QStringList& paths);

}  // namespace velmora
