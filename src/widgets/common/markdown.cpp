/*
 * Turns note text into plain data in two independent steps: lines become blocks first, and a
 * separate call splits one line's text into bold, code and plain spans. Neither step rejects
 * input; a line or a mark that matches no rule is kept as ordinary text.
 */
#include "widgets/common/markdown.h"

#include <QRegularExpression>

namespace velmora {

QList<MarkdownBlock> parseMarkdownBlocks(const QString& notes) {
    // Needs a blank after the full stop: "12. Fix" gives number "12" and text "Fix", while "1.5
    // times" stays a paragraph.
    static const QRegularExpression ordered(QStringLiteral("^(\\d+)\\.\\s+(.*)$"));
    QList<MarkdownBlock> out;
    for (const QString& raw : notes.split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        if (line.isEmpty())
            continue;
        // The trim has already cut a lone "# " to "#", which therefore ends up as a paragraph.
        if (line.startsWith(QStringLiteral("### ")))
            out.append({MarkdownBlockKind::heading3, line.mid(4)});
        else if (line.startsWith(QStringLiteral("## ")))
            out.append({MarkdownBlockKind::heading2, line.mid(3)});
        else if (line.startsWith(QStringLiteral("# ")))
            out.append({MarkdownBlockKind::heading1, line.mid(2)});
        else if (line.startsWith(QStringLiteral("- ")))
            out.append({MarkdownBlockKind::bullet, line.mid(2)});
        else if (const auto m = ordered.match(line); m.hasMatch())
            out.append({MarkdownBlockKind::numbered, m.captured(2), m.captured(1)});
        else
            out.append({MarkdownBlockKind::paragraph, line});
    }
    return out;
}

QList<InlineSpan> parseInlineMarkdown(const QString& line) {
    static const QRegularExpression marks(QStringLiteral("\\*\\*(.+?)\\*\\*|`([^`]+)`"));
    QList<InlineSpan> out;
    qsizetype at = 0;
    for (auto it = marks.globalMatch(line); it.hasNext();) {
        const auto m = it.next();
        if (m.capturedStart() > at)
            out.append({InlineSpanKind::plain, line.mid(at, m.capturedStart() - at)});
        // A group that took no part in the match starts at -1, which tells code from bold.
        if (m.capturedStart(1) >= 0)
            out.append({InlineSpanKind::bold, m.captured(1)});
        else
            out.append({InlineSpanKind::code, m.captured(2)});
        at = m.capturedEnd();
    }
    if (at < line.size())
        out.append({InlineSpanKind::plain, line.mid(at)});
    return out;
}

}  // namespace velmora
