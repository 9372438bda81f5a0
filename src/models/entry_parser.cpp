/*
 * Reads download entries out of plain text and writes them back. parseEntryLines walks the lines
 * and owns the rules for options, blanks and comments, while a callback decides what counts as a
 * link; parseEntries plugs in linkOfLine, strict or loose. An entry stays pending while its
 * indented option lines are collected, and is stored when the next line of another kind or the end
 * of the text closes it. Merging an import and reading files are both built on parseEntries, with
 * entryToText as its counterpart.
 */
#include "models/entry_parser.h"

#include <QFile>
#include <QSet>
#include <QStringDecoder>

#include <array>
#include <optional>

namespace velmora {

namespace {

constexpr std::array<QStringView, 3> kWebPrefixes = {u"http://", u"https://", u"ftp://"};

bool startsWithWebLinkAt(const QString& line, qsizetype at, qsizetype& end) {
    for (QStringView prefix : kWebPrefixes) {
        if (QStringView(line).mid(at).startsWith(prefix, Qt::CaseInsensitive)) {
            const qsizetype after = at + prefix.size();
            // A bare prefix with nothing or a space behind it is not a link.
            if (after >= line.size() || line.at(after).isSpace())
                continue;
            end = after;
            while (end < line.size() && !line.at(end).isSpace())
                ++end;
            return true;
        }
    }
    return false;
}

std::optional<QString> linkOfLine(const QString& line, bool loose) {
    // Searched without case on the line itself: lower-casing may change its length.
    qsizetype at = line.indexOf(u"magnet:?", 0, Qt::CaseInsensitive);
    // Magnet and ed2k links are taken from anywhere in the line in both modes, ahead of web links,
    // and run to the end of the line, spaces included.
    if (at < 0)
        at = line.indexOf(u"ed2k://", 0, Qt::CaseInsensitive);
    if (at >= 0)
        return line.mid(at);

    qsizetype end = 0;
    // In strict mode a web link must open the line; whatever follows its first whitespace is
    // dropped.
    if (!loose)
        return startsWithWebLinkAt(line, 0, end) ? std::optional(line.left(end)) : std::nullopt;

    // The earliest prefix, of any of the three, that has something after it.
    qsizetype best = -1;
    qsizetype bestEnd = 0;
    for (QStringView prefix : kWebPrefixes) {
        // Stops once a hit lies behind the best one so far. Stepping by one goes on past a prefix
        // that has nothing after it.
        for (qsizetype pos = line.indexOf(prefix, 0, Qt::CaseInsensitive);
             pos >= 0 && (best < 0 || pos < best);
             pos = line.indexOf(prefix, pos + 1, Qt::CaseInsensitive)) {
            if (startsWithWebLinkAt(line, pos, end)) {
                best = pos;
                bestEnd = end;
                break;
            }
        }
    }
    if (best >= 0) {
        QString link = line.mid(best, bestEnd - best);
        static const QStringView kTrailing = u".,;:!?()[]{}";
        while (!link.isEmpty() && kTrailing.contains(link.back()))
            link.chop(1);
        if (link.isEmpty())
            return std::nullopt;
        return link;
    }
    return std::nullopt;
}

}  // namespace

QList<ParsedEntry> parseEntryLines(
    const QString& text, const std::function<std::optional<QString>(const QString& line)>& linkOf,
    QStringList* unlinked) {
    QList<ParsedEntry> result;
    std::optional<ParsedEntry> pending;
    for (QStringView raw : QStringView(text).split(u'\n')) {
        // Indentation is tested on the raw line, before trimming would remove it. An indented line
        // is never read as a link, nor reported as unlinked.
        if (!raw.isEmpty() && (raw.front() == u' ' || raw.front() == u'\t')) {
            if (!pending)
                continue;
            // Trimming also removes the carriage return of Windows line ends. A repeated option
            // replaces the earlier value.
            const QStringView option = raw.trimmed();
            if (option.startsWith(u"out="))
                pending->fileName = option.mid(4).toString();
            else if (option.startsWith(u"checksum="))
                pending->checksum = option.mid(9).toString();
            continue;
        }
        const QString line = raw.trimmed().toString();
        // Blank lines and comments leave the pending entry open for its option lines.
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        // Closed before the new line is looked at, so that options behind a line without a link
        // cannot attach to the entry before it.
        if (pending)
            result.append(*pending);
        pending.reset();
        if (auto link = linkOf(line))
            pending = ParsedEntry{*link, {}, {}};
        else if (unlinked)
            unlinked->append(line);
    }
    // The last entry has no following line to close it.
    if (pending)
        result.append(*pending);
    return result;
}

QList<ParsedEntry> parseEntries(const QString& text, bool loose, QStringList* unlinked) {
    return parseEntryLines(
        text, [loose](const QString& line) { return linkOfLine(line, loose); }, unlinked);
}

// The indentation before each option is what lets the parser tell it from a link line.
QString entryToText(const ParsedEntry& entry) {
    QString text = entry.url;
    if (!entry.fileName.isEmpty())
        text += QStringLiteral("\n  out=") + entry.fileName;
    if (!entry.checksum.isEmpty())
        text += QStringLiteral("\n  checksum=") + entry.checksum;
    return text;
}

bool isMagnetLink(const QString& url) {
    return url.startsWith(u"magnet:", Qt::CaseInsensitive);
}

// The box is rebuilt from its parsed entries, so its comments and lines without a link do not
// survive. Links are compared exactly, letter case included.
QString mergeImportedEntries(const QString& boxText, const QList<ParsedEntry>& imported) {
    const QList<ParsedEntry> own = parseEntries(boxText);
    QSet<QString> links;
    QStringList parts;
    for (const ParsedEntry& e : own) {
        links.insert(e.url);
        parts.append(entryToText(e));
    }
    for (const ParsedEntry& e : imported) {
        if (!links.contains(e.url))
            parts.append(entryToText(e));
    }
    return parts.join(u'\n');
}

QList<ParsedEntry> readEntriesFromFiles(const QStringList& paths) {
    QList<ParsedEntry> result;
    for (const QString& path : paths) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QByteArray bytes = file.readAll();
        // readAll() returns what it got even after a failure, so the error is checked afterwards
        // and a partly read file contributes nothing.
        if (file.error() != QFileDevice::NoError)
            continue;
        QStringDecoder decode(QStringDecoder::Utf8);
        const QString text = decode(bytes);
        // Must follow the conversion to QString above, which is what runs the decoder.
        if (decode.hasError())
            continue;
        result.append(parseEntries(text, true));
    }
    return result;
}

}  // namespace velmora
