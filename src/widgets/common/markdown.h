// The small markdown of release notes, without widgets: one block per line (three heading
// levels, bullet and numbered items, paragraphs) and two inline marks (bold and code).
#pragma once

#include <QList>
#include <QString>

namespace velmora {

enum class MarkdownBlockKind { heading1, heading2, heading3, bullet, numbered, paragraph };

struct MarkdownBlock {
    MarkdownBlockKind kind = MarkdownBlockKind::paragraph;
    QString text;
    QString number;  // numbered items: the number as written, without the full stop
    bool operator==(const MarkdownBlock&) const = default;
};

// Lines trimmed, empty lines dropped; the first matching rule makes each block.
QList<MarkdownBlock> parseMarkdownBlocks(const QString& notes);

enum class InlineSpanKind { plain, bold, code };

struct InlineSpan {
    InlineSpanKind kind = InlineSpanKind::plain;
    QString text;
    bool operator==(const InlineSpan&) const = default;
};

// Spans from left to right; marks do not nest, and an unclosed mark stays literal text.
QList<InlineSpan> parseInlineMarkdown(const QString& line);

}  // namespace velmora
