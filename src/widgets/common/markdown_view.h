// Screen elements that draw release notes: `MarkdownBody` stacks one block per line,
// `InlineMarkdown` draws one wrapped line with bold spans and code boxes.
#pragma once

#include "widgets/common/markdown.h"
#include "widgets/kit/kit_style.h"

#include <QWidget>

#include <functional>

namespace velmora {

struct InlineStyle {
    double pixelSize = 12;
    double lineHeight = 1.5;  // factor of the pixel size
    int weight = QFont::Normal;
    std::function<QColor(const KitContext&)> color;  // text.secondary when unset
};

class InlineMarkdown : public QWidget {
public:
    InlineMarkdown(const QString& line, InlineStyle style, QWidget* parent = nullptr);

    const QList<InlineSpan>& spans() const { return spans_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    struct Piece {
        QString text;
        InlineSpanKind kind;
        QRectF rect;  // logical; for code the box
    };
    QList<Piece> layoutFor(double width) const;
    QFont fontFor(InlineSpanKind kind) const;
    double pieceWidth(const QString& text, InlineSpanKind kind) const;

    QList<InlineSpan> spans_;
    InlineStyle style_;
};

class MarkdownBody : public QWidget {
public:
    explicit MarkdownBody(const QString& notes, QWidget* parent = nullptr);
    const QList<MarkdownBlock>& blocks() const { return blocks_; }

private:
    QList<MarkdownBlock> blocks_;
};

}  // namespace velmora
