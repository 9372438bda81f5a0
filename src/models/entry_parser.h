// The entry text of the download forms: one link per line, each optionally followed by indented
// "out=" and "checksum=" lines. The new-download dialog parses strictly everything typed or pasted,
// and loosely (links inside running text) imported text files only; the quick form has its own
// rules for the link of a line (quick_download_entry.h). All of them walk the lines alike.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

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

// The entries of a text, in order, where `linkOf` finds the link of a trimmed line that is
// neither an option, blank nor a comment; a line without a link ends the pending entry and the
// option lines after it are ignored. Such lines, trimmed, go to `unlinked` when given.
QList<ParsedEntry> parseEntryLines(
    const QString& text, const std::function<std::optional<QString>(const QString& line)>& linkOf,
    QStringList* unlinked = nullptr);

// The new-download dialog's entries of a text, in order. Never fails: text without links gives an
// empty list.
QList<ParsedEntry> parseEntries(const QString& text, bool loose = false,
                                QStringList* unlinked = nullptr);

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
