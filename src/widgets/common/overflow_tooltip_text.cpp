/*
 * Measures, wraps and draws a text cut after a number of lines, and offers the full wording in a
 * tooltip. One routine breaks the text both for the overflow test and for drawing, so both see the
 * same line breaks when given the same font, width and device. The widget works in logical units:
 * it divides its pixel sizes by the kit scale before measuring and multiplies its size hint by it.
 * The overflow test runs on each pointer entry, so it uses the current width, text and style.
 */
#include "widgets/common/overflow_tooltip_text.h"

#include "widgets/kit/kit_style.h"
#include "widgets/kit/tooltip.h"

#include <QFontMetricsF>
#include <QTextLayout>

namespace velmora {

namespace {

// Lines of `text` at `width`, at most `maxLines`; whether more were needed.
struct Lines {
    // With `overflow` set, the last entry holds all the remaining text uncut; drawing shortens it.
    QStringList lines;
    bool overflow = false;
};

Lines breakLines(const QFont& font, const QString& text, double width, int maxLines,
                 const QPaintDevice* device) {
    Lines out;
    const QFontMetricsF fm = device ? QFontMetricsF(font, device) : QFontMetricsF(font);
    if (maxLines <= 1) {
        // The 0.01 absorbs floating-point error, for instance from dividing a width by the scale:
        // an advance of 100.005 still fits in 100.
        out.overflow = fm.horizontalAdvance(text) > width + 0.01;
        out.lines << text;
        return out;
    }
    QTextLayout layout(text, font, const_cast<QPaintDevice*>(device));
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    int count = 0;
    while (true) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        // The width decides where this line ends, so its start and length are read after this
        // call.
        line.setLineWidth(width);
        // A valid line beyond the limit proves that more text is left: with `maxLines` 2, the
        // third line sets the flag and is not stored.
        if (count == maxLines) {
            out.overflow = true;
            break;
        }
        out.lines << text.mid(line.textStart(), line.textLength());
        ++count;
    }
    layout.endLayout();
    if (out.overflow && !out.lines.isEmpty()) {
        // The last shown line takes the rest of the text, cut.
        int start = 0;
        // The stored lines are contiguous and keep their trailing spaces, so their sizes add up to
        // an offset in `text`. For "one two three" broken as "one ", "two ", the start is 4 and
        // the last line becomes "two three".
        for (int i = 0; i < out.lines.size() - 1; ++i)
            start += int(out.lines[i].size());
        out.lines.last() = text.mid(start);
    }
    return out;
}

}  // namespace

bool textOverflows(const QFont& font, const QString& text, double width, int maxLines,
                   const QPaintDevice* device) {
    return breakLines(font, text, width, maxLines, device).overflow;
}

int overflowTooltipMaxWidth(double windowWidth) {
    // 300 gives 268, 100 gives the lower bound 120 and 1000 the upper bound 420.
    return int(std::clamp(windowWidth - 32, 120.0, 420.0));
}

void drawTextLines(QPainter& painter, const QRectF& rect, const QString& text, const QFont& font,
                   const QColor& color, int maxLines, double lineHeight) {
    const QFontMetricsF fm(font, painter.device());
    // Converts the point size to device pixels before applying the factor: 12 pt at 96 dpi is 16
    // px, and a factor of 1.5 makes it 24. The font must have its size in points, as pointSizeF()
    // is -1 for one set in pixels.
    const double lh = lineHeight > 0
                          ? lineHeight * font.pointSizeF() * painter.device()->logicalDpiY() / 72.0
                          : fm.height();
    const Lines lines = breakLines(font, text, rect.width(), maxLines, painter.device());
    painter.setFont(font);
    painter.setPen(color);
    double y = rect.top();
    for (int i = 0; i < lines.lines.size(); ++i) {
        const bool last = i == lines.lines.size() - 1;
        // Eliding leaves a last line that fits unchanged, so no overflow check is needed; earlier
        // lines lose the space kept at the break.
        const QString shown = last ? fm.elidedText(lines.lines[i], Qt::ElideRight, rect.width())
                                   : lines.lines[i].trimmed();
        painter.drawText(QRectF(rect.left(), y, rect.width(), lh),
                         Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
        y += lh;
    }
}

OverflowTooltipText::OverflowTooltipText(const QString& text, Style style, int maxLines,
                                         QWidget* parent)
    : QWidget(parent), text_(text), style_(std::move(style)), maxLines_(std::max(1, maxLines)) {
    setAttribute(Qt::WA_Hover);
}

QFont OverflowTooltipText::font() const {
    return kitFont(this, style_.pixelSize, style_.weight);
}

void OverflowTooltipText::setText(const QString& text) {
    if (text == text_)
        return;
    text_ = text;
    // A tooltip requested earlier carries the old wording.
    TooltipController::instance().hide(this);
    updateGeometry();
    update();
}

void OverflowTooltipText::setTextStyle(Style style) {
    // A style holds a std::function, which cannot be compared, so each call lays out and repaints
    // again.
    style_ = std::move(style);
    updateGeometry();
    update();
}

bool OverflowTooltipText::overflows() const {
    return textOverflows(font(), text_, width() / kitScale(this), maxLines_, this);
}

QSize OverflowTooltipText::sizeHint() const {
    const double s = kitScale(this);
    const QFontMetricsF fm(font(), this);
    const double lh = style_.lineHeight > 0 ? style_.lineHeight * style_.pixelSize : fm.height();
    // Asks for the whole text on one line, and for the height of all `maxLines` lines even if the
    // text is short: 13 px with factor 1.5, two lines and scale 1 give 39.
    return QSize(int(std::ceil(fm.horizontalAdvance(text_) * s)),
                 int(std::ceil(lh * maxLines_ * s)));
}

int OverflowTooltipText::heightForWidth(int) const {
    return sizeHint().height();
}

void OverflowTooltipText::paintEvent(QPaintEvent*) {
    KitPaint p(this);
    if (!p)
        return;
    const KitContext& k = p.kit();
    const QColor color = style_.color ? style_.color(k) : k.colors.textPrimary();
    drawTextLines(*p, p.rect, text_, font(), color, maxLines_, style_.lineHeight);
}

void OverflowTooltipText::enterEvent(QEnterEvent* event) {
    auto& tooltips = TooltipController::instance();
    if (overflows()) {
        // The tooltip limit is computed in logical units: a window 840 px wide at scale 2 counts
        // as 420, which allows 388.
        const double windowW = window()->width() / kitScale(this);
        tooltips.schedule(this,
                          TooltipRequest{text_, {}, kWaitMs, overflowTooltipMaxWidth(windowW)});
    } else {
        tooltips.hide(this);
    }
    QWidget::enterEvent(event);
}

void OverflowTooltipText::leaveEvent(QEvent* event) {
    TooltipController::instance().hide(this);
    QWidget::leaveEvent(event);
}

}  // namespace velmora
