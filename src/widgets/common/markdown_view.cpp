/*
 * Builds a column of widgets from parsed notes and wraps and paints their inline text by hand. The
 * body widget turns each block into a row once, in its constructor; list items and paragraphs go
 * through the inline widget, while headings use a plain wrapping label and are not split into
 * spans. The inline widget cuts its spans into placed pieces, and the same layout routine serves
 * both the height it reports and the painting, so the two agree on where lines break. Layout works
 * in logical pixels; sizes given to Qt are multiplied by the kit scale.
 */
#include "widgets/common/markdown_view.h"

#include "widgets/kit/kit_surface.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QRegularExpression>
#include <QVBoxLayout>

#include <cmath>

namespace velmora {

namespace {

constexpr double kCodePadX = 4;
constexpr double kCodePadY = 1;

// Words with their trailing blanks, so that lines break between words.
QStringList words(const QString& text) {
    // The second alternative catches blanks at the very start, so that no character is lost: " a
    // b" gives " ", "a  " and "b".
    static const QRegularExpression re(QStringLiteral("\\S+\\s*|\\s+"));
    QStringList out;
    for (auto it = re.globalMatch(text); it.hasNext();)
        out.append(it.next().captured());
    return out;
}

// The accent dot of a bullet item.
class BulletDot final : public QWidget {
public:
    explicit BulletDot(QWidget* parent) : QWidget(parent) {}
    QSize sizeHint() const override {
        // 18 is one line of body text (12 pixels at a line height of 1.5), so the dot, aligned to
        // the top, stays beside the first line of a wrapped item.
        return QSize(int(std::ceil(4 * kitScale(this))), int(std::ceil(18 * kitScale(this))));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        KitPaint p(this);
        if (!p)
            return;
        p->setPen(Qt::NoPen);
        p->setBrush(p.kit().colors.accent());
        p->drawEllipse(QRectF(0, 5.5, 4, 4));
    }
};

QWidget* heading(const QString& text, double px, double above, double below, QWidget* parent) {
    auto* box = new QWidget(parent);
    auto* v = new QVBoxLayout(box);
    v->setContentsMargins(0, int(above), 0, int(below));
    auto* label = new KitLabel(text, px, QFont::DemiBold, kit_colors::textPrimary, box);
    label->setWordWrap(true);
    v->addWidget(label);
    return box;
}

}  // namespace

InlineMarkdown::InlineMarkdown(const QString& line, InlineStyle style, QWidget* parent)
    : QWidget(parent), spans_(parseInlineMarkdown(line)), style_(std::move(style)) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

QFont InlineMarkdown::fontFor(InlineSpanKind kind) const {
    switch (kind) {
        case InlineSpanKind::bold:
            return kitFont(this, style_.pixelSize, QFont::DemiBold);
        case InlineSpanKind::code: {
            // One pixel smaller than the text around it. Measuring and painting both take their
            // font from here, so a change reaches both.
            QFont font = kitFont(this, style_.pixelSize - 1);
            font.setFamily(QStringLiteral("monospace"));
            font.setStyleHint(QFont::Monospace);
            return font;
        }
        case InlineSpanKind::plain:
            break;
    }
    return kitFont(this, style_.pixelSize, style_.weight);
}

double InlineMarkdown::pieceWidth(const QString& text, InlineSpanKind kind) const {
    const double w = QFontMetricsF(fontFor(kind), this).horizontalAdvance(text);
    // Code is measured with its box: a text 30 wide takes 30 + 2 * 4 = 38. Painting takes the same
    // padding off again before it draws the text.
    return kind == InlineSpanKind::code ? w + 2 * kCodePadX : w;
}

// Places the pieces from left to right, with `x` and `y` as the running position. Nothing is
// cached: the result depends on the width, the style and the current fonts, and is worked out anew
// for each call.
QList<InlineMarkdown::Piece> InlineMarkdown::layoutFor(double width) const {
    const double lineH = style_.pixelSize * style_.lineHeight;
    QList<Piece> out;
    double x = 0;
    double y = 0;
    auto place = [&](const QString& text, InlineSpanKind kind) {
        const double w = pieceWidth(text, kind);
        // Trailing blanks may hang past the edge.
        const double visible = pieceWidth(text.trimmed().isEmpty() ? text : text.trimmed(), kind);
        // The test for `x > 0` keeps a piece that is too wide from leaving an empty line above
        // itself.
        if (x > 0 && x + visible > width) {
            x = 0;
            y += lineH;
            if (text.trimmed().isEmpty())
                return;  // no blank at the start of a line
        }
        // Here `x` is 0, because the wrap above has already run if anything stood on the line.
        // Code is left whole even when it is wider than the line.
        if (visible > width && kind != InlineSpanKind::code && text.size() > 1) {
            // A word wider than the line (text without blanks) breaks between characters.
            QString chunk;
            for (const QChar c : text) {
                // A chunk holds at least one character before it may break, so the loop moves on
                // even at a tiny width. With a width of 50 and characters 20 wide, "abcde" becomes
                // "ab", "cd" and "e", and the next piece follows at 20.
                if (!chunk.isEmpty() && x + pieceWidth(chunk + c, kind) > width) {
                    out.append({chunk, kind, QRectF(x, y, pieceWidth(chunk, kind), lineH)});
                    chunk.clear();
                    x = 0;
                    y += lineH;
                }
                chunk += c;
            }
            const double cw = pieceWidth(chunk, kind);
            out.append({chunk, kind, QRectF(x, y, cw, lineH)});
            x += cw;
            return;
        }
        out.append({text, kind, QRectF(x, y, w, lineH)});
        x += w;
    };
    for (const InlineSpan& span : spans_) {
        if (span.kind == InlineSpanKind::code) {
            // A code span is placed as one piece, blanks included, so that its box is not split
            // over two lines.
            place(span.text, span.kind);
            continue;
        }
        for (const QString& word : words(span.text))
            place(word, span.kind);
    }
    return out;
}

int InlineMarkdown::heightForWidth(int width) const {
    // Qt's width is divided by the scale for the layout and the result multiplied back, rounded up
    // so that the last line is not cut.
    const double s = kitScale(this);
    const double lineH = style_.pixelSize * style_.lineHeight;
    const auto pieces = layoutFor(width / s);
    // Starting at one line height keeps a line without text from collapsing to nothing.
    double bottom = lineH;
    for (const Piece& p : pieces)
        bottom = std::max(bottom, p.rect.bottom());
    return int(std::ceil(bottom * s));
}

QSize InlineMarkdown::sizeHint() const {
    double w = 0;
    for (const InlineSpan& span : spans_)
        w += pieceWidth(span.text, span.kind);
    const double s = kitScale(this);
    // The hint is the text on a single line, at most 400 logical pixels wide; the height for a
    // narrower width comes from `heightForWidth`.
    return QSize(int(std::ceil(std::min(w, 400.0) * s)),
                 int(std::ceil(style_.pixelSize * style_.lineHeight * s)));
}

QSize InlineMarkdown::minimumSizeHint() const {
    return QSize(int(40 * kitScale(this)), heightForWidth(int(40 * kitScale(this))) / 4);
}

void InlineMarkdown::paintEvent(QPaintEvent*) {
    KitPaint p(this);
    if (!p)
        return;
    const KitContext& k = p.kit();
    const QColor base = style_.color ? style_.color(k) : k.colors.textSecondary();
    for (const Piece& piece : layoutFor(p.rect.width())) {
        const QFont font = fontFor(piece.kind);
        const QFontMetricsF fm(font, this);
        QRectF r = piece.rect;
        if (piece.kind == InlineSpanKind::code) {
            // A box centred on the line.
            const double boxH = fm.height() + 2 * kCodePadY;
            const QRectF box(r.left(), r.center().y() - boxH / 2, r.width(), boxH);
            paintRoundedRect(*p, box, k.metrics.brSm(), k.colors.surface3());
            p->setFont(font);
            p->setPen(k.colors.accent());
            p->drawText(box.adjusted(kCodePadX, 0, -kCodePadX, 0), Qt::AlignCenter, piece.text);
            continue;
        }
        p->setFont(font);
        p->setPen(piece.kind == InlineSpanKind::bold ? k.colors.textPrimary() : base);
        // Centres the font's ascent and descent in the line. For a line of 18 with ascent 11 and
        // descent 3, the baseline is 9 + 4 = 13, which leaves 2 above and 2 below.
        const double baseline = r.center().y() + (fm.ascent() - fm.descent()) / 2;
        p->drawText(QPointF(r.left(), baseline), piece.text);
    }
}

MarkdownBody::MarkdownBody(const QString& notes, QWidget* parent)
    : QWidget(parent), blocks_(parseMarkdownBlocks(notes)) {
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);
    const InlineStyle body{12, 1.5, QFont::Normal, kit_colors::textSecondary};
    for (const MarkdownBlock& block : blocks_) {
        switch (block.kind) {
            case MarkdownBlockKind::heading3:
                v->addWidget(heading(block.text, 12, 8, 3, this));
                break;
            case MarkdownBlockKind::heading2:
                v->addWidget(heading(block.text, 13, 10, 4, this));
                break;
            case MarkdownBlockKind::heading1:
                v->addWidget(heading(block.text, 15, 12, 5, this));
                break;
            case MarkdownBlockKind::bullet:
            case MarkdownBlockKind::numbered: {
                auto* row = new QWidget(this);
                auto* h = new QHBoxLayout(row);
                h->setContentsMargins(4, 2, 0, 2);
                h->setSpacing(0);
                if (block.kind == MarkdownBlockKind::bullet) {
                    h->addWidget(new BulletDot(row), 0, Qt::AlignTop);
                    h->addSpacing(8);
                } else {
                    auto* number =
                        new InlineMarkdown(block.number + QLatin1Char('.'),
                                           {12, 1.5, QFont::DemiBold, kit_colors::accent}, row);
                    // A fixed column lets the texts of numbered items start at the same place
                    // whatever their number.
                    number->setFixedWidth(18);
                    h->addWidget(number, 0, Qt::AlignTop);
                    h->addSpacing(4);
                }
                // The stretch of 1 hands the text all the width that the mark leaves, which
                // decides where it wraps.
                h->addWidget(new InlineMarkdown(block.text, body, row), 1);
                v->addWidget(row);
                break;
            }
            case MarkdownBlockKind::paragraph: {
                auto* row = new QWidget(this);
                auto* h = new QHBoxLayout(row);
                h->setContentsMargins(0, 2, 0, 2);
                h->addWidget(new InlineMarkdown(block.text, body, row));
                v->addWidget(row);
                break;
            }
        }
    }
}

}  // namespace velmora
